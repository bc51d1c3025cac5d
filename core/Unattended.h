#pragma once
// The unattended run: started with one setting name, it surveys and synchronises that setting
// without a person and reports through its exit code.

#include <iosfwd>
#include <optional>
#include <string>

namespace pellow {

struct SurveyResult;
struct SyncRunResult;

// Exit codes, ordered so that a run only ever raises its code.
enum class ExitCode : int {
    Done = 0,             // done, or nothing to do
    SettingNotFound = 1,  // no setting of that name
    EntriesFailed = 2,    // some entries could not be copied or deleted, or the run was cancelled
    // a folder of the setting is missing or unreadable, the two overlap, or one is empty while
    // the other's entries would be deleted
    FolderMissing = 3,
};

inline void raise(ExitCode& code, ExitCode to) {
    if (static_cast<int>(to) > static_cast<int>(code)) code = to;
}

// The setting name when the command line (argv[1..]) holds exactly one non-empty argument.
std::optional<std::string> unattendedSettingName(int argc, const char* const* argv);

// The text shown when the named setting does not exist.
std::string settingNotFoundText(const std::string& name);

// The exit code a survey and the run after it (null when nothing was run) add up to; entries the
// survey could not read count as failed.
ExitCode outcomeOf(const SurveyResult& survey, const SyncRunResult* run);

// The run without a display: messages and per-file errors on err, and a progress line there when
// err is a terminal and the setting is not silent.
ExitCode runUnattendedHeadless(const std::string& iniPath, const std::string& name,
                               std::ostream& err, bool errIsTerminal);

}  // namespace pellow
