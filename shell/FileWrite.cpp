/*
 * Loops over write(), dropping from the view the bytes each call took; empty data succeeds without
 * touching the descriptor.
 */
#include "shell/FileWrite.h"

#include <unistd.h>

#include <cerrno>

namespace pellow {

bool writeAll(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) {
            errno = EIO;
            return false;
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

}  // namespace pellow
