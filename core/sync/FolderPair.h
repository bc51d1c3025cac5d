#pragma once
// One level of the survey's walk: the same relative folder on side A and side B, read together.
// Reading a pair opens both folders, lists them, matches their names and decides for each name what
// each pass makes of it. Reading touches nothing shared, so it can run on any thread; only the
// walking thread turns the decisions into items.

#include <array>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "shell/Directory.h"

namespace pellow {

// The two sides; pass 1 reads side A against side B (source A), pass 2 side B against side A.
enum Side : int { sideA = 0, sideB = 1 };
inline constexpr Side otherSide(Side s) {
    return s == sideA ? sideB : sideA;
}

// What a pass makes of a source entry that its target lacks.
enum class MissingAs : std::uint8_t { Nothing, Copy, Deletion };

// The check boxes that decide which source entries a pass looks at.
struct SurveyFilter {
    bool folders = true;    // cbFolder: folders are listed and entered
    bool goSub = true;      // cbGoSub: folders on both sides are entered
    bool readonly = false;  // cbReadonly: read-only entries are left out
    bool hidden = false;    // cbHidden
    bool system = false;    // cbSystem
    // By pass: whether a missing entry is listed, as a copy or as a deletion. A folder listed so
    // is measured, since the copy or deletion carries all it holds; deletions are never listed
    // where the target could not be read.
    std::array<MissingAs, 2> missingAs = {MissingAs::Nothing, MissingAs::Nothing};

    // True when a pass looks at this source entry at all.
    bool takes(const DirEntry& e) const;
};

// How one pass treats a pair.
enum class PassMode : std::uint8_t {
    Off,         // the pass does not walk here (not wanted, or a folder could not be read)
    Compare,     // source entries are compared with the target's
    AllMissing,  // the target root does not exist or cannot be read: every entry is missing
};

// What one pass makes of one name.
enum class PairOutcome : std::uint8_t { None, Missing, Newer, Enter };

struct PairRow {
    std::int32_t entry[2] = {-1, -1};  // index into FolderPair::entries of each side, -1 if absent
    std::int32_t lookup = -1;          // index into FolderPair::lookups for a one-sided name
    PairOutcome outcome[2] = {PairOutcome::None, PairOutcome::None};  // by pass (= source side)
    // Two names the file system matched through case folding share a row, spelt as the side whose
    // name was found on the other (that spelling reaches both entries); -1 when both agree.
    std::int8_t spelling = -1;
    // The other side may hold this entry under a spelling that cannot be told apart from another
    // one's (already matched to another entry, or one of several alike): neither pass acts on it.
    bool unsure = false;
    // Index into FolderPair::contents for a folder a pass lists as missing, else -1.
    std::int32_t content = -1;
};

struct FolderPair {
    // Set before reading.
    bool isRoot = false;
    std::array<std::string, 2> rootPath;                     // roots: the folder texts
    std::string name;                                        // others: the folder's name
    std::array<std::shared_ptr<const Directory>, 2> parent;  // others: the folders holding it
    std::array<bool, 2> wanted = {false, false};             // by pass: the pass walks here

    // Filled by reading.
    std::array<std::error_code, 2> openError;  // why the side could not be opened or listed
    // Roots only: the two folders are the same folder or one lies inside the other.
    bool rootsOverlap = false;
    std::array<PassMode, 2> mode = {PassMode::Off, PassMode::Off};
    std::array<std::vector<DirEntry>, 2> entries;
    std::vector<LookupResult> lookups;
    std::vector<PairRow> rows;            // one per name, in name order
    std::vector<FolderContent> contents;  // what the folders listed as missing hold
    // The subfolder pairs to walk, in row order, each wanted by the passes whose outcome is Enter.
    std::vector<std::shared_ptr<FolderPair>> children;

    // Kept by FolderReader under its lock.
    std::vector<std::uint32_t> walkOrder;  // row positions from the roots: sorts in walk order
    bool childrenQueued = false;
    enum class State : std::uint8_t { Waiting, Reading, Read } state = State::Waiting;
    bool readAhead = false;      // read before the walk asked for it: counts as read ahead
    std::exception_ptr failure;  // what reading threw, rethrown to the walk

    bool sideRead(Side s) const { return !openError[s]; }
    // What the target of a pass holds under a row's name: nullptr when it lacks the name.
    const DirEntry* targetEntry(const PairRow& row, Side source) const;
    // The name of a row as both sides reach it, for the pass with that source.
    const std::string& rowName(const PairRow& row, Side source) const;
};

// What the folders A and B of a setting are, as the survey will find them.
struct FolderPairCheck {
    std::error_code errorA, errorB;  // why a folder cannot be opened (an empty text: not found)
    bool overlap = false;  // both open, and they are one folder or one lies inside the other
};

// Opens both folders and tells them apart by identity, as the survey does, so that neither a
// symbolic link nor a bind mount hides that they overlap. Never throws for the file system's
// answers.
FolderPairCheck checkFolderPair(const std::string& folderA, const std::string& folderB);

// Opens, lists and matches both sides of pair and decides every row's outcomes. A side that cannot
// be opened or listed is recorded in openError; nothing is thrown for the file system's answers.
// At the roots: records whether they overlap (where either lies on a share, also told by a probe
// file made and removed at once in each root that can be written), and when either is the top of
// its mount leaves the freedesktop.org trash folders (".Trash", ".Trash-<uid>") out of both sides.
// `tick`, when given, is called every few hundred entries of a large folder and after each folder
// measured. With `parallel`, entries are stat'ed and names looked up through it, many at once.
// `stopped`, when given and true, ends the measuring of folders early (the survey stops).
void readFolderPair(FolderPair& pair, const SurveyFilter& filter,
                    const std::function<void()>& tick = {}, const ParallelFor& parallel = {},
                    const std::function<bool()>& stopped = {});

}  // namespace pellow
