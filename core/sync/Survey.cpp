#include "core/sync/Survey.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>

#include "core/settings/SyncSettings.h"
#include "core/sync/FolderReader.h"
#include "shell/Directory.h"
#include "shell/FileError.h"
#include "shell/PathText.h"

namespace pellow {
namespace {

// The categories one pass fills: indexes into the tree's categories, -1 for none.
struct PassSlots {
    int missing = -1;
    int newer = -1;
    bool missingDeletes = false;  // the missing slot holds a delete category
};

// Deletions of at least this many entries that remove more than half of a folder are held back.
constexpr std::size_t kManyDeletions = 10;

// Calls the observer's pump about every 15 ms, looking at the clock only every few entries, and
// remembers when the observer asks to stop.
class PumpClock {
  public:
    PumpClock(SurveyObserver& observer, std::function<SurveyProgress()> progress)
        : observer_(observer), progress_(std::move(progress)) {}
    void tick() {
        if (++count_ % 128 == 0) check();
    }
    void check() {
        // Once stopped, the caller hears nothing more: it may be tearing its window down.
        if (stopped_) return;
        const auto now = std::chrono::steady_clock::now();
        if (now - last_ >= std::chrono::milliseconds(15)) {
            observer_.pump(progress_());
            stopped_ = stopped_ || observer_.stopRequested();
            last_ = std::chrono::steady_clock::now();
        }
    }
    bool stopped() const { return stopped_; }

  private:
    SurveyObserver& observer_;
    std::function<SurveyProgress()> progress_;
    unsigned count_ = 0;
    bool stopped_ = false;
    std::chrono::steady_clock::time_point last_ = std::chrono::steady_clock::now();
};

// Whether folder A or B lies on a share, where the walk hides the server's latency.
bool rootsOnShare(const SyncSettings& setting) {
    return isOnShare(setting.folderA) || isOnShare(setting.folderB);
}

class Walk {
  public:
    Walk(const SyncSettings& setting, DiffTree& tree, SurveyObserver& observer, unsigned workers,
         bool onShare)
        : tree_(tree),
          observer_(observer),
          pump_(observer, [this] { return progress(); }),
          root_{withTrailingSeparator(setting.folderA), withTrailingSeparator(setting.folderB)},
          filter_(filterOf(setting)),
          reader_(workers, filter_, onShare) {
        makeCategories(setting);
    }

    SurveyResult run() {
        auto root = std::make_shared<FolderPair>();
        root->isRoot = true;
        root->rootPath = {tree_.folderA(), tree_.folderB()};
        root->wanted = {true, true};
        reader_.await(root, idle_);
        if (root->rootsOverlap) {
            // Each side would copy into or delete from the other's own entries.
            result_.foldersOverlap = true;
            tree_.pruneEmpty();
            return result_;
        }

        for (Side s : {sideA, sideB}) {
            if (root->sideRead(s)) continue;
            (s == sideA ? result_.folderAMissing : result_.folderBMissing) = true;
            if (!isNotFound(root->openError[s])) report(root->rootPath[s], root->openError[s]);
            // An absent or unreadable target must never make the other side's entries look
            // deletable (an unplugged drive); copying into it still makes sense.
            PassSlots& p = slots_[otherSide(s)];
            if (p.missingDeletes) p.missing = -1;
        }
        const std::array<bool, 2> removesAll = {removesEverything(*root, sideA),
                                                removesEverything(*root, sideB)};
        walk(std::move(root));
        std::vector<std::size_t> held;
        for (Side s : {sideA, sideB}) holdMassDeletions(s, removesAll[s], held);
        // Later categories first, so the earlier ones keep their positions.
        std::sort(held.rbegin(), held.rend());
        for (std::size_t category : held) tree_.withhold(category);
        tree_.pruneEmpty();
        result_.stopped = pump_.stopped();
        return result_;
    }

  private:
    struct Frame {
        std::shared_ptr<FolderPair> pair;
        std::string rel;  // "" at the roots, else folder names each followed by "/"
        std::size_t row = 0;
        std::size_t child = 0;
    };

    static SurveyFilter filterOf(const SyncSettings& s) {
        SurveyFilter f;
        f.folders = s.isChecked(Check::Folder);
        f.goSub = s.isChecked(Check::GoSub);
        f.readonly = s.isChecked(Check::Readonly);
        f.hidden = s.isChecked(Check::Hidden);
        f.system = s.isChecked(Check::System);
        auto missingAs = [&](Toggle copy, Toggle deletion) {
            return s.isDown(copy)       ? MissingAs::Copy
                   : s.isDown(deletion) ? MissingAs::Deletion
                                        : MissingAs::Nothing;
        };
        f.missingAs = {missingAs(Toggle::CopyToB, Toggle::DeleteA),
                       missingAs(Toggle::CopyToA, Toggle::DeleteB)};
        return f;
    }

    void makeCategories(const SyncSettings& setting) {
        tree_.start(setting.folderA, setting.folderB,
                    std::chrono::duration_cast<std::chrono::nanoseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count());
        auto add = [&](Toggle t) {
            if (!setting.isDown(t)) return -1;
            return static_cast<int>(tree_.addCategory(t));
        };
        PassSlots& p1 = slots_[sideA];
        p1.missing = add(Toggle::CopyToB);
        p1.newer = add(Toggle::UpdateB);
        if (int d = add(Toggle::DeleteA); d >= 0) p1 = {d, p1.newer, true};
        PassSlots& p2 = slots_[sideB];
        p2.missing = add(Toggle::CopyToA);
        p2.newer = add(Toggle::UpdateA);
        if (int d = add(Toggle::DeleteB); d >= 0) p2 = {d, p2.newer, true};
    }

    // Whether the deletions of the pass with source s remove every entry at the top of s while
    // the two roots hold no name in common, of the entries the filters take: what the mount point
    // of a drive that is not plugged in looks like, empty or holding a stray file.
    bool removesEverything(const FolderPair& root, Side s) const {
        const PassSlots& p = slots_[s];
        if (!p.missingDeletes || p.missing < 0) return false;
        auto taken = [&](const PairRow& r, Side side) {
            return r.entry[side] >= 0 && filter_.takes(root.entries[side][r.entry[side]]);
        };
        std::size_t deleted = 0;
        for (const PairRow& r : root.rows) {
            if (taken(r, sideA) && taken(r, sideB)) return false;
            if (!taken(r, s)) continue;
            if (r.outcome[s] != PairOutcome::Missing) return false;
            ++deleted;
        }
        return deleted > 0;
    }

    // Adds to `held` the delete category of the pass with source s when it removes everything at
    // the top of s (see removesEverything) or more than half of what the pass looked at in s. In
    // the first case the other side's copies into s are held too: copying a stray entry of an
    // unplugged drive's mount point would give the two folders a name in common next time.
    void holdMassDeletions(Side s, bool removesAll, std::vector<std::size_t>& held) {
        const PassSlots& p = slots_[s];
        if (!p.missingDeletes || p.missing < 0) return;
        const auto category = static_cast<std::size_t>(p.missing);
        HeldDeletions h{HeldDeletions::Why::None, tree_.categories()[category].items.size(),
                        seen_[s]};
        if (removesAll)
            h.why = HeldDeletions::Why::NothingInCommon;
        else if (h.items >= kManyDeletions && h.items * 2 > h.entries)
            h.why = HeldDeletions::Why::MostOfTheFolder;
        if (h.why == HeldDeletions::Why::None) return;
        held.push_back(category);
        const PassSlots& other = slots_[otherSide(s)];
        if (removesAll && !other.missingDeletes && other.missing >= 0 &&
            !tree_.categories()[static_cast<std::size_t>(other.missing)].items.empty()) {
            held.push_back(static_cast<std::size_t>(other.missing));
            h.copiesHeld = true;
        }
        result_.held[s] = h;
    }

    void report(const std::string& path, const std::error_code& error) {
        ++result_.unreadableEntries;
        observer_.entryError(FileError(path, error));
    }

    // Descends depth first: the entries of a subfolder come at the place the subfolder was met.
    void walk(std::shared_ptr<FolderPair> root) {
        std::vector<Frame>& stack = stack_;
        enter(stack, std::move(root), "");
        while (!stack.empty() && !pump_.stopped()) {
            Frame& f = stack.back();
            if (f.row == f.pair->rows.size()) {
                stack.pop_back();
                continue;
            }
            pump_.tick();
            const FolderPair& pair = *f.pair;
            const PairRow& row = pair.rows[f.row++];
            examined_ += (row.entry[sideA] >= 0) + (row.entry[sideB] >= 0);
            visit(f, row);
            if (row.outcome[sideA] != PairOutcome::Enter &&
                row.outcome[sideB] != PairOutcome::Enter)
                continue;
            auto child = std::move(f.pair->children[f.child++]);
            std::string rel = f.rel + child->name + '/';
            reader_.await(child, idle_);
            enter(stack, std::move(child), std::move(rel));  // f is invalid from here
        }
    }

    // The path of `rel` below the root of side `s`, as the user reads paths.
    std::string pathIn(Side s, std::string_view rel) const {
        return root_[s] + withNativeSeparators(rel);
    }

    SurveyProgress progress() const {
        return {examined_, stack_.empty() ? root_[sideA] : pathIn(sideA, stack_.back().rel)};
    }

    void enter(std::vector<Frame>& stack, std::shared_ptr<FolderPair> pair, std::string rel) {
        if (!pair->isRoot) {
            for (Side s : {sideA, sideB}) {
                if (!pair->sideRead(s))
                    report(pathIn(s, rel.substr(0, rel.size() - 1)), pair->openError[s]);
            }
        }
        reader_.queueChildren(*pair);
        stack.push_back(Frame{std::move(pair), std::move(rel)});
    }

    // Reports what could not be read under one name and adds the items both passes found there.
    void visit(const Frame& f, const PairRow& row) {
        const FolderPair& pair = *f.pair;
        for (Side s : {sideA, sideB}) {
            if (row.entry[s] < 0) continue;
            const DirEntry& e = pair.entries[s][row.entry[s]];
            if (pair.mode[s] != PassMode::Off && filter_.takes(e)) ++seen_[s];
            if (e.error) report(pathIn(s, f.rel + e.name), e.error);
            if (row.lookup >= 0 && pair.lookups[row.lookup].status == LookupStatus::Unreadable)
                report(pathIn(otherSide(s), f.rel + e.name), pair.lookups[row.lookup].error);

            const PairOutcome o = row.outcome[s];
            const int category = o == PairOutcome::Missing ? slots_[s].missing
                                 : o == PairOutcome::Newer ? slots_[s].newer
                                                           : -1;
            if (category < 0) continue;
            const DirEntry* t = pair.targetEntry(row, s);
            const FolderContent content =
                row.content >= 0 ? pair.contents[row.content] : FolderContent{};
            examined_ += content.entries;
            tree_.addItem(static_cast<std::size_t>(category),
                          DiffItem{.text = f.rel + pair.rowName(row, s),
                                   .isFolder = e.isFolder(),
                                   .source = e.stamp,
                                   .target = t ? t->stamp : EntryStamp{},
                                   .content = content});
        }
    }

    DiffTree& tree_;
    SurveyObserver& observer_;
    PumpClock pump_;
    // While reading or waiting; a stop also ends the measuring of folders on the workers.
    const std::function<void()> idle_ = [this] {
        pump_.check();
        if (pump_.stopped()) reader_.stop();
    };
    const std::array<std::string, 2> root_;  // the folder texts, each ending in "/"
    std::array<PassSlots, 2> slots_;
    const SurveyFilter filter_;
    FolderReader reader_;
    SurveyResult result_;
    std::vector<Frame> stack_;  // the folders being walked, innermost last
    std::uint64_t examined_ = 0;
    std::array<std::size_t, 2> seen_ = {0, 0};  // by pass: source entries its filters take
};

}  // namespace

SurveyResult runSurvey(const SyncSettings& setting, DiffTree& tree, SurveyObserver& observer,
                       unsigned workers) {
    return Walk(setting, tree, observer, workers, rootsOnShare(setting)).run();
}

SurveyResult runSurvey(const SyncSettings& setting, DiffTree& tree, SurveyObserver& observer) {
    const bool onShare = rootsOnShare(setting);
    const unsigned workers =
        onShare ? kShareReaders : std::max(kDiskReaders, std::thread::hardware_concurrency());
    return Walk(setting, tree, observer, workers, onShare).run();
}

}  // namespace pellow
