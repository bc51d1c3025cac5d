// Copying: files and links are written under a temporary name and renamed over their destination;
// a new folder is built under a temporary name and renamed into place when complete. Nothing is
// renamed into place before the data it exposes is durable: after a power cut a path holds its
// old content or its new one, never an empty or partial file.

#include <fcntl.h>
#include <linux/magic.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "shell/TempNames.h"
#include "shell/posix/EntryStat.h"
#include "shell/posix/FileOperationRun.h"
#include "shell/posix/SystemCode.h"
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
// older than a day, in case the pid was reused) is left over from a killed run. Temporaries
// never hold the only copy of anything, so removing one loses no data.
bool isStaleTemp(int dirFd, const std::string& name) {
    pid_t pid = 0;
    if (!isTempName(name, &pid)) return false;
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

// The file system cannot store this mode (FAT, some network shares), as opposed to a failing one.
bool modeUnsupported(int err) {
    return err == EPERM || err == ENOSYS || err == EOPNOTSUPP || err == EINVAL;
}

// The trash cannot add a second link to the entry, but could take the entry itself.
bool linkImpossible(int err) {
    return err == EPERM || err == EMLINK || err == EOPNOTSUPP;
}

RemovalObserver quietRemoval;

}  // namespace

Result FileOperationRun::copyItem(const FileRequestItem& request, const Item& item) {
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
        return Result::error(srcPath, kChangedSinceSurvey);
    struct stat old;
    const bool exists = ::fstatat(dstDir, name.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0;
    if (!exists && errno != ENOENT) return Result::systemError(dstPath, errno);
    if (request.expectedDestination &&
        !sameEntry(*request.expectedDestination, exists ? stampOf(old) : EntryStamp{}))
        return Result::error(dstPath, kChangedSinceSurvey);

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
            return Result::error(srcPath, kSpecialFile);
    }
}

Result FileOperationRun::copyReplacing(int srcDir, int dstDir, const std::string& name,
                                       const std::string& rel, bool link,
                                       const std::optional<EntryStamp>& expectedSource,
                                       const std::optional<EntryStamp>& expectedDestination) {
    clearStaleTemps(dstDir);
    const std::string temp = newTempName();
    UniqueFd written;
    const Result result = link ? copyLink(srcDir, name, dstDir, temp, rel)
                               : copyFile(srcDir, name, dstDir, temp, rel, expectedSource, written);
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

Result FileOperationRun::copyFile(int srcDir, const std::string& name, int dstDir,
                                  const std::string& dstName, const std::string& rel,
                                  const std::optional<EntryStamp>& expected, UniqueFd& written) {
    // O_NONBLOCK: should the entry have become a FIFO, opening it must not hang.
    UniqueFd in(
        ::openat(srcDir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!in) return Result::systemError(source_.pathOf(rel), errno);
    struct stat before;
    if (::fstat(in.get(), &before) != 0) return Result::systemError(source_.pathOf(rel), errno);
    if (!S_ISREG(before.st_mode)) return Result::error(source_.pathOf(rel), kSpecialFile);
    if (expected && !sameEntry(*expected, stampOf(before)))
        return Result::error(source_.pathOf(rel), kChangedSinceSurvey);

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
    const struct timespec times[2] = {before.st_atim, before.st_mtim};
    if (err == ECANCELED) {
        result = Result::cancelled();
    } else if (err != 0) {
        result = Result::systemError(destination_.pathOf(rel), err);
    } else if (::fstat(in.get(), &after) != 0) {
        result = Result::systemError(source_.pathOf(rel), errno);
    } else if (!sameContent(before, after)) {
        result = Result::error(source_.pathOf(rel), kChangedWhileCopied);
    } else {
        result = setModeAndTimes(out.get(), before.st_mode, times, rel);
    }
    if (!result.ok()) {
        out.reset();
        ::unlinkat(dstDir, dstName.c_str(), 0);
        progress_.bytesDone = bytesBefore;
    }
    written = std::move(out);
    return result;
}

Result FileOperationRun::copyLink(int srcDir, const std::string& name, int dstDir,
                                  const std::string& dstName, const std::string& rel) {
    struct stat st;
    if (::fstatat(srcDir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return Result::systemError(source_.pathOf(rel), errno);
    if (!S_ISLNK(st.st_mode)) return Result::error(source_.pathOf(rel), kChangedWhileCopied);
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
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    if (::utimensat(dstDir, dstName.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0)
        timesNotSet(rel, errno);
    return Result{};
}

Result FileOperationRun::setModeAndTimes(int fd, mode_t mode, const struct timespec times[2],
                                         const std::string& rel) {
    if (::fchmod(fd, mode & kKeptModeBits) != 0 && !modeUnsupported(errno))
        return Result::systemError(destination_.pathOf(rel), errno);
    if (::futimens(fd, times) != 0) timesNotSet(rel, errno);
    return Result{};
}

void FileOperationRun::timesNotSet(const std::string& rel, int err) {
    if (timesReported_) return;
    timesReported_ = true;
    ask(destination_.pathOf(rel), std::string(kTimesNotSet) + ": " + errnoText(err));
}

Result FileOperationRun::install(int dir, const std::string& tempName, const std::string& name,
                                 const std::string& rel,
                                 const std::optional<EntryStamp>& expected) {
    const std::string path = destination_.pathOf(rel);
    const auto renamed = [&](int err) {
        if (err == EEXIST) return Result::error(path, kChangedSinceSurvey);  // appeared just now
        return err == 0 ? Result{} : Result::systemError(path, err);
    };
    const auto replaced = [&] {
        return renamed(::renameat(dir, tempName.c_str(), dir, name.c_str()) == 0 ? 0 : errno);
    };

    struct stat old;
    const bool exists = ::fstatat(dir, name.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0;
    if (!exists && errno != ENOENT) return Result::systemError(path, errno);
    if (expected && !sameEntry(*expected, exists ? stampOf(old) : EntryStamp{}))
        return Result::error(path, kChangedSinceSurvey);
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
    if (!observer_.confirmPermanentDelete({FileError(path, systemCode(err)), true}))
        return Result::refused();
    return replaced();
}

Result FileOperationRun::copyTree(int srcParent, int dstParent, const std::string& name,
                                  const std::string& rel, bool mayMerge) {
    struct Level {
        std::vector<FolderEntry> entries;
        std::size_t next = 0;
        std::string name;      // in the source
        std::string dstName;   // in the destination: a temporary name until installed
        bool fresh = false;    // made by this copy: its entries are written under their names
        bool install = false;  // renamed from dstName to name when complete
        bool failed = false;   // an entry inside failed: a new folder is not installed
        bool lifted = false;   // an existing folder made writable: `restore` is its mode
        mode_t restore = 0;
        struct stat source {};
    };
    std::vector<Level> levels;
    FolderChain src(UniqueFd(::fcntl(srcParent, F_DUPFD_CLOEXEC, 0)));
    FolderChain dst(UniqueFd(::fcntl(dstParent, F_DUPFD_CLOEXEC, 0)));
    if (src.top() < 0 || dst.top() < 0) return Result::systemError(source_.pathOf(rel), errno);
    std::string current = rel;

    // Opens the source folder `folder` below src.top(), and below dst.top() a new folder for it
    // (under a temporary name unless the parent is new itself) or the existing one to merge into.
    const auto enter = [&](const std::string& folder, const std::string& folderRel,
                           bool parentFresh) {
        const auto srcError = [&](int err) {
            return Result::systemError(source_.pathOf(folderRel), err);
        };
        const auto dstError = [&](int err) {
            return Result::systemError(destination_.pathOf(folderRel), err);
        };
        Level level;
        level.name = folder;
        UniqueFd s(openFolderAt(src.top(), folder.c_str()));
        if (!s || ::fstat(s.get(), &level.source) != 0) return srcError(errno);
        if (const int err = listFolder(s.get(), level.entries)) return srcError(err);

        struct stat existing;
        if (parentFresh) {
            level.fresh = true;
            level.dstName = folder;
        } else if (::fstatat(dst.top(), folder.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0) {
            if (!S_ISDIR(existing.st_mode)) return dstError(ENOTDIR);  // never into a link
            if (!mayMerge && levels.empty())
                return Result::error(destination_.pathOf(folderRel), kChangedSinceSurvey);
        } else if (errno != ENOENT) {
            return dstError(errno);
        } else {
            clearStaleTemps(dst.top());
            level.fresh = level.install = true;
            level.dstName = newTempName();
        }
        if (level.fresh && ::mkdirat(dst.top(), level.dstName.c_str(), 0700) != 0)
            return dstError(errno);
        UniqueFd d(openFolderAt(dst.top(), level.fresh ? level.dstName.c_str() : folder.c_str()));
        if (!d) {
            const int err = errno;
            if (level.fresh) ::unlinkat(dst.top(), level.dstName.c_str(), AT_REMOVEDIR);
            return dstError(err);
        }
        if (!level.fresh) level.lifted = FolderWriteAccess::lift(d.get(), level.restore);
        src.push(std::move(s));
        dst.push(std::move(d));
        levels.push_back(std::move(level));
        return Result{};
    };

    // Leaves the folders entered so far, removing new ones not yet in place.
    const auto unwind = [&] {
        while (!levels.empty()) {
            const Level level = std::move(levels.back());
            levels.pop_back();
            if (level.lifted) ::fchmod(dst.top(), level.restore);
            if (dst.pop() != 0) return;  // left for a later run to clear
            if (level.install) removeTree(dst.top(), level.dstName, {}, quietRemoval);
        }
    };

    if (Result r = enter(name, rel, false); !r.ok()) return r;
    while (!levels.empty()) {
        Level& level = levels.back();
        if (level.fresh && level.failed)
            level.next = level.entries.size();  // will not be installed
        if (level.next < level.entries.size()) {
            const FolderEntry entry = level.entries[level.next++];
            if (isTempName(entry.name)) continue;
            if (stopNow()) {
                unwind();
                return Result::cancelled();
            }
            const std::string entryRel = current + "/" + entry.name;
            beginEntry(source_.pathOf(entryRel));
            const bool fresh = level.fresh;
            const int srcDir = src.top();
            const int dstDir = dst.top();
            const unsigned char type = entryType(srcDir, entry);
            // A special file is never copied; the folder is complete without it.
            bool blocksInstall = true;
            Outcome outcome;
            if (type == DT_DIR) {
                outcome = settle([&] { return enter(entry.name, entryRel, fresh); });
                if (outcome == Outcome::Done) {
                    current = entryRel;
                    continue;
                }
            } else if (type == DT_REG || type == DT_LNK) {
                const bool link = type == DT_LNK;
                outcome = settle([&] {
                    if (!fresh)
                        return copyReplacing(srcDir, dstDir, entry.name, entryRel, link, {}, {});
                    if (link) return copyLink(srcDir, entry.name, dstDir, entry.name, entryRel);
                    UniqueFd written;
                    Result r =
                        copyFile(srcDir, entry.name, dstDir, entry.name, entryRel, {}, written);
                    if (r.ok()) addToBatch(std::move(written), {}, {}, entry.name, entryRel, {});
                    return r;
                });
            } else {
                blocksInstall = type == DT_UNKNOWN;
                outcome = settle([&] {
                    return type == DT_UNKNOWN
                               ? Result::systemError(source_.pathOf(entryRel), ENOENT)
                               : Result::error(source_.pathOf(entryRel), kSpecialFile);
                });
            }
            ++progress_.entriesDone;
            if (outcome == Outcome::Failed) {
                entryFailed_ = true;
                if (blocksInstall) levels.back().failed = true;
            }
            if (outcome == Outcome::Cancelled) {
                unwind();
                return Result::cancelled();
            }
            continue;
        }

        // Every entry is done: give a new folder its mode and times, then leave it.
        Outcome outcome = Outcome::Done;
        if (level.fresh) {
            const struct timespec times[2] = {level.source.st_atim, level.source.st_mtim};
            outcome = settle(
                [&] { return setModeAndTimes(dst.top(), level.source.st_mode, times, current); });
        }
        if (outcome == Outcome::Cancelled) {
            unwind();
            return Result::cancelled();
        }
        if (outcome == Outcome::Failed) entryFailed_ = level.failed = true;
        Level done = std::move(level);
        levels.pop_back();
        if (done.lifted) ::fchmod(dst.top(), done.restore);
        if (done.failed && !levels.empty()) levels.back().failed = true;
        const int srcErr = src.pop();
        const int dstErr = dst.pop();
        if (srcErr != 0 || dstErr != 0) {
            // A folder was moved meanwhile: going on could read or write elsewhere.
            if (dstErr == 0 && done.install) removeTree(dst.top(), done.dstName, {}, quietRemoval);
            unwind();
            return Result::systemError(source_.pathOf(current), srcErr != 0 ? srcErr : dstErr);
        }
        if (done.install) {
            flushBatch();  // what the folder holds is durable before it appears
            if (std::exchange(newFolderFileFailed_, false)) {
                if (cancelled_) {
                    removeTree(dst.top(), done.dstName, {}, quietRemoval);
                    unwind();
                    return Result::cancelled();
                }
                done.failed = true;
            }
        }
        if (done.install && done.failed) {
            // Never under its real name with entries missing.
            removeTree(dst.top(), done.dstName, {}, quietRemoval);
            if (ask(destination_.pathOf(current), kFolderIncomplete) == ErrorAnswer::Cancel) {
                unwind();
                return Result::cancelled();
            }
        } else if (done.install) {
            outcome = settle([&] {
                const int err =
                    renameNoReplace(dst.top(), done.dstName.c_str(), dst.top(), done.name.c_str());
                if (err == EEXIST)
                    return Result::error(destination_.pathOf(current), kChangedSinceSurvey);
                return err == 0 ? Result{} : Result::systemError(destination_.pathOf(current), err);
            });
            if (outcome != Outcome::Done) {
                removeTree(dst.top(), done.dstName, {}, quietRemoval);
                if (outcome == Outcome::Cancelled) {
                    unwind();
                    return Result::cancelled();
                }
                entryFailed_ = true;
            }
        }
        ++progress_.entriesDone;
        if (!levels.empty()) current.resize(current.size() - done.name.size() - 1);
    }
    return Result{};
}

void FileOperationRun::addToBatch(UniqueFd file, UniqueFd dir, std::string temp,
                                  const std::string& name, const std::string& rel,
                                  const std::optional<EntryStamp>& expected) {
    Written w{{}, 0, std::move(dir), std::move(temp), name, rel, expected, item_};
    struct stat st;
    if (file && ::fstat(file.get(), &st) == 0) {
        const auto [known, added] = syncfsDurable_.try_emplace(st.st_dev, false);
        if (added) known->second = syncfsMakesDurable(file.get());
        if (known->second) {
            // One syncfs covers the file: no descriptor to keep, and nothing more to remember
            // of a file that waits for no rename of its own.
            w.device = st.st_dev;
            if (!syncfsTargets_.contains(st.st_dev)) {
                syncfsTargets_.emplace(st.st_dev, std::move(file));
                ++batchFds_;
            }
            file.reset();
            if (!w.dir) return;
        }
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
    for (const auto& [device, file] : std::exchange(syncfsTargets_, {})) {
        if (::syncfs(file.get()) != 0) syncfsFailed.insert(device);
    }
    // Files inside new folders have no entry of their own: their folder is not installed.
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
        if (outcome == Outcome::Done) continue;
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

void FileOperationRun::clearStaleTemps(int dirFd) {
    struct stat st;
    if (::fstat(dirFd, &st) != 0 || !cleared_.insert({st.st_dev, st.st_ino}).second) return;
    std::vector<FolderEntry> entries;
    if (listFolder(dirFd, entries) != 0) return;
    for (const FolderEntry& entry : entries) {
        if (isStaleTemp(dirFd, entry.name)) removeTree(dirFd, entry.name, {}, quietRemoval);
    }
}

std::string FileOperationRun::newTempName() {
    return makeTempName(::getpid(), random_());
}

}  // namespace pellow
