#pragma once
// The main window "Orvelle Pellow3": the setting list, the Search / Synchronise / Settings
// commands, the difference tree and the two-panel status bar. Handlers carry the names the
// program's documentation gives them (FormCreate, cbSettingChange, aSearchExecute, ...).

#include <QMainWindow>
#include <QStringList>
#include <optional>
#include <string>
#include <vector>

#include "core/Unattended.h"
#include "core/settings/CurrentSetting.h"
#include "core/settings/IniFile.h"
#include "core/settings/SettingList.h"
#include "core/sync/DiffTree.h"
#include "core/sync/Survey.h"
#include "core/sync/SyncRun.h"

class QAction;
class QComboBox;
class QLabel;
class QStatusBar;
class QTreeView;

namespace pellow {

class DiffTreeModel;
class SettingsDialog;
class WindowBounds;

class MainWindow : public QMainWindow {
    Q_OBJECT
  public:
    // Builds the window and runs FormCreate on the settings file at iniPath. A missing file is the
    // normal first start, not an error. `survey` is what Search runs: empty means runSurvey, a
    // test gives a stand-in. With unattendedName, FormCreate goes on to run that setting without
    // showing the window and then asks the application to exit with the run's exit code.
    explicit MainWindow(std::string iniPath, SurveyFunction survey = {},
                        std::optional<std::string> unattendedName = std::nullopt,
                        QWidget* parent = nullptr);
    ~MainWindow() override;

  protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    class WindowObserver;

    void buildActions();
    void buildMenu();
    void buildControls();

    void FormCreate();
    // Loads the selected setting (or the defaults when none is selected), clears the tree and
    // shows state 1 or 2. Run by the user's pick in cbSetting, by FormCreate and when the
    // settings dialog saved a setting.
    void cbSettingChange();
    // Saves the window's outer bounds and the selection to section "Default". A refused write is
    // shown in an error box; the window closes anyway so the user is never kept from quitting.
    void FormClose();
    void aSettingExecute();
    void aSearchExecute();
    // Carries out the tree's included items, category by category, then surveys again.
    void aSyncExecute();
    // Lists the past runs and what each did (the history dialog).
    void aHistoryExecute();
    // Undoes the newest run of the selected setting as its journal tells it, after the user has
    // seen how much comes back and what is left alone and said Yes; shown as a synchronise is.
    void aUndoExecute();
    void aExitExecute();
    void aAboutExecute();
    void aShortCutExecute();
    // Asks the survey under way to stop at its next look at the events (Escape, 中止).
    void aStopExecute();
    // Toggles the exclusion mark of the selected node when it is an item.
    void tvListClick();
    // Runs the named setting without a person through the unattended run's own flow, shown as
    // Search and Synchronise show theirs, then asks the application to exit with its code. A run
    // that ends refused or with failures says why in a box first.
    void runUnattended(const std::string& name);
    // The box at the end of an unattended run that did not go through: `refusal` (what the folders
    // kept the survey from listing) and the report, with the list of problems on request.
    void showRunOutcome(const std::string& refusal);

    // Shows a setting just loaded: empty tree, no report, state 1 or 2.
    void showLoadedSetting();
    // Makes cbSetting show the setting list and its selection.
    void showSettingList();
    // Search's steps before and after the survey walks: commands off and the tree cleared, then
    // the findings, the commands and the status bar.
    void surveyStarting();
    void surveyEnded(SurveyResult result);
    // Synchronise's steps before and after the run: everything off, then the report and the
    // closing survey.
    void runStarting();
    void runEnded(const SyncRunResult& result);
    struct RunReport;
    // The steps after a synchronise or an undo: the report kept, the commands on again, and the
    // closing survey.
    void endRun(RunReport report);
    // Disables aSearch, aSetting, aSync, aHistory, aUndo and cbSetting, in this order, while a
    // survey or a run is under way.
    void lockCommands();
    // Enables aSearch, aSetting, aHistory, aUndo and cbSetting again; aSync is left to the caller.
    void unlockCommands();
    // Status panel 0: the state of the current or last activity.
    void setStateText(const QString& text);
    // Status panel 1: guidance or progress.
    void setGuidanceText(const QString& text);
    // Panel 1 while a survey walks: the survey's own text, the entries examined and the folder.
    void showSurveyProgress(const SurveyProgress& progress);
    enum class ProblemKind { Unreadable, Failed, Kept, Unrecorded, LeftAlone };
    // Notes what the survey could not read, or the run could not copy or delete, or left in place
    // at the user's word (Unrecorded: the run's journal could not be written; LeftAlone: an undo
    // left the entry as it found it).
    void addProblem(ProblemKind kind, const FileError& error);
    int problemCount(ProblemKind kind) const;
    // The report under the tree: what the last run did and the problems of the run and the
    // survey, with the list of problems on a click, what the folders kept the survey from
    // listing, and what Synchronise would do now.
    void showSummary();
    // The report's lines about the last run and the survey's problems, without the plan.
    QStringList reportLines() const;
    // What Synchronise would carry out of the tree as it stands, or why it is incomplete; empty
    // when there is nothing to show.
    QString planLine() const;
    // Every problem noted, grouped by kind, each group headed by its count.
    void showProblemList();

    CurrentSetting setting_;
    IniFile ini_;
    SettingList settings_;
    SurveyFunction survey_;
    std::optional<std::string> unattendedName_;
    DiffTree tree_;
    // What the last run reported, with what its tree held when it started.
    struct RunReport {
        SyncRunResult result;
        std::size_t planned = 0;   // items taking part
        std::size_t excluded = 0;  // items the user left out
        QString undone;            // an undo: the run it undid; empty for a synchronise
    };
    std::optional<RunReport> lastRun_;
    // Problems the last Search, or the last run and its closing survey, reported.
    struct Problem {
        ProblemKind kind;
        QString text;  // "path: message"
    };
    std::vector<Problem> problems_;
    // What the last survey found beside its tree: with a run's result, the run's outcome.
    SurveyResult lastSurvey_;
    // A survey is under way; its tree is not whole yet.
    bool surveying_ = false;
    // The user asked the survey under way to stop.
    bool stopSurvey_ = false;
    // The last survey was stopped: its tree holds only part of what differs.
    bool surveyStopped_ = false;
    // What the folders kept the last survey from listing; empty when nothing.
    QString surveyRefusal_;
    // The next survey is a run's closing survey: it keeps the run's report and problems.
    bool surveyAfterRun_ = false;
    // The window was closed while a survey or a run was under way: stop it and end.
    bool closing_ = false;
    DiffTreeModel* model_ = nullptr;
    SettingsDialog* setF_ = nullptr;

    QAction* aSetting = nullptr;
    QAction* aSearch = nullptr;
    QAction* aSync = nullptr;
    QAction* aHistory = nullptr;
    QAction* aUndo = nullptr;
    QAction* aExit = nullptr;
    QAction* aAbout = nullptr;
    QAction* aShortCut = nullptr;
    QAction* aStop = nullptr;

    QComboBox* cbSetting = nullptr;
    QTreeView* tvList = nullptr;
    QStatusBar* sbStatus = nullptr;
    QLabel* statePanel_ = nullptr;
    QLabel* guidancePanel_ = nullptr;
    QLabel* lSummary = nullptr;
    QWidget* stopButton_ = nullptr;

    // A left press in the tree that a release there completes into a click.
    bool treePressed_ = false;
    WindowBounds* bounds_ = nullptr;
};

}  // namespace pellow
