#pragma once
// The difference survey: walks folder A against B and B against A with the filters of the current
// setting and fills a DiffTree with one category per enabled operation. Only reads the disk, but
// for the probe that tells whether folders on a share overlap (readFolderPair).

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/sync/DiffTree.h"
#include "shell/FileError.h"

namespace pellow {

struct SyncSettings;

// How far a running survey has come.
struct SurveyProgress {
    std::uint64_t entriesExamined = 0;  // entries of A and of B looked at so far
    std::string folder;                 // the folder being compared, on the A side
};

// What the survey tells its caller while it walks.
class SurveyObserver {
  public:
    virtual ~SurveyObserver() = default;
    // Lets the caller process pending events and show the progress; called at most every
    // ~15 ms, never per entry.
    virtual void pump(const SurveyProgress& progress) { (void)progress; }
    // Asked after each pump: true ends the walk early, with what was listed so far.
    virtual bool stopRequested() { return false; }
    // An entry or folder that could not be read; the walk goes on without it.
    virtual void entryError(const FileError& error) { (void)error; }
};

// Deletions from one folder that the survey held back (DiffTree::withheld): only a person may
// have them listed. Entries are counted as delete items are: a folder the walk does not enter
// (one that is deleted with all it holds) is one entry; what the setting's filters leave out
// is not counted.
struct HeldDeletions {
    enum class Why : std::uint8_t {
        None,
        // They remove every entry at the top of the folder while the other folder holds none of
        // its names: what the mount point of a drive that is not plugged in looks like, empty or
        // holding a stray file.
        NothingInCommon,
        // They remove more than half of the folder's entries, and at least 10.
        MostOfTheFolder,
    };
    Why why = Why::None;
    std::size_t items = 0;    // entries that would be deleted
    std::size_t entries = 0;  // entries of the folder that the pass deleting from it looked at
    // NothingInCommon: the copies from the other folder into this one are held back with them.
    bool copiesHeld = false;
};

struct SurveyResult {
    // Folder A or B does not exist or cannot be read: no delete item was listed from that pass.
    bool folderAMissing = false;
    bool folderBMissing = false;
    // The two folders are the same folder or one lies inside the other: nothing was listed.
    bool foldersOverlap = false;
    // Deletions from folder A [0] and from folder B [1] held back.
    std::array<HeldDeletions, 2> held;
    std::size_t unreadableEntries = 0;
    bool stopped = false;  // the observer asked to stop: the tree is incomplete

    bool deletionsHeld() const {
        return held[0].why != HeldDeletions::Why::None || held[1].why != HeldDeletions::Why::None;
    }
    // The folders of the setting kept the survey from listing what it would otherwise list.
    bool foldersRefused() const {
        return folderAMissing || folderBMissing || foldersOverlap || deletionsHeld();
    }
};

// Clears tree, records the two folders in it and fills it, reading ahead on one worker per
// hardware thread, on more while reads wait on the disk (folders not in the cache), or on many
// more when folder A or B lies on a network or FUSE file system, where most of a worker's time is
// spent waiting for the server. Categories exist from the start of the walk (for a view to show
// while it runs); empty ones are pruned at the end. Throws only what memory allocation throws.
SurveyResult runSurvey(const SyncSettings& setting, DiffTree& tree, SurveyObserver& observer);

// The same with `workers` threads reading folders ahead of the walk (0: the caller's thread reads
// everything). The result never depends on the number; the tree is touched by the caller's thread.
SurveyResult runSurvey(const SyncSettings& setting, DiffTree& tree, SurveyObserver& observer,
                       unsigned workers);

}  // namespace pellow
