#include "shell/posix/FolderWalk.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <utility>

namespace pellow {

namespace {

// Folders kept open per chain; deeper ones close the upper ones.
constexpr std::size_t kOpenLimit = 32;

// Runs `op` (returning 0 or an errno value) until it succeeds or the observer gives up. Returns 0,
// the errno that was passed over, or -1 when the observer asked to stop.
template <class Op>
int retrying(RemovalObserver& observer, const std::string& path, Op op) {
    for (;;) {
        const int err = op();
        if (err == 0) return 0;
        switch (observer.failed(path, err)) {
            case Recovery::Retry:
                continue;
            case Recovery::Skip:
                return err;
            case Recovery::Stop:
                return -1;
        }
    }
}

std::int64_t nanoseconds(const struct statx_timestamp& t) {
    return t.tv_sec * 1'000'000'000 + t.tv_nsec;
}

// The kernel writes blanks, tabs, newlines and backslashes in mountinfo's paths as \ooo.
std::string unescapeMountPath(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto octal = [&](std::size_t k) { return text[k] >= '0' && text[k] <= '7'; };
        if (text[i] == '\\' && i + 3 < text.size() && octal(i + 1) && octal(i + 2) &&
            octal(i + 3)) {
            out += static_cast<char>((text[i + 1] - '0') * 64 + (text[i + 2] - '0') * 8 +
                                     (text[i + 3] - '0'));
            i += 3;
        } else {
            out += text[i];
        }
    }
    return out;
}

bool changedAfter(const EntryPlace& place, std::int64_t limitNs) {
    return limitNs != 0 && (place.ctimeNs > limitNs || place.mtimeNs > limitNs);
}

}  // namespace

int placeOf(int dirFd, const char* name, EntryPlace& place) {
    struct statx sx;
    const int flags = AT_SYMLINK_NOFOLLOW | (name[0] == 0 ? AT_EMPTY_PATH : 0);
    if (::statx(dirFd, name, flags, STATX_BASIC_STATS | STATX_MNT_ID, &sx) != 0) return errno;
    place.dev = makedev(sx.stx_dev_major, sx.stx_dev_minor);
    place.ino = sx.stx_ino;
    place.mount = (sx.stx_mask & STATX_MNT_ID) ? sx.stx_mnt_id : 0;
    place.mode = sx.stx_mode;
    place.uid = sx.stx_uid;
    place.ctimeNs = nanoseconds(sx.stx_ctime);
    place.mtimeNs = nanoseconds(sx.stx_mtime);
    return 0;
}

std::vector<MountLine> readMounts() {
    std::vector<MountLine> mounts;
    std::ifstream in("/proc/self/mountinfo");
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        MountLine m;
        std::uint64_t parent;
        std::string devText, root, point;
        if (!(fields >> m.id >> parent >> devText >> root >> point)) continue;
        unsigned major = 0, minor = 0;
        if (std::sscanf(devText.c_str(), "%u:%u", &major, &minor) != 2) continue;
        m.dev = makedev(major, minor);
        m.root = unescapeMountPath(root);
        m.point = unescapeMountPath(point);
        mounts.push_back(std::move(m));
    }
    return mounts;
}

std::string mountPointWithin(const std::string& path) {
    for (const MountLine& m : readMounts()) {
        if (m.point == path || (m.point.size() > path.size() && m.point.starts_with(path) &&
                                (path == "/" || m.point[path.size()] == '/')))
            return m.point;
    }
    return {};
}

bool FolderWriteAccess::lift(int dirFd, mode_t& restore) {
    const uid_t me = ::geteuid();
    struct stat st;
    if (me == 0 || ::fstat(dirFd, &st) != 0 || st.st_uid != me || (st.st_mode & S_IWUSR))
        return false;
    restore = st.st_mode & 07777;
    return ::fchmod(dirFd, restore | S_IWUSR) == 0;
}

FolderWriteAccess::FolderWriteAccess(int dirFd) : fd_(dirFd) {
    lifted_ = lift(dirFd, restore_);
}

FolderWriteAccess::~FolderWriteAccess() {
    if (lifted_) ::fchmod(fd_, restore_);
}

std::string errnoText(int err) {
    char buf[256];
    return strerror_r(err, buf, sizeof buf);
}

int listFolder(int fd, std::vector<FolderEntry>& entries) {
    if (::lseek(fd, 0, SEEK_SET) < 0) return errno;
    alignas(8) char buf[32 * 1024];
    for (;;) {
        const ssize_t n = ::getdents64(fd, buf, sizeof buf);
        if (n < 0) return errno;
        if (n == 0) return 0;
        for (ssize_t off = 0; off < n;) {
            const auto* d = reinterpret_cast<const struct dirent64*>(buf + off);
            off += d->d_reclen;
            const char* name = d->d_name;
            if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
            entries.push_back(FolderEntry{name, d->d_type});
        }
    }
}

unsigned char entryType(int dirFd, const FolderEntry& entry) {
    if (entry.type != DT_UNKNOWN) return entry.type;
    struct stat st;
    if (::fstatat(dirFd, entry.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return DT_UNKNOWN;
    return IFTODT(st.st_mode);
}

int openFolderAt(int dirFd, const char* name) {
    const int fd = ::openat(dirFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 && errno == ELOOP) errno = ENOTDIR;
    return fd;
}

int makeFolderPath(const std::string& path, mode_t mode) {
    for (std::size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        const std::string prefix = path.substr(0, slash);
        if (!prefix.empty() && ::mkdir(prefix.c_str(), mode) != 0 && errno != EEXIST) return errno;
        if (slash == std::string::npos) return 0;
    }
}

int renameNoReplace(int fromDir, const char* from, int toDir, const char* to) {
    if (::renameat2(fromDir, from, toDir, to, RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL) return errno;
    struct stat st;
    if (::fstatat(toDir, to, &st, AT_SYMLINK_NOFOLLOW) == 0) return EEXIST;
    if (errno != ENOENT) return errno;
    return ::renameat(fromDir, from, toDir, to) == 0 ? 0 : errno;
}

FolderChain::FolderChain(UniqueFd start) {
    links_.push_back(Link{std::move(start)});
}

void FolderChain::push(UniqueFd fd) {
    links_.push_back(Link{std::move(fd)});
    if (links_.size() <= kOpenLimit) return;
    Link& old = links_[links_.size() - 1 - kOpenLimit];
    struct stat st;
    // A folder whose identity cannot be recorded stays open.
    if (!old.fd || ::fstat(old.fd.get(), &st) != 0) return;
    old.dev = st.st_dev;
    old.ino = st.st_ino;
    old.fd.reset();
}

int FolderChain::pop() {
    UniqueFd child = std::move(links_.back().fd);
    links_.pop_back();
    Link& parent = links_.back();
    if (parent.fd) return 0;
    UniqueFd up(::openat(child.get(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!up) return errno;
    struct stat st;
    if (::fstat(up.get(), &st) != 0) return errno;
    if (st.st_dev != parent.dev || st.st_ino != parent.ino) return ESTALE;
    parent.fd = std::move(up);
    return 0;
}

RemovalResult removeTree(int parentFd, const std::string& name, const std::string& path,
                         RemovalObserver& observer, std::int64_t keepChangedAfterNs) {
    if (observer.stopRequested()) return RemovalResult::Stopped;
    const auto outcome = [](int r) {
        return r < 0 ? RemovalResult::Stopped : RemovalResult::Incomplete;
    };
    const auto keep = [&](const std::string& entryPath, KeptReason reason) {
        return observer.kept(entryPath, reason) == Recovery::Stop ? -1 : 1;
    };
    EntryPlace home;  // the mount the tree belongs to
    EntryPlace top;
    int r = retrying(observer, path, [&] {
        if (const int err = placeOf(parentFd, "", home)) return err;
        return placeOf(parentFd, name.c_str(), top);
    });
    if (r != 0) return outcome(r);
    if (!top.sameMount(home)) return outcome(keep(path, KeptReason::OtherFileSystem));
    if (!S_ISDIR(top.mode)) {
        if (changedAfter(top, keepChangedAfterNs)) return outcome(keep(path, KeptReason::Changed));
        r = retrying(observer, path, [&] {
            return ::unlinkat(parentFd, name.c_str(), 0) == 0 || errno == ENOENT ? 0 : errno;
        });
        if (r != 0) return outcome(r);
        observer.removed(path);
        return RemovalResult::Removed;
    }

    struct Level {
        std::vector<FolderEntry> entries;
        std::size_t next = 0;
        std::string name;
        bool incomplete = false;  // something inside stays, so the folder stays too
        bool changed = false;     // the folder itself changed after the limit
        bool lifted = false;      // made writable for the removal: `restore` is its mode
        mode_t restore = 0;
    };
    std::vector<Level> levels(1);
    levels[0].name = name;
    levels[0].changed = changedAfter(top, keepChangedAfterNs);
    UniqueFd topFd;
    r = retrying(observer, path, [&] {
        topFd.reset(openFolderAt(parentFd, name.c_str()));
        if (!topFd) return errno;
        levels[0].entries.clear();
        return listFolder(topFd.get(), levels[0].entries);
    });
    if (r != 0) return outcome(r);
    levels[0].lifted = FolderWriteAccess::lift(topFd.get(), levels[0].restore);
    FolderChain chain(std::move(topFd));
    std::string current = path;

    while (!levels.empty()) {
        Level& level = levels.back();
        if (level.next < level.entries.size()) {
            const FolderEntry entry = level.entries[level.next++];
            if (observer.stopRequested()) return RemovalResult::Stopped;
            const std::string entryPath = current + "/" + entry.name;
            if (entryType(chain.top(), entry) == DT_DIR) {
                UniqueFd sub;
                std::vector<FolderEntry> entries;
                EntryPlace place;
                r = retrying(observer, entryPath, [&] {
                    sub.reset(openFolderAt(chain.top(), entry.name.c_str()));
                    if (!sub) return errno == ENOENT ? 0 : errno;
                    if (const int err = placeOf(sub.get(), "", place)) return err;
                    entries.clear();
                    return place.sameMount(home) ? listFolder(sub.get(), entries) : 0;
                });
                if (r == 0 && sub && !place.sameMount(home))
                    r = keep(entryPath, KeptReason::OtherFileSystem);
                if (r < 0) return RemovalResult::Stopped;
                if (r > 0) {
                    level.incomplete = true;
                    continue;
                }
                if (!sub) continue;  // gone meanwhile
                Level next{std::move(entries), 0, entry.name};
                next.changed = changedAfter(place, keepChangedAfterNs);
                next.lifted = FolderWriteAccess::lift(sub.get(), next.restore);
                chain.push(std::move(sub));
                levels.push_back(std::move(next));
                current = entryPath;
                continue;
            }
            if (keepChangedAfterNs != 0) {
                EntryPlace place;
                r = retrying(observer, entryPath, [&] {
                    const int err = placeOf(chain.top(), entry.name.c_str(), place);
                    return err == ENOENT ? 0 : err;
                });
                if (r == 0 && changedAfter(place, keepChangedAfterNs))
                    r = keep(entryPath, KeptReason::Changed);
                if (r < 0) return RemovalResult::Stopped;
                if (r > 0) {
                    level.incomplete = true;
                    continue;
                }
            }
            r = retrying(observer, entryPath, [&] {
                return ::unlinkat(chain.top(), entry.name.c_str(), 0) == 0 || errno == ENOENT
                           ? 0
                           : errno;
            });
            if (r < 0) return RemovalResult::Stopped;
            if (r > 0)
                level.incomplete = true;
            else
                observer.removed(entryPath);
            continue;
        }

        // Everything that could go is gone: leave the folder and remove it, unless it stays.
        const Level done = std::move(level);
        const bool stays = done.incomplete || done.changed;
        if (stays && done.lifted) ::fchmod(chain.top(), done.restore);
        if (done.changed && !done.incomplete && keep(current, KeptReason::Changed) < 0)
            return RemovalResult::Stopped;
        levels.pop_back();
        int dirFd = parentFd;
        if (!levels.empty()) {
            if (const int err = chain.pop(); err != 0) {
                observer.failed(current, err);
                return RemovalResult::Incomplete;
            }
            dirFd = chain.top();
        }
        if (stays) {
            if (levels.empty()) return RemovalResult::Incomplete;
            levels.back().incomplete = true;
        } else {
            r = retrying(observer, current, [&] {
                return ::unlinkat(dirFd, done.name.c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT
                           ? 0
                           : errno;
            });
            if (r < 0) return RemovalResult::Stopped;
            if (r > 0) {
                if (levels.empty()) return RemovalResult::Incomplete;
                levels.back().incomplete = true;
            } else {
                observer.removed(current);
            }
        }
        if (!levels.empty()) current.resize(current.size() - done.name.size() - 1);
    }
    return RemovalResult::Removed;
}

}  // namespace pellow
