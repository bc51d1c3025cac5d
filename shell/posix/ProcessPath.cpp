#include "shell/ProcessPath.h"

#include <unistd.h>

#include <cerrno>

#include "shell/FileError.h"
#include "shell/posix/SystemCode.h"

namespace pellow {

std::string executablePath() {
    constexpr const char* kSelf = "/proc/self/exe";
    std::string buf(256, '\0');
    for (;;) {
        ssize_t n = ::readlink(kSelf, buf.data(), buf.size());
        if (n < 0) throw FileError(kSelf, systemCode(errno));
        if (static_cast<std::size_t>(n) < buf.size()) {
            buf.resize(static_cast<std::size_t>(n));
            return buf;
        }
        buf.resize(buf.size() * 2);
    }
}

}  // namespace pellow
