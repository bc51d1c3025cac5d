// Copying: files and links are written under a temporary name and renamed over their destination;
// a new folder is built under a temporary name and renamed into place when complete (where renaming
// a folder keeps what it holds). Nothing is renamed into place before the data it exposes is
// durable: after a power cut a path holds its old content or its new one, never an empty or partial
// file. And the durability of what a request changed, for copying and deleting alike.

#include <fcntl.h>
#include <linux/magic.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <string_view>

#include "shell/TempNames.h"
#include "shell/posix/EntryStat.h"
#include "shell/posix/FileOperationRun.h"
#include "shell/posix/SystemCode.h"
#include "shell/posix/TempNames.h"
#include "shell/posix/Trash.h"

namespace pellow {

namespace {

// A temporary entry whose run is not known to be alive after this long is a leftover.
constexpr std::time_t kStaleTempAge = 24 * 60 * 60;

// Descriptors a batch keeps open at most; a batch holding this many is flushed early.
constexpr std::size_t kBatchFds = 256;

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

// Permission bits a copy keeps: all but set-user-ID and set-group-ID.
constexpr mode_t kKeptModeBits = 01777;

// A temporary name holds the pid of the run that made it: one whose run has ended (or that is
// older than a day, in case the pid was reused) is left over from a killed run. Temporaries hold
// nothing but copies and what was being deleted, so removing one loses nothing the user keeps.
bool isStaleTemp(int dirFd, const std::string& name) {
    const pid_t pid = tempNamePid(name);
    if (pid == 0) return false;
    if (pid != ::getpid() && ::kill(pid, 0) != 0 && errno == ESRCH) return true;
    struct stat st;
    return ::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
           st.st_ctime < std::time(nullptr) - kStaleTempAge;
}

bool sameContent(const struct stat& a, const struct stat& b) {
    return a.st_size == b.st_size && a.st_mtim.tv_sec == b.st_mtim.tv_sec &&
           a.st_mtim.tv_nsec == b.st_mtim.tv_nsec && a.st_ctim.tv_sec == b.st_ctim.tv_sec &&
           a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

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

// The trash cannot add a second link to the entry, but could take the entry itself.
bool linkImpossible(int err) {
    return err == EPERM || err == EMLINK || err == EOPNOTSUPP;
}

// A failed fsync or syncfs (-1); EINVAL and EROFS say there is nothing it could make durable.
bool syncFailed(int result) {
    return result != 0 && errno != EINVAL && errno != EROFS;
}

RemovalObserver quietRemoval;

}  // namespace

FileOperationRun::Result FileOperationRun::copyItem(const FileRequestItem& request,
                                                    const Item& item) {
    int srcDir = -1;
    int dstDir = -1;
    std::string failedRel;
    if (const int err = openItemFolder(source_, item, srcDir, failedRel))
        return Result::systemError(source_.pathOf(failedRel), err);
    if (const int err = openItemFolder(destination_, item, dstDir, failedRel))
        return Result::systemError(destination_.pathOf(failedRel), err);
    const std::string& name = item.names.back();
    const std::string srcPath = source_.pathOf(item.rel);
    const std::string dstPath = destination_.pathOf(item.rel);
    FolderWriteAccess access(dstDir);

    struct stat st;
    if (::fstatat(srcDir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return Result::systemError(srcPath, errno);
    const EntryStamp stamp = stampOf(st);
    if (request.expectedSource && !sameEntry(*request.expectedSource, stamp))
        return Result::failure(srcPath, FailReason::ChangedSinceSurvey);
    struct stat old;
    const bool exists = ::fstatat(dstDir, name.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0;
    if (!exists && errno != ENOENT) return Result::systemError(dstPath, errno);
    if (request.expectedDestination &&
        !sameEntry(*request.expectedDestination, exists ? stampOf(old) : EntryStamp{}))
        return Result::failure(dstPath, FailReason::ChangedSinceSurvey);

    switch (stamp.kind) {
        case EntryKind::File:
        case EntryKind::Symlink:
            if (exists && S_ISDIR(old.st_mode)) return Result::systemError(dstPath, EISDIR);
            return copyReplacing(srcDir, dstDir, name, item.rel, stamp.kind == EntryKind::Symlink,
                                 request.expectedSource, request.expectedDestination);
        case EntryKind::Folder:
            if (exists && !S_ISDIR(old.st_mode)) return Result::systemError(dstPath, ENOTDIR);
            return copyTree(srcDir, dstDir, name, item.rel,
                            !request.expectedDestination ||
                                request.expectedDestination->kind != EntryKind::Missing);
        default:
            return Result::failure(srcPath, FailReason::SpecialFile);
    }
}

FileOperationRun::Result FileOperationRun::copyReplacing(
    int srcDir, int dstDir, const std::string& name, const std::string& rel, bool link,
    const std::optional<EntryStamp>& expectedSource,
    const std::optional<EntryStamp>& expectedDestination) {
    clearStaleTemps(dstDir);
    const std::string temp = newTempName();
    UniqueFd written;
    const Result result =
        link ? copyLink(srcDir, name, dstDir, temp, rel)
             : copyFile(srcDir, name, dstDir, temp, rel, expectedSource, written, {});
    if (!result.ok()) return result;
    UniqueFd dir(::fcntl(dstDir, F_DUPFD_CLOEXEC, 0));
    if (!dir) {
        const int err = errno;
        ::unlinkat(dstDir, temp.c_str(), 0);
        return Result::systemError(destination_.pathOf(rel), err);
    }
    addToBatch(std::move(written), std::move(dir), temp, name, rel, expectedDestination);
    return Result{};
}

FileOperationRun::Result FileOperationRun::copyFile(int srcDir, const std::string& name, int dstDir,
                                                    const std::string& dstName,
                                                    const std::string& rel,
                                                    const std::optional<EntryStamp>& expected,
                                                    UniqueFd& written,
                                                    const std::optional<Owner>& created) {
    // O_NONBLOCK: should the entry have become a FIFO, opening it must not hang.
    UniqueFd in(
        ::openat(srcDir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!in) return Result::systemError(source_.pathOf(rel), errno);
    struct stat before;
    if (::fstat(in.get(), &before) != 0) return Result::systemError(source_.pathOf(rel), errno);
    if (!S_ISREG(before.st_mode))
        return Result::failure(source_.pathOf(rel), FailReason::SpecialFile);
    if (expected && !sameEntry(*expected, stampOf(before)))
        return Result::failure(source_.pathOf(rel), FailReason::ChangedSinceSurvey);

    UniqueFd out(::openat(dstDir, dstName.c_str(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!out) return Result::systemError(destination_.pathOf(rel), errno);
    const std::uint64_t bytesBefore = progress_.bytesDone;
    const int err = copier_.copy(in.get(), out.get(), before, [this](std::uint64_t n) {
        progress_.bytesDone += n;
        tick(false);
        return !stopNow();
    });
    Result result;
    struct stat after;
    if (err == ECANCELED) {
        result = Result::cancelled();
    } else if (err != 0) {
        result = Result::systemError(destination_.pathOf(rel), err);
    } else if (::fstat(in.get(), &after) != 0) {
        result = Result::systemError(source_.pathOf(rel), errno);
    } else if (!sameContent(before, after)) {
        result = Result::failure(source_.pathOf(rel), FailReason::ChangedWhileCopied);
    } else {
        result = setMetadata(in.get(), out.get(), before, rel, created);
    }
    if (!result.ok()) {
        out.reset();
        ::unlinkat(dstDir, dstName.c_str(), 0);
        progress_.bytesDone = bytesBefore;
    }
    written = std::move(out);
    return result;
}

FileOperationRun::Result FileOperationRun::copyLink(int srcDir, const std::string& name, int dstDir,
                                                    const std::string& dstName,
                                                    const std::string& rel) {
    struct stat st;
    if (::fstatat(srcDir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return Result::systemError(source_.pathOf(rel), errno);
    if (!S_ISLNK(st.st_mode))
        return Result::failure(source_.pathOf(rel), FailReason::ChangedWhileCopied);
    std::string target(static_cast<std::size_t>(st.st_size) + 1, '\0');
    for (;;) {
        const ssize_t n = ::readlinkat(srcDir, name.c_str(), target.data(), target.size());
        if (n < 0) return Result::systemError(source_.pathOf(rel), errno);
        if (static_cast<std::size_t>(n) < target.size()) {
            target.resize(static_cast<std::size_t>(n));
            break;
        }
        target.resize(target.size() * 2);
    }
    if (::symlinkat(target.c_str(), dstDir, dstName.c_str()) != 0)
        return Result::systemError(destination_.pathOf(rel), errno);
    if (const int err = keepOwner(st, [&](uid_t uid, gid_t gid) {
            return ::fchownat(dstDir, dstName.c_str(), uid, gid, AT_SYMLINK_NOFOLLOW);
        })) {
        ::unlinkat(dstDir, dstName.c_str(), 0);
        return Result::systemError(destination_.pathOf(rel), err);
    }
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    if (::utimensat(dstDir, dstName.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0)
        timesNotSet(rel, errno);
    return Result{};
}

FileOperationRun::Result FileOperationRun::setMetadata(int srcFd, int dstFd,
                                                       const struct stat& source,
                                                       const std::string& rel,
                                                       const std::optional<Owner>& created) {
    const auto failed = [&](int err) { return Result::systemError(destination_.pathOf(rel), err); };
    // The owner first: changing it clears set-user-ID bits and file capabilities.
    if (created != Owner{source.st_uid, source.st_gid}) {
        if (const int err =
                keepOwner(source, [&](uid_t uid, gid_t gid) { return ::fchown(dstFd, uid, gid); }))
            return failed(err);
    }
    std::string names;
    if (const int err = attributeNames(srcFd, names))
        return Result::systemError(source_.pathOf(rel), err);
    // Extended attributes before the mode, which may make the copy read-only to its owner; the
    // ACLs after it, which would otherwise be overwritten by it.
    std::string value;
    const auto copyAttributes = [&](bool acls) {
        for (std::size_t at = 0; at < names.size(); at += std::strlen(names.c_str() + at) + 1) {
            const char* name = names.c_str() + at;
            if (isAcl(name) != acls || !isKept(name)) continue;
            if (int err = attributeValue(srcFd, name, value); err != 0) {
                if (err == ENODATA || cannotStore(err)) continue;
                return Result::systemError(source_.pathOf(rel), err);
            }
            if (::fsetxattr(dstFd, name, value.data(), value.size(), 0) != 0 && !cannotStore(errno))
                return failed(errno);
        }
        return Result{};
    };
    if (Result r = copyAttributes(false); !r.ok()) return r;
    if (::fchmod(dstFd, source.st_mode & kKeptModeBits) != 0 && !cannotStore(errno))
        return failed(errno);
    if (Result r = copyAttributes(true); !r.ok()) return r;
    const struct timespec times[2] = {source.st_atim, source.st_mtim};
    if (::futimens(dstFd, times) != 0) timesNotSet(rel, errno);
    return Result{};
}

void FileOperationRun::timesNotSet(const std::string& rel, int err) {
    if (timesReported_) return;
    timesReported_ = true;
    ask(FileError(destination_.pathOf(rel), FailReason::TimesNotSet, systemCode(err)));
}

FileOperationRun::Result FileOperationRun::install(int dir, const std::string& tempName,
                                                   const std::string& name, const std::string& rel,
                                                   const std::optional<EntryStamp>& expected) {
    const std::string path = destination_.pathOf(rel);
    const auto renamed = [&](int err) {
        if (err == EEXIST)
            return Result::failure(path, FailReason::ChangedSinceSurvey);  // appeared just now
        return err == 0 ? Result{} : Result::systemError(path, err);
    };
    const auto replaced = [&] {
        return renamed(::renameat(dir, tempName.c_str(), dir, name.c_str()) == 0 ? 0 : errno);
    };

    struct stat old;
    const bool exists = ::fstatat(dir, name.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0;
    if (!exists && errno != ENOENT) return Result::systemError(path, errno);
    if (expected && !sameEntry(*expected, exists ? stampOf(old) : EntryStamp{}))
        return Result::failure(path, FailReason::ChangedSinceSurvey);
    if (!exists) return renamed(renameNoReplace(dir, tempName.c_str(), dir, name.c_str()));
    if (S_ISDIR(old.st_mode)) return Result::systemError(path, EISDIR);
    if (!request_.allowUndo) return replaced();

    // The old entry goes to the trash as a second link first, so that it is never missing: the
    // rename then replaces it in one step.
    const std::string original = destination_.physicalOf(rel);
    int err = putInTrash(dir, name, original, TrashWay::Link);
    if (err == 0) return replaced();
    if (linkImpossible(err)) {
        err = putInTrash(dir, name, original, TrashWay::Move);
        if (err == 0) return renamed(renameNoReplace(dir, tempName.c_str(), dir, name.c_str()));
    }
    if (!observer_.confirmPermanentDelete(
            FileError(path, FailReason::OldFileTrashRefused, systemCode(err))))
        return Result::refused();
    return replaced();
}

// Copies a folder tree into the destination folder given, walking the source. A folder that is
// not in the destination yet is built under a temporary name (its contents under their own names)
// and renamed into place only once complete and durable; where renaming a folder would empty it,
// it is made under its own name and filled like an existing one, which is merged into.
class FileOperationRun::TreeCopy final : public FolderVisitor {
  public:
    TreeCopy(FileOperationRun& run, int dstParent, bool mayMerge)
        : run_(run), dst_(UniqueFd(::fcntl(dstParent, F_DUPFD_CLOEXEC, 0))), mayMerge_(mayMerge) {}

    // Copies the folder `name` below `srcParent`, at `rel`, with everything inside it.
    Result copy(int srcParent, const std::string& name, const std::string& rel) {
        if (dst_.top() < 0) return Result::systemError(run_.source_.pathOf(rel), errno);
        OpenFolder top;
        if (Result r = enter(srcParent, name, rel, false, top); !r.ok()) return r;
        if (walkTree(srcParent, name, rel, std::move(top), *this)) return Result{};
        unwind();
        return result_;
    }

  private:
    // A folder being copied into.
    struct Level {
        std::string name;      // in the source
        std::string dstName;   // in the destination: a temporary name until installed
        bool made = false;     // made by this copy: gets the source's mode and times when complete
        bool hidden = false;   // below a temporary name: its entries are written under their names
        bool install = false;  // renamed from dstName to name when complete
        bool failed = false;   // an entry inside failed: a new folder is not installed
        bool lifted = false;   // an existing folder made writable: `restore` is its mode
        mode_t restore = 0;
        struct stat source {};
        // A new folder: the group it and what is made in it get, where known.
        std::optional<gid_t> newGroup;
    };

    WalkStep visit(int srcDir, const FolderEntry& entry, const std::string& rel,
                   OpenFolder& folder) override {
        const bool hidden = levels_.back().hidden;
        // A new folder that failed is not installed: the rest of it is not needed.
        if ((hidden && levels_.back().failed) || isTempName(entry.name)) return WalkStep::Continue;
        if (run_.stopNow()) return stop(Result::cancelled());
        run_.beginEntry(run_.source_.pathOf(rel));
        const unsigned char type = entryType(srcDir, entry);
        Outcome outcome;
        if (type == DT_DIR) {
            outcome = run_.settle([&] { return enter(srcDir, entry.name, rel, hidden, folder); });
            if (outcome == Outcome::Done) return WalkStep::Continue;
        } else {
            outcome = run_.settle([&] { return copyEntry(srcDir, entry.name, rel, type, hidden); });
        }
        ++run_.progress_.entriesDone;
        if (outcome == Outcome::Cancelled) return stop(Result::cancelled());
        if (outcome == Outcome::Failed) {
            run_.entryFailed_ = true;
            // A special file is never copied; the folder is complete without it.
            if (type == DT_DIR || type == DT_REG || type == DT_LNK || type == DT_UNKNOWN)
                levels_.back().failed = true;
        }
        return WalkStep::Continue;
    }

    // Every entry is done: a new folder gets the source's owner, mode, attributes and times, once
    // the files renamed into it are in place.
    WalkStep finish(int srcDir, const std::string& rel) override {
        Level& level = levels_.back();
        if (!level.made) return WalkStep::Continue;
        if (!level.hidden) run_.flushBatch();
        const Outcome outcome = run_.settle(
            [&] { return run_.setMetadata(srcDir, dst_.top(), level.source, rel, madeAs(level)); });
        if (outcome == Outcome::Cancelled) return stop(Result::cancelled());
        if (outcome == Outcome::Failed) run_.entryFailed_ = level.failed = true;
        return WalkStep::Continue;
    }

    WalkStep left(int srcParent, const std::string& name, const std::string& rel,
                  int srcErr) override {
        (void)srcParent;
        (void)name;
        Level done = std::move(levels_.back());
        levels_.pop_back();
        if (done.lifted) ::fchmod(dst_.top(), done.restore);
        if (done.failed && !levels_.empty()) levels_.back().failed = true;
        const int dstErr = dst_.pop();
        if (srcErr != 0 || dstErr != 0) {
            // A folder was moved meanwhile: going on could read or write elsewhere.
            if (dstErr == 0 && done.install) removeTree(dst_.top(), done.dstName, {}, quietRemoval);
            return stop(Result::systemError(run_.source_.pathOf(rel), srcErr ? srcErr : dstErr));
        }
        if (done.install && install(done, rel) == WalkStep::Stop) return WalkStep::Stop;
        ++run_.progress_.entriesDone;
        return WalkStep::Continue;
    }

    // Opens the source folder `name` below `srcDir` into `folder`, and below dst_.top() a new
    // folder for it (under a temporary name unless the parent is hidden itself or a rename would
    // empty it) or the existing one to merge into.
    Result enter(int srcDir, const std::string& name, const std::string& rel, bool parentHidden,
                 OpenFolder& folder) {
        const auto dstError = [&](int err) {
            return Result::systemError(run_.destination_.pathOf(rel), err);
        };
        Level level;
        level.name = level.dstName = name;
        OpenFolder source;
        int err = openFolder(srcDir, name, source);
        if (err == 0 && ::fstat(source.fd.get(), &level.source) != 0) err = errno;
        if (err != 0) return Result::systemError(run_.source_.pathOf(rel), err);

        const int dstDir = dst_.top();
        struct stat existing;
        if (parentHidden) {
            level.made = level.hidden = true;
            // Made inside a new folder, it takes the same group, and so does what it holds.
            level.newGroup = levels_.back().newGroup;
        } else if (::fstatat(dstDir, name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0) {
            if (!S_ISDIR(existing.st_mode)) return dstError(ENOTDIR);  // never into a link
            if (!mayMerge_ && levels_.empty())
                return Result::failure(run_.destination_.pathOf(rel),
                                       FailReason::ChangedSinceSurvey);
        } else if (errno != ENOENT) {
            return dstError(errno);
        } else {
            level.made = true;
            level.newGroup = groupMadeIn(dstDir);
            if (run_.renameKeepsContent(dstDir)) {
                run_.clearStaleTemps(dstDir);
                level.hidden = level.install = true;
                level.dstName = newTempName();
            }
        }
        if (level.made) {
            if (::mkdirat(dstDir, level.dstName.c_str(), 0700) != 0) return dstError(errno);
            run_.changed(dstDir);
        }
        UniqueFd d(openFolderAt(dstDir, level.dstName.c_str()));
        if (!d) {
            err = errno;
            if (level.made) ::unlinkat(dstDir, level.dstName.c_str(), AT_REMOVEDIR);
            return dstError(err);
        }
        if (!level.made) level.lifted = FolderWriteAccess::lift(d.get(), level.restore);
        dst_.push(std::move(d));
        levels_.push_back(std::move(level));
        folder = std::move(source);
        return Result{};
    }

    // Copies a file or link into dst_.top(): written under its name into a hidden folder, else
    // under a temporary name and renamed over the old entry. Anything else fails.
    Result copyEntry(int srcDir, const std::string& name, const std::string& rel,
                     unsigned char type, bool hidden) {
        const int dstDir = dst_.top();
        if (type == DT_UNKNOWN) return Result::systemError(run_.source_.pathOf(rel), ENOENT);
        if (type != DT_REG && type != DT_LNK)
            return Result::failure(run_.source_.pathOf(rel), FailReason::SpecialFile);
        if (!hidden) return run_.copyReplacing(srcDir, dstDir, name, rel, type == DT_LNK, {}, {});
        UniqueFd written;
        Result r = type == DT_LNK ? run_.copyLink(srcDir, name, dstDir, name, rel)
                                  : run_.copyFile(srcDir, name, dstDir, name, rel, {}, written,
                                                  madeAs(levels_.back()));
        if (!r.ok()) return r;
        run_.changed(dstDir);
        if (written) run_.addToBatch(std::move(written), {}, {}, name, rel, {});
        return r;
    }

    // Renames the new folder `done`, just left, into place once what it holds is durable; one with
    // entries missing is removed instead, never put under its real name.
    WalkStep install(Level& done, const std::string& rel) {
        const int dir = dst_.top();
        const std::string path = run_.destination_.pathOf(rel);
        run_.flushBatch();  // what the folder holds is durable before it appears
        if (std::exchange(run_.newFolderFileFailed_, false)) {
            if (run_.cancelled_) {
                removeTree(dir, done.dstName, {}, quietRemoval);
                return stop(Result::cancelled());
            }
            done.failed = true;
        }
        if (done.failed) {
            removeTree(dir, done.dstName, {}, quietRemoval);
            if (run_.ask(FileError(path, FailReason::FolderIncomplete)) == ErrorAnswer::Cancel)
                return stop(Result::cancelled());
            return WalkStep::Continue;
        }
        const Outcome outcome = run_.settle([&] {
            const int err = renameChecked(dir, done.dstName.c_str(), dir, done.name.c_str());
            if (err == EEXIST) return Result::failure(path, FailReason::ChangedSinceSurvey);
            if (err == EUCLEAN) {
                // The folder arrived emptied: it goes, and later folders are not renamed there.
                run_.renameLostContent(dir);
                removeTree(dir, done.name, {}, quietRemoval);
            }
            if (err == 0 || err == EUCLEAN) run_.changed(dir);
            return err == 0 ? Result{} : Result::systemError(path, err);
        });
        if (outcome == Outcome::Done) return WalkStep::Continue;
        removeTree(dir, done.dstName, {}, quietRemoval);
        if (outcome == Outcome::Cancelled) return stop(Result::cancelled());
        run_.entryFailed_ = true;
        return WalkStep::Continue;
    }

    // Leaves the folders entered so far, removing new ones not yet in place.
    void unwind() {
        while (!levels_.empty()) {
            const Level level = std::move(levels_.back());
            levels_.pop_back();
            if (level.lifted) ::fchmod(dst_.top(), level.restore);
            if (dst_.pop() != 0) return;  // left for a later run to clear
            if (level.install) removeTree(dst_.top(), level.dstName, {}, quietRemoval);
        }
    }

    WalkStep stop(Result result) {
        result_ = std::move(result);
        return WalkStep::Stop;
    }

    // The group of what is made in the folder dirFd now, unless its stat fails.
    std::optional<gid_t> groupMadeIn(int dirFd) const {
        struct stat st;
        if (::fstat(dirFd, &st) != 0) return std::nullopt;
        return (st.st_mode & S_ISGID) ? st.st_gid : egid_;
    }

    // The owner and group of a new folder and of what is made in it, where known.
    std::optional<Owner> madeAs(const Level& level) const {
        if (!level.newGroup) return std::nullopt;
        return Owner{euid_, *level.newGroup};
    }

    FileOperationRun& run_;
    const uid_t euid_ = ::geteuid();
    const gid_t egid_ = ::getegid();
    FolderChain dst_;  // the destination folders matching the source folders walked
    const bool mayMerge_;
    std::vector<Level> levels_;
    Result result_;  // what stopped the copy
};

FileOperationRun::Result FileOperationRun::copyTree(int srcParent, int dstParent,
                                                    const std::string& name, const std::string& rel,
                                                    bool mayMerge) {
    return TreeCopy(*this, dstParent, mayMerge).copy(srcParent, name, rel);
}

void FileOperationRun::addToBatch(UniqueFd file, UniqueFd dir, std::string temp,
                                  const std::string& name, const std::string& rel,
                                  const std::optional<EntryStamp>& expected) {
    Written w{{}, 0, std::move(dir), std::move(temp), name, rel, expected, item_};
    struct stat st;
    if (file && ::fstat(file.get(), &st) == 0 && syncfsSuffices(file.get(), st.st_dev)) {
        // One syncfs covers the file: no descriptor to keep, and nothing more to remember of a
        // file that waits for no rename of its own.
        w.device = st.st_dev;
        if (!syncfsTargets_.contains(st.st_dev)) syncfsTargets_.emplace(st.st_dev, std::move(file));
        file.reset();
        if (!w.dir) return;
    }
    w.file = std::move(file);
    batchFds_ += (w.file ? 1 : 0) + (w.dir ? 1 : 0);
    batch_.push_back(std::move(w));
    if (batchFds_ >= kBatchFds) flushBatch();
}

void FileOperationRun::flushBatch() {
    std::vector<Written> batch = std::move(batch_);
    batch_.clear();
    batchFds_ = 0;
    std::set<dev_t> syncfsFailed;
    syncChanges(&syncfsFailed);
    // Entries inside new folders have no item of their own: their folder is not installed.
    if (!syncfsFailed.empty()) newFolderFileFailed_ = true;

    const bool cancelledBefore = cancelled_;
    for (Written& w : batch) {
        const std::string path = destination_.pathOf(w.rel);
        Outcome outcome = Outcome::Done;
        if (cancelled_ && !cancelledBefore) {
            outcome = Outcome::Cancelled;  // the user cancelled at an earlier entry's error
        } else if (w.file) {
            outcome = settle([&] {
                return ::fdatasync(w.file.get()) == 0 ? Result{} : Result::systemError(path, errno);
            });
            w.file.reset();
        } else if (syncfsFailed.contains(w.device)) {
            outcome = settle([&] {
                return ::syncfs(w.dir.get()) == 0 ? Result{} : Result::systemError(path, errno);
            });
        }
        if (!w.dir) {
            if (outcome != Outcome::Done) {
                newFolderFileFailed_ = true;
                batchEntryEnded(w.item, outcome);
            }
            continue;
        }
        // The folder may be one the run made writable only while it copied into it.
        FolderWriteAccess access(w.dir.get());
        if (outcome == Outcome::Done) {
            outcome =
                settle([&] { return install(w.dir.get(), w.temp, w.name, w.rel, w.expected); });
        }
        if (outcome == Outcome::Done) {
            changed(w.dir.get());
            continue;
        }
        ::unlinkat(w.dir.get(), w.temp.c_str(), 0);
        batchEntryEnded(w.item, outcome);
    }
}

void FileOperationRun::batchEntryEnded(std::size_t item, Outcome outcome) {
    if (item == item_) {
        entryFailed_ = true;
    } else if (item < itemOutcomes_.size() && itemOutcomes_[item] != Outcome::Cancelled) {
        itemOutcomes_[item] = outcome;
    }
}

void FileOperationRun::changed(int dirFd) {
    struct stat st;
    if (::fstat(dirFd, &st) != 0) return;
    const bool syncfs = syncfsSuffices(dirFd, st.st_dev);
    if (syncfs && syncfsTargets_.contains(st.st_dev)) return;
    UniqueFd fd(::fcntl(dirFd, F_DUPFD_CLOEXEC, 0));
    if (!fd) {
        // No descriptor left to keep: made durable at once.
        if (syncfs)
            ::syncfs(dirFd);
        else
            ::fsync(dirFd);
        return;
    }
    if (syncfs) {
        syncfsTargets_.emplace(st.st_dev, std::move(fd));
        return;
    }
    changedFolders_.try_emplace({st.st_dev, st.st_ino}, std::move(fd));
    if (changedFolders_.size() >= kBatchFds) syncChanges();
}

int FileOperationRun::syncChanges(std::set<dev_t>* failed) {
    int result = 0;
    const auto failedOn = [&](dev_t dev) {
        result = errno;
        if (failed) failed->insert(dev);
    };
    for (auto it = syncfsTargets_.begin(); it != syncfsTargets_.end();) {
        if (syncFailed(::syncfs(it->second.get())))
            failedOn((it++)->first);
        else
            it = syncfsTargets_.erase(it);
    }
    for (auto it = changedFolders_.begin(); it != changedFolders_.end();) {
        if (syncFailed(::fsync(it->second.get())))
            failedOn((it++)->first.first);
        else
            it = changedFolders_.erase(it);
    }
    return result;
}

bool FileOperationRun::syncfsSuffices(int fd, dev_t dev) {
    const auto [known, added] = syncfsDurable_.try_emplace(dev, false);
    if (added) known->second = syncfsMakesDurable(fd);
    return known->second;
}

void FileOperationRun::endDurably() {
    const std::string& root = request_.op == FileOp::Copy ? destination_.display : source_.display;
    const Outcome outcome = settle([&] {
        const int err = syncChanges();
        return err == 0 ? Result{} : Result::systemError(root, err);
    });
    if (outcome == Outcome::Done) return;
    for (Outcome& item : itemOutcomes_)
        if (item == Outcome::Done) item = Outcome::Failed;
}

void FileOperationRun::clearStaleTemps(int dirFd) {
    struct stat st;
    if (::fstat(dirFd, &st) != 0 || !cleared_.insert({st.st_dev, st.st_ino}).second) return;
    std::vector<FolderEntry> entries;
    if (listFolder(dirFd, entries) != 0) return;
    for (const FolderEntry& entry : entries) {
        if (isStaleTemp(dirFd, entry.name)) removeTree(dirFd, entry.name, {}, quietRemoval);
    }
}

}  // namespace pellow
