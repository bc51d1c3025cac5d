#pragma once
// The unattended run: started with one setting name, it surveys and synchronises that setting
// without a person and reports through its exit code.

#include <exception>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "core/sync/Survey.h"
#include "core/sync/SyncRun.h"

namespace pellow {

class CurrentSetting;
struct SyncSettings;
class IniFile;

// Exit codes, ordered so that a run only ever raises its code.
enum class ExitCode : int {
    Done = 0,             // done, or nothing to do
    SettingNotFound = 1,  // no setting of that name
    EntriesFailed = 2,    // some entries could not be copied or deleted, or the run was cancelled
    // a folder of the setting is missing or unreadable, the two overlap, or deletions were held
    // back (they would remove all of a folder beside one that shares nothing, or most of one)
    FolderMissing = 3,
};

// Raises code to `to` unless it is already as grave.
inline void escalate(ExitCode& code, ExitCode to) {
    if (static_cast<int>(to) > static_cast<int>(code)) code = to;
}

// The setting name when the command line (argv[1..]) holds exactly one non-empty argument.
std::optional<std::string> unattendedSettingName(int argc, const char* const* argv);

// The command line's arguments after the program's path, empty ones left out (as an empty pair
// of quotation marks is on the command line the program was made for).
std::vector<std::string> commandArguments(int argc, const char* const* argv);

// The exit code a survey and the run after it (null when nothing was run) add up to; entries the
// survey could not read count as failed, and a stopped survey as a cancelled run.
ExitCode outcomeOf(const SurveyResult& survey, const SyncRunResult* run);

// Hears one run of a named setting: the survey's and the run's callbacks, and the steps between.
class RunObserver : public SurveyObserver, public SyncRunObserver {
  public:
    // No setting of that name exists; nothing else follows.
    virtual void settingNotFound(const std::string& name) = 0;
    // The flow broke off on an error that no entry explains (the settings file cannot be read or
    // written, memory ran out); nothing else follows and the exit code is EntriesFailed.
    virtual void brokeOff(const std::exception& error) = 0;
    // The setting was loaded; the survey starts next.
    virtual void settingLoaded(const CurrentSetting& setting) { (void)setting; }
    // The survey ended; the folders it walked are those of `tree`.
    virtual void surveyed(const SurveyResult& result, const DiffTree& tree) {
        (void)result;
        (void)tree;
    }
    // The survey found something to do; the run starts next.
    virtual void runStarting() {}
    // The run's journal could not be written (the failure names the file or its folder); the run
    // went on without it. Told before runEnded.
    virtual void journalFailed(const FileError& failure) = 0;
    // The run ended; nothing of the flow follows.
    virtual void runEnded(const SyncRunResult& result) { (void)result; }
};
// Runs the surveyed tree of `setting` as runSync does, with a journal of the run in `folder`
// (journalFolder() in the program) that ends with the run's counts and its outcome (outcomeOf);
// observer.journalFailed hears when the journal could not be written.
SyncRunResult runJournaled(const DiffTree& tree, const CurrentSetting& setting,
                           const SurveyResult& survey, RunObserver& observer,
                           const std::string& folder);

// The survey a run uses: runSurvey, or a stand-in that a test scripts.
using SurveyFunction = std::function<SurveyResult(const SyncSettings&, DiffTree&, SurveyObserver&)>;

// Where a run keeps its work when its caller shows it: the setting is loaded into setting, the
// survey fills tree, and survey is the one it runs.
struct RunWorkspace {
    CurrentSetting& setting;
    DiffTree& tree;
    const SurveyFunction& survey;
};

// Finds the named setting (letter case aside), loads it, surveys it and, when the survey found
// something to do and was not stopped, synchronises, with a journal of the run in
// journalFolder(). The exit code adds up the survey and the run.
// Never throws: what breaks the flow off goes to the observer.
ExitCode runSetting(const IniFile& ini, const std::string& name, RunObserver& observer,
                    const RunWorkspace& workspace);
// The same with a setting and a tree of its own and the real survey.
ExitCode runSetting(const IniFile& ini, const std::string& name, RunObserver& observer);

// The run without a display: messages and per-file errors on err, and a progress line there when
// err is a terminal and the setting is not silent.
ExitCode runUnattendedHeadless(const std::string& iniPath, const std::string& name,
                               std::ostream& err, bool errIsTerminal);

}  // namespace pellow
