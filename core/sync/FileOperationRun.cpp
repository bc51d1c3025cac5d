/*
 * Carries a request through in stages: it names what each item concerns, counts the totals, works
 * through the items in order, then puts the remaining batch in place, makes the changes durable
 * and tells the outcomes still open. Each attempt at an item runs inside settle, which puts its
 * errors to the observer and repeats it on Retry. The attempts leave their results in ends_ and
 * itemOutcomes_, both indexed by request item, and item_ tells the helpers which slot is meant.
 * Once set, cancelled_ and skipAll_ hold for the rest of the run, so an object serves one request.
 */
#include "core/sync/FileOperationRun.h"

#include <algorithm>

#include "shell/PathText.h"

namespace pellow {

namespace {

constexpr auto kProgressInterval = std::chrono::milliseconds(50);

}  // namespace

// The code is kept beside the reason in both cases, so an observer can still see what the system
// said.
FileError systemFailure(std::string path, std::error_code error) {
    return error == PortFault::FolderContentLost
               ? FileError(std::move(path), FailReason::FolderContentLost, error)
               : FileError(std::move(path), error);
}

bool sameEntry(const EntryStamp& expected, const EntryStamp& actual) {
    if (expected.kind != actual.kind) return false;
    // Size and time do not count for a folder, since its time changes with any entry made or
    // removed in it. Missing matches Missing, which is how an expected empty place passes.
    if (actual.kind == EntryKind::Folder || actual.kind == EntryKind::Missing) return true;
    return expected.size == actual.size && expected.mtimeNs == actual.mtimeNs;
}

std::string FileOperationRun::Root::pathOf(const std::string& rel) const {
    return joinPath(display, rel);
}

std::string FileOperationRun::Root::physicalOf(const std::string& rel) const {
    return joinPath(physical, rel);
}

// The request, observer and port are kept by reference and must outlive the run. Only the
// destination may be created: a missing source folder, or the folder a restore goes back to, is an
// error.
FileOperationRun::FileOperationRun(const FileRequest& request, FileOperationObserver& observer,
                                   FilePort& port)
    : request_(request), observer_(observer), port_(port) {
    progress_.op = request.op;
    source_.display = withoutTrailingSeparators(request.sourceRoot);
    destination_.display = withoutTrailingSeparators(request.destinationRoot);
    destination_.createMissing = true;
}

FileOperationSummary FileOperationRun::run() {
    const auto& items = request_.items;
    // Sized before any work, because the helpers write into ends_ by item index.
    ends_.resize(items.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
        Item item;
        ItemEnd& end = ends_[i];
        // A path that does not parse is recorded as it was given, so that its record can still
        // name it; otherwise "a//b/" is recorded as "a/b".
        end.rel = parseItem(items[i], item) ? item.rel : items[i].relativePath;
        const bool copying = request_.op == FileOp::Copy;
        end.record.path = (copying ? destination_ : source_).pathOf(end.rel);
        if (copying) end.record.source = source_.pathOf(end.rel);
        if (request_.op == FileOp::Restore) end.record.trashedAs = items[i].trashedAs;
    }
    // Each item's share of the totals as (entries, bytes), taken from how far the totals moved
    // while it was counted.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> counted(items.size());
    for (std::size_t i = 0; i < items.size() && !stopNow(); ++i) {
        const auto entries = progress_.entriesTotal;
        const auto bytes = progress_.bytesTotal;
        countItem(items[i]);
        counted[i] = {progress_.entriesTotal - entries, progress_.bytesTotal - bytes};
    }

    // Starting from Cancelled means that items the loop below does not reach come out as skipped
    // with no further step.
    itemOutcomes_.assign(items.size(), Outcome::Cancelled);
    for (std::size_t i = 0; i < items.size() && !stopNow(); ++i) {
        const FileRequestItem& request = items[i];
        const auto entriesBefore = progress_.entriesDone;
        const auto bytesBefore = progress_.bytesDone;
        beginEntry(source_.pathOf(request.relativePath));
        Item item;
        item_ = i;
        Outcome outcome = settle([&] {
            // Cleared for each attempt, so that a Retry does not inherit a failure from the
            // attempt before it.
            entryFailed_ = false;
            if (!parseItem(request, item))
                return Result::systemError(source_.pathOf(request.relativePath),
                                           std::make_error_code(std::errc::invalid_argument));
            switch (request_.op) {
                case FileOp::Copy:
                    return copyItem(request, item);
                case FileOp::Delete:
                    return deleteItem(request, item);
                case FileOp::Restore:
                    break;
            }
            return restoreItem(request, item);
        });
        // A folder can end Ok although something inside it was passed over; such an item was done
        // only in part and counts as failed.
        if (outcome == Outcome::Done && entryFailed_) outcome = Outcome::Failed;
        // Stored before tellItem is called, which reads the outcome from here.
        itemOutcomes_[i] = outcome;
        item_ = kNoItem;
        ends_[i].settled = true;
        // A copy still waiting in the batch is told once it is in place.
        if (ends_[i].pending == 0) tellItem(i);
        // If an item counted as 5 entries fails at once with 10 done before it, entriesDone goes
        // from 10 to 15. The maximum keeps the real figure where more was done than counted, so
        // the bar does not run backwards.
        if (outcome != Outcome::Cancelled) {
            // What was passed over counts as dealt with, so that the totals are reached.
            progress_.entriesDone =
                std::max(progress_.entriesDone, entriesBefore + counted[i].first);
            progress_.bytesDone = std::max(progress_.bytesDone, bytesBefore + counted[i].second);
        }
        tick(true);
        if (outcome == Outcome::Cancelled) break;
    }
    // This order matters: the flush renames waiting files into place, and those renames are
    // themselves changes that endDurably has to secure. Both run after a cancel too, and the
    // outcomes are summed only afterwards because these steps can still change them.
    flushBatch();
    endDurably();
    // What is not told yet was not reached, or broken off by the cancel.
    for (std::size_t i = 0; i < items.size(); ++i) tellItem(i);

    FileOperationSummary summary;
    for (const Outcome outcome : itemOutcomes_) {
        if (outcome == Outcome::Done) ++summary.done;
        if (outcome == Outcome::Failed) ++summary.failed;
        if (outcome == Outcome::Cancelled) ++summary.skipped;
    }
    summary.cancelled = cancelled_;
    return summary;
}

// The observer is not asked again after its first yes, so a cancel cannot be taken back.
bool FileOperationRun::stopNow() {
    if (!cancelled_ && observer_.cancelRequested()) cancelled_ = true;
    return cancelled_;
}

ErrorAnswer FileOperationRun::ask(const FileError& error) {
    // What was copied before goes into place first, so that errors come in the order of entries.
    flushBatch();
    // Read after the flush, since the flush can put errors of its own to the user and a SkipAll
    // given there covers this error too.
    if (skipAll_) {
        observer_.errorPassedOver(error);
        return ErrorAnswer::Skip;
    }
    const ErrorAnswer answer = observer_.fileError(error);
    // Handed on as a plain Skip, so callers need to tell apart only Retry, Skip and Cancel.
    if (answer == ErrorAnswer::SkipAll) {
        skipAll_ = true;
        return ErrorAnswer::Skip;
    }
    if (answer == ErrorAnswer::Cancel) cancelled_ = true;
    return answer;
}

// Later failures of the same item do not replace the first. kNoItem is the largest index there is,
// so the bounds check drops it as well.
void FileOperationRun::noteFailure(const FileError& error) {
    const std::size_t item = errorItem();
    if (item < ends_.size() && !ends_[item].record.error) ends_[item].record.error = error;
}

void FileOperationRun::notePartly(std::size_t item) {
    if (item < ends_.size()) ends_[item].partly = true;
}

// The item's outcome must be settled before this call, because the record is moved out and a
// second call does nothing. That lets run call it for every item at the end, whether told already
// or not.
void FileOperationRun::tellItem(std::size_t item) {
    ItemEnd& end = ends_[item];
    if (end.told) return;
    end.told = true;
    ItemRecord record = std::move(end.record);
    switch (itemOutcomes_[item]) {
        case Outcome::Done:
            break;
        case Outcome::Failed:
            record.action = ItemAction::Failed;
            break;
        case Outcome::Cancelled:
            // Broken off: not reached where nothing of it was changed.
            record.action = end.partly ? ItemAction::Failed : ItemAction::Skipped;
            break;
    }
    if (record.action == ItemAction::Failed || record.action == ItemAction::Skipped)
        record.installed = {};
    // Only a failed item carries an error. One that failed with none noted, such as a folder whose
    // deletion was cancelled after two entries were gone, gets operation_canceled.
    if (record.action != ItemAction::Failed)
        record.error = {};
    else if (!record.error)
        record.error = FileError(record.path, std::make_error_code(std::errc::operation_canceled));
    observer_.itemEnded(record);
}

void FileOperationRun::beginEntry(std::string path) {
    progress_.currentPath = std::move(path);
    tick(false);
}

void FileOperationRun::tick(bool force) {
    const auto now = std::chrono::steady_clock::now();
    if (!force && now - lastProgress_ < kProgressInterval) return;
    lastProgress_ = now;
    // The count can be outgrown when a tree gains entries after it: 12 done of 10 counted is
    // reported as 12 of 12.
    progress_.entriesTotal = std::max(progress_.entriesTotal, progress_.entriesDone);
    progress_.bytesTotal = std::max(progress_.bytesTotal, progress_.bytesDone);
    observer_.progress(progress_);
}

std::error_code FileOperationRun::openRoot(Root& root) {
    // Only a success is remembered, so a Retry after a failure tries to open the root again.
    if (root.folder) return {};
    if (root.display.empty()) return std::make_error_code(std::errc::no_such_file_or_directory);
    std::error_code error;
    root.folder = port_.openRoot(root.display, root.createMissing, root.physical, error);
    return error;
}

// The folder put in `dir` stays owned by `root`; it is valid only until a call for an item in
// another folder replaces the cached one. `failedRel` stays empty when the root itself is what
// failed.
std::error_code FileOperationRun::openItemFolder(Root& root, const Item& item, PortFolder*& dir,
                                                 std::string& failedRel) {
    failedRel.clear();
    if (const std::error_code error = openRoot(root)) return error;
    if (item.names.size() == 1) {
        dir = root.folder.get();
        return {};
    }
    // For "a/b/c.txt" this takes 9 - 5 - 1 = 3 characters, giving "a/b".
    const std::string parentRel =
        item.rel.substr(0, item.rel.size() - item.names.back().size() - 1);
    if (root.cached && root.cachedRel == parentRel) {
        dir = root.cached.get();
        return {};
    }
    // Dropped before the walk, so that a walk that fails halfway leaves no folder cached under the
    // old path.
    root.cached.reset();
    FolderHandle current;
    PortFolder* at = root.folder.get();
    for (std::size_t i = 0; i + 1 < item.names.size(); ++i) {
        const std::string& name = item.names[i];
        if (!failedRel.empty()) failedRel += '/';
        failedRel += name;
        std::error_code error;
        FolderHandle next = port_.openFolder(*at, name, error);
        if (!next && error == std::errc::no_such_file_or_directory && root.createMissing) {
            error = port_.makeFolder(*at, name, false);
            if (!error)
                changed(*at);
            else if (error != std::errc::file_exists)
                return error;
            // Also reached after file_exists: something else made the folder in between, and
            // opening it shows whether it can be used.
            next = port_.openFolder(*at, name, error);
        }
        if (!next) return error;
        // The parent's handle is released only here, once the child is open; `at` then points into
        // `current`, which must stay alive for the next step.
        current = std::move(next);
        at = current.get();
    }
    root.cachedRel = parentRel;
    root.cached = std::move(current);
    dir = root.cached.get();
    return {};
}

// Empty components are dropped, so "/a//b/" gives the names a and b. Refusing "." and ".." keeps
// the walk in openItemFolder below its root.
bool FileOperationRun::parseItem(const FileRequestItem& request, Item& item) const {
    item = Item{};
    const std::string& path = request.relativePath;
    for (std::size_t start = 0; start <= path.size();) {
        std::size_t slash = path.find('/', start);
        if (slash == std::string::npos) slash = path.size();
        std::string name = path.substr(start, slash - start);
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

void FileOperationRun::countItem(const FileRequestItem& request) {
    ++progress_.entriesTotal;
    beginEntry(source_.pathOf(request.relativePath));
    if (request_.op == FileOp::Restore) return;  // one rename each
    Item item;
    PortFolder* dir = nullptr;
    std::string failedRel;
    // Errors are passed over here because the attempt at the item meets them again and can put
    // them to the user.
    if (!parseItem(request, item) || openItemFolder(source_, item, dir, failedRel)) return;
    const std::string& name = item.names.back();
    EntryFacts facts;
    if (port_.facts(*dir, name, facts)) return;
    const bool copying = request_.op == FileOp::Copy;
    if (copying && facts.stamp.kind == EntryKind::File) progress_.bytesTotal += facts.stamp.size;
    // A folder going to the trash moves as one entry.
    if (facts.stamp.kind == EntryKind::Folder && (copying || !request_.allowUndo)) {
        port_.measure(*dir, name, copying, progress_.entriesTotal,
                      copying ? &progress_.bytesTotal : nullptr, [this] {
                          if (stopNow()) return false;
                          tick(false);
                          return true;
                      });
    }
}

FileOperationRun::Result FileOperationRun::deleteItem(const FileRequestItem& request,
                                                      const Item& item) {
    PortFolder* dir = nullptr;
    std::string failedRel;
    if (const std::error_code error = openItemFolder(source_, item, dir, failedRel))
        return Result::systemError(source_.pathOf(failedRel), error);
    const std::string& name = item.names.back();
    const std::string path = source_.pathOf(item.rel);
    EntryFacts facts;
    std::error_code error = port_.facts(*dir, name, facts);
    if (!error && facts.stamp.kind == EntryKind::Missing)
        error = std::make_error_code(std::errc::no_such_file_or_directory);
    if (error) return Result::systemError(path, error);
    if (request.expectedSource && !sameEntry(*request.expectedSource, facts.stamp))
        return Result::failure(path, FailReason::ChangedSinceSurvey);
    // Taken before the clean-up, which also removes entries from this folder, and held until the
    // function returns by whichever way.
    WriteAccess access(port_, *dir);
    // A killed run may have left a temporary here (a copy, a clock probe, a rename trial); a run
    // that only deletes here is the next chance to remove it.
    clearStaleTemps(*dir);
    const bool folder = facts.stamp.kind == EntryKind::Folder;
    if (request_.allowUndo) {
        // A mount inside would move along into the trash, and be emptied with it one day.
        const std::string physical = source_.physicalOf(item.rel);
        const std::string mount = folder ? port_.mountWithin(physical) : std::string();
        // The mount is found by its physical path but reported under the path the user knows: with
        // physical "/data/a", path "/x/a" and a mount at "/data/a/m", the error names "/x/a/m".
        if (!mount.empty())
            return Result::failure(path + mount.substr(physical.size()),
                                   FailReason::OtherFileSystem);
        // Where renaming a folder empties it, the trash cannot take a folder.
        TrashWay way = TrashWay::Move;
        std::string trashedAs;
        // Such a folder is not even tried; the made-up code leads it to the same question as a
        // real refusal by the trash.
        error = folder && !renameKeepsContent(*dir)
                    ? std::make_error_code(std::errc::operation_not_supported)
                    : port_.moveToTrash(*dir, name, physical, way, trashedAs);
        // Here the entry did move, only its content was lost, so the move is recorded although the
        // item fails.
        const bool lost = error == PortFault::FolderContentLost;
        if (!error || lost) {
            changed(*dir);
            notePartly(item_);
            ends_[item_].record.trashedAs = trashedAs;
            ends_[item_].record.action = ItemAction::Trashed;
        }
        if (!error) return Result{};
        if (lost) {
            renameLostContent(*dir);
            return Result::systemError(path, error);
        }
        // With a yes, control falls through to the permanent deletion below; a no ends the item as
        // Refused, which settle does not ask about again.
        FileError refusal(path, FailReason::TrashRefused, error);
        if (!observer_.confirmPermanentDelete(refusal)) return Result::refused(std::move(refusal));
    }
    // removeTree reports back through removed, failed and kept of this object, which do the
    // counting and put the questions.
    const RemovalResult removal = removeTree(port_, *dir, name, path, *this, changeLimitFor(*dir));
    // Noted whatever the result, since a deletion that was stopped or incomplete may have removed
    // entries already.
    changed(*dir);
    switch (removal) {
        case RemovalResult::Removed:
            ends_[item_].record.action = ItemAction::Deleted;
            return Result{};
        case RemovalResult::Incomplete:
            entryFailed_ = true;  // the user has passed over what stays (noted by failed or kept)
            return Result{};
        case RemovalResult::Stopped:
            break;
    }
    return Result::cancelled();
}

FileOperationRun::Result FileOperationRun::restoreItem(const FileRequestItem& request,
                                                       const Item& item) {
    PortFolder* dir = nullptr;
    std::string failedRel;
    if (const std::error_code error = openItemFolder(source_, item, dir, failedRel))
        return Result::systemError(source_.pathOf(failedRel), error);
    const std::string& name = item.names.back();
    const std::string path = source_.pathOf(item.rel);
    WriteAccess access(port_, *dir);
    const std::error_code error =
        port_.restoreFromTrash(request.trashedAs, *dir, name, source_.physicalOf(item.rel));
    // A taken place gets its own reason, so the observer can tell it from other failures.
    if (error == std::errc::file_exists)
        return {Result::Error, FileError(path, FailReason::PlaceTaken, error)};
    if (error) return Result::systemError(path, error);
    changed(*dir);
    ItemRecord& record = ends_[item_].record;
    record.action = ItemAction::Restored;
    // The entry is back by now, so a failure to read its facts does not fail the item.
    port_.facts(*dir, name, record.installed);
    return Result{};
}

// With a survey start of 1000 and a file system clock 50 ahead of ours, the limit is 1050. The
// offset is measured once per file system. A start of 0 is returned as it is, because adding an
// offset would turn "no limit" into a limit.
std::int64_t FileOperationRun::changeLimitFor(PortFolder& dir) {
    if (request_.surveyStartNs == 0) return 0;
    const auto [offset, fresh] = clockOffsets_.try_emplace(port_.idOf(dir).fileSystem, 0);
    if (fresh) offset->second = port_.stampOffset(dir);
    return request_.surveyStartNs + offset->second;
}

void FileOperationRun::removed(const std::string& path) {
    notePartly(item_);
    ++progress_.entriesDone;
    beginEntry(path);
}

// The failure is noted only once it is passed over, so a Retry that succeeds leaves no error on
// the item.
Recovery FileOperationRun::failed(const std::string& path, std::error_code error) {
    const FileError failure = systemFailure(path, error);
    const ErrorAnswer answer = ask(failure);
    if (answer == ErrorAnswer::Retry) return Recovery::Retry;
    noteFailure(failure);
    return answer == ErrorAnswer::Cancel ? Recovery::Stop : Recovery::Skip;
}

// Trying again is not offered for an entry kept on purpose: Retry is taken as Skip.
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
    const FileError failure(path, why);
    noteFailure(failure);
    return ask(failure) == ErrorAnswer::Cancel ? Recovery::Stop : Recovery::Skip;
}

bool FileOperationRun::renameKeepsContent(PortFolder& dir) {
    // The value true only holds the place until the trial below gives the real answer.
    const auto [keeps, fresh] = renameKeeps_.try_emplace(port_.idOf(dir).fileSystem, true);
    if (fresh) keeps->second = port_.folderRenameKeepsContent(dir);
    return keeps->second;
}

// Overwrites the trial's answer, which may have been true; later folders on this file system are
// then no longer moved to the trash.
void FileOperationRun::renameLostContent(PortFolder& dir) {
    renameKeeps_[port_.idOf(dir).fileSystem] = false;
}

FileOperationSummary runFileOperation(const FileRequest& request, FileOperationObserver& observer,
                                      FilePort& port) {
    return FileOperationRun(request, observer, port).run();
}

FileOperationSummary runFileOperation(const FileRequest& request, FileOperationObserver& observer) {
    return runFileOperation(request, observer, systemFilePort());
}

}  // namespace pellow
