#include "shell/posix/Trash.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string_view>

#include "shell/Directory.h"
#include "shell/PathText.h"
#include "shell/posix/FileRead.h"
#include "shell/posix/FileWrite.h"
#include "shell/posix/FolderWalk.h"
#include "shell/posix/UniqueFd.h"

namespace pellow {

namespace {

constexpr std::string_view kInfoSuffix = ".trashinfo";
// The most of a .trashinfo file that is read: a record names one path.
constexpr std::size_t kMaxInfoBytes = std::size_t{64} * 1024;

struct TrashDir {
    UniqueFd files;
    UniqueFd info;
};

std::string homeTrashPath() {
    std::string base;
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && xdg[0] == '/') {
        base = xdg;
    } else {
        if (const char* home = std::getenv("HOME"); home && home[0] != 0) {
            base = home;
        } else if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) {
            base = pw->pw_dir;
        }
        if (base.empty()) return {};
        base += "/.local/share";
    }
    return base + "/Trash";
}

// The device of `path`, or of its nearest existing ancestor.
bool deviceOfPath(std::string path, dev_t& dev) {
    for (;;) {
        struct stat st;
        if (::stat(path.c_str(), &st) == 0) {
            dev = st.st_dev;
            return true;
        }
        if (path == "/" || path.find('/') == std::string::npos) return false;
        path = parentFolder(path);
    }
}

// Opens (making what is missing, 0700) the files/ and info/ folders of the trash folder `dirFd`.
int openTrashParts(int dirFd, TrashDir& trash) {
    for (auto [name, fd] : {std::pair{"files", &trash.files}, std::pair{"info", &trash.info}}) {
        if (const int err = makeFolderAt(dirFd, name, 0700)) return err;
        fd->reset(openFolderAt(dirFd, name));
        if (!*fd) return errno;
    }
    return 0;
}

int openHomeTrash(const std::string& path, TrashDir& trash) {
    if (const int err = makeFolderPath(path, 0700)) return err;
    UniqueFd dir(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir) return errno;
    return openTrashParts(dir.get(), trash);
}

// A per-user trash folder `name` below `dirFd`: made 0700 if missing; never a link, and only ours.
int openUserTrash(int dirFd, const std::string& name, TrashDir& trash) {
    if (const int err = makeFolderAt(dirFd, name.c_str(), 0700)) return err;
    UniqueFd dir(openFolderAt(dirFd, name.c_str()));
    if (!dir) return errno;
    struct stat st;
    if (::fstat(dir.get(), &st) != 0) return errno;
    if (st.st_uid != ::getuid()) return EPERM;
    return openTrashParts(dir.get(), trash);
}

// The top folder of the mount that holds `dirFd`, found through "..", and how many steps up it is.
int findTopdir(int dirFd, UniqueFd& top, std::size_t& steps) {
    UniqueFd current(::openat(dirFd, ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!current) return errno;
    EntryPlace here;
    if (const int err = placeOf(current.get(), "", here)) return err;
    steps = 0;
    for (;;) {
        UniqueFd up(::openat(current.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (!up) return errno;
        EntryPlace above;
        if (const int err = placeOf(up.get(), "", above)) return err;
        if (here.isMountTop(above)) break;
        current = std::move(up);
        here = above;
        ++steps;
    }
    top = std::move(current);
    return 0;
}

// The last `count` components of the absolute `path` (all of it if it has fewer).
std::string lastComponents(const std::string& path, std::size_t count) {
    std::size_t start = path.size();
    for (; count > 0; --count) {
        if (start == 0) return path;
        start = path.rfind('/', start - 1);
        if (start == std::string::npos) return path;
    }
    return path.substr(start + 1);
}

// Escapes `path` as a URI path: everything but unreserved characters and "/" as %XX.
std::string percentEncoded(const std::string& path) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    static constexpr std::string_view kMarks = "-_.!~*'()/";
    std::string out;
    out.reserve(path.size());
    for (const char ch : path) {
        const auto c = static_cast<unsigned char>(ch);
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
            kMarks.find(ch) != std::string_view::npos) {
            out += ch;
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

std::string deletionDate() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &local);
    return buf;
}

// `name` cut (at a character boundary) so that a number and ".trashinfo" still fit a file name.
std::string trashBaseName(const std::string& name) {
    return std::string(cutAtCharacter(name, kMaxNameBytes - kInfoSuffix.size() - 8));
}

int placeIn(const TrashDir& trash, int parentFd, const std::string& name,
            const std::string& recordedPath, TrashWay way, std::string& trashedAs) {
    const std::string info = "[Trash Info]\nPath=" + percentEncoded(recordedPath) +
                             "\nDeletionDate=" + deletionDate() + "\n";
    const std::string base = trashBaseName(name);
    for (int n = 1; n < 100000; ++n) {
        const std::string candidate = n == 1 ? base : base + "." + std::to_string(n);
        const std::string infoName = candidate + std::string(kInfoSuffix);
        UniqueFd infoFd(::openat(trash.info.get(), infoName.c_str(),
                                 O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!infoFd) {
            if (errno == EEXIST) continue;
            return errno;
        }
        // The information is durable before the entry moves, and the entry durable in the trash
        // before the caller goes on (and replaces it, for a link).
        int err = 0;
        if (!writeAll(infoFd.get(), info) || ::fdatasync(infoFd.get()) != 0 ||
            ::close(infoFd.release()) != 0 || ::fsync(trash.info.get()) != 0) {
            err = errno;
        } else if (way == TrashWay::Link) {
            err = ::linkat(parentFd, name.c_str(), trash.files.get(), candidate.c_str(), 0) == 0
                      ? 0
                      : errno;
        } else {
            err = renameChecked(parentFd, name.c_str(), trash.files.get(), candidate.c_str());
        }
        if (err == 0 && ::fsync(trash.files.get()) != 0) {
            err = errno;
            if (way == TrashWay::Link)
                ::unlinkat(trash.files.get(), candidate.c_str(), 0);
            else
                renameNoReplace(trash.files.get(), candidate.c_str(), parentFd, name.c_str());
        }
        if (err == 0 || err == EUCLEAN) {  // EUCLEAN: in the trash, but emptied
            const std::string files = pathOfOpen(trash.files.get());
            trashedAs = files.empty() ? std::string() : joinPath(files, candidate);
            return err;
        }
        ::unlinkat(trash.info.get(), infoName.c_str(), 0);
        if (err != EEXIST) return err;
    }
    return EEXIST;
}

// The path `encoded` as percentEncoded wrote it; false for a malformed escape.
bool percentDecoded(std::string_view encoded, std::string& path) {
    const auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    path.clear();
    for (std::size_t i = 0; i < encoded.size(); ++i) {
        if (encoded[i] != '%') {
            path += encoded[i];
            continue;
        }
        if (i + 2 >= encoded.size()) return false;
        const int high = hex(encoded[i + 1]);
        const int low = hex(encoded[i + 2]);
        if (high < 0 || low < 0) return false;
        path += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return true;
}

// The Path= of a .trashinfo, decoded; false when it has none.
bool recordedPathOf(const std::string& info, std::string& path) {
    constexpr std::string_view key = "Path=";
    bool inSection = false;
    for (std::size_t start = 0; start < info.size();) {
        std::size_t end = info.find('\n', start);
        if (end == std::string::npos) end = info.size();
        const std::string_view line = std::string_view(info).substr(start, end - start);
        if (line.starts_with('[')) {
            inSection = line == "[Trash Info]";
        } else if (inSection && line.starts_with(key)) {
            return percentDecoded(line.substr(key.size()), path);
        }
        start = end + 1;
    }
    return false;
}

// Which trash the folder `trashPath` (open as `trashFd`) is: the home trash, whose records hold
// absolute paths, or a per-user trash of a mount's top folder, whose records are relative to
// `topdir`. False for any other folder.
bool trashKind(const std::string& trashPath, int trashFd, bool& home, std::string& topdir) {
    struct stat st;
    if (::fstat(trashFd, &st) != 0 || st.st_uid != ::getuid()) return false;
    struct stat homeSt;
    const std::string homePath = homeTrashPath();
    home = !homePath.empty() && ::stat(homePath.c_str(), &homeSt) == 0 &&
           homeSt.st_dev == st.st_dev && homeSt.st_ino == st.st_ino;
    if (home) return true;
    const std::string uid = std::to_string(::getuid());
    const std::string parent = parentFolder(trashPath);
    if (baseName(trashPath) == ".Trash-" + uid) {
        topdir = parent;
        return true;
    }
    if (baseName(trashPath) == uid && baseName(parent) == ".Trash") {
        topdir = parentFolder(parent);
        return true;
    }
    return false;
}

// Renames `from` in `fromDir` to `to` in `toDir` unless `to` exists, never replacing what appears
// meanwhile: where the file system cannot rename so, a file is linked there and unlinked here;
// a folder, or a file where the file system makes no links either, is refused (EOPNOTSUPP).
int moveNoReplace(int fromDir, const char* from, int toDir, const char* to) {
    if (::renameat2(fromDir, from, toDir, to, RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL) return errno;
    struct stat st;
    if (::fstatat(fromDir, from, &st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
    if (S_ISDIR(st.st_mode)) return EOPNOTSUPP;
    if (::linkat(fromDir, from, toDir, to, 0) != 0)
        return errno == EPERM || errno == EOPNOTSUPP ? EOPNOTSUPP : errno;  // no links there
    ::unlinkat(fromDir, from, 0);  // a second link left in the trash loses nothing
    return 0;
}

}  // namespace

bool isTrashFolderName(const std::string& name) {
    constexpr std::string_view user = ".Trash-";
    if (name == ".Trash") return true;
    return name.size() > user.size() && name.starts_with(user) &&
           std::all_of(name.begin() + user.size(), name.end(),
                       [](char c) { return c >= '0' && c <= '9'; });
}

int putInTrash(int parentFd, const std::string& name, const std::string& originalPath, TrashWay way,
               std::string& trashedAs) {
    trashedAs.clear();
    struct stat parent;
    if (::fstat(parentFd, &parent) != 0) return errno;
    const std::string home = homeTrashPath();
    dev_t homeDev = 0;
    if (!home.empty() && deviceOfPath(home, homeDev) && homeDev == parent.st_dev) {
        TrashDir trash;
        int err = openHomeTrash(home, trash);
        if (err == 0) err = placeIn(trash, parentFd, name, originalPath, way, trashedAs);
        // Another mount of the home file system cannot rename into it: try its own top.
        if (err != EXDEV) return err;
    }

    UniqueFd top;
    std::size_t steps = 0;
    if (const int err = findTopdir(parentFd, top, steps)) return err;
    const std::string recorded = lastComponents(originalPath, steps + 1);
    const std::string uid = std::to_string(::getuid());
    struct stat shared;
    if (::fstatat(top.get(), ".Trash", &shared, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISDIR(shared.st_mode) && (shared.st_mode & S_ISVTX)) {
        UniqueFd sharedFd(openFolderAt(top.get(), ".Trash"));
        TrashDir trash;
        if (sharedFd && openUserTrash(sharedFd.get(), uid, trash) == 0) {
            const int err = placeIn(trash, parentFd, name, recorded, way, trashedAs);
            if (err == 0 || err == EUCLEAN) return err;
        }
    }
    TrashDir trash;
    int err = openUserTrash(top.get(), ".Trash-" + uid, trash);
    if (err == 0) err = placeIn(trash, parentFd, name, recorded, way, trashedAs);
    return err;
}

namespace {

// An entry of a trash with its record: the trash's folders, and its names in them.
struct TrashEntry {
    UniqueFd files;
    UniqueFd info;
    std::string name;
    std::string infoName;
};

// Finds the trash entry at `trashedAs` whose record says it came from `originalPath`: 0, or
// EINVAL for a path that is no entry of one of the user's trashes or whose record names another
// place (or is gone).
int findTrashEntry(const std::string& trashedAs, const std::string& originalPath,
                   TrashEntry& found) {
    found.name = baseName(trashedAs);
    const std::string filesPath = parentFolder(trashedAs);
    if (!trashedAs.starts_with('/') || found.name.empty() || found.name == "." ||
        found.name == ".." || baseName(filesPath) != "files")
        return EINVAL;
    const std::string trashPath = parentFolder(filesPath);
    const UniqueFd trashFd(::open(trashPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    bool home = false;
    std::string topdir;
    if (!trashFd || !trashKind(trashPath, trashFd.get(), home, topdir)) return EINVAL;
    found.files = UniqueFd(openFolderAt(trashFd.get(), "files"));
    found.info = UniqueFd(openFolderAt(trashFd.get(), "info"));
    if (!found.files || !found.info) return EINVAL;

    // The trash's own record decides: a path never makes us move anything but what it recorded.
    found.infoName = found.name + std::string(kInfoSuffix);
    const FileContents record =
        readFileAt(found.info.get(), found.infoName, FollowLink::No, kMaxInfoBytes,
                   joinPath(trashPath, "info/" + found.infoName));
    std::string recorded;
    if (record.error || !recordedPathOf(record.bytes, recorded) || recorded.empty()) return EINVAL;
    if (!recorded.starts_with('/')) {
        if (home) return EINVAL;
        recorded = joinPath(topdir, recorded);
    }
    return recorded == originalPath ? 0 : EINVAL;
}

}  // namespace

int trashHolds(const std::string& trashedAs, const std::string& originalPath) {
    TrashEntry found;
    if (const int err = findTrashEntry(trashedAs, originalPath, found)) return err;
    struct stat st;
    return ::fstatat(found.files.get(), found.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 ? 0
                                                                                           : errno;
}

int takeFromTrash(const std::string& trashedAs, int dirFd, const std::string& name,
                  const std::string& originalPath) {
    TrashEntry found;
    if (const int err = findTrashEntry(trashedAs, originalPath, found)) return err;
    if (const int err = moveNoReplace(found.files.get(), found.name.c_str(), dirFd, name.c_str()))
        return err;
    // The record goes only once the entry is durable in its place; where that cannot be made
    // sure, the record stays (the file operation's own sync reports the failure).
    if (::fsync(dirFd) != 0) return 0;
    if (::unlinkat(found.info.get(), found.infoName.c_str(), 0) == 0) ::fsync(found.info.get());
    return 0;
}

}  // namespace pellow
