#include "core/sync/TreeRemoval.h"

#include <optional>
#include <utility>
#include <vector>

namespace pellow {

namespace {

// How one step of a removal ended: done, passed over (the entry stays, and so do the folders
// above it), or the removal is to stop.
enum class Step { Done, PassedOver, Stop };

// A failure that says the entry is gone already: what a removal wanted.
std::error_code unlessGone(std::error_code error) {
    return error == std::errc::no_such_file_or_directory ? std::error_code() : error;
}

RemovalResult resultOf(Step step) {
    switch (step) {
        case Step::Done:
            return RemovalResult::Removed;
        case Step::PassedOver:
            return RemovalResult::Incomplete;
        case Step::Stop:
            break;
    }
    return RemovalResult::Stopped;
}

// Where an entry lies, and its facts.
struct Place {
    EntryFacts facts;
    EntryId id;
    std::uint64_t mount = 0;
};

// The removal of one tree: what it decides at each entry of the walk. A folder emptied is removed
// from its parent when the walk is back there: the walk hands over no parent on the way out.
class TreeRemoval final : public TreeVisitor {
  public:
    TreeRemoval(FilePort& port, RemovalObserver& observer, std::int64_t keepChangedAfterNs)
        : port_(port), observer_(observer), limitNs_(keepChangedAfterNs) {}

    RemovalResult remove(PortFolder& dir, const std::string& name, const std::string& path) {
        if (observer_.stopRequested()) return RemovalResult::Stopped;
        Place top;
        Step step = retrying(path, [&] {
            if (const std::error_code error = placeOf(dir, {}, home_)) return error;
            if (const std::error_code error = placeOf(dir, name, top)) return error;
            return top.facts.stamp.kind == EntryKind::Missing
                       ? std::make_error_code(std::errc::no_such_file_or_directory)
                       : std::error_code();
        });
        const bool folder = top.facts.stamp.kind == EntryKind::Folder;
        if (step == Step::Done && !onHomeMount(top)) step = keep(path, KeptReason::OtherFileSystem);
        if (step == Step::Done && changedAfter(top.facts))
            step = keep(path, folder ? KeptReason::FolderChanged : KeptReason::Changed);
        if (step == Step::Done && folder) return removeTop(dir, name, path);
        if (step == Step::Done) step = removeEntry(dir, name, path);
        return resultOf(step);
    }

  private:
    struct Level {
        std::string name;         // in its parent
        bool incomplete = false;  // something inside stays, so the folder stays too
        AccessGrant grant;        // made writable for the removal
    };
    // A folder left with nothing inside, still to be removed from its parent.
    struct Emptied {
        std::string name;
        std::string path;
        AccessGrant grant;  // given back should the folder stay after all
    };

    WalkStep visit(PortFolder& dir, const ListedEntry& entry, const std::string& path,
                   FolderHandle& folder, std::vector<ListedEntry>& entries) override {
        if (emptied_ && settled(removeEmptied(dir)) == WalkStep::Stop) return WalkStep::Stop;
        if (observer_.stopRequested()) return stop(RemovalResult::Stopped);
        if (port_.kindOf(dir, entry) == EntryKind::Folder)
            return settled(enter(dir, entry.name, path, folder, entries));
        if (limitNs_ != 0) {
            Place place;  // facts of nothing, for an entry gone meanwhile
            Step step = retrying(path, [&] { return placeOf(dir, entry.name, place); });
            if (step == Step::Done && changedAfter(place.facts))
                step = keep(path, KeptReason::Changed);
            if (step != Step::Done) return settled(step);
        }
        return settled(removeEntry(dir, entry.name, path));
    }

    // Everything that could go is gone; a folder that stays gets its access back.
    WalkStep finish(PortFolder& dir, const std::string& path) override {
        (void)path;
        if (emptied_ && settled(removeEmptied(dir)) == WalkStep::Stop) return WalkStep::Stop;
        const Level& level = levels_.back();
        if (level.incomplete && level.grant.lifted) port_.restoreAccess(dir, level.grant);
        return WalkStep::Continue;
    }

    WalkStep left(const std::string& path, std::error_code error) override {
        const Level done = std::move(levels_.back());
        levels_.pop_back();
        if (error) {
            observer_.failed(path, error);
            return stop(RemovalResult::Incomplete);
        }
        if (done.incomplete) return settled(Step::PassedOver);
        emptied_ = Emptied{done.name, path, done.grant};
        return WalkStep::Continue;
    }

    // A stopped removal leaves the folders it was in; each gets its access back.
    void abandoned(PortFolder& dir, const std::string& path) override {
        (void)path;
        if (levels_.back().grant.lifted) port_.restoreAccess(dir, levels_.back().grant);
        levels_.pop_back();
    }

    // Removes the top folder `name` below `dir` with everything inside it.
    RemovalResult removeTop(PortFolder& dir, const std::string& name, const std::string& path) {
        FolderHandle folder;
        std::vector<ListedEntry> entries;
        const Step step = retrying(path, [&] {
            std::error_code error;
            folder = port_.openListed(dir, name, entries, error);
            return error;
        });
        if (step != Step::Done) return resultOf(step);
        entered(*folder, name);
        port_.walk(path, std::move(folder), std::move(entries), *this);
        if (emptied_) settled(removeEmptied(dir));
        return result_;
    }

    // Opens the folder `name` below `dir` for the walk unless it is gone meanwhile, another mount
    // is there or it changed after the limit.
    Step enter(PortFolder& dir, const std::string& name, const std::string& path,
               FolderHandle& folder, std::vector<ListedEntry>& entries) {
        Place place;
        Step step = retrying(path, [&] {
            std::error_code error;
            folder = port_.openFolder(dir, name, error);
            if (!folder) return unlessGone(error);
            return placeOf(*folder, {}, place);
        });
        if (step == Step::Done && folder && !onHomeMount(place))
            step = keep(path, KeptReason::OtherFileSystem);
        if (step == Step::Done && folder && changedAfter(place.facts))
            step = keep(path, KeptReason::FolderChanged);
        if (step == Step::Done && folder)
            step = retrying(path, [&] { return port_.list(*folder, entries); });
        if (step != Step::Done || !folder) {
            folder.reset();
            entries.clear();
            return step;
        }
        entered(*folder, name);
        return Step::Done;
    }

    void entered(PortFolder& folder, const std::string& name) {
        levels_.push_back(Level{name, false, port_.liftWriteAccess(folder)});
    }

    Step removeEntry(PortFolder& dir, const std::string& name, const std::string& path) {
        const Step step = retrying(path, [&] { return unlessGone(port_.removeEntry(dir, name)); });
        if (step == Step::Done) observer_.removed(path);
        return step;
    }

    // Removes the folder emptied last, from `dir`, the folder the walk is back in. One that stays
    // gets its access back.
    Step removeEmptied(PortFolder& dir) {
        const Emptied folder = *std::exchange(emptied_, std::nullopt);
        const Step step =
            retrying(folder.path, [&] { return unlessGone(port_.removeFolder(dir, folder.name)); });
        if (step == Step::Done) {
            observer_.removed(folder.path);
        } else if (folder.grant.lifted) {
            std::error_code error;
            if (const FolderHandle stays = port_.openFolder(dir, folder.name, error))
                port_.restoreAccess(*stays, folder.grant);
        }
        return step;
    }

    // Runs `op` (giving a failure or none) until it succeeds or the observer gives up.
    template <class Op>
    Step retrying(const std::string& path, Op op) {
        for (;;) {
            const std::error_code error = op();
            if (!error) return Step::Done;
            switch (observer_.failed(path, error)) {
                case Recovery::Retry:
                    break;
                case Recovery::Skip:
                    return Step::PassedOver;
                case Recovery::Stop:
                    return Step::Stop;
            }
        }
    }

    Step keep(const std::string& path, KeptReason reason) {
        return observer_.kept(path, reason) == Recovery::Stop ? Step::Stop : Step::PassedOver;
    }

    // Goes on after `step`: what is passed over stays, and so does the folder holding it.
    WalkStep settled(Step step) {
        if (step == Step::Stop) return stop(RemovalResult::Stopped);
        if (step == Step::PassedOver) {
            if (levels_.empty())
                result_ = RemovalResult::Incomplete;
            else
                levels_.back().incomplete = true;
        }
        return WalkStep::Continue;
    }

    WalkStep stop(RemovalResult result) {
        result_ = result;
        return WalkStep::Stop;
    }

    std::error_code placeOf(PortFolder& dir, const std::string& name, Place& place) {
        return port_.placeOf(dir, name, place.facts, place.id, place.mount);
    }

    bool onHomeMount(const Place& place) const {
        return place.id.fileSystem == home_.id.fileSystem && place.mount == home_.mount;
    }

    bool changedAfter(const EntryFacts& facts) const {
        return limitNs_ != 0 && (facts.changeNs >= limitNs_ || facts.stamp.mtimeNs >= limitNs_);
    }

    FilePort& port_;
    RemovalObserver& observer_;
    const std::int64_t limitNs_;
    Place home_;  // of the folder holding the tree: the mount the tree belongs to
    std::vector<Level> levels_;
    std::optional<Emptied> emptied_;
    RemovalResult result_ = RemovalResult::Removed;
};

}  // namespace

RemovalResult removeTree(FilePort& port, PortFolder& dir, const std::string& name,
                         const std::string& path, RemovalObserver& observer,
                         std::int64_t keepChangedAfterNs) {
    return TreeRemoval(port, observer, keepChangedAfterNs).remove(dir, name, path);
}

void discard(FilePort& port, PortFolder& dir, const std::string& name) {
    RemovalObserver quiet;
    removeTree(port, dir, name, name, quiet);
}

}  // namespace pellow
