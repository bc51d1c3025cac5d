#include "core/sync/FolderPair.h"

#include <algorithm>
#include <cerrno>
#include <optional>

#include "shell/TempNames.h"

namespace pellow {

bool SurveyFilter::takes(const DirEntry& e) const {
    if (e.error != 0 || isTempName(e.name)) return false;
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

// The answers to the lookups the rows may need, asked all at once: by row, for the one side
// that lists the row's name. Empty without `parallel`, where decide() asks one at a time.
std::vector<std::optional<LookupResult>> lookUpAhead(
    const FolderPair& pair, const std::array<std::shared_ptr<Directory>, 2>& dir,
    const ParallelFor& parallel) {
    std::vector<std::optional<LookupResult>> found;
    if (!parallel) return found;
    std::vector<std::size_t> wanted;
    for (std::size_t r = 0; r < pair.rows.size(); ++r) {
        const PairRow& row = pair.rows[r];
        for (Side s : {sideA, sideB}) {
            if (row.entry[s] >= 0 && row.entry[otherSide(s)] < 0 &&
                pair.mode[s] == PassMode::Compare)
                wanted.push_back(r);
        }
    }
    if (wanted.empty()) return found;
    found.resize(pair.rows.size());
    parallel(wanted.size(), [&](std::size_t i) {
        const PairRow& row = pair.rows[wanted[i]];
        const Side s = row.entry[sideA] >= 0 ? sideA : sideB;
        found[wanted[i]] = dir[otherSide(s)]->lookup(pair.entries[s][row.entry[s]].name);
    });
    return found;
}

PairOutcome decide(FolderPair& pair, PairRow& row, Side source, const Directory* targetDir,
               const SurveyFilter& filter, LookupResult* askedAhead) {
    const DirEntry& e = pair.entries[source][row.entry[source]];
    if (!filter.takes(e)) return PairOutcome::None;
    if (pair.mode[source] == PassMode::AllMissing) return PairOutcome::Missing;

    const Side target = otherSide(source);
    const DirEntry* t;
    if (row.entry[target] >= 0) {
        t = &pair.entries[target][row.entry[target]];
        if (t->error != 0) return PairOutcome::None;  // present, but unknown what it is
    } else {
        // Listed on one side only: the file system may still match the name (case folding).
        row.lookup = static_cast<std::int32_t>(pair.lookups.size());
        pair.lookups.push_back(askedAhead ? std::move(*askedAhead) : targetDir->lookup(e.name));
        const LookupResult& found = pair.lookups.back();
        if (found.status == LookupStatus::Absent) return PairOutcome::Missing;
        if (found.status == LookupStatus::Unreadable) return PairOutcome::None;
        t = &found.entry;
    }
    if (e.isFolder() != t->isFolder()) return PairOutcome::Missing;
    if (e.isFolder()) return filter.goSub ? PairOutcome::Enter : PairOutcome::None;
    return e.dosTime > t->dosTime ? PairOutcome::Newer : PairOutcome::None;
}

}  // namespace

void readFolderPair(FolderPair& pair, const SurveyFilter& filter,
                    const std::function<void()>& tick, const ParallelFor& parallel) {
    std::array<std::shared_ptr<Directory>, 2> dir;
    for (Side s : {sideA, sideB}) {
        auto d = std::make_shared<Directory>();
        int error;
        if (pair.isRoot)
            error = pair.rootPath[s].empty() ? ENOENT : d->open(pair.rootPath[s]);
        else
            error = d->openAt(*pair.parent[s], pair.name);
        if (error == 0) error = d->list(pair.entries[s], tick, parallel);
        if (error != 0) {
            pair.entries[s].clear();
            pair.openError[s] = error;
        } else {
            dir[s] = std::move(d);
        }
    }
    pair.parent = {};  // lets the parents' descriptors close once every child is open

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
    auto askedAhead = lookUpAhead(pair, dir, parallel);
    for (std::size_t r = 0; r < pair.rows.size(); ++r) {
        PairRow& row = pair.rows[r];
        for (Side s : {sideA, sideB}) {
            if (row.entry[s] >= 0 && pair.mode[s] != PassMode::Off)
                row.outcome[s] = decide(pair, row, s, dir[otherSide(s)].get(), filter,
                                        r < askedAhead.size() && askedAhead[r]
                                            ? &*askedAhead[r]
                                            : nullptr);
        }
        const bool enterA = row.outcome[sideA] == PairOutcome::Enter;
        const bool enterB = row.outcome[sideB] == PairOutcome::Enter;
        if (!enterA && !enterB) continue;
        auto child = std::make_shared<FolderPair>();
        child->name = pair.entries[enterA ? sideA : sideB][row.entry[enterA ? sideA : sideB]].name;
        child->parent = {dir[sideA], dir[sideB]};
        child->wanted = {enterA, enterB};
        pair.children.push_back(std::move(child));
    }
}

}  // namespace pellow
