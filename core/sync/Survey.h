#pragma once
// The difference survey: walks folder A against B and B against A with the filters of the current
// setting and fills a DiffTree with one category per enabled operation. Only reads the disk, but
// for the probe that tells whether folders on a share overlap (readFolderPair).

#include <cstdint>
#include <string>

#include "core/sync/DiffTree.h"

namespace pellow {

class CurrentSetting;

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
    virtual void entryError(const std::string& path, const std::string& message) {
        (void)path;
        (void)message;
    }
};

struct SurveyResult {
    // Folder A or B does not exist or cannot be read: no delete item was listed from that pass.
    bool folderAMissing = false;
    bool folderBMissing = false;
    // The two folders are the same folder or one lies inside the other: nothing was listed.
    bool foldersOverlap = false;
    // Folder A (B) holds nothing while the other holds entries its pass would delete, as when a
    // drive is not plugged in: that pass's delete category is held back (DiffTree::withheld).
    bool folderAEmpty = false;
    bool folderBEmpty = false;
    std::size_t unreadableEntries = 0;
    bool stopped = false;  // the observer asked to stop: the tree is incomplete

    // The folders of the setting kept the survey from listing what it would otherwise list.
    bool foldersRefused() const {
        return folderAMissing || folderBMissing || foldersOverlap || folderAEmpty || folderBEmpty;
    }
};

// Clears tree, records the two folders in it and fills it, reading ahead on one worker per
// hardware thread, or on many more when folder A or B lies on a network or FUSE file system,
// where most of a worker's time is spent waiting for the server. Categories exist from the start of
// the walk (for a view to show while it runs); empty ones are pruned at the end. Throws only what
// memory allocation throws.
SurveyResult runSurvey(const CurrentSetting& setting, DiffTree& tree, SurveyObserver& observer);

// The same with `workers` threads reading folders ahead of the walk (0: the caller's thread reads
// everything). The result never depends on the number; the tree is touched by the caller's thread.
SurveyResult runSurvey(const CurrentSetting& setting, DiffTree& tree, SurveyObserver& observer,
                       unsigned workers);

// What the user is told when the folders of the setting kept the survey from listing (missing or
// unreadable, overlapping, or one empty and the other's entries to be deleted); empty otherwise.
std::string missingFoldersText(const SurveyResult& result, const std::string& folderA,
                               const std::string& folderB);

}  // namespace pellow
