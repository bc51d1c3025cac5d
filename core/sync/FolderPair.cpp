#include "core/sync/FolderPair.h"

#include <algorithm>
#include <optional>
#include <unordered_map>

#include "shell/PathText.h"
#include "shell/TempNames.h"

namespace pellow {

bool SurveyFilter::takes(const DirEntry& e) const {
    if (e.error || isTempName(e.name)) return false;
    if (e.isFolder() && !folders) return false;
    if (readonly && (e.attr & attrReadOnly)) return false;
    if (hidden && (e.attr & attrHidden)) return false;
    if (system && (e.attr & attrSystem)) return false;
    return (e.attr & attrVolumeId) == 0;
}

const DirEntry* FolderPair::targetEntry(const PairRow& row, Side source) const {
    const Side target = otherSide(source);
    if (row.entry[target] >= 0) return &entries[target][row.entry[target]];
    if (row.lookup >= 0 && lookups[row.lookup].status == LookupStatus::Found)
        return &lookups[row.lookup].entry;
    return nullptr;
}

const std::string& FolderPair::rowName(const PairRow& row, Side source) const {
    const Side side = row.spelling >= 0 ? static_cast<Side>(row.spelling) : source;
    return entries[side][row.entry[side]].name;
}

namespace {

// Both listings are sorted the same way, so one merge gives every name once, in order.
void matchNames(FolderPair& pair) {
    const auto& a = pair.entries[sideA];
    const auto& b = pair.entries[sideB];
    pair.rows.reserve(std::max(a.size(), b.size()));
    std::size_t i = 0, j = 0;
    while (i < a.size() || j < b.size()) {
        PairRow row;
        if (j == b.size() || (i < a.size() && a[i].name < b[j].name)) {
            row.entry[sideA] = static_cast<std::int32_t>(i++);
        } else if (i == a.size() || b[j].name < a[i].name) {
            row.entry[sideB] = static_cast<std::int32_t>(j++);
        } else {
            row.entry[sideA] = static_cast<std::int32_t>(i++);
            row.entry[sideB] = static_cast<std::int32_t>(j++);
        }
        pair.rows.push_back(row);
    }
}

// Looks every name listed on one side only up on the other side, many at once through `parallel`
// when given: the file system may match it there under another spelling (case folding).
void lookUpOneSided(FolderPair& pair, const std::array<std::shared_ptr<Directory>, 2>& dir,
                    const ParallelFor& parallel) {
    if (!dir[sideA] || !dir[sideB]) return;
    std::vector<std::size_t> wanted;
    for (std::size_t r = 0; r < pair.rows.size(); ++r) {
        PairRow& row = pair.rows[r];
        const Side s = row.entry[sideA] >= 0 ? sideA : sideB;
        if (row.entry[otherSide(s)] >= 0 || pair.entries[s][row.entry[s]].error) continue;
        row.lookup = static_cast<std::int32_t>(wanted.size());
        wanted.push_back(r);
    }
    pair.lookups.resize(wanted.size());
    auto one = [&](std::size_t i) {
        const PairRow& row = pair.rows[wanted[i]];
        const Side s = row.entry[sideA] >= 0 ? sideA : sideB;
        pair.lookups[i] = dir[otherSide(s)]->lookup(pair.entries[s][row.entry[s]].name);
    };
    if (parallel)
        parallel(wanted.size(), one);
    else
        for (std::size_t i = 0; i < wanted.size(); ++i) one(i);
}

// A name listed on one side only that the other side's file system matched under another
// spelling (case folding) joins that entry's row, so that both passes compare the two entries
// and neither takes one of them for missing.
void matchFoldedNames(FolderPair& pair) {
    std::array<std::vector<bool>, 2> matched = {std::vector<bool>(pair.entries[sideA].size()),
                                                std::vector<bool>(pair.entries[sideB].size())};
    for (const PairRow& row : pair.rows)
        if (row.entry[sideA] >= 0 && row.entry[sideB] >= 0)
            matched[sideA][row.entry[sideA]] = matched[sideB][row.entry[sideB]] = true;

    // Each side's listed entries by folded name (the first of a folding), made when first needed.
    std::array<std::optional<std::unordered_map<std::string, std::int32_t>>, 2> byFolding;
    // The listed entry of a side that a lookup of `name` found: the one with its device and
    // inode, else (a FUSE file system may number each spelling apart) the one spelt the same but
    // for letter case. -1 when none.
    auto listedAs = [&](Side side, const std::string& name, const DirEntry& found) {
        const auto& list = pair.entries[side];
        const auto it = std::find_if(list.begin(), list.end(), [&](const DirEntry& e) {
            return !e.error && e.device == found.device && e.inode == found.inode;
        });
        if (it != list.end()) return static_cast<std::int32_t>(it - list.begin());
        if (!byFolding[side]) {
            auto& index = byFolding[side].emplace();
            for (std::size_t i = 0; i < list.size(); ++i)
                if (!list[i].error)
                    index.emplace(foldCase(list[i].name), static_cast<std::int32_t>(i));
        }
        const auto f = byFolding[side]->find(foldCase(name));
        return f == byFolding[side]->end() ? -1 : f->second;
    };
    auto join = [&](PairRow& row, Side s, std::int32_t f) {
        const Side t = otherSide(s);
        matched[s][row.entry[s]] = matched[t][f] = true;
        row.entry[t] = f;
        row.spelling = static_cast<std::int8_t>(s);
    };

    bool joined = false;
    std::vector<PairRow*> unknown;  // found under a spelling no listed entry answers to
    for (PairRow& row : pair.rows) {
        const Side s = row.entry[sideA] >= 0 ? sideA : sideB;
        const Side t = otherSide(s);
        if (row.entry[t] >= 0 || row.lookup < 0 || matched[s][row.entry[s]]) continue;
        const LookupResult& found = pair.lookups[row.lookup];
        if (found.status != LookupStatus::Found) continue;
        const std::int32_t f = listedAs(t, pair.entries[s][row.entry[s]].name, found.entry);
        if (f < 0) {
            unknown.push_back(&row);
        } else if (matched[t][f]) {
            row.unsure = true;
        } else {
            join(row, s, f);
            joined = true;
        }
    }
    // The file system's letter table may differ from ours (another Unicode version, a server's
    // own table): the entry it found is then told by what it is. The one listed entry of its
    // kind, size and time joins; where several are alike, no pass acts on the unmatched ones (any
    // may be the one found), and one already matched leaves the name alone, as above. The name
    // itself is compared with the entry as found, as when none is alike (it appeared after the
    // listing).
    std::array<std::vector<bool>, 2> alike = {std::vector<bool>(pair.entries[sideA].size()),
                                              std::vector<bool>(pair.entries[sideB].size())};
    for (PairRow* row : unknown) {
        const Side s = row->entry[sideA] >= 0 ? sideA : sideB;
        const Side t = otherSide(s);
        const EntryStamp& stamp = pair.lookups[row->lookup].entry.stamp;
        std::vector<std::int32_t> same;
        for (std::size_t i = 0; i < pair.entries[t].size(); ++i) {
            const DirEntry& e = pair.entries[t][i];
            if (!e.error && e.stamp == stamp) same.push_back(static_cast<std::int32_t>(i));
        }
        if (same.size() == 1 && !matched[t][same.front()]) {
            join(*row, s, same.front());
            joined = true;
            continue;
        }
        for (std::int32_t i : same) {
            if (matched[t][i])
                row->unsure = true;
            else
                alike[t][i] = true;
        }
    }
    for (PairRow& row : pair.rows) {
        const Side s = row.entry[sideA] >= 0 ? sideA : sideB;
        if (row.entry[otherSide(s)] < 0 && alike[s][row.entry[s]]) row.unsure = true;
    }
    if (!joined) return;
    // Drops the rows of the entries that joined an earlier or later row.
    std::erase_if(pair.rows, [&](const PairRow& row) {
        const Side s = row.entry[sideA] >= 0 ? sideA : sideB;
        return row.entry[otherSide(s)] < 0 && matched[s][row.entry[s]];
    });
}

// Whether two roots are one folder or one lies inside the other. Device and inode numbers tell
// it on local file systems, which the survey only reads; two FUSE or network mounts of one folder
// may number it apart, so where a root lies on a share a probe asks both ways as well. A root that
// cannot take a probe (a read-only share) is asked about by the other's alone: that tells the two
// are one, or that it lies inside the other, and that the other lies inside it only where it shows
// the other under the names the other's path ends in.
bool overlap(const Directory& a, const Directory& b) {
    if (a.isWithin(b) || b.isWithin(a)) return true;
    if (!a.isOnShare() && !b.isOnShare()) return false;
    return a.probeWithin(b) || b.probeWithin(a);
}

PairOutcome decide(const FolderPair& pair, const PairRow& row, Side source,
                   const SurveyFilter& filter) {
    const DirEntry& e = pair.entries[source][row.entry[source]];
    if (!filter.takes(e)) return PairOutcome::None;
    if (pair.mode[source] == PassMode::AllMissing) return PairOutcome::Missing;
    // Never act on a difference of letter case alone.
    if (row.unsure) return PairOutcome::None;

    const DirEntry* t = pair.targetEntry(row, source);
    if (!t) {
        const bool unreadable =
            row.lookup >= 0 && pair.lookups[row.lookup].status == LookupStatus::Unreadable;
        return unreadable ? PairOutcome::None : PairOutcome::Missing;
    }
    if (t->error) return PairOutcome::None;  // present, but unknown what it is
    if (e.isFolder() != t->isFolder()) return PairOutcome::Missing;
    if (e.isFolder()) return filter.goSub ? PairOutcome::Enter : PairOutcome::None;
    return e.dosTime > t->dosTime ? PairOutcome::Newer : PairOutcome::None;
}

// Whether the pass with source `s` lists the row's entry as a folder to copy or delete.
bool measures(const FolderPair& pair, const PairRow& row, Side s, const SurveyFilter& filter) {
    if (row.outcome[s] != PairOutcome::Missing || !pair.entries[s][row.entry[s]].isFolder())
        return false;
    return filter.missingAs[s] == MissingAs::Copy ||
           (filter.missingAs[s] == MissingAs::Deletion && pair.mode[s] == PassMode::Compare);
}

// Opens a folder of the setting; an empty text is a missing folder, never the working folder.
std::error_code openRoot(Directory& folder, const std::string& path) {
    if (path.empty()) return std::make_error_code(std::errc::no_such_file_or_directory);
    return folder.open(path);
}

}  // namespace

FolderPairCheck checkFolderPair(const std::string& folderA, const std::string& folderB) {
    FolderPairCheck check;
    Directory a, b;
    check.errorA = openRoot(a, folderA);
    check.errorB = openRoot(b, folderB);
    check.overlap = !check.errorA && !check.errorB && overlap(a, b);
    return check;
}

void readFolderPair(FolderPair& pair, const SurveyFilter& filter, const std::function<void()>& tick,
                    const ParallelFor& parallel, const std::function<bool()>& stopped) {
    std::array<std::shared_ptr<Directory>, 2> dir;
    for (Side s : {sideA, sideB}) {
        auto d = std::make_shared<Directory>();
        std::error_code error;
        if (pair.isRoot)
            error = openRoot(*d, pair.rootPath[s]);
        else
            error = d->openAt(*pair.parent[s], pair.name);
        if (!error) error = d->list(pair.entries[s], tick, parallel);
        if (error) {
            pair.entries[s].clear();
            pair.openError[s] = error;
        } else {
            dir[s] = std::move(d);
        }
    }
    pair.parent = {};  // lets the parents' descriptors close once every child is open

    if (pair.isRoot) {
        if (dir[sideA] && dir[sideB]) pair.rootsOverlap = overlap(*dir[sideA], *dir[sideB]);
        // The trash of a mount is no sync content, and nothing may be copied into it either.
        if ((dir[sideA] && dir[sideA]->isMountTop()) || (dir[sideB] && dir[sideB]->isMountTop()))
            for (auto& list : pair.entries)
                std::erase_if(list, [](const DirEntry& e) { return isTrashFolderName(e.name); });
    }

    for (Side s : {sideA, sideB}) {
        const Side t = otherSide(s);
        if (!pair.wanted[s] || !pair.sideRead(s))
            pair.mode[s] = PassMode::Off;
        else if (pair.sideRead(t))
            pair.mode[s] = PassMode::Compare;
        else  // below the roots an unreadable target hides what it holds: list nothing
            pair.mode[s] = pair.isRoot ? PassMode::AllMissing : PassMode::Off;
    }

    matchNames(pair);
    lookUpOneSided(pair, dir, parallel);
    matchFoldedNames(pair);
    const std::function<bool()> goOn = [&] {
        if (tick) tick();
        return !(stopped && stopped());
    };
    for (auto& row : pair.rows) {
        for (Side s : {sideA, sideB}) {
            if (row.entry[s] >= 0 && pair.mode[s] != PassMode::Off)
                row.outcome[s] = decide(pair, row, s, filter);
            if (measures(pair, row, s, filter) && goOn()) {
                row.content = static_cast<std::int32_t>(pair.contents.size());
                pair.contents.push_back(dir[s]->measure(pair.entries[s][row.entry[s]].name, goOn));
            }
        }
        const bool enterA = row.outcome[sideA] == PairOutcome::Enter;
        const bool enterB = row.outcome[sideB] == PairOutcome::Enter;
        if (!enterA && !enterB) continue;
        auto child = std::make_shared<FolderPair>();
        child->name = pair.rowName(row, enterA ? sideA : sideB);
        child->parent = {dir[sideA], dir[sideB]};
        child->wanted = {enterA, enterB};
        pair.children.push_back(std::move(child));
    }
}

}  // namespace pellow
