/*
 * Runs one named setting with nobody watching and turns what happened into an exit code. The
 * setting is looked up and loaded, its folders are surveyed into a tree, and the tree is then
 * carried out under a journal. An observer hears of each stage in that order and answers the
 * questions a user would otherwise be asked; the headless entry point supplies one that writes to
 * a stream. The survey and the run both count towards the exit code, so a run without errors can
 * still end as a failure.
 */
#include "core/Unattended.h"

#include <chrono>
#include <ostream>
#include <vector>

#include "core/Wording.h"
#include "core/settings/CurrentSetting.h"
#include "core/settings/IniFile.h"
#include "core/settings/SettingList.h"
#include "core/sync/RunJournal.h"

namespace pellow {

// Leaves out the program name and empty arguments, so `pellow3 "" Docs` yields just "Docs".
std::vector<std::string> commandArguments(int argc, const char* const* argv) {
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i)
        if (argv[i][0] != '\0') args.emplace_back(argv[i]);
    return args;
}

// Only a single non-empty argument names a setting. A name with a space must be quoted, or it
// arrives as two arguments and gives nullopt.
std::optional<std::string> unattendedSettingName(int argc, const char* const* argv) {
    const auto args = commandArguments(argc, argv);
    if (args.size() != 1) return std::nullopt;
    return args.front();
}

// `run` is null when nothing was carried out, and the survey alone then decides. One unreadable
// entry gives EntriesFailed even if every copy succeeded, and so does one skipped entry.
ExitCode outcomeOf(const SurveyResult& survey, const SyncRunResult* run) {
    ExitCode code = ExitCode::Done;
    // What the survey could not read, or did not reach before it was stopped, was never compared,
    // so it may have been left uncopied.
    if (survey.unreadableEntries > 0 || survey.stopped ||
        (run && (run->failed > 0 || run->skipped > 0 || run->cancelled)))
        escalate(code, ExitCode::EntriesFailed);
    if (survey.foldersRefused()) escalate(code, ExitCode::FolderMissing);
    return code;
}

SyncRunResult runJournaled(const DiffTree& tree, const CurrentSetting& setting,
                           const SurveyResult& survey, RunObserver& observer,
                           const std::string& folder) {
    JournalSummary start;
    start.setting = setting.name();
    start.folderA = tree.folderA();
    start.folderB = tree.folderB();
    // The journal is opened before the run, so that the wrapping observer can record events as
    // they happen; the totals and exit code can only follow afterwards.
    RunJournal journal(folder, start, reasonText);
    JournalingObserver journaling(observer, journal);
    const SyncRunResult run = runSync(tree, setting.syncSettings(), journaling);
    journal.finish(run.copied, run.deleted, run.failed, run.skipped,
                   static_cast<int>(outcomeOf(survey, &run)));
    // A journal failure is reported but changes neither the run's result nor the exit code.
    if (journal.failure()) observer.journalFailed(journal.failure());
    return run;
}

namespace {

// Reports to standard error: per-file errors as lines, progress as one line rewritten in place.
class StderrReporter : public RunObserver {
  public:
    // Keeps only a reference to the stream, which must outlive the reporter because the destructor
    // may still write to it.
    StderrReporter(std::ostream& err, bool errIsTerminal)
        : err_(err), errIsTerminal_(errIsTerminal) {}
    ~StderrReporter() override { endProgressLine(); }

    void settingNotFound(const std::string& name) override {
        err_ << settingNotFoundText(name) << '\n';
    }
    void brokeOff(const std::exception& error) override {
        // The exception may come in the middle of a run, with a progress line still on the screen.
        endProgressLine();
        err_ << "pellow3: " << errorText(error) << '\n';
    }
    void settingLoaded(const CurrentSetting& setting) override {
        // Progress stays off until a setting is loaded, and is never drawn when the stream is no
        // terminal, where the escape codes would end up as text in a log.
        showProgress_ = errIsTerminal_ && !setting.isChecked(Check::Silent);
        settingName_ = setting.name();
    }
    void surveyed(const SurveyResult& result, const DiffTree& tree) override {
        const std::string text =
            missingFoldersText(result, tree.folderA(), tree.folderB(), settingName_);
        if (!text.empty()) err_ << text << '\n';
    }

    void entryError(const FileError& error) override { line(failureText(error)); }
    void journalFailed(const FileError& failure) override { line(journalFailureText(failure)); }
    ErrorAnswer fileError(const FileError& error) override {
        line(failureText(error));
        // Nobody can be asked, so the entry is given up; the skip later shows in the exit code
        // through outcomeOf.
        return ErrorAnswer::Skip;
    }
    bool confirmPermanentDelete(const FileError& refusal) override {
        line(failureText(refusal));
        // A permanent deletion needs a person's consent, so without one the answer is no.
        return false;
    }
    void progress(const FileProgress& p) override {
        if (!showProgress_) return;
        const auto now = std::chrono::steady_clock::now();
        // Redraws at most every 100 ms, except for the final count: 3/1000 coming 50 ms after the
        // last draw is dropped, but 1000/1000 is shown.
        if (now - lastDraw_ < std::chrono::milliseconds(100) && p.entriesDone != p.entriesTotal)
            return;
        lastDraw_ = now;
        const char* verb = p.op == FileOp::Copy      ? "コピー"
                           : p.op == FileOp::Restore ? "復元"
                                                     : "削除";
        err_ << "\r\033[K" << verb << ' ' << p.entriesDone << '/' << p.entriesTotal << ' '
             << p.currentPath << std::flush;
        drawn_ = true;
    }

  private:
    void line(const std::string& text) {
        endProgressLine();
        err_ << text << '\n' << std::flush;
    }
    // drawn_ is true while a progress line stands on the screen. Erasing it first keeps a message
    // from being appended to it.
    void endProgressLine() {
        if (drawn_) err_ << "\r\033[K" << std::flush;
        drawn_ = false;
    }

    std::ostream& err_;
    bool errIsTerminal_;
    bool showProgress_ = false;
    bool drawn_ = false;
    std::string settingName_;  // the setting run, named in the advice on held deletions
    std::chrono::steady_clock::time_point lastDraw_{};
};

}  // namespace

namespace {

ExitCode runNamedSetting(const IniFile& ini, const std::string& name, RunObserver& observer,
                         const RunWorkspace& workspace) {
    const auto names = settingNames(ini);
    const auto index = findName(names, name);
    if (!index) {
        observer.settingNotFound(name);
        return ExitCode::SettingNotFound;
    }
    // Loads by the name as the list spells it, not as the caller typed it.
    loadSetting(ini, names[*index], workspace.setting);
    observer.settingLoaded(workspace.setting);

    const auto survey =
        workspace.survey(workspace.setting.syncSettings(), workspace.tree, observer);
    observer.surveyed(survey, workspace.tree);
    // A stopped survey listed only part of what differs: nothing is done on half a picture.
    if (workspace.tree.empty() || survey.stopped) return outcomeOf(survey, nullptr);
    observer.runStarting();
    const auto run =
        runJournaled(workspace.tree, workspace.setting, survey, observer, journalFolder());
    observer.runEnded(run);
    return outcomeOf(survey, &run);
}

}  // namespace

// Exceptions from the observer's own methods are caught here as well. After a break-off,
// runStarting may have been called without a matching runEnded.
ExitCode runSetting(const IniFile& ini, const std::string& name, RunObserver& observer,
                    const RunWorkspace& workspace) {
    try {
        return runNamedSetting(ini, name, observer, workspace);
    } catch (const std::exception& error) {
        // Nothing may keep a run that no one watches alive: report and end.
        observer.brokeOff(error);
        return ExitCode::EntriesFailed;
    }
}

ExitCode runSetting(const IniFile& ini, const std::string& name, RunObserver& observer) {
    CurrentSetting setting;
    DiffTree tree;
    // Leaves out the worker count, so runSurvey chooses it.
    const SurveyFunction survey = [](const SyncSettings& s, DiffTree& t, SurveyObserver& o) {
        return runSurvey(s, t, o);
    };
    return runSetting(ini, name, observer, {setting, tree, survey});
}

ExitCode runUnattendedHeadless(const std::string& iniPath, const std::string& name,
                               std::ostream& err, bool errIsTerminal) {
    StderrReporter reporter(err, errIsTerminal);
    return runSetting(IniFile(iniPath), name, reporter);
}

}  // namespace pellow
