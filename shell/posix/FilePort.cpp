// The file port on Linux: each call is one or a few system calls on descriptors, below an open
// folder, never through a link where the port says so.

#include "shell/FilePort.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string_view>
#include <utility>

#include "shell/PathText.h"
#include "shell/TempNames.h"
#include "shell/posix/CopyData.h"
#include "shell/posix/EntryStat.h"
#include "shell/posix/FolderWalk.h"
#include "shell/posix/SystemCode.h"
#include "shell/posix/Trash.h"
#include "shell/posix/UniqueFd.h"

namespace pellow {

namespace {

// An open folder with its fstat taken when it was opened, which copyMetadata gives a copy. Owns
// its descriptor, or shows one a walk or a trail owns.
class PosixFolder final : public PortFolder {
  public:
    PosixFolder(UniqueFd fd, const struct stat& opened)
        : owned_(std::move(fd)), fd_(owned_.get()), opened_(opened) {}
    PosixFolder(int shownFd, const struct stat& opened) : fd_(shownFd), opened_(opened) {}

    int fd() const { return fd_; }
    const struct stat& opened() const { return opened_; }
    // Hands the descriptor over (none for a folder that only shows one).
    UniqueFd release() {
        fd_ = -1;
        return std::move(owned_);
    }
    void show(int fd, const struct stat& opened) {
        owned_.reset();
        fd_ = fd;
        opened_ = opened;
    }

  private:
    UniqueFd owned_;
    int fd_ = -1;
    struct stat opened_ {};
};

// An open file with its fstat taken when it was opened or made.
class PosixFile final : public PortFile {
  public:
    PosixFile(UniqueFd fd, const struct stat& opened) : fd_(std::move(fd)), opened_(opened) {}
    int fd() const { return fd_.get(); }
    const struct stat& opened() const { return opened_; }

  private:
    UniqueFd fd_;
    struct stat opened_ {};
};

PosixFolder& posix(PortFolder& folder) {
    return static_cast<PosixFolder&>(folder);
}
int fdOf(PortFolder& folder) {
    return static_cast<PosixFolder&>(folder).fd();
}
PosixFile& posix(PortFile& file) {
    return static_cast<PosixFile&>(file);
}

std::int64_t nanoseconds(const struct timespec& t) {
    return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

EntryFacts factsFrom(const struct stat& st) {
    return EntryFacts{stampOf(st), nanoseconds(st.st_ctim)};
}

EntryFacts factsFrom(const EntryPlace& place) {
    EntryStamp stamp;
    stamp.kind = kindOfMode(place.mode);
    stamp.size = stamp.kind == EntryKind::Folder ? 0 : place.size;
    stamp.mtimeNs = place.mtimeNs;
    return EntryFacts{stamp, place.ctimeNs};
}

EntryKind kindOfType(unsigned char type) {
    switch (type) {
        case DT_UNKNOWN:
            return EntryKind::Missing;
        case DT_REG:
            return EntryKind::File;
        case DT_DIR:
            return EntryKind::Folder;
        case DT_LNK:
            return EntryKind::Symlink;
        default:
            return EntryKind::Special;
    }
}

// The listing's type for `kind`; a special file gets one of the types that stand for one.
unsigned char typeOfKind(EntryKind kind) {
    switch (kind) {
        case EntryKind::Missing:
            return DT_UNKNOWN;
        case EntryKind::File:
            return DT_REG;
        case EntryKind::Folder:
            return DT_DIR;
        case EntryKind::Symlink:
            return DT_LNK;
        case EntryKind::Special:
            break;
    }
    return DT_FIFO;
}

void addListed(const std::vector<FolderEntry>& from, std::vector<ListedEntry>& to) {
    to.reserve(to.size() + from.size());
    for (const FolderEntry& e : from) to.push_back(ListedEntry{e.name, kindOfType(e.type)});
}

std::vector<FolderEntry> folderEntries(const std::vector<ListedEntry>& listed) {
    std::vector<FolderEntry> entries;
    entries.reserve(listed.size());
    for (const ListedEntry& e : listed) entries.push_back(FolderEntry{e.name, typeOfKind(e.kind)});
    return entries;
}

// The folder `fd` as the port's, with its fstat; empty with `error` set when that fails.
FolderHandle folderFrom(UniqueFd fd, std::error_code& error) {
    struct stat st;
    if (!fd || ::fstat(fd.get(), &st) != 0) {
        error = systemCode(errno);
        return nullptr;
    }
    error.clear();
    return std::make_unique<PosixFolder>(std::move(fd), st);
}

FileHandle fileFrom(UniqueFd fd, std::error_code& error) {
    struct stat st;
    if (!fd || ::fstat(fd.get(), &st) != 0) {
        error = systemCode(errno);
        return nullptr;
    }
    error.clear();
    return std::make_unique<PosixFile>(std::move(fd), st);
}

std::int64_t nowNs() {
    struct timespec ts;
    ::clock_gettime(CLOCK_REALTIME, &ts);
    return nanoseconds(ts);
}

// How far the stamps a file system gives new entries in `dirFd` may lie behind this machine's
// clock (negative), seen on a new file (named `probe` where no unnamed one can be made): the offset
// of its clock when that is more than a second, and two seconds more where stamps come in whole
// seconds (FAT's come in steps of two: an entry made just after the survey began may bear an
// earlier stamp). When no file can be made, none.
std::int64_t stampOffsetSeen(int dirFd, const std::string& probe) {
    constexpr std::int64_t kSecond = 1'000'000'000;
    const std::int64_t before = nowNs();
    // An unnamed file where the file system makes one, so that a run killed here leaves nothing.
    UniqueFd fd(::openat(dirFd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
    const bool named = !fd;
    if (named)
        fd = UniqueFd(::openat(dirFd, probe.c_str(),
                               O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd) return 0;
    struct stat st;
    const bool stamped = ::fstat(fd.get(), &st) == 0;
    const std::int64_t after = nowNs();
    fd.reset();
    if (named) ::unlinkat(dirFd, probe.c_str(), 0);
    if (!stamped) return 0;
    const std::int64_t ctime = nanoseconds(st.st_ctim);
    std::int64_t offset = 0;
    if (ctime < before - kSecond) offset = ctime - before;
    if (ctime > after + kSecond) offset = ctime - after;
    const bool wholeSeconds = st.st_ctim.tv_nsec == 0 && st.st_mtim.tv_nsec == 0;
    return wholeSeconds ? offset - 2 * kSecond : offset;
}

// Whether a syncfs makes the data of every file on the file system durable: the local file systems
// whose sync reaches their disk. Elsewhere (FUSE, network file systems) only an fdatasync of each
// file is sure to.
bool syncfsMakesDurable(int fd) {
    struct statfs st;
    if (::fstatfs(fd, &st) != 0) return false;
    switch (st.f_type) {
        case EXT4_SUPER_MAGIC:  // also ext2 and ext3
        case XFS_SUPER_MAGIC:
        case BTRFS_SUPER_MAGIC:
        case F2FS_SUPER_MAGIC:
        case MSDOS_SUPER_MAGIC:
        case TMPFS_MAGIC:
            return true;
        default:
            return false;
    }
}

// The result of an fsync, fdatasync or syncfs: EINVAL and EROFS say there is nothing it could make
// durable.
std::error_code syncResult(int result) {
    if (result == 0 || errno == EINVAL || errno == EROFS) return {};
    return systemCode(errno);
}

// A temporary entry whose run is not known to be alive after this long is a leftover.
constexpr std::time_t kStaleTempAge = std::time_t{24} * 60 * 60;

// A temporary name holds the pid of the run that made it: one whose run has ended (or that is
// older than a day, in case the pid was reused) is left over from a killed run.
bool isStaleTemp(int dirFd, const std::string& name) {
    const pid_t pid = tempNamePid(name);
    if (pid == 0) return false;
    if (pid != ::getpid() && ::kill(pid, 0) != 0 && errno == ESRCH) return true;
    struct stat st;
    return ::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
           st.st_ctime < std::time(nullptr) - kStaleTempAge;
}

// Permission bits a copy keeps: all but set-user-ID and set-group-ID.
constexpr mode_t kKeptModeBits = 01777;

// The file system cannot store this mode, owner or attribute (FAT, some network shares), as
// opposed to a failing one.
bool cannotStore(int err) {
    return err == EPERM || err == ENOSYS || err == EOPNOTSUPP || err == EINVAL || err == E2BIG;
}

// Gives a new entry the source's owner and group through `chown(uid, gid)`, as cp -a does: root
// keeps both, an ordinary user the group where they belong to it. 0, or the errno of a failure
// that is no refusal.
template <class Chown>
int keepOwner(const struct stat& source, Chown chown) {
    if (chown(source.st_uid, source.st_gid) == 0) return 0;
    if ((errno == EPERM || errno == EINVAL) && chown(static_cast<uid_t>(-1), source.st_gid) == 0)
        return 0;
    return cannotStore(errno) ? 0 : errno;
}

// The names of the extended attributes of fd, each ending in NUL, read with one call unless the
// list is long; empty where its file system keeps none. 0 or errno.
int attributeNames(int fd, std::string& names) {
    char small[1024];
    ssize_t n = ::flistxattr(fd, small, sizeof small);
    if (n >= 0) {
        names.assign(small, static_cast<std::size_t>(n));
        return 0;
    }
    while (errno == ERANGE) {  // longer than the small buffer, and it may grow meanwhile
        n = ::flistxattr(fd, nullptr, 0);
        if (n < 0) break;
        names.resize(static_cast<std::size_t>(n));
        n = ::flistxattr(fd, names.data(), names.size());
        if (n >= 0) {
            names.resize(static_cast<std::size_t>(n));
            return 0;
        }
    }
    names.clear();
    return cannotStore(errno) ? 0 : errno;
}

// The value of the extended attribute `name` of fd. 0 or errno (ENODATA: removed meanwhile).
int attributeValue(int fd, const char* name, std::string& value) {
    for (;;) {
        const ssize_t size = ::fgetxattr(fd, name, nullptr, 0);
        if (size < 0) return errno;
        value.resize(static_cast<std::size_t>(size));
        const ssize_t n = ::fgetxattr(fd, name, value.data(), value.size());
        if (n >= 0) {
            value.resize(static_cast<std::size_t>(n));
            return 0;
        }
        if (errno != ERANGE) return errno;  // grown meanwhile: ask for its size again
    }
}

// The POSIX ACLs, which the kernel keeps as extended attributes and which adjust the mode.
bool isAcl(std::string_view name) {
    return name == "system.posix_acl_access" || name == "system.posix_acl_default";
}

// The extended attributes a copy keeps, as cp -a does: the user's own (desktop tags, where a
// download came from), those only root sees, file capabilities and the ACLs. Security labels
// belong to the destination.
bool isKept(std::string_view name) {
    return name.starts_with("user.") || name.starts_with("trusted.") ||
           name == "security.capability" || isAcl(name);
}

// Gives the new file or folder dstFd the owner and group, extended attributes, mode, POSIX ACLs
// and times of the source srcFd (whose stat is `source`), as cp -a does; the owner only where it
// differs from `created`. What the file system cannot store is passed over, as cp does; times it
// refuses go to `timesError`.
CopyError setMetadata(int srcFd, int dstFd, const struct stat& source,
                      const std::optional<NewEntryOwner>& created, std::error_code& timesError) {
    timesError.clear();
    // The owner first: changing it clears set-user-ID bits and file capabilities.
    if (!created || created->user != source.st_uid || created->group != source.st_gid) {
        if (const int err =
                keepOwner(source, [&](uid_t uid, gid_t gid) { return ::fchown(dstFd, uid, gid); }))
            return systemCode(err);
    }
    std::string names;
    if (const int err = attributeNames(srcFd, names)) return {systemCode(err), true};
    // Extended attributes before the mode, which may make the copy read-only to its owner; the
    // ACLs after it, which would otherwise be overwritten by it.
    std::string value;
    // 0, or the errno of a failure and whether it was the source's.
    bool atSource = false;
    const auto copyAttributes = [&](bool acls) -> int {
        for (std::size_t at = 0; at < names.size(); at += std::strlen(names.c_str() + at) + 1) {
            const char* name = names.c_str() + at;
            if (isAcl(name) != acls || !isKept(name)) continue;
            if (const int err = attributeValue(srcFd, name, value); err != 0) {
                if (err == ENODATA || cannotStore(err)) continue;
                atSource = true;
                return err;
            }
            if (::fsetxattr(dstFd, name, value.data(), value.size(), 0) != 0 && !cannotStore(errno))
                return errno;
        }
        return 0;
    };
    if (const int err = copyAttributes(false)) return {systemCode(err), atSource};
    if (::fchmod(dstFd, source.st_mode & kKeptModeBits) != 0 && !cannotStore(errno))
        return systemCode(errno);
    if (const int err = copyAttributes(true)) return {systemCode(err), atSource};
    const struct timespec times[2] = {source.st_atim, source.st_mtim};
    if (::futimens(dstFd, times) != 0) timesError = systemCode(errno);
    return {};
}

// The trash cannot add a second link to the entry, but could take the entry itself.
bool linkImpossible(int err) {
    return err == EPERM || err == EMLINK || err == EOPNOTSUPP;
}

// A rename's result: a folder that arrived without what it held is the port's own fault.
std::error_code renameResult(int err) {
    return err == EUCLEAN ? make_error_code(PortFault::FolderContentLost) : systemCode(err);
}

// walkTree's visitor for a TreeVisitor of the port: the folders it is handed are views of the
// walk's descriptors, with the fstat each had when it was opened.
class PortWalk final : public FolderVisitor {
  public:
    PortWalk(TreeVisitor& visitor, const struct stat& top) : visitor_(visitor) {
        opened_.push_back(top);
    }

  private:
    WalkStep visit(int dirFd, const FolderEntry& entry, const std::string& path,
                   OpenFolder& folder) override {
        PosixFolder dir(dirFd, opened_.back());
        FolderHandle sub;
        std::vector<ListedEntry> entries;
        const WalkStep step = visitor_.visit(dir, ListedEntry{entry.name, kindOfType(entry.type)},
                                             path, sub, entries);
        if (sub) {
            PosixFolder& opened = posix(*sub);
            folder.fd = opened.release();
            folder.entries = folderEntries(entries);
            // The walk enters it unless it stops here.
            if (step == WalkStep::Continue && folder.fd) opened_.push_back(opened.opened());
        }
        return step;
    }

    WalkStep finish(int dirFd, const std::string& path) override {
        PosixFolder dir(dirFd, opened_.back());
        return visitor_.finish(dir, path);
    }

    WalkStep left(int parentFd, const std::string& name, const std::string& path,
                  int err) override {
        (void)parentFd;
        (void)name;
        opened_.pop_back();
        return visitor_.left(path, systemCode(err));
    }

    void abandoned(int dirFd, const std::string& path) override {
        PosixFolder dir(dirFd, opened_.back());
        visitor_.abandoned(dir, path);
        opened_.pop_back();
    }

    TreeVisitor& visitor_;
    std::vector<struct stat> opened_;  // of each folder entered, the top first
};

class PosixTrail final : public FolderTrail {
  public:
    PosixTrail(UniqueFd start, const struct stat& opened)
        : chain_(std::move(start)), top_(chain_.top(), opened) {
        opened_.push_back(opened);
    }

    PortFolder& top() override { return top_; }
    std::size_t depth() const override { return chain_.depth(); }

    void push(FolderHandle folder) override {
        PosixFolder& entered = posix(*folder);
        opened_.push_back(entered.opened());
        chain_.push(entered.release());
        top_.show(chain_.top(), opened_.back());
    }

    std::error_code pop() override {
        if (chain_.depth() == 0) return std::make_error_code(std::errc::invalid_argument);
        const int err = chain_.pop();
        opened_.pop_back();
        top_.show(chain_.top(), opened_.back());
        return systemCode(err);
    }

  private:
    FolderChain chain_;
    std::vector<struct stat> opened_;  // of each folder of the trail, the start first
    PosixFolder top_;
};

class PosixFilePort final : public FilePort {
  public:
    FolderHandle openRoot(const std::string& path, bool createMissing, std::string& physical,
                          std::error_code& error) override {
        physical.clear();
        if (path.empty()) {
            error = systemCode(ENOENT);
            return nullptr;
        }
        UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!fd && errno == ENOENT && createMissing) {
            if (const int err = makeFolderPath(path, 0777)) {
                error = systemCode(err);
                return nullptr;
            }
            fd.reset(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        }
        FolderHandle folder = folderFrom(std::move(fd), error);
        if (!folder) return nullptr;
        physical = pathOfOpen(fdOf(*folder));
        if (physical.empty() && path[0] == '/') physical = path;
        if (physical.empty()) {
            char* cwd = ::getcwd(nullptr, 0);
            physical = joinPath(cwd ? cwd : "/", path);
            std::free(cwd);
        }
        return folder;
    }

    FolderHandle openFolder(PortFolder& dir, const std::string& name,
                            std::error_code& error) override {
        return folderFrom(UniqueFd(openFolderAt(fdOf(dir), name.c_str())), error);
    }

    FolderHandle openListed(PortFolder& dir, const std::string& name,
                            std::vector<ListedEntry>& entries, std::error_code& error) override {
        entries.clear();
        OpenFolder opened;
        if (const int err = pellow::openFolder(fdOf(dir), name, opened)) {
            error = systemCode(err);
            return nullptr;
        }
        FolderHandle folder = folderFrom(std::move(opened.fd), error);
        if (folder) addListed(opened.entries, entries);
        return folder;
    }

    FolderHandle duplicate(PortFolder& dir, std::error_code& error) override {
        UniqueFd fd(::fcntl(fdOf(dir), F_DUPFD_CLOEXEC, 0));
        if (!fd) {
            error = systemCode(errno);
            return nullptr;
        }
        error.clear();
        return std::make_unique<PosixFolder>(std::move(fd), posix(dir).opened());
    }

    std::error_code makeFolder(PortFolder& dir, const std::string& name, bool ownerOnly) override {
        return ::mkdirat(fdOf(dir), name.c_str(), ownerOnly ? 0700 : 0777) == 0 ? std::error_code()
                                                                                : systemCode(errno);
    }

    std::error_code facts(PortFolder& dir, const std::string& name, EntryFacts& facts) override {
        struct stat st;
        if (::fstatat(fdOf(dir), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            facts = EntryFacts{};
            return errno == ENOENT ? std::error_code() : systemCode(errno);
        }
        facts = factsFrom(st);
        return {};
    }

    std::error_code placeOf(PortFolder& dir, const std::string& name, EntryFacts& facts,
                            EntryId& id, std::uint64_t& mount) override {
        facts = EntryFacts{};
        id = EntryId{};
        mount = 0;
        EntryPlace place;
        if (const int err = pellow::placeOf(fdOf(dir), name.c_str(), place))
            return err == ENOENT ? std::error_code() : systemCode(err);
        facts = factsFrom(place);
        id = EntryId{static_cast<std::uint64_t>(place.dev), static_cast<std::uint64_t>(place.ino)};
        mount = place.mount;
        return {};
    }

    EntryId idOf(PortFolder& dir) override {
        const struct stat& st = posix(dir).opened();
        return EntryId{static_cast<std::uint64_t>(st.st_dev),
                       static_cast<std::uint64_t>(st.st_ino)};
    }

    std::error_code list(PortFolder& dir, std::vector<ListedEntry>& entries) override {
        entries.clear();
        if (::lseek(fdOf(dir), 0, SEEK_SET) < 0) return systemCode(errno);
        std::vector<FolderEntry> listed;
        const int err = listFolder(fdOf(dir), listed);
        addListed(listed, entries);
        return systemCode(err);
    }

    EntryKind kindOf(PortFolder& dir, const ListedEntry& entry) override {
        return kindOfType(entryType(fdOf(dir), FolderEntry{entry.name, typeOfKind(entry.kind)}));
    }

    void measure(PortFolder& dir, const std::string& name, bool skipTempNames,
                 std::uint64_t& entries, std::uint64_t* bytes,
                 const std::function<bool()>& goOn) override {
        OpenFolder top;
        if (pellow::openFolder(fdOf(dir), name, top) != 0) return;
        measureTree(fdOf(dir), name, std::move(top), skipTempNames, entries, bytes, goOn);
    }

    bool walk(const std::string& path, FolderHandle top, std::vector<ListedEntry> entries,
              TreeVisitor& visitor) override {
        if (!top) return false;
        PosixFolder& start = posix(*top);
        PortWalk walk(visitor, start.opened());
        OpenFolder opened{start.release(), folderEntries(entries)};
        // The walk's top is left into no folder: its parent is never asked for.
        return walkTree(-1, std::string(baseName(path)), path, std::move(opened), walk);
    }

    std::unique_ptr<FolderTrail> trailFrom(FolderHandle start) override {
        PosixFolder& folder = posix(*start);
        const struct stat opened = folder.opened();
        return std::make_unique<PosixTrail>(folder.release(), opened);
    }

    AccessGrant liftWriteAccess(PortFolder& dir) override {
        mode_t restore = 0;
        const bool lifted = pellow::liftWriteAccess(fdOf(dir), restore);
        return AccessGrant{lifted, lifted ? static_cast<std::uint32_t>(restore) : 0};
    }

    void restoreAccess(PortFolder& dir, const AccessGrant& grant) override {
        if (grant.lifted) ::fchmod(fdOf(dir), static_cast<mode_t>(grant.before));
    }

    FileHandle openSource(PortFolder& dir, const std::string& name, EntryFacts& facts,
                          std::error_code& error) override {
        facts = EntryFacts{};
        // O_NONBLOCK: should the entry have become a FIFO, opening it must not hang.
        FileHandle file =
            fileFrom(UniqueFd(::openat(fdOf(dir), name.c_str(),
                                       O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)),
                     error);
        if (file) facts = factsFrom(posix(*file).opened());
        return file;
    }

    std::error_code factsOf(PortFile& file, EntryFacts& facts) override {
        struct stat st;
        if (::fstat(posix(file).fd(), &st) != 0) return systemCode(errno);
        facts = factsFrom(st);
        return {};
    }

    FileHandle createFile(PortFolder& dir, const std::string& name,
                          std::error_code& error) override {
        return fileFrom(
            UniqueFd(::openat(fdOf(dir), name.c_str(),
                              O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600)),
            error);
    }

    std::error_code copyData(PortFile& from, PortFile& to,
                             const std::function<bool(std::uint64_t)>& chunkDone) override {
        // The copier remembers per file system which ways failed; one per thread, as runs on
        // several threads may copy at once.
        thread_local DataCopier copier;
        const int err =
            copier.copy(posix(from).fd(), posix(to).fd(), posix(from).opened(), chunkDone);
        return err == ECANCELED ? std::make_error_code(std::errc::operation_canceled)
                                : systemCode(err);
    }

    CopyError copyMetadata(PortFile& from, PortFile& to, const std::optional<NewEntryOwner>& madeAs,
                           std::error_code& timesError) override {
        return setMetadata(posix(from).fd(), posix(to).fd(), posix(from).opened(), madeAs,
                           timesError);
    }

    CopyError copyMetadata(PortFolder& from, PortFolder& to,
                           const std::optional<NewEntryOwner>& madeAs,
                           std::error_code& timesError) override {
        return setMetadata(fdOf(from), fdOf(to), posix(from).opened(), madeAs, timesError);
    }

    CopyError copyLink(PortFolder& from, const std::string& name, PortFolder& to,
                       const std::string& toName, std::error_code& timesError) override {
        timesError.clear();
        const int srcDir = fdOf(from);
        const int dstDir = fdOf(to);
        struct stat st;
        if (::fstatat(srcDir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            return {systemCode(errno), true};
        if (!S_ISLNK(st.st_mode)) return {std::make_error_code(std::errc::invalid_argument), true};
        std::string target(static_cast<std::size_t>(st.st_size) + 1, '\0');
        for (;;) {
            const ssize_t n = ::readlinkat(srcDir, name.c_str(), target.data(), target.size());
            if (n < 0) return {systemCode(errno), true};
            if (static_cast<std::size_t>(n) < target.size()) {
                target.resize(static_cast<std::size_t>(n));
                break;
            }
            target.resize(target.size() * 2);
        }
        if (::symlinkat(target.c_str(), dstDir, toName.c_str()) != 0) return systemCode(errno);
        if (const int err = keepOwner(st, [&](uid_t uid, gid_t gid) {
                return ::fchownat(dstDir, toName.c_str(), uid, gid, AT_SYMLINK_NOFOLLOW);
            })) {
            ::unlinkat(dstDir, toName.c_str(), 0);
            return systemCode(err);
        }
        const struct timespec times[2] = {st.st_atim, st.st_mtim};
        if (::utimensat(dstDir, toName.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0)
            timesError = systemCode(errno);
        return {};
    }

    std::optional<NewEntryOwner> newEntryOwner(PortFolder& dir) override {
        struct stat st;
        if (::fstat(fdOf(dir), &st) != 0) return std::nullopt;
        return NewEntryOwner{::geteuid(), (st.st_mode & S_ISGID) ? st.st_gid : ::getegid()};
    }

    std::error_code placeNew(PortFolder& dir, const std::string& from,
                             const std::string& to) override {
        return renameResult(renameChecked(fdOf(dir), from.c_str(), fdOf(dir), to.c_str()));
    }

    std::error_code replace(PortFolder& dir, const std::string& from,
                            const std::string& to) override {
        return ::renameat(fdOf(dir), from.c_str(), fdOf(dir), to.c_str()) == 0 ? std::error_code()
                                                                               : systemCode(errno);
    }

    std::error_code removeEntry(PortFolder& dir, const std::string& name) override {
        return ::unlinkat(fdOf(dir), name.c_str(), 0) == 0 ? std::error_code() : systemCode(errno);
    }

    std::error_code removeFolder(PortFolder& dir, const std::string& name) override {
        if (::unlinkat(fdOf(dir), name.c_str(), AT_REMOVEDIR) == 0) return {};
        // POSIX lets a folder that is not empty give EEXIST too.
        return systemCode(errno == EEXIST ? ENOTEMPTY : errno);
    }

    std::error_code moveToTrash(PortFolder& dir, const std::string& name,
                                const std::string& physicalPath, TrashWay& way,
                                std::string& trashedAs) override {
        int err = putInTrash(fdOf(dir), name, physicalPath, way, trashedAs);
        if (way == TrashWay::Link && linkImpossible(err)) {
            err = putInTrash(fdOf(dir), name, physicalPath, TrashWay::Move, trashedAs);
            if (err == 0 || err == EUCLEAN) way = TrashWay::Move;
        }
        return renameResult(err);
    }

    std::error_code restoreFromTrash(const std::string& trashedAs, PortFolder& dir,
                                     const std::string& name,
                                     const std::string& physicalPath) override {
        const int err = takeFromTrash(trashedAs, fdOf(dir), name, physicalPath);
        return err == 0 ? std::error_code() : systemCode(err);
    }

    std::error_code trashHolds(const std::string& trashedAs,
                               const std::string& physicalPath) override {
        const int err = pellow::trashHolds(trashedAs, physicalPath);
        return err == 0 ? std::error_code() : systemCode(err);
    }

    std::string mountWithin(const std::string& physicalPath) override {
        return mountPointWithin(physicalPath);
    }

    bool folderRenameKeepsContent(PortFolder& dir) override {
        return pellow::folderRenameKeepsContent(fdOf(dir));
    }

    std::string newTempName() override { return pellow::newTempName(); }

    bool isLeftover(PortFolder& dir, const std::string& name) override {
        return isStaleTemp(fdOf(dir), name);
    }

    std::int64_t stampOffset(PortFolder& dir) override {
        return stampOffsetSeen(fdOf(dir), pellow::newTempName());
    }

    std::error_code syncData(PortFile& file) override {
        return syncResult(::fdatasync(posix(file).fd()));
    }

    std::error_code syncFolder(PortFolder& dir) override { return syncResult(::fsync(fdOf(dir))); }

    std::error_code syncFileSystem(PortFolder& dir) override {
        return syncResult(::syncfs(fdOf(dir)));
    }

    bool fileSystemSyncSuffices(PortFolder& dir) override { return syncfsMakesDurable(fdOf(dir)); }

    std::uint64_t fileSystemOf(PortFile& file) override {
        return static_cast<std::uint64_t>(posix(file).opened().st_dev);
    }
};

}  // namespace

FilePort& systemFilePort() {
    static PosixFilePort port;
    return port;
}

}  // namespace pellow
