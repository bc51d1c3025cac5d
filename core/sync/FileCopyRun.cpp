// Copying: files and links are written under a temporary name and renamed over their destination;
// a new folder is built under a temporary name and renamed into place when complete (where renaming
// a folder keeps what it holds). Nothing is renamed into place before the data it exposes is
// durable: after a power cut a path holds its old content or its new one, never an empty or partial
// file. And the durability of what a request changed, for copying and deleting alike.

#include <utility>

#include "core/sync/FileOperationRun.h"
#include "core/sync/TreeRemoval.h"
#include "shell/PathText.h"
#include "shell/TempNames.h"

namespace pellow {

namespace {

// Handles a batch keeps open at most; a batch holding this many is flushed early.
constexpr std::size_t kBatchHandles = 256;

// Whether the source kept its data and facts while it was copied.
bool sameContent(const EntryFacts& a, const EntryFacts& b) {
    return a.stamp.size == b.stamp.size && a.stamp.mtimeNs == b.stamp.mtimeNs &&
           a.changeNs == b.changeNs;
}

std::error_code code(std::errc value) {
    return std::make_error_code(value);
}

}  // namespace

FileOperationRun::Result FileOperationRun::copyItem(const FileRequestItem& request,
                                                    const Item& item) {
    PortFolder* srcDir = nullptr;
    PortFolder* dstDir = nullptr;
    std::string failedRel;
    if (const std::error_code error = openItemFolder(source_, item, srcDir, failedRel))
        return Result::systemError(source_.pathOf(failedRel), error);
    if (const std::error_code error = openItemFolder(destination_, item, dstDir, failedRel))
        return Result::systemError(destination_.pathOf(failedRel), error);
    const std::string& name = item.names.back();
    const std::string srcPath = source_.pathOf(item.rel);
    const std::string dstPath = destination_.pathOf(item.rel);
    WriteAccess access(port_, *dstDir);

    EntryFacts source;
    std::error_code error = port_.facts(*srcDir, name, source);
    if (!error && source.stamp.kind == EntryKind::Missing)
        error = code(std::errc::no_such_file_or_directory);
    if (error) return Result::systemError(srcPath, error);
    if (request.expectedSource && !sameEntry(*request.expectedSource, source.stamp))
        return Result::failure(srcPath, FailReason::ChangedSinceSurvey);
    EntryFacts old;
    if (const std::error_code oldError = port_.facts(*dstDir, name, old))
        return Result::systemError(dstPath, oldError);
    if (request.expectedDestination && !sameEntry(*request.expectedDestination, old.stamp))
        return Result::failure(dstPath, FailReason::ChangedSinceSurvey);

    const bool oldIsFolder = old.stamp.kind == EntryKind::Folder;
    switch (source.stamp.kind) {
        case EntryKind::File:
        case EntryKind::Symlink:
            if (oldIsFolder) return Result::systemError(dstPath, code(std::errc::is_a_directory));
            return copyReplacing(*srcDir, *dstDir, name, item.rel,
                                 source.stamp.kind == EntryKind::Symlink, request.expectedSource,
                                 request.expectedDestination);
        case EntryKind::Folder:
            if (old.stamp.kind != EntryKind::Missing && !oldIsFolder)
                return Result::systemError(dstPath, code(std::errc::not_a_directory));
            if (Result r = copyTree(*srcDir, *dstDir, name, item.rel,
                                    !request.expectedDestination ||
                                        request.expectedDestination->kind != EntryKind::Missing);
                !r.ok())
                return r;
            folderCopied(*dstDir, name);
            return Result{};
        default:
            return Result::failure(srcPath, FailReason::SpecialFile);
    }
}

FileOperationRun::Result FileOperationRun::copyReplacing(
    PortFolder& srcDir, PortFolder& dstDir, const std::string& name, const std::string& rel,
    bool link, const std::optional<EntryStamp>& expectedSource,
    const std::optional<EntryStamp>& expectedDestination) {
    clearStaleTemps(dstDir);
    const std::string temp = port_.newTempName();
    FileHandle written;
    Result result = link ? copyLink(srcDir, name, dstDir, temp, rel)
                         : copyFile(srcDir, name, dstDir, temp, rel, expectedSource, written, {});
    if (!result.ok()) return result;
    std::error_code error;
    FolderHandle dir = port_.duplicate(dstDir, error);
    if (!dir) {
        discard(port_, dstDir, temp);
        return Result::systemError(destination_.pathOf(rel), error);
    }
    addToBatch(std::move(written), std::move(dir), temp, name, rel, expectedDestination);
    return Result{};
}

FileOperationRun::Result FileOperationRun::copyFile(PortFolder& srcDir, const std::string& name,
                                                    PortFolder& dstDir, const std::string& dstName,
                                                    const std::string& rel,
                                                    const std::optional<EntryStamp>& expected,
                                                    FileHandle& written,
                                                    const std::optional<NewEntryOwner>& madeAs) {
    std::error_code error;
    EntryFacts before;
    FileHandle in = port_.openSource(srcDir, name, before, error);
    if (!in) return Result::systemError(source_.pathOf(rel), error);
    if (before.stamp.kind != EntryKind::File)
        return Result::failure(source_.pathOf(rel), FailReason::SpecialFile);
    if (expected && !sameEntry(*expected, before.stamp))
        return Result::failure(source_.pathOf(rel), FailReason::ChangedSinceSurvey);

    FileHandle out = port_.createFile(dstDir, dstName, error);
    if (!out) return Result::systemError(destination_.pathOf(rel), error);
    const std::uint64_t bytesBefore = progress_.bytesDone;
    error = port_.copyData(*in, *out, [this](std::uint64_t n) {
        progress_.bytesDone += n;
        tick(false);
        return !stopNow();
    });
    Result result;
    EntryFacts after;
    if (error == std::errc::operation_canceled) {
        result = Result::cancelled();
    } else if (error) {
        result = Result::systemError(destination_.pathOf(rel), error);
    } else if (const std::error_code factsError = port_.factsOf(*in, after)) {
        result = Result::systemError(source_.pathOf(rel), factsError);
    } else if (!sameContent(before, after)) {
        result = Result::failure(source_.pathOf(rel), FailReason::ChangedWhileCopied);
    } else {
        result = copyMetadata(*in, *out, rel, madeAs);
    }
    if (!result.ok()) {
        out.reset();
        discard(port_, dstDir, dstName);
        progress_.bytesDone = bytesBefore;
    }
    written = std::move(out);
    return result;
}

FileOperationRun::Result FileOperationRun::copyLink(PortFolder& srcDir, const std::string& name,
                                                    PortFolder& dstDir, const std::string& dstName,
                                                    const std::string& rel) {
    std::error_code timesError;
    const CopyError error = port_.copyLink(srcDir, name, dstDir, dstName, timesError);
    if (error.atSource && error.code == std::errc::invalid_argument)  // no link any more
        return Result::failure(source_.pathOf(rel), FailReason::ChangedWhileCopied);
    if (error) return copyFailure(rel, error);
    if (timesError) timesNotSet(rel, timesError);
    return Result{};
}

template <class Entry>
FileOperationRun::Result FileOperationRun::copyMetadata(
    Entry& from, Entry& to, const std::string& rel, const std::optional<NewEntryOwner>& madeAs) {
    std::error_code timesError;
    if (const CopyError error = port_.copyMetadata(from, to, madeAs, timesError))
        return copyFailure(rel, error);
    if (timesError) timesNotSet(rel, timesError);
    return Result{};
}

FileOperationRun::Result FileOperationRun::copyFailure(const std::string& rel,
                                                       const CopyError& error) const {
    return Result::systemError(error.atSource ? source_.pathOf(rel) : destination_.pathOf(rel),
                               error.code);
}

void FileOperationRun::timesNotSet(const std::string& rel, std::error_code error) {
    if (timesReported_) return;
    timesReported_ = true;
    ask(FileError(destination_.pathOf(rel), FailReason::TimesNotSet, error));
}

FileOperationRun::Result FileOperationRun::install(PortFolder& dir, const std::string& tempName,
                                                   const std::string& name, const std::string& rel,
                                                   const std::optional<EntryStamp>& expected,
                                                   Placed& placed) {
    const std::string path = destination_.pathOf(rel);
    const auto renamed = [&](std::error_code error) {
        if (error == std::errc::file_exists)
            return Result::failure(path, FailReason::ChangedSinceSurvey);  // appeared just now
        return error ? Result::systemError(path, error) : Result{};
    };
    const auto replaced = [&] { return renamed(port_.replace(dir, tempName, name)); };

    EntryFacts old;
    if (const std::error_code error = port_.facts(dir, name, old))
        return Result::systemError(path, error);
    if (expected && !sameEntry(*expected, old.stamp))
        return Result::failure(path, FailReason::ChangedSinceSurvey);
    if (old.stamp.kind == EntryKind::Missing) return renamed(port_.placeNew(dir, tempName, name));
    if (old.stamp.kind == EntryKind::Folder)
        return Result::systemError(path, code(std::errc::is_a_directory));
    placed.action = ItemAction::Overwrote;
    if (!request_.allowUndo) return replaced();

    // The old entry goes to the trash as a second link where it can, so that it is never
    // missing: the rename then replaces it in one step. Else the trash takes it and the new one
    // takes its free place.
    TrashWay way = TrashWay::Link;
    std::string trashedAs;
    const std::error_code error =
        port_.moveToTrash(dir, name, destination_.physicalOf(rel), way, trashedAs);
    if (!error) {
        // A retry after a failed rename finds the old entry still there, or already gone: where
        // it went first is where it stays recorded.
        if (placed.trashedAs.empty()) placed.trashedAs = std::move(trashedAs);
        if (way == TrashWay::Link) return replaced();
        placed.oldMoved = true;
        return renamed(port_.placeNew(dir, tempName, name));
    }
    FileError refusal(path, FailReason::OldFileTrashRefused, error);
    if (!observer_.confirmPermanentDelete(refusal)) return Result::refused(std::move(refusal));
    return replaced();
}

// Copies a folder tree into the destination folder given, walking the source. A folder that is
// not in the destination yet is built under a temporary name (its contents under their own names)
// and renamed into place only once complete and durable; where renaming a folder would empty it,
// it is made under its own name and filled like an existing one, which is merged into.
class FileOperationRun::TreeCopy final : public TreeVisitor {
  public:
    TreeCopy(FileOperationRun& run, bool mayMerge)
        : run_(run), port_(run.port_), mayMerge_(mayMerge) {}

    // Copies the folder `name` below `srcParent`, at `rel`, with everything inside it, into
    // `dstParent`.
    Result copy(PortFolder& srcParent, PortFolder& dstParent, const std::string& name,
                const std::string& rel) {
        std::error_code error;
        FolderHandle start = port_.duplicate(dstParent, error);
        if (!start) return Result::systemError(run_.source_.pathOf(rel), error);
        dst_ = port_.trailFrom(std::move(start));
        FolderHandle top;
        std::vector<ListedEntry> entries;
        if (Result r = enter(srcParent, name, rel, false, top, entries); !r.ok()) return r;
        if (port_.walk(rel, std::move(top), std::move(entries), *this)) return Result{};
        unwind();
        return result_;
    }

  private:
    // A folder being copied into.
    struct Level {
        std::string name;      // in the source
        std::string dstName;   // in the destination: a temporary name until installed
        bool made = false;     // made by this copy: gets the source's metadata when complete
        bool hidden = false;   // below a temporary name: its entries are written under their names
        bool install = false;  // renamed from dstName to name when complete
        bool failed = false;   // an entry inside failed: a new folder is not installed
        AccessGrant grant;     // an existing folder made writable while it is copied into
        // A new folder: who owns it and what is made in it, where known.
        std::optional<NewEntryOwner> newOwner;
    };

    WalkStep visit(PortFolder& srcDir, const ListedEntry& entry, const std::string& rel,
                   FolderHandle& folder, std::vector<ListedEntry>& entries) override {
        const bool hidden = levels_.back().hidden;
        // A new folder that failed is not installed: the rest of it is not needed.
        if ((hidden && levels_.back().failed) || isTempName(entry.name)) return WalkStep::Continue;
        if (run_.stopNow()) return stop(Result::cancelled());
        run_.beginEntry(run_.source_.pathOf(rel));
        const EntryKind kind = port_.kindOf(srcDir, entry);
        Outcome outcome;
        if (kind == EntryKind::Folder) {
            outcome = run_.settle(
                [&] { return enter(srcDir, entry.name, rel, hidden, folder, entries); });
            if (outcome == Outcome::Done) return WalkStep::Continue;
        } else {
            outcome = run_.settle([&] { return copyEntry(srcDir, entry.name, rel, kind, hidden); });
        }
        ++run_.progress_.entriesDone;
        if (outcome == Outcome::Cancelled) return stop(Result::cancelled());
        if (outcome == Outcome::Failed) {
            run_.entryFailed_ = true;
            // A special file is never copied; the folder is complete without it.
            if (kind != EntryKind::Special) levels_.back().failed = true;
        }
        return WalkStep::Continue;
    }

    // Every entry is done: a new folder gets the source's owner, permissions, attributes and
    // times, once the files renamed into it are in place.
    WalkStep finish(PortFolder& srcDir, const std::string& rel) override {
        Level& level = levels_.back();
        if (!level.made) return WalkStep::Continue;
        if (!level.hidden) run_.flushBatch();
        const Outcome outcome = run_.settle(
            [&] { return run_.copyMetadata(srcDir, dst_->top(), rel, level.newOwner); });
        if (outcome == Outcome::Cancelled) return stop(Result::cancelled());
        if (outcome == Outcome::Failed) run_.entryFailed_ = level.failed = true;
        return WalkStep::Continue;
    }

    WalkStep left(const std::string& rel, std::error_code srcError) override {
        Level done = std::move(levels_.back());
        levels_.pop_back();
        if (done.grant.lifted) port_.restoreAccess(dst_->top(), done.grant);
        if (done.failed && !levels_.empty()) levels_.back().failed = true;
        const std::error_code dstError = dst_->pop();
        if (srcError || dstError) {
            // A folder was moved meanwhile: going on could read or write elsewhere.
            if (!dstError && done.install) discard(port_, dst_->top(), done.dstName);
            return stop(
                Result::systemError(run_.source_.pathOf(rel), srcError ? srcError : dstError));
        }
        if (done.install && install(done, rel) == WalkStep::Stop) return WalkStep::Stop;
        ++run_.progress_.entriesDone;
        return WalkStep::Continue;
    }

    // Opens the source folder `name` below `srcDir` into `folder` with its `entries`, and below
    // dst_->top() a new folder for it (under a temporary name unless the parent is hidden itself
    // or a rename would empty it) or the existing one to merge into.
    Result enter(PortFolder& srcDir, const std::string& name, const std::string& rel,
                 bool parentHidden, FolderHandle& folder, std::vector<ListedEntry>& entries) {
        const auto dstFailure = [&](std::error_code error) {
            return Result::systemError(run_.destination_.pathOf(rel), error);
        };
        Level level;
        level.name = level.dstName = name;
        std::error_code error;
        std::vector<ListedEntry> listed;
        FolderHandle source = port_.openListed(srcDir, name, listed, error);
        if (!source) return Result::systemError(run_.source_.pathOf(rel), error);

        PortFolder& dstDir = dst_->top();
        if (parentHidden) {
            level.made = level.hidden = true;
            // Made inside a new folder, it is owned as that is, and so is what it holds.
            level.newOwner = levels_.back().newOwner;
        } else {
            EntryFacts existing;
            if ((error = port_.facts(dstDir, name, existing))) return dstFailure(error);
            if (existing.stamp.kind == EntryKind::Folder) {
                if (!mayMerge_ && levels_.empty())
                    return Result::failure(run_.destination_.pathOf(rel),
                                           FailReason::ChangedSinceSurvey);
            } else if (existing.stamp.kind != EntryKind::Missing) {
                return dstFailure(code(std::errc::not_a_directory));  // never into a link
            }
            if (levels_.empty())
                run_.ends_[run_.item_].record.action = existing.stamp.kind == EntryKind::Folder
                                                           ? ItemAction::Merged
                                                           : ItemAction::CopiedNew;
            if (existing.stamp.kind == EntryKind::Missing) {
                level.made = true;
                level.newOwner = port_.newEntryOwner(dstDir);
                if (run_.renameKeepsContent(dstDir)) {
                    run_.clearStaleTemps(dstDir);
                    level.hidden = level.install = true;
                    level.dstName = port_.newTempName();
                }
            }
        }
        if (level.made) {
            if ((error = port_.makeFolder(dstDir, level.dstName, true))) return dstFailure(error);
            run_.changed(dstDir);
            if (!level.hidden) run_.notePartly(run_.item_);  // made under its own name
        }
        FolderHandle made = port_.openFolder(dstDir, level.dstName, error);
        if (!made) {
            // Made just now, it holds nothing: never more than that is removed.
            if (level.made) port_.removeFolder(dstDir, level.dstName);
            return dstFailure(error);
        }
        if (!level.made) level.grant = port_.liftWriteAccess(*made);
        dst_->push(std::move(made));
        levels_.push_back(std::move(level));
        folder = std::move(source);
        entries = std::move(listed);
        return Result{};
    }

    // Copies a file or link into dst_->top(): written under its name into a hidden folder, else
    // under a temporary name and renamed over the old entry. Anything else fails.
    Result copyEntry(PortFolder& srcDir, const std::string& name, const std::string& rel,
                     EntryKind kind, bool hidden) {
        PortFolder& dstDir = dst_->top();
        if (kind == EntryKind::Missing)
            return Result::systemError(run_.source_.pathOf(rel),
                                       code(std::errc::no_such_file_or_directory));
        if (kind != EntryKind::File && kind != EntryKind::Symlink)
            return Result::failure(run_.source_.pathOf(rel), FailReason::SpecialFile);
        const bool link = kind == EntryKind::Symlink;
        if (!hidden) return run_.copyReplacing(srcDir, dstDir, name, rel, link, {}, {});
        FileHandle written;
        Result r = link ? run_.copyLink(srcDir, name, dstDir, name, rel)
                        : run_.copyFile(srcDir, name, dstDir, name, rel, {}, written,
                                        levels_.back().newOwner);
        if (!r.ok()) return r;
        run_.changed(dstDir);
        if (written) run_.addToBatch(std::move(written), {}, {}, name, rel, {});
        return r;
    }

    // Renames the new folder `done`, just left, into place once what it holds is durable; one with
    // entries missing is removed instead, never put under its real name.
    WalkStep install(Level& done, const std::string& rel) {
        PortFolder& dir = dst_->top();
        const std::string path = run_.destination_.pathOf(rel);
        run_.flushBatch();  // what the folder holds is durable before it appears
        if (std::exchange(run_.newFolderFileFailed_, false)) {
            if (run_.cancelled_) {
                discard(port_, dir, done.dstName);
                return stop(Result::cancelled());
            }
            done.failed = true;
        }
        if (done.failed) {
            discard(port_, dir, done.dstName);
            const FileError incomplete(path, FailReason::FolderIncomplete);
            const bool cancel = run_.ask(incomplete) == ErrorAnswer::Cancel;
            run_.noteFailure(incomplete);
            if (cancel) return stop(Result::cancelled());
            return WalkStep::Continue;
        }
        const Outcome outcome = run_.settle([&] {
            const std::error_code error = port_.placeNew(dir, done.dstName, done.name);
            if (error == std::errc::file_exists)
                return Result::failure(path, FailReason::ChangedSinceSurvey);
            const bool lost = error == PortFault::FolderContentLost;
            if (lost) {
                // The folder arrived emptied: it goes, and later folders are not renamed there.
                run_.renameLostContent(dir);
                discard(port_, dir, done.name);
            }
            if (!error || lost) run_.changed(dir);
            return error ? Result::systemError(path, error) : Result{};
        });
        if (outcome == Outcome::Done) {
            run_.notePartly(run_.item_);
            return WalkStep::Continue;
        }
        discard(port_, dir, done.dstName);
        if (outcome == Outcome::Cancelled) return stop(Result::cancelled());
        run_.entryFailed_ = true;
        return WalkStep::Continue;
    }

    // Leaves the folders entered so far, removing new ones not yet in place.
    void unwind() {
        while (!levels_.empty()) {
            const Level level = std::move(levels_.back());
            levels_.pop_back();
            if (level.grant.lifted) port_.restoreAccess(dst_->top(), level.grant);
            if (dst_->pop()) return;  // left for a later run to clear
            if (level.install) discard(port_, dst_->top(), level.dstName);
        }
    }

    WalkStep stop(Result result) {
        result_ = std::move(result);
        return WalkStep::Stop;
    }

    FileOperationRun& run_;
    FilePort& port_;
    std::unique_ptr<FolderTrail>
        dst_;  // the destination folders matching the source folders walked
    const bool mayMerge_;
    std::vector<Level> levels_;
    Result result_;  // what stopped the copy
};

FileOperationRun::Result FileOperationRun::copyTree(PortFolder& srcParent, PortFolder& dstParent,
                                                    const std::string& name, const std::string& rel,
                                                    bool mayMerge) {
    return TreeCopy(*this, mayMerge).copy(srcParent, dstParent, name, rel);
}

void FileOperationRun::addToBatch(FileHandle file, FolderHandle dir, std::string temp,
                                  const std::string& name, const std::string& rel,
                                  const std::optional<EntryStamp>& expected) {
    Written w{{}, std::nullopt, std::move(dir), std::move(temp), name, rel, expected, item_};
    if (file) {
        const std::uint64_t fileSystem = port_.fileSystemOf(*file);
        // The folder holding the file is on the same file system: it asks for its sync.
        PortFolder* onIt = w.dir.get();
        if (!onIt) {
            const auto known = fileSystemsToSync_.find(fileSystem);
            if (known != fileSystemsToSync_.end()) onIt = known->second.get();
        }
        if (onIt && fileSystemSyncSuffices(*onIt, fileSystem) &&
            !fileSystemsToSync_.contains(fileSystem)) {
            std::error_code error;
            if (FolderHandle target = port_.duplicate(*onIt, error))
                fileSystemsToSync_.emplace(fileSystem, std::move(target));
        }
        // One sync of the file system covers the file: no handle to keep, and nothing more to
        // remember of a file that waits for no rename of its own. Without a handle to sync its file
        // system by, the file keeps its own for its data sync, whose failure is put to the user.
        if (onIt && fileSystemsToSync_.contains(fileSystem)) {
            w.fileSystem = fileSystem;
            file.reset();
            if (!w.dir) return;
        }
    }
    w.file = std::move(file);
    batchHandles_ += (w.file ? 1 : 0) + (w.dir ? 1 : 0);
    if (w.item < ends_.size()) ++ends_[w.item].pending;
    batch_.push_back(std::move(w));
    if (batchHandles_ >= kBatchHandles) flushBatch();
}

void FileOperationRun::flushBatch() {
    std::vector<Written> batch = std::move(batch_);
    batch_.clear();
    batchHandles_ = 0;
    std::set<std::uint64_t> syncFailed;
    syncChanges(&syncFailed);
    // Entries inside new folders have no item of their own: their folder is not installed.
    if (!syncFailed.empty()) newFolderFileFailed_ = true;

    const bool cancelledBefore = cancelled_;
    for (Written& w : batch) {
        const std::size_t outer = std::exchange(batchItem_, w.item);
        flushEntry(w, syncFailed, cancelledBefore);
        batchItem_ = outer;
        if (w.item >= ends_.size()) continue;
        ItemEnd& end = ends_[w.item];
        if (--end.pending > 0) continue;
        if (end.parent) {
            port_.facts(*end.parent, std::string(baseName(end.rel)), end.record.installed);
            end.parent.reset();
        }
        if (end.settled) tellItem(w.item);
    }
}

void FileOperationRun::flushEntry(Written& w, const std::set<std::uint64_t>& syncFailed,
                                  bool cancelledBefore) {
    const std::string path = destination_.pathOf(w.rel);
    const auto synced = [&](std::error_code error) {
        return error ? Result::systemError(path, error) : Result{};
    };
    Outcome outcome = Outcome::Done;
    if (cancelled_ && !cancelledBefore) {
        outcome = Outcome::Cancelled;  // the user cancelled at an earlier entry's error
    } else if (w.file) {
        outcome = settle([&] { return synced(port_.syncData(*w.file)); });
        w.file.reset();
    } else if (w.fileSystem && syncFailed.contains(*w.fileSystem)) {
        outcome = settle([&] { return synced(port_.syncFileSystem(*w.dir)); });
    }
    if (!w.dir) {
        if (outcome != Outcome::Done) {
            newFolderFileFailed_ = true;
            batchEntryEnded(w.item, outcome);
        }
        return;
    }
    // The folder may be one the run made writable only while it copied into it.
    WriteAccess access(port_, *w.dir);
    Placed placed;
    if (outcome == Outcome::Done) {
        outcome =
            settle([&] { return install(*w.dir, w.temp, w.name, w.rel, w.expected, placed); });
    }
    if (outcome == Outcome::Done || placed.oldMoved) notePartly(w.item);
    // The item's own file (not one inside a folder it copies) gives the item's record.
    ItemRecord* record =
        w.item < ends_.size() && ends_[w.item].rel == w.rel ? &ends_[w.item].record : nullptr;
    if (record) record->trashedAs = placed.trashedAs;
    if (outcome == Outcome::Done) {
        changed(*w.dir);
        if (record) {
            record->action = placed.action;
            port_.facts(*w.dir, w.name, record->installed);
        }
        return;
    }
    discard(port_, *w.dir, w.temp);
    batchEntryEnded(w.item, outcome);
}

void FileOperationRun::folderCopied(PortFolder& dir, const std::string& name) {
    ItemEnd& end = ends_[item_];
    std::error_code error;
    if (end.pending > 0 && (end.parent = port_.duplicate(dir, error))) {
        ++batchHandles_;
        return;
    }
    port_.facts(dir, name, end.record.installed);
}

void FileOperationRun::batchEntryEnded(std::size_t item, Outcome outcome) {
    if (item == item_) {
        entryFailed_ = true;
    } else if (item < itemOutcomes_.size() && itemOutcomes_[item] != Outcome::Cancelled) {
        itemOutcomes_[item] = outcome;
    }
}

void FileOperationRun::changed(PortFolder& dir) {
    const EntryId id = port_.idOf(dir);
    const bool wholeSync = fileSystemSyncSuffices(dir, id.fileSystem);
    if (wholeSync && fileSystemsToSync_.contains(id.fileSystem)) return;
    std::error_code error;
    FolderHandle kept = port_.duplicate(dir, error);
    if (!kept) {
        // No handle left to keep: made durable at once.
        if (wholeSync)
            port_.syncFileSystem(dir);
        else
            port_.syncFolder(dir);
        return;
    }
    if (wholeSync) {
        fileSystemsToSync_.emplace(id.fileSystem, std::move(kept));
        return;
    }
    changedFolders_.try_emplace(id, std::move(kept));
    if (changedFolders_.size() >= kBatchHandles) syncChanges();
}

std::error_code FileOperationRun::syncChanges(std::set<std::uint64_t>* failed) {
    std::error_code result;
    const auto failedOn = [&](std::uint64_t fileSystem, std::error_code error) {
        result = error;
        if (failed) failed->insert(fileSystem);
    };
    for (auto it = fileSystemsToSync_.begin(); it != fileSystemsToSync_.end();) {
        if (const std::error_code error = port_.syncFileSystem(*it->second)) {
            failedOn(it->first, error);
            ++it;
        } else {
            it = fileSystemsToSync_.erase(it);
        }
    }
    for (auto it = changedFolders_.begin(); it != changedFolders_.end();) {
        if (const std::error_code error = port_.syncFolder(*it->second)) {
            failedOn(it->first.fileSystem, error);
            ++it;
        } else {
            it = changedFolders_.erase(it);
        }
    }
    return result;
}

bool FileOperationRun::fileSystemSyncSuffices(PortFolder& dir, std::uint64_t fileSystem) {
    const auto [known, added] = syncSuffices_.try_emplace(fileSystem, false);
    if (added) known->second = port_.fileSystemSyncSuffices(dir);
    return known->second;
}

void FileOperationRun::endDurably() {
    const std::string& root = request_.op == FileOp::Copy ? destination_.display : source_.display;
    const Outcome outcome = settle([&] {
        const std::error_code error = syncChanges();
        return error ? Result::systemError(root, error) : Result{};
    });
    if (outcome == Outcome::Done) return;
    for (Outcome& item : itemOutcomes_)
        if (item == Outcome::Done) item = Outcome::Failed;
}

void FileOperationRun::clearStaleTemps(PortFolder& dir) {
    if (!cleared_.insert(port_.idOf(dir)).second) return;
    std::vector<ListedEntry> entries;
    if (port_.list(dir, entries)) return;
    for (const ListedEntry& entry : entries) {
        if (port_.isLeftover(dir, entry.name)) discard(port_, dir, entry.name);
    }
}

}  // namespace pellow
