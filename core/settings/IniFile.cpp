#include "core/settings/IniFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>

#include "core/settings/IniDocument.h"
#include "shell/posix/FileWrite.h"
#include "shell/posix/UniqueFd.h"

namespace pellow {

IniWriteError::IniWriteError(const std::string& path)
    : std::runtime_error(path + " に書き込めません"), path_(path) {}

namespace {

struct FileContents {
    bool exists = false;
    mode_t mode = 0;
    uid_t owner = 0;
    gid_t group = 0;
    std::string bytes;
};

// The file's bytes; a missing file gives exists = false. Anything but a regular file, or any other
// failure, gives nothing.
std::optional<FileContents> readFile(const std::string& path) {
    FileContents c;
    // Without O_NONBLOCK, opening a FIFO would wait for a writer that never comes.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd) {
        if (errno == ENOENT) return c;
        return std::nullopt;
    }
    struct stat st;
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    c.exists = true;
    c.mode = st.st_mode & 07777;
    c.owner = st.st_uid;
    c.group = st.st_gid;
    char buf[16384];
    for (;;) {
        ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        c.bytes.append(buf, static_cast<std::size_t>(n));
    }
    return c;
}

ini::Document load(const std::string& path) {
    auto c = readFile(path);
    return ini::Document::parse(c ? c->bytes : std::string());
}

mode_t currentUmask() {
    std::ifstream status("/proc/self/status");
    std::string word;
    while (status >> word) {
        if (word == "Umask:") {
            unsigned mask = 022;
            status >> std::oct >> mask;
            return static_cast<mode_t>(mask & 0777);
        }
    }
    return 022;
}

std::string folderOf(const std::string& path) {
    std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// Writes data to a new file beside target and renames it over target, so that the file is never
// seen half written. The new file gets the old one's owner and group where the system allows it,
// so a user's file run through `sudo` stays the user's. False when any step fails; nothing is left
// behind then.
bool replaceFile(const std::string& target, std::string_view data, const FileContents& old) {
    const FileOwner owner{old.owner, old.group};
    PendingFile file(folderOf(target), data, old.exists ? old.mode : (0666 & ~currentUmask()),
                     old.exists ? &owner : nullptr);
    return file.error() == 0 && file.replace(target.substr(target.rfind('/') + 1)) == 0;
}

// The file a write replaces: the target of a symbolic link, so that the link stays a link.
std::string writeTarget(const std::string& path) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    char resolved[PATH_MAX];
    if (::realpath(path.c_str(), resolved) == nullptr) return path;
    return resolved;
}

// Text that the file cannot hold as one entry (a line break would split it, and bytes that are
// not UTF-8 have no character to encode) is refused rather than written damaged.
void checkStorable(const std::string& path, std::initializer_list<std::string_view> texts) {
    for (std::string_view t : texts) {
        if (!ini::isValidUtf8(t) || t.find_first_of(std::string_view("\r\n\0", 3)) != t.npos)
            throw IniWriteError(path);
    }
}

// Reads the file, lets edit change it and writes it back when edit returns true.
void rewrite(const std::string& path, const std::function<bool(ini::Document&)>& edit) {
    std::string target = writeTarget(path);
    auto c = readFile(target);
    // An existing file that cannot be read or is write-protected is never replaced: no write bit
    // at all protects it from root too, who passes every access check.
    if (!c || (c->exists && ((c->mode & 0222) == 0 ||
                             ::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0)))
        throw IniWriteError(path);
    ini::Document doc = ini::Document::parse(c->bytes);
    if (!edit(doc)) return;
    auto bytes = doc.bytes();
    if (!bytes) throw IniWriteError(path);
    if (!replaceFile(target, *bytes, *c)) throw IniWriteError(path);
}

// Creates each missing folder of path with mode 0700; failures show at the first write.
void makeFolders(const std::string& path) {
    for (std::size_t i = 1; i <= path.size(); ++i) {
        if (i == path.size() || path[i] == '/') ::mkdir(path.substr(0, i).c_str(), 0700);
    }
}

}  // namespace

std::vector<std::string> IniFile::ReadSections() const {
    return load(path_).sections();
}

std::string IniFile::ReadString(const std::string& section, const std::string& key,
                                const std::string& def) const {
    auto value = load(path_).value(section, key);
    if (!value) return def;
    std::string& v = *value;
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
        return v.substr(1, v.size() - 2);
    return v;
}

std::int32_t IniFile::ReadInteger(const std::string& section, const std::string& key,
                                  std::int32_t def) const {
    return parseIniInteger(ReadString(section, key, ""), def);
}

void IniFile::WriteString(const std::string& section, const std::string& key,
                          const std::string& value) {
    checkStorable(path_, {section, key, value});
    rewrite(path_, [&](ini::Document& doc) {
        doc.set(section, key, value);
        return true;
    });
}

void IniFile::WriteInteger(const std::string& section, const std::string& key, std::int32_t value) {
    WriteString(section, key, std::to_string(value));
}

void IniFile::EraseSection(const std::string& section) {
    rewrite(path_, [&](ini::Document& doc) { return doc.erase(section); });
}

std::int32_t parseIniInteger(const std::string& text, std::int32_t def) {
    std::string_view s = text;
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);

    int base = 10;
    bool negative = false;
    if (s.starts_with("0x") || s.starts_with("0X")) {
        base = 16;
        s.remove_prefix(2);
    } else if (s.starts_with('$') || s.starts_with('x') || s.starts_with('X')) {
        base = 16;
        s.remove_prefix(1);
    } else if (s.starts_with('+') || s.starts_with('-')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    if (s.empty()) return def;

    const std::uint64_t limit = base == 16 ? 0xFFFFFFFFull
                                : negative ? 0x80000000ull
                                           : 0x7FFFFFFFull;
    std::uint64_t n = 0;
    for (char c : s) {
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            return def;
        n = n * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(digit);
        if (n > limit) return def;
    }
    if (base == 16) return static_cast<std::int32_t>(static_cast<std::uint32_t>(n));
    return static_cast<std::int32_t>(negative ? -static_cast<std::int64_t>(n)
                                              : static_cast<std::int64_t>(n));
}

bool isSystemFolder(const std::string& folder) {
    static constexpr std::string_view kSystemTops[] = {
        "/usr",  "/bin", "/sbin", "/lib", "/lib32", "/lib64", "/libx32", "/opt", "/etc",
        "/boot", "/var", "/snap", "/app", "/nix",   "/gnu",   "/proc",   "/sys", "/dev"};
    std::string_view f = folder;
    while (f.size() > 1 && f.back() == '/') f.remove_suffix(1);
    if (f == "/") return true;
    for (std::string_view top : kSystemTops) {
        if (f.starts_with(top) && (f.size() == top.size() || f[top.size()] == '/')) return true;
    }
    return false;
}

std::string settingsFileProblem(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode)) return {};
    return path + " は通常のファイルではありません";
}

std::string settingsFilePath(const std::string& executablePath) {
    std::string folder = folderOf(executablePath);
    std::string beside = (folder == "/" ? "" : folder) + "/Pellow.ini";
    struct stat st;
    if (::lstat(beside.c_str(), &st) == 0 ||
        (!isSystemFolder(folder) && ::access(folder.c_str(), W_OK) == 0))
        return beside;

    std::string config;
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    const char* home = std::getenv("HOME");
    if (xdg != nullptr && xdg[0] == '/')
        config = xdg;
    else if (home != nullptr && home[0] == '/')
        config = std::string(home) + "/.config";
    else
        return beside;
    std::string own = config + "/pellow3";
    makeFolders(own);
    return own + "/Pellow.ini";
}

}  // namespace pellow
