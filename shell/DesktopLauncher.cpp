/*
 * Builds a Desktop Entry file for one setting and puts it on the user's desktop under its final
 * name in one step. createDesktopLauncher() asks desktopFolder() for the place and
 * launcherFileName() for the name, writes the text to a temporary file in that same folder,
 * flushes it and renames it. The file operations go through one open descriptor of the folder, so
 * the temporary file and the target share a directory even if its path changes meanwhile. System
 * call failures come back as errno values in LauncherResult.
 */
#include "shell/DesktopLauncher.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "shell/TempNames.h"
#include "shell/UniqueFd.h"

namespace pellow {

namespace {

constexpr std::string_view kSuffix = ".desktop";
constexpr std::string_view kUnnamedTitle = "Orvelle Pellow3";

// A relative or empty value counts as unset, so that paths built from it do not depend on the
// working directory.
std::optional<std::string> absoluteEnv(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || value[0] != '/') return std::nullopt;
    return std::string(value);
}

// A lone "/" stays, since an empty path would no longer name the root.
void stripTrailingSlashes(std::string& path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
}

// One line of user-dirs.dirs: XDG_DESKTOP_DIR="$HOME/..." or XDG_DESKTOP_DIR="/...", the value
// with shell backslash escapes.
std::optional<std::string> parseDesktopLine(std::string_view line, const std::string& home) {
    constexpr std::string_view kKey = "XDG_DESKTOP_DIR";
    constexpr std::string_view kHome = "$HOME";
    auto skipBlanks = [&line] {
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t'))
            line.remove_prefix(1);
    };
    skipBlanks();
    if (!line.starts_with(kKey)) return std::nullopt;
    line.remove_prefix(kKey.size());
    skipBlanks();
    if (!line.starts_with('=')) return std::nullopt;
    line.remove_prefix(1);
    skipBlanks();
    if (!line.starts_with('"')) return std::nullopt;
    line.remove_prefix(1);

    std::string path;
    if (line.starts_with(kHome)) {
        line.remove_prefix(kHome.size());
        // "$HOME" must end here, so a longer variable name such as $HOMEDIR is refused.
        if (!line.starts_with('/') && !line.starts_with('"')) return std::nullopt;
        path = home;
    } else if (!line.starts_with('/')) {
        return std::nullopt;
    }
    for (std::size_t i = 0;; ++i) {
        if (i == line.size()) return std::nullopt;  // no closing quote
        char c = line[i];
        if (c == '"') break;
        // A backslash takes the next character literally, so an escaped quote does not end the
        // value. Text after the closing quote is ignored.
        if (c == '\\' && i + 1 < line.size()) c = line[++i];
        path += c;
    }
    stripTrailingSlashes(path);
    return path;
}

bool writeAll(int fd, std::string_view data) {
    while (!data.empty()) {
        // write() may take only part of the data, so the loop drops what was taken and goes on; an
        // interrupted call is repeated.
        ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

std::uint64_t randomBits() {
    static std::atomic<std::uint64_t> counter{0};
    std::uint64_t bits = 0;
    // With GRND_NONBLOCK the call fails instead of waiting while the kernel's random source is not
    // ready. The process id and the counter then still give a different value at each such call in
    // this process.
    if (::getrandom(&bits, sizeof bits, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bits))
        bits = static_cast<std::uint64_t>(::getpid()) * 1'000'003 + counter++;
    return bits;
}

// Creates a new temporary file directly in dirFd, executable for everyone, and returns its name.
UniqueFd createTempFile(int dirFd, std::string& name) {
    for (int attempt = 0; attempt < 16; ++attempt) {
        name = makeTempName(::getpid(), randomBits());
        UniqueFd fd(::openat(dirFd, name.c_str(),
                             O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0755));
        // O_EXCL gives EEXIST for an existing entry, even a symbolic link, and only that error is
        // worth trying another name.
        if (fd || errno != EEXIST) return fd;
    }
    return UniqueFd();
}

std::string quoteExecArgument(std::string_view argument) {
    std::string quoted = "\"";
    for (char c : argument) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        quoted += c;
    }
    quoted += '"';

    std::string result;
    for (char c : quoted) {
        result += c;
        if (c == '%') result += '%';
    }
    return result;
}

std::string escapeKeyFileValue(std::string_view value) {
    std::string result;
    for (char c : value) {
        if (c == '\\')
            result += "\\\\";
        else if (c == '\n')
            result += "\\n";
        else if (c == '\t')
            result += "\\t";
        else if (c == '\r')
            result += "\\r";
        else
            result += c;
    }
    return result;
}

std::string launcherEntryText(const std::string& executable, const std::string& settingName) {
    // Without a slash rfind() gives npos, and npos + 1 wraps to 0, so the folder is empty and the
    // Path line is left out. For /opt/p/app the folder is /opt/p/.
    std::string folder = executable.substr(0, executable.rfind('/') + 1);
    std::string text = "[Desktop Entry]\nType=Application\nVersion=1.4\n";
    // A launcher must have a name; an unnamed setting shows the program's title.
    text += "Name=" + escapeKeyFileValue(settingName.empty() ? kUnnamedTitle : settingName) + "\n";
    text += "Icon=" + std::string(kApplicationId) + "\n";
    text += "Exec=" + launcherExecValue(executable, settingName) + "\n";
    if (!folder.empty()) text += "Path=" + escapeKeyFileValue(folder) + "\n";
    text += "Terminal=false\n";
    return text;
}

}  // namespace

std::optional<std::string> desktopFolderFromUserDirs(std::string_view fileText,
                                                     const std::string& home) {
    std::optional<std::string> result;
    while (!fileText.empty()) {
        std::size_t end = fileText.find('\n');
        std::string_view line = fileText.substr(0, end);
        // A last line without a line feed consumes the rest of the text, which ends the loop.
        fileText.remove_prefix(end == std::string_view::npos ? fileText.size() : end + 1);
        if (auto path = parseDesktopLine(line, home)) result = std::move(path);
    }
    return result;
}

std::optional<std::string> desktopFolder() {
    std::optional<std::string> home = absoluteEnv("HOME");
    if (!home) return std::nullopt;
    stripTrailingSlashes(*home);
    std::string configHome = absoluteEnv("XDG_CONFIG_HOME").value_or(*home + "/.config");

    std::ifstream in(configHome + "/user-dirs.dirs", std::ios::binary);
    if (in) {
        std::ostringstream text;
        text << in.rdbuf();
        if (auto path = desktopFolderFromUserDirs(text.str(), *home)) return path;
    }
    return *home + "/Desktop";
}

std::string launcherExecValue(const std::string& executable, const std::string& settingName) {
    // The key-file escaping comes last because a reader undoes it first. The name a$b is quoted as
    // "a\$b" and stored as "a\\$b".
    return escapeKeyFileValue(quoteExecArgument(executable) + " " + quoteExecArgument(settingName));
}

std::string launcherFileName(std::string_view settingName) {
    std::string base;
    for (char c : settingName) {
        unsigned char u = static_cast<unsigned char>(c);
        // Bytes from 0x80 up pass unchanged, which keeps UTF-8 names intact.
        base += (c == '/' || u < 0x20 || u == 0x7f) ? '_' : c;
    }
    // NAME_MAX is 255 and the suffix takes 8 bytes, which leaves 247.
    constexpr std::size_t kMaxBase = NAME_MAX - kSuffix.size();
    if (base.size() > kMaxBase) {
        // base[cut] is the first byte to be dropped. If a three-byte character starts at 246, byte
        // 247 is a continuation byte, so cut goes back to 246 and the whole character is dropped.
        std::size_t cut = kMaxBase;
        // Back up over UTF-8 continuation bytes so no character is split.
        while (cut > 0 && (static_cast<unsigned char>(base[cut]) & 0xC0) == 0x80) --cut;
        base.resize(cut);
    }
    if (base.empty() || base == "." || base == "..") base.assign(1, '_');
    return base.append(kSuffix);
}

LauncherResult createDesktopLauncher(const std::string& executable,
                                     const std::string& settingName) {
    std::optional<std::string> folder = desktopFolder();
    if (!folder) return {"$HOME/Desktop", ENOENT};
    const std::string fileName = launcherFileName(settingName);
    LauncherResult result{*folder + "/" + fileName, 0};
    // A NUL cannot travel in a command line, nor be written into the key file.
    if (executable.find('\0') != std::string::npos || settingName.find('\0') != std::string::npos)
        return {result.path, EINVAL};
    UniqueFd dirFd(::open(folder->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dirFd) return {*folder, errno};

    std::string tempName;
    UniqueFd fd = createTempFile(dirFd.get(), tempName);
    if (!fd) return {result.path, errno};
    // fchmod is needed because the umask reduces the mode given to openat. fsync comes before the
    // rename, so that a crash does not leave the final name on a file whose data never reached the
    // disk.
    bool ok = writeAll(fd.get(), launcherEntryText(executable, settingName)) &&
              ::fchmod(fd.get(), 0755) == 0 && ::fsync(fd.get()) == 0;
    // The chain stops at its first failure, so errno still belongs to that step.
    if (!ok) result.error = errno;
    // close() can report a delayed write error, so it is checked before the rename; an earlier
    // error is kept.
    if (::close(fd.release()) != 0 && ok) {
        result.error = errno;
        ok = false;
    }
    if (ok && ::renameat(dirFd.get(), tempName.c_str(), dirFd.get(), fileName.c_str()) != 0) {
        result.error = errno;
        ok = false;
    }
    if (!ok) ::unlinkat(dirFd.get(), tempName.c_str(), 0);
    return result;
}

}  // namespace pellow
