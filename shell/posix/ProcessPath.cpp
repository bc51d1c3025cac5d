/*
 * Finds the running program's path and the user's folders from /proc and the environment, and
 * tells system folders by their leading path component.
 */
#include "shell/ProcessPath.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string_view>

#include "shell/FileError.h"
#include "shell/PathText.h"
#include "shell/posix/Environment.h"
#include "shell/posix/SystemCode.h"

namespace pellow {

std::string executablePath() {
    constexpr const char* kSelf = "/proc/self/exe";
    std::string buf(256, '\0');
    for (;;) {
        ssize_t n = ::readlink(kSelf, buf.data(), buf.size());
        if (n < 0) throw FileError(kSelf, systemCode(errno));
        // readlink cuts a long path silently, so a result that fills the buffer may be incomplete:
        // exactly 256 bytes are read again with 512.
        if (static_cast<std::size_t>(n) < buf.size()) {
            buf.resize(static_cast<std::size_t>(n));
            return buf;
        }
        buf.resize(buf.size() * 2);
    }
}

bool isSystemFolder(const std::string& folder) {
    static constexpr std::string_view kSystemTops[] = {
        "/usr",  "/bin", "/sbin", "/lib", "/lib32", "/lib64", "/libx32", "/opt", "/etc",
        "/boot", "/var", "/snap", "/app", "/nix",   "/gnu",   "/proc",   "/sys", "/dev"};
    const std::string f = withoutTrailingSeparators(folder);
    if (f == "/") return true;
    for (std::string_view top : kSystemTops) {
        // The match must end at a component: "/usr/lib" is below "/usr", "/usrlocal" is not.
        if (f.starts_with(top) && (f.size() == top.size() || f[top.size()] == '/')) return true;
    }
    return false;
}

std::optional<std::string> absoluteEnv(const char* name) {
    const char* value = std::getenv(name);
    // Unset, empty and relative values all count as absent; an empty one fails because its first
    // character is the terminator.
    if (value == nullptr || value[0] != '/') return std::nullopt;
    return std::string(value);
}

std::vector<std::string> programArguments(int argc, const char* const* argv) {
    return std::vector<std::string>(argv, argv + argc);
}

std::optional<std::string> userConfigFolder() {
    // XDG_CONFIG_HOME is used as it stands, while HOME gets "/.config" appended.
    if (std::optional<std::string> xdg = absoluteEnv("XDG_CONFIG_HOME")) return xdg;
    if (std::optional<std::string> home = absoluteEnv("HOME")) return *home + "/.config";
    return std::nullopt;
}

}  // namespace pellow
