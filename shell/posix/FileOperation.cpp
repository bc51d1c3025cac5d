/*
 * Carries out a copy or delete request one item at a time on the calling thread. A first pass
 * measures the items for the progress totals; a second settles each one, after which the pending
 * batch is flushed and the outcomes are tallied. Errors reach the observer through ask(), and a
 * cancel or skip-all answer holds for the rest of the run. Each root is opened once and keeps the
 * last item's parent folder open, so neighbouring items share descriptors. Deletion tries the
 * trash where undo is wanted, and otherwise removes the tree, which reports back through
 * removed(), failed() and kept().
 */
#include "core/sync/FileOperation.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <ctime>

#include "shell/PathText.h"
#include "shell/posix/EntryStat.h"
#include "shell/posix/FileOperationRun.h"
#include "shell/posix/SystemCode.h"
#include "shell/posix/TempNames.h"
#include "shell/posix/Trash.h"

namespace pellow {

namespace {

constexpr auto kProgressInterval = std::chrono::milliseconds(50);

std::int64_t nowNs() {
    struct timespec ts;
    ::clock_gettime(CLOCK_REALTIME, &ts);
    return ts.tv_sec * 1'000'000'000LL + ts.tv_nsec;
}

// How far the stamps a file system gives new entries in `dirFd` may lie behind this machine's
// clock (negative), seen on the temporary file `probe`: the offset of its clock when that is more
// than a second, and two seconds more where stamps come in whole seconds (FAT's come in steps of
// two: an entry made just after the survey began may bear an earlier stamp). When no file can be
// made, none.
std::int64_t stampOffset(int dirFd, const std::string& probe) {
    constexpr std::int64_t kSecond = 1'000'000'000;
    // The two clock readings bracket the creation, so with matching clocks the stamp falls between
    // them. O_EXCL makes an existing file of that name fail the open, so the unlink below only
    // follows a creation of our own.
    const std::int64_t before = nowNs();
    UniqueFd fd(
        ::openat(dirFd, probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd) return 0;
    struct stat st;
    const bool stamped = ::fstat(fd.get(), &st) == 0;
    const std::int64_t after = nowNs();
    fd.reset();
    ::unlinkat(dirFd, probe.c_str(), 0);
    if (!stamped) return 0;
    const std::int64_t ctime = st.st_ctim.tv_sec * kSecond + st.st_ctim.tv_nsec;
    // With before at 100 s, a stamp of 40 s gives an offset of -60 s, and -62 s if stamps come in
    // whole seconds. A stamp within a second of the bracket counts as no offset.
    std::int64_t offset = 0;
    if (ctime < before - kSecond) offset = ctime - before;
    if (ctime > after + kSecond) offset = ctime - after;
    const bool wholeSeconds = st.st_ctim.tv_nsec == 0 && st.st_mtim.tv_nsec == 0;
    return wholeSeconds ? offset - 2 * kSecond : offset;
}

}  // namespace

// EUCLEAN is how a folder rename here reports that the folder arrived without its content, so it
// gets a reason of its own beside the system code.
FileError systemFailure(std::string path, int err) {
    return err == EUCLEAN
               ? FileError(std::move(path), FailReason::FolderContentLost, systemCode(err))
               : FileError(std::move(path), systemCode(err));
}

// Folders match on kind alone, so one whose modification time has moved still passes. Other
// entries must agree in size and modification time: 10 bytes both times but a later stamp is a
// mismatch.
bool sameEntry(const EntryStamp& expected, const EntryStamp& actual) {
    if (expected.kind != actual.kind) return false;
    if (actual.kind == EntryKind::Folder || actual.kind == EntryKind::Missing) return true;
    return expected.size == actual.size && expected.mtimeNs == actual.mtimeNs;
}

std::string FileOperationRun::Root::pathOf(const std::string& rel) const {
    return joinPath(display, rel);
}

// For system lookups such as mounts and the trash, while pathOf() serves messages. The physical
// path is filled in by openRoot(), so this is of use only after that has succeeded.
std::string FileOperationRun::Root::physicalOf(const std::string& rel) const {
    return joinPath(physical, rel);
}

FileOperationRun::FileOperationRun(const FileRequest& request, FileOperationObserver& observer)
    : request_(request), observer_(observer) {
    progress_.op = request.op;
    source_.display = withoutTrailingSeparators(request.sourceRoot);
    destination_.display = withoutTrailingSeparators(request.destinationRoot);
    // Only the destination may be created on demand; a missing source root stays an error.
    destination_.createMissing = true;
}

FileOperationSummary FileOperationRun::run() {
    const auto& items = request_.items;
    // What the first pass found per item, as entries and bytes: totals going from 3 to 8 entries
    // while counting an item give it 5.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> counted(items.size());
    for (std::size_t i = 0; i < items.size() && !stopNow(); ++i) {
        const auto entries = progress_.entriesTotal;
        const auto bytes = progress_.bytesTotal;
        countItem(items[i]);
        counted[i] = {progress_.entriesTotal - entries, progress_.bytesTotal - bytes};
    }

    // Items start as cancelled, so those the loop never reaches are tallied as skipped.
    itemOutcomes_.assign(items.size(), Outcome::Cancelled);
    for (std::size_t i = 0; i < items.size() && !stopNow(); ++i) {
        const FileRequestItem& request = items[i];
        const auto entriesBefore = progress_.entriesDone;
        const auto bytesBefore = progress_.bytesDone;
        beginEntry(source_.pathOf(request.relativePath));
        Item item;
        item_ = i;
        Outcome outcome = settle([&] {
            // Cleared inside the lambda, so that whenever settle() runs it, the flag speaks of
            // that attempt alone.
            entryFailed_ = false;
            if (!parseItem(request, item))
                return Result::systemError(source_.pathOf(request.relativePath), EINVAL);
            return request_.op == FileOp::Copy ? copyItem(request, item)
                                               : deleteItem(request, item);
        });
        // The item ran to its end, but something inside it was passed over, so it must not count
        // as done.
        if (outcome == Outcome::Done && entryFailed_) outcome = Outcome::Failed;
        itemOutcomes_[i] = outcome;
        item_ = kNoItem;
        if (outcome != Outcome::Cancelled) {
            // What was passed over counts as dealt with, so that the totals are reached.
            progress_.entriesDone =
                std::max(progress_.entriesDone, entriesBefore + counted[i].first);
            // Taking the maximum only ever raises the counters: with 20 entries before, 10 counted
            // and 4 removed, the entry count goes from 24 to 30, while an item that grew since
            // counting keeps its higher figure.
            progress_.bytesDone = std::max(progress_.bytesDone, bytesBefore + counted[i].second);
        }
        // Forced, as the time limit could otherwise swallow the figures that close the item.
        tick(true);
        if (outcome == Outcome::Cancelled) break;
    }
    // Both calls also run after a cancel, and before the tally, so an outcome they alter would
    // still be counted correctly.
    flushBatch();
    endDurably();

    FileOperationSummary summary;
    for (const Outcome outcome : itemOutcomes_) {
        if (outcome == Outcome::Done) ++summary.done;
        if (outcome == Outcome::Failed) ++summary.failed;
        if (outcome == Outcome::Cancelled) ++summary.skipped;
    }
    summary.cancelled = cancelled_;
    return summary;
}

// Cancelling is final: once the flag is set the observer is no longer asked, and every later call
// returns true.
bool FileOperationRun::stopNow() {
    if (!cancelled_ && observer_.cancelRequested()) cancelled_ = true;
    return cancelled_;
}

// Turns an error into Retry, Skip or Cancel. SkipAll never leaves here: it is remembered and
// returned as Skip, and later errors are only announced through errorPassedOver(), without a
// question.
ErrorAnswer FileOperationRun::ask(const FileError& error) {
    // What was copied before goes into place first, so that errors come in the order of entries.
    flushBatch();
    if (skipAll_) {
        observer_.errorPassedOver(error);
        return ErrorAnswer::Skip;
    }
    const ErrorAnswer answer = observer_.fileError(error);
    if (answer == ErrorAnswer::SkipAll) {
        skipAll_ = true;
        return ErrorAnswer::Skip;
    }
    if (answer == ErrorAnswer::Cancel) cancelled_ = true;
    return answer;
}

void FileOperationRun::beginEntry(std::string path) {
    progress_.currentPath = std::move(path);
    tick(false);
}

// Reports at most once per interval unless forced. Totals are raised to what is done before a
// report, so 12 entries done of 10 counted show as 12 of 12.
void FileOperationRun::tick(bool force) {
    const auto now = std::chrono::steady_clock::now();
    if (!force && now - lastProgress_ < kProgressInterval) return;
    lastProgress_ = now;
    progress_.entriesTotal = std::max(progress_.entriesTotal, progress_.entriesDone);
    progress_.bytesTotal = std::max(progress_.bytesTotal, progress_.bytesDone);
    observer_.progress(progress_);
}

// Returns 0 or an errno. The descriptor is stored last, so a failed attempt leaves the root
// unopened and the next call tries again.
int FileOperationRun::openRoot(Root& root) {
    if (root.fd) return 0;
    if (root.display.empty()) return ENOENT;
    UniqueFd fd(::open(root.display.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd && errno == ENOENT && root.createMissing) {
        if (const int err = makeFolderPath(root.display, 0777)) return err;
        fd.reset(::open(root.display.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    }
    if (!fd) return errno;

    // Three sources in turn: the path found from the descriptor, the given path if it is absolute,
    // and the given path joined to the working directory, or to "/" when that cannot be read.
    root.physical = pathOfOpen(fd.get());
    if (root.physical.empty() && root.display[0] == '/') root.physical = root.display;
    if (root.physical.empty()) {
        char* cwd = ::getcwd(nullptr, 0);
        root.physical = joinPath(cwd ? cwd : "/", root.display);
        std::free(cwd);
    }
    root.fd = std::move(fd);
    return 0;
}

// Yields the folder that holds the item's last name. The descriptor stays owned by the root and
// must not be closed; it may be closed by the next call for an item with another parent. On
// failure failedRel names the folder that could not be reached, or is empty when the root itself
// would not open.
int FileOperationRun::openItemFolder(Root& root, const Item& item, int& fd,
                                     std::string& failedRel) {
    failedRel.clear();
    if (const int err = openRoot(root)) return err;
    if (item.names.size() == 1) {
        fd = root.fd.get();
        return 0;
    }
    // For "a/b/c.txt" this is 9 - 5 - 1 = 3 characters, "a/b". A single name has no slash to drop
    // and has returned above.
    const std::string parentRel =
        item.rel.substr(0, item.rel.size() - item.names.back().size() - 1);
    if (root.cachedFd && root.cachedRel == parentRel) {
        fd = root.cachedFd.get();
        return 0;
    }
    // Dropped before the walk, so that a failure halfway leaves no cached folder behind.
    root.cachedFd.reset();
    UniqueFd current;
    int at = root.fd.get();
    for (std::size_t i = 0; i + 1 < item.names.size(); ++i) {
        const char* name = item.names[i].c_str();
        if (!failedRel.empty()) failedRel += '/';
        failedRel += name;
        int next = openFolderAt(at, name);
        if (next < 0 && errno == ENOENT && root.createMissing) {
            if (::mkdirat(at, name, 0777) == 0)
                changed(at);
            else if (errno != EEXIST)
                return errno;
            next = openFolderAt(at, name);
        }
        if (next < 0) return errno;
        // The previous folder is closed only here, since opening the next one needed its
        // descriptor.
        current.reset(next);
        at = next;
    }
    root.cachedRel = parentRel;
    root.cachedFd = std::move(current);
    fd = root.cachedFd.get();
    return 0;
}

// Splits the path and rebuilds it without empty parts: "a//b/" gives the names "a" and "b" and rel
// "a/b". A path without any name is refused, so callers may use names.back() after success.
bool FileOperationRun::parseItem(const FileRequestItem& request, Item& item) const {
    item = Item{};
    const std::string& path = request.relativePath;
    for (std::size_t start = 0; start <= path.size();) {
        std::size_t slash = path.find('/', start);
        if (slash == std::string::npos) slash = path.size();
        std::string name = path.substr(start, slash - start);
        // Refusing ".." keeps an item from climbing out of its root by name.
        if (name == "." || name == "..") return false;
        if (!name.empty()) {
            if (!item.rel.empty()) item.rel += '/';
            item.rel += name;
            item.names.push_back(std::move(name));
        }
        start = slash + 1;
    }
    return !item.names.empty();
}

// Failures are silent here because the second pass meets and reports them. The item counts as one
// entry even when it cannot be read.
void FileOperationRun::countItem(const FileRequestItem& request) {
    ++progress_.entriesTotal;
    beginEntry(source_.pathOf(request.relativePath));
    Item item;
    int dir = -1;
    std::string failedRel;
    if (!parseItem(request, item) || openItemFolder(source_, item, dir, failedRel) != 0) return;
    const std::string& name = item.names.back();
    struct stat st;
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return;
    if (request_.op == FileOp::Copy && S_ISREG(st.st_mode))
        progress_.bytesTotal += static_cast<std::uint64_t>(st.st_size);
    // A folder going to the trash moves as one entry.
    OpenFolder top;
    if (S_ISDIR(st.st_mode) && (request_.op == FileOp::Copy || !request_.allowUndo) &&
        openFolder(dir, name, top) == 0) {
        const bool copying = request_.op == FileOp::Copy;
        measureTree(dir, name, std::move(top), copying, progress_.entriesTotal,
                    copying ? &progress_.bytesTotal : nullptr, [this] {
                        if (stopNow()) return false;
                        tick(false);
                        return true;
                    });
    }
}

FileOperationRun::Result FileOperationRun::deleteItem(const FileRequestItem& request,
                                                      const Item& item) {
    int dir = -1;
    std::string failedRel;
    if (const int err = openItemFolder(source_, item, dir, failedRel))
        return Result::systemError(source_.pathOf(failedRel), err);
    const std::string& name = item.names.back();
    const std::string path = source_.pathOf(item.rel);
    struct stat st;
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return Result::systemError(path, errno);
    // Checked before anything is touched; a request without an expected stamp skips the
    // comparison.
    if (request.expectedSource && !sameEntry(*request.expectedSource, stampOf(st)))
        return Result::failure(path, FailReason::ChangedSinceSurvey);
    // Stays in scope to the end of the function, spanning both the trash attempt and the permanent
    // removal.
    FolderWriteAccess access(dir);
    const bool folder = S_ISDIR(st.st_mode);
    if (request_.allowUndo) {
        // A mount inside would move along into the trash, and be emptied with it one day.
        const std::string physical = source_.physicalOf(item.rel);
        const std::string mount = folder ? mountPointWithin(physical) : std::string();
        if (!mount.empty())
            return Result::failure(path + mount.substr(physical.size()),
                                   FailReason::OtherFileSystem);
        // Where renaming a folder empties it, the trash cannot take a folder.
        const int err = folder && !renameKeepsContent(dir)
                            ? EOPNOTSUPP
                            : putInTrash(dir, name, physical, TrashWay::Move);
        // After EUCLEAN the folder has still been moved, so its parent counts as changed too.
        if (err == 0 || err == EUCLEAN) changed(dir);
        if (err == 0) return Result{};
        if (err == EUCLEAN) {
            renameLostContent(dir);
            return Result::systemError(path, err);
        }
        // Any other trash error puts the question of deleting for good; consent falls through to
        // the removal below.
        if (!observer_.confirmPermanentDelete(
                FileError(path, FailReason::TrashRefused, systemCode(err))))
            return Result::refused();
    }
    const RemovalResult removal = removeTree(dir, name, path, *this, changeLimitFor(dir));
    // Noted whatever the result, since a stopped removal may already have taken entries away.
    changed(dir);
    switch (removal) {
        case RemovalResult::Removed:
            return Result{};
        case RemovalResult::Incomplete:
            entryFailed_ = true;  // the user has passed over what stays
            return Result{};
        case RemovalResult::Stopped:
            break;
    }
    return Result::cancelled();
}

// The survey's start on the clock of the folder's file system, for comparison with its stamps: a
// start of 1000 s and an offset of -62 s give 938 s. Zero means no survey time was given. The
// probe file is made once per device, and the offset is then reused.
std::int64_t FileOperationRun::changeLimitFor(int dirFd) {
    if (request_.surveyStartNs == 0) return 0;
    struct stat st;
    if (::fstat(dirFd, &st) != 0) return request_.surveyStartNs;
    const auto [offset, fresh] = clockOffsets_.try_emplace(st.st_dev, 0);
    if (fresh) offset->second = stampOffset(dirFd, newTempName());
    return request_.surveyStartNs + offset->second;
}

void FileOperationRun::removed(const std::string& path) {
    ++progress_.entriesDone;
    beginEntry(path);
}

// Asks about one entry inside a tree. The default covers Skip, to which ask() has already reduced
// SkipAll.
Recovery FileOperationRun::failed(const std::string& path, std::error_code error) {
    switch (ask(FileError(path, error))) {
        case ErrorAnswer::Retry:
            return Recovery::Retry;
        case ErrorAnswer::Cancel:
            return Recovery::Stop;
        default:
            return Recovery::Skip;
    }
}

Recovery FileOperationRun::kept(const std::string& path, KeptReason reason) {
    FailReason why = FailReason::ChangedSinceSurvey;
    switch (reason) {
        case KeptReason::Changed:
            break;
        case KeptReason::FolderChanged:
            why = FailReason::FolderChangedSinceSurvey;
            break;
        case KeptReason::OtherFileSystem:
            why = FailReason::OtherFileSystem;
            break;
    }
    // There is no retry for an entry that was deliberately kept: an answer of Retry ends as Skip.
    return ask(FileError(path, why)) == ErrorAnswer::Cancel ? Recovery::Stop : Recovery::Skip;
}

bool FileOperationRun::renameKeepsContent(int dirFd) {
    struct stat st;
    if (::fstat(dirFd, &st) != 0) return true;  // the rename will be checked all the same
    // The inserted true is a placeholder that the test replaces at once; later folders on the same
    // device reuse the answer.
    const auto [keeps, fresh] = renameKeeps_.try_emplace(st.st_dev, true);
    if (fresh) keeps->second = folderRenameKeepsContent(dirFd);
    return keeps->second;
}

// Overrides even a passed test, so later folders on this device are no longer renamed into the
// trash.
void FileOperationRun::renameLostContent(int dirFd) {
    struct stat st;
    if (::fstat(dirFd, &st) == 0) renameKeeps_[st.st_dev] = false;
}

FileOperationSummary runFileOperation(const FileRequest& request, FileOperationObserver& observer) {
    // A fresh object per request, so cancellation, skip-all and the per-device findings do not
    // carry over to the next.
    return FileOperationRun(request, observer).run();
}

}  // namespace pellow
