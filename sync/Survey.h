#pragma once
// The difference survey: walks folder A against B and B against A with the filters of the current
// setting and fills a DiffTree with one category per enabled operation. Only reads the disk.

#include <cstdint>
#include <string>

#include "sync/DiffTree.h"

namespace pellow {

class CurrentSetting;

// What the survey tells its caller while it walks.
class SurveyObserver {
public:
    virtual ~SurveyObserver() = default;
    // Lets the caller process pending events; called at most every ~15 ms, never per entry.
    virtual void pump() {}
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
    std::size_t unreadableEntries = 0;
};

// Clears tree, records the two folders in it and fills it. Categories exist from the start of
// the walk (for a view to show while it runs); empty ones are pruned at the end.
SurveyResult runSurvey(const CurrentSetting& setting, DiffTree& tree, SurveyObserver& observer);

}  // namespace pellow
