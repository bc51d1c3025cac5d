/*
 * Lists, creates, renames and removes folders, and deletes whole trees in a loop rather than by
 * recursion. removeTree keeps two stacks in step: levels holds the entries still to visit in each
 * folder, and a FolderChain holds the matching descriptors, its top being the folder at work.
 * Files are unlinked as they are met, subfolders are pushed, and a folder goes once its list is
 * used up. Failures on entries pass through retrying, where the observer picks retry, skip or
 * stop.
 */
#include "shell/FolderWalk.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

namespace pellow {

namespace {

// Folders kept open per chain; deeper ones close the upper ones.
constexpr std::size_t kOpenLimit = 32;

// Runs `op` (returning 0 or an errno value) until it succeeds or the observer gives up. Returns 0,
// the errno that was passed over, or -1 when the observer asked to stop.
template <class Op>
int retrying(RemovalObserver& observer, const std::string& path, Op op) {
    // Each retry runs op from its start, so an op that fills a list must clear it first. errno
    // values are positive, which keeps -1 free to mean stop.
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

}  // namespace

std::string errnoText(int err) {
    char buf[256];
    // This is the GNU strerror_r, which returns a pointer that need not be buf; the string copies
    // the text before buf goes away.
    return strerror_r(err, buf, sizeof buf);
}

int listFolder(int fd, std::vector<FolderEntry>& entries) {
    // Rewinds, so a descriptor that was read before is listed from its start; entries are appended
    // to whatever the list holds.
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
    // Starting at 1 keeps a leading slash from being a prefix of its own: "/a/b" makes "/a", then
    // "/a/b".
    for (std::size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        const std::string prefix = path.substr(0, slash);
        if (!prefix.empty() && ::mkdir(prefix.c_str(), mode) != 0 && errno != EEXIST) return errno;
        if (slash == std::string::npos) return 0;
    }
}

int renameNoReplace(int fromDir, const char* from, int toDir, const char* to) {
    if (::renameat2(fromDir, from, toDir, to, RENAME_NOREPLACE) == 0) return 0;
    // EINVAL is how a file system without this flag answers; only then is the target looked up
    // first, and ENOENT lets the plain rename go on.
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
    // With 33 links the index is 0, so the newest 32 stay open. After pops the link found here may
    // be closed already, its identity still recorded.
    Link& old = links_[links_.size() - 1 - kOpenLimit];
    struct stat st;
    // A folder whose identity cannot be recorded stays open.
    if (!old.fd || ::fstat(old.fd.get(), &st) != 0) return;
    old.dev = st.st_dev;
    old.ino = st.st_ino;
    old.fd.reset();
}

int FolderChain::pop() {
    // Needs a link below the top one. The child stays open until the end because its ".." is the
    // way back to a closed parent.
    UniqueFd child = std::move(links_.back().fd);
    links_.pop_back();
    Link& parent = links_.back();
    if (parent.fd) return 0;
    UniqueFd up(::openat(child.get(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!up) return errno;
    struct stat st;
    if (::fstat(up.get(), &st) != 0) return errno;
    // If the child was moved meanwhile, ".." leads to some other folder; the comparison keeps the
    // walk from deleting there.
    if (st.st_dev != parent.dev || st.st_ino != parent.ino) return ESTALE;
    parent.fd = std::move(up);
    return 0;
}

RemovalResult removeTree(int parentFd, const std::string& name, const std::string& path,
                         RemovalObserver& observer) {
    if (observer.stopRequested()) return RemovalResult::Stopped;
    const auto outcome = [](int r) {
        return r < 0 ? RemovalResult::Stopped : RemovalResult::Incomplete;
    };
    struct stat st;
    int r = retrying(observer, path, [&] {
        return ::fstatat(parentFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : errno;
    });
    if (r != 0) return outcome(r);
    // The lookup did not follow links, so a link to a folder is unlinked itself and its target
    // stays untouched.
    if (!S_ISDIR(st.st_mode)) {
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
    };
    std::vector<Level> levels(1);
    levels[0].name = name;
    UniqueFd topFd;
    r = retrying(observer, path, [&] {
        topFd.reset(openFolderAt(parentFd, name.c_str()));
        if (!topFd) return errno;
        levels[0].entries.clear();
        return listFolder(topFd.get(), levels[0].entries);
    });
    if (r != 0) return outcome(r);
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
                r = retrying(observer, entryPath, [&] {
                    sub.reset(openFolderAt(chain.top(), entry.name.c_str()));
                    // ENOENT ends the retries as a success with sub empty, which is how the code
                    // below tells a vanished folder from an empty one.
                    if (!sub) return errno == ENOENT ? 0 : errno;
                    entries.clear();
                    return listFolder(sub.get(), entries);
                });
                if (r < 0) return RemovalResult::Stopped;
                if (r > 0) {
                    level.incomplete = true;
                    continue;
                }
                if (!sub) continue;  // gone meanwhile
                chain.push(std::move(sub));
                // push_back may move the stack and leave `level` dangling, so the loop restarts at
                // once and takes the reference anew.
                levels.push_back(Level{std::move(entries), 0, entry.name});
                current = entryPath;
                continue;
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

        // Everything that could go is gone: leave the folder and remove it.
        const Level done = std::move(level);
        levels.pop_back();
        int dirFd = parentFd;
        if (!levels.empty()) {
            // A subfolder is removed by name from its parent, so the chain steps up first. Without
            // the parent's descriptor the walk cannot go on.
            if (const int err = chain.pop(); err != 0) {
                observer.failed(current, err);
                return RemovalResult::Incomplete;
            }
            dirFd = chain.top();
        }
        if (done.incomplete) {
            if (levels.empty()) return RemovalResult::Incomplete;
            // Passed up one level at a time: a file left in a/b means neither b nor a is tried, as
            // rmdir would fail on both.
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
        // Drops "/" and the name: "/t/a/b" has 6 characters, and 6 - 1 - 1 leaves "/t/a".
        if (!levels.empty()) current.resize(current.size() - done.name.size() - 1);
    }
    return RemovalResult::Removed;
}

}  // namespace pellow
