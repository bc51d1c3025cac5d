#pragma once
// Test trees in temporary folders, and observers that record what a file operation and a run
// report.

#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ErrorReason.h"
#include "TempFolder.h"
#include "core/sync/FileOperation.h"
#include "core/sync/SyncRun.h"
#include "shell/EntryStamp.h"

namespace pellow::test {

// Writes `content` to `path` (making missing folders), then sets its mode (where the file system
// keeps modes: FAT through fusefat has none) and modification time.
void writeFile(const std::string& path, const std::string& content, mode_t mode = 0644,
               std::int64_t mtimeNs = 1'500'000'000'123'456'789);
void makeFolder(const std::string& path, mode_t mode = 0755);
void setTime(const std::string& path, std::int64_t mtimeNs);
std::string readFile(const std::string& path);
bool exists(const std::string& path);
struct stat lstatOf(const std::string& path);
std::int64_t mtimeNs(const struct stat& st);
EntryStamp stampAt(const std::string& path);
// The names in a folder, sorted.
std::vector<std::string> namesIn(const std::string& folder);
// Names in `folder` and below that carry the file operation's temporary prefix.
std::vector<std::string> tempEntriesBelow(const std::string& folder);
// The number of files in `folder` and below.
std::size_t filesBelow(const std::string& folder);

// Records the observer calls; answers come from the settable functions.
class RecordingObserver : public FileOperationObserver {
  public:
    std::vector<FileProgress> progressCalls;
    std::vector<FileError> errors;
    std::vector<FileError> passedOver;
    std::vector<std::string> confirmations;
    std::vector<FileError> refusals;  // the trash's, for each confirmation
    std::vector<ItemRecord> records;  // itemEnded, in order
    std::function<ErrorAnswer(const FileError&)> answer = [](const FileError&) {
        return ErrorAnswer::Skip;
    };
    std::function<bool()> cancelWhen;
    bool confirm = false;

    void progress(const FileProgress& p) override { progressCalls.push_back(p); }
    bool cancelRequested() override { return cancelWhen && cancelWhen(); }
    ErrorAnswer fileError(const FileError& error) override {
        errors.push_back(error);
        return answer(errors.back());
    }
    void errorPassedOver(const FileError& error) override { passedOver.push_back(error); }
    bool confirmPermanentDelete(const FileError& refusal) override {
        confirmations.push_back(refusal.path());
        refusals.push_back(refusal);
        return confirm;
    }
    void itemEnded(const ItemRecord& record) override { records.push_back(record); }
};

// Records each per-file error of a run as "<path>: <reason>" (ErrorReason.h) and skips it.
class RunErrorRecorder : public SyncRunObserver {
  public:
    ErrorAnswer fileError(const FileError& error) override {
        errors.push_back(described(error));
        return ErrorAnswer::Skip;
    }
    std::vector<std::string> errors;
};

// Sets HOME, XDG_DATA_HOME and XDG_STATE_HOME below `folder` (as the built program's run sees
// them, ProgramRun.h) for the test's lifetime and restores them after.
class HomeInside {
  public:
    explicit HomeInside(const std::string& folder);
    ~HomeInside();
    std::string trash() const { return dataHome_ + "/Trash"; }

  private:
    std::string dataHome_;
    std::string oldHome_;
    std::string oldData_;
    std::string oldState_;
};

}  // namespace pellow::test
