#include "core/sync/Undo.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <set>
#include <string_view>

#include "shell/PathText.h"

namespace pellow {

namespace {

std::int64_t nowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Whether a record says the run changed something at its path.
bool changedSomething(ItemAction action) {
    return action != ItemAction::Failed && action != ItemAction::Skipped;
}

// Whether the undo of a record sends what the run put in place to the trash ...
bool goesToTrash(ItemAction action) {
    return action == ItemAction::CopiedNew || action == ItemAction::Restored ||
           action == ItemAction::Overwrote;
}

// ... and whether it brings back from the trash what the run sent there.
bool comesBack(ItemAction action) {
    return action == ItemAction::Trashed || action == ItemAction::Overwrote;
}

// Whether a relative path is made of names alone: "..", "." or an empty name could lead out of
// the folder it is taken below, or somewhere else in it.
bool namesOnly(const std::string& rel) {
    for (std::size_t start = 0;;) {
        const std::size_t slash = rel.find('/', start);
        const std::string_view name =
            std::string_view(rel).substr(start, slash == std::string::npos ? slash : slash - start);
        if (name.empty() || name == "." || name == "..") return false;
        if (slash == std::string::npos) return true;
        start = slash + 1;
    }
}

// Looks for anything below a folder whose status changed after `limitNs`; what cannot be read
// counts as changed, since no one can say it is not.
class ChangeFinder final : public TreeVisitor {
  public:
    ChangeFinder(FilePort& port, std::int64_t limitNs) : port_(port), limitNs_(limitNs) {}

    bool found() const { return found_; }

    WalkStep visit(PortFolder& dir, const ListedEntry& entry, const std::string& path,
                   FolderHandle& folder, std::vector<ListedEntry>& entries) override {
        (void)path;
        EntryFacts facts;
        if (port_.facts(dir, entry.name, facts) || facts.changeNs > limitNs_) return changed();
        if (facts.stamp.kind != EntryKind::Folder) return WalkStep::Continue;
        std::error_code error;
        folder = port_.openListed(dir, entry.name, entries, error);
        return folder ? WalkStep::Continue : changed();
    }

    WalkStep left(const std::string& path, std::error_code error) override {
        (void)path;
        return error ? changed() : WalkStep::Continue;
    }

  private:
    WalkStep changed() {
        found_ = true;
        return WalkStep::Stop;
    }

    FilePort& port_;
    const std::int64_t limitNs_;
    bool found_ = false;
};

// A folder of the run undone, opened once; entries are reached from it without following links.
class RunFolder {
  public:
    RunFolder(FilePort& port, std::string display) : port_(port), display_(std::move(display)) {
        if (!display_.empty()) root_ = port_.openRoot(display_, false, physical_, rootError_);
    }

    const std::string& display() const { return display_; }
    // The absolute path of `rel` as the system sees it.
    std::string physicalOf(const std::string& rel) const { return joinPath(physical_, rel); }

    // The facts of the entry at `rel`, or an error when the folder holding it cannot be opened.
    std::error_code factsAt(const std::string& rel, EntryFacts& facts, FolderHandle& parent,
                            std::string& name) {
        if (!root_)
            return rootError_ ? rootError_ : make_error_code(std::errc::no_such_file_or_directory);
        std::error_code error;
        parent = port_.duplicate(*root_, error);
        std::size_t start = 0;
        for (std::size_t slash; parent && (slash = rel.find('/', start)) != std::string::npos;
             start = slash + 1) {
            parent = port_.openFolder(*parent, rel.substr(start, slash - start), error);
        }
        if (!parent) return error;
        name = rel.substr(start);
        return port_.facts(*parent, name, facts);
    }

  private:
    FilePort& port_;
    const std::string display_;
    std::string physical_;
    FolderHandle root_;
    std::error_code rootError_;
};

class Planner {
  public:
    Planner(const Journal& journal, FilePort& port)
        : port_(port), folders_{{port, journal.summary.folderA}, {port, journal.summary.folderB}} {}

    UndoVerdict verdictOf(const ItemRecord& record) {
        RunFolder* folder = nullptr;
        std::string rel;
        for (RunFolder& f : folders_) {
            if (f.display().empty()) continue;
            if (auto below = relativeBelow(f.display(), record.path); below && namesOnly(*below)) {
                folder = &f;
                rel = std::move(*below);
                break;
            }
        }
        if (!folder) return UndoVerdict::OutsideFolders;
        switch (record.action) {
            case ItemAction::CopiedNew:
            case ItemAction::Restored:
                return takeBack(*folder, rel, record);
            case ItemAction::Overwrote:
            case ItemAction::Trashed:
                break;
            case ItemAction::Merged:
            case ItemAction::Deleted:
            case ItemAction::Failed:
            case ItemAction::Skipped:
                return UndoVerdict::CannotComeBack;
        }
        // The old entry comes back from the trash; an overwritten one takes the place of the
        // newer, which goes there.
        if (record.trashedAs.empty()) return UndoVerdict::CannotComeBack;
        if (port_.trashHolds(record.trashedAs, folder->physicalOf(rel)))
            return UndoVerdict::GoneFromTrash;
        if (record.action == ItemAction::Overwrote) return takeBack(*folder, rel, record);
        return bringBack(*folder, rel, record);
    }

  private:
    // What the run put at the path goes to the trash if it is still as the run left it.
    UndoVerdict takeBack(RunFolder& folder, const std::string& rel, const ItemRecord& record) {
        EntryFacts now;
        FolderHandle parent;
        std::string name;
        if (folder.factsAt(rel, now, parent, name) || !asLeft(*parent, name, record.installed, now))
            return UndoVerdict::ChangedSinceRun;
        freed_.insert(record.path);
        return UndoVerdict::Undo;
    }

    // What the run sent to the trash comes back if its place is free by then.
    UndoVerdict bringBack(RunFolder& folder, const std::string& rel, const ItemRecord& record) {
        EntryFacts now;
        FolderHandle parent;
        std::string name;
        if (folder.factsAt(rel, now, parent, name)) return UndoVerdict::ChangedSinceRun;
        if (now.stamp.kind != EntryKind::Missing && !freed_.contains(record.path))
            return UndoVerdict::PlaceTaken;
        freed_.erase(record.path);
        return UndoVerdict::Undo;
    }

    // Whether the entry `name` of `dir`, with the facts `now`, is as the run left it.
    bool asLeft(PortFolder& dir, const std::string& name, const EntryFacts& left,
                const EntryFacts& now) {
        if (now.stamp.kind != left.stamp.kind || now.changeNs != left.changeNs) return false;
        if (now.stamp.kind != EntryKind::Folder) return now.stamp == left.stamp;
        std::error_code error;
        std::vector<ListedEntry> entries;
        FolderHandle folder = port_.openListed(dir, name, entries, error);
        if (!folder) return false;
        ChangeFinder finder(port_, left.changeNs);
        port_.walk(name, std::move(folder), std::move(entries), finder);
        return !finder.found();
    }

    FilePort& port_;
    RunFolder folders_[2];
    // Paths that entries undone before will have freed.
    std::set<std::string> freed_;
};

}  // namespace

std::size_t UndoPlan::count(UndoVerdict verdict) const {
    return static_cast<std::size_t>(std::count_if(
        entries.begin(), entries.end(), [&](const UndoEntry& e) { return e.verdict == verdict; }));
}

UndoPlan planUndo(const Journal& journal, FilePort& port) {
    UndoPlan plan;
    plan.undone = journal.summary;
    plan.journalPath = journal.path;
    plan.checkedAtNs = nowNs();
    Planner planner(journal, port);
    // Newest first: the undo goes back through the run.
    for (std::size_t i = journal.records.size(); i-- > 0;) {
        const ItemRecord& record = journal.records[i];
        if (!changedSomething(record.action)) continue;
        plan.entries.push_back({record, planner.verdictOf(record)});
    }
    return plan;
}

UndoPlan planUndo(const Journal& journal) {
    return planUndo(journal, systemFilePort());
}

SyncRunResult runUndo(const UndoPlan& plan, SyncRunObserver& observer,
                      const FileOperationRunner& run) {
    // Per folder of the run: what goes to the trash, then what comes back from it.
    std::vector<FileRequest> requests;
    for (const FileOp op : {FileOp::Delete, FileOp::Restore}) {
        for (const std::string& folder : {plan.undone.folderA, plan.undone.folderB}) {
            if (folder.empty()) continue;
            FileRequest request;
            request.op = op;
            request.sourceRoot = folder;
            request.allowUndo = true;
            // Should the trash refuse and the user allow deleting for good, nothing changed
            // since the check is.
            request.surveyStartNs = plan.checkedAtNs;
            for (const UndoEntry& entry : plan.entries) {
                const ItemRecord& record = entry.record;
                const bool wanted =
                    op == FileOp::Delete ? goesToTrash(record.action) : comesBack(record.action);
                const auto rel = relativeBelow(folder, record.path);
                if (entry.verdict != UndoVerdict::Undo || !wanted || !rel || rel->empty()) continue;
                FileRequestItem item{*rel, std::nullopt, std::nullopt};
                if (op == FileOp::Delete)
                    item.expectedSource = record.installed.stamp;
                else
                    item.trashedAs = record.trashedAs;
                request.items.push_back(std::move(item));
            }
            if (!request.items.empty()) requests.push_back(std::move(request));
        }
    }

    SyncRunResult result;
    for (const FileRequest& request : requests) {
        if (result.cancelled) {
            result.skipped += request.items.size();
            continue;
        }
        const FileOperationSummary summary = run(request, observer);
        (request.op == FileOp::Restore ? result.copied : result.deleted) += summary.done;
        result.failed += summary.failed;
        result.skipped += summary.skipped;
        result.cancelled = summary.cancelled;
    }
    return result;
}

SyncRunResult runUndo(const UndoPlan& plan, SyncRunObserver& observer) {
    return runUndo(plan, observer,
                   [](const FileRequest& request, FileOperationObserver& fileObserver) {
                       return runFileOperation(request, fileObserver);
                   });
}

}  // namespace pellow
