/*
 * Runs the main window: it loads a setting, surveys its folders into a tree, carries the tree out
 * or undoes an earlier run, and reports the outcome. A survey or run works inside the command that
 * began it and reports to a WindowObserver, whose pump delivers clicks meanwhile; so commands are
 * locked first, and flags such as closing_ and stopSurvey_ carry a stop back. A survey goes from
 * surveyStarting to surveyEnded, where aSync is enabled. A synchronise or an undo goes from
 * runStarting to endRun, which triggers a closing survey. problems_ and lastRun_ outlive that
 * survey for showSummary.
 */
#include "gui/MainWindow.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QDateTime>
#include <QFrame>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QStyledItemDelegate>
#include <QToolButton>
#include <QToolTip>
#include <QTreeView>
#include <QVBoxLayout>
#include <algorithm>
#include <memory>
#include <ostream>
#include <utility>

#include "core/DesktopLauncher.h"
#include "core/Unattended.h"
#include "core/Wording.h"
#include "core/settings/SettingKeys.h"
#include "core/settings/SettingList.h"
#include "core/sync/RunJournal.h"
#include "core/sync/Survey.h"
#include "core/sync/Undo.h"
#include "gui/DiffTreeModel.h"
#include "gui/Fonts.h"
#include "gui/HistoryDialog.h"
#include "gui/ImageList.h"
#include "gui/MessageBox.h"
#include "gui/ProgressWindow.h"
#include "gui/SettingsDialog.h"
#include "gui/Texts.h"
#include "gui/WindowBounds.h"
#include "shell/PathText.h"
#include "shell/ProcessPath.h"
#include "shell/Terminal.h"

namespace pellow {
namespace {

const QString kTitle = QStringLiteral("Orvelle Pellow3");
const QString kWebPage = QStringLiteral("https://orvelle.example/pellow3/");

// Designed place and client size; the client area lies below the menu bar.
constexpr int kDesignedLeft = 192;
constexpr int kDesignedTop = 108;
constexpr int kClientWidth = 484;
constexpr int kClientHeight = 292;
constexpr int kToolRowHeight = 26;
constexpr int kStatusBarHeight = 19;
constexpr int kStatePanelWidth = 100;

// The node under the mouse pointer is drawn underlined in the link colour.
class HotTrackDelegate : public QStyledItemDelegate {
  public:
    using QStyledItemDelegate::QStyledItemDelegate;

  protected:
    // Works on the option of the one item being painted, so the underline and the colour need no
    // undoing afterwards. The view sets State_MouseOver while it follows the mouse, which
    // buildControls turns on with mouse tracking and WA_Hover.
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
        QStyledItemDelegate::initStyleOption(option, index);
        if (option->state & QStyle::State_MouseOver) {
            option->font.setUnderline(true);
            option->palette.setColor(QPalette::Text, option->palette.color(QPalette::Link));
        }
    }
};

// A status panel whose text, when it does not fit, ends in "…" and shows whole in a tooltip.
class ElidingLabel : public QLabel {
  public:
    using QLabel::QLabel;

  protected:
    // Replaces QLabel's painting altogether, so the frame has to be drawn here too. Just the
    // painted string is shortened: text() stays whole, and event compares that with the width and
    // shows it as the tooltip.
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        drawFrame(&painter);
        const QRect room = contentsRect().adjusted(margin(), 0, -margin(), 0);
        painter.drawText(room, int(alignment()),
                         fontMetrics().elidedText(text(), Qt::ElideRight, room.width()));
    }
    bool event(QEvent* event) override {
        if (event->type() == QEvent::ToolTip &&
            fontMetrics().horizontalAdvance(text()) > contentsRect().width()) {
            QToolTip::showText(static_cast<QHelpEvent*>(event)->globalPos(), text(), this);
            return true;
        }
        return QLabel::event(event);
    }
};

}  // namespace

// What the window shows of a survey and a run, whether its commands or an unattended start began
// them: the survey's progress and findings in the tree and the status bar, the run in the progress
// window with its questions, the problems of both in the report, and a stop when the window is
// closed.
class MainWindow::WindowObserver : public RunObserver {
  public:
    explicit WindowObserver(MainWindow& window) : window_(window) {}

    void settingNotFound(const std::string& name) override {
        showMessageBox(&window_,
                       {QMessageBox::Critical, QStringLiteral("エラー"),
                        fromUtf8(settingNotFoundText(name)), QMessageBox::Ok, QMessageBox::Ok});
    }
    // The progress window goes before the error box comes up, and brokenOff_ keeps runUnattended
    // from adding a second box about the same failure.
    void brokeOff(const std::exception& error) override {
        brokenOff_ = true;
        run_.reset();
        showHandlerError(&window_, error);
    }
    // The list entry is selected first, because showLoadedSetting goes by
    // settings_.selectedIndex() to choose the guidance text and the commands to enable.
    void settingLoaded(const CurrentSetting& setting) override {
        window_.settings_.select(window_.settings_.find(setting.name()));
        window_.showLoadedSetting();
        window_.surveyStarting();
    }
    // Started unattended, the window tells standard error what the folders kept the survey from
    // listing as the run without a display does, once, and not again after the closing survey;
    // the same text ends the run's final box.
    void surveyed(const SurveyResult& result, const DiffTree& tree) override {
        const std::string text =
            missingFoldersText(result, tree.folderA(), tree.folderB(), window_.setting_.name());
        refusal_ = text;
        if (!text.empty()) standardError() << text << '\n';
        // surveyEnded writes a refusal to standard error only when there is no unattended name, so
        // the text printed above is not printed a second time by this call.
        window_.surveyEnded(result);
    }
    // Called during the survey, which keeps the event loop from running by itself. The tree view
    // takes up the nodes found so far, the counter is renewed, and waiting events are then
    // delivered; that last step lets a click on Stop or on the close box set the flags that
    // stopRequested reads.
    void pump(const SurveyProgress& progress) override {
        window_.model_->sync();
        window_.showSurveyProgress(progress);
        QCoreApplication::processEvents();
    }
    bool stopRequested() override { return window_.closing_ || window_.stopSurvey_; }
    void entryError(const FileError& error) override {
        window_.addProblem(ProblemKind::Unreadable, error);
    }

    // Locks the window, then opens the progress window that categoryStarted, progress and
    // fileError write to. Those use run_ without a test, so this or undoStarting must come before
    // them.
    void runStarting() override {
        window_.runStarting();
        // A window of its own is all an unattended run shows: it names the setting.
        run_ = std::make_unique<ProgressWindow>(
            window_.tree_, window_.unattendedName_ ? window_.setting_.name() : std::string(),
            window_.setting_.isChecked(Check::Silent), &window_);
    }
    void categoryStarted(const DiffCategory& category) override {
        window_.setGuidanceText(fromUtf8(categoryText(window_.tree_, category.operation)));
        run_->categoryStarted(category);
    }
    void progress(const FileProgress& p) override { run_->progress(p); }
    // Closing the main window counts as a cancel too, so that a run does not go on behind a closed
    // window.
    bool cancelRequested() override { return run_->cancelRequested() || window_.closing_; }
    // A Retry is not recorded, since the entry has not been given up. Any other answer adds one
    // Failed problem, and those are what reportLines counts as failures.
    ErrorAnswer fileError(const FileError& error) override {
        const ErrorAnswer answer = run_->fileError(error);
        if (answer != ErrorAnswer::Retry) window_.addProblem(ProblemKind::Failed, error);
        return answer;
    }
    void errorPassedOver(const FileError& error) override {
        window_.addProblem(ProblemKind::Failed, error);
    }
    // An entry the user chose to keep rather than lose for good is kept, not failed.
    bool confirmPermanentDelete(const FileError& refusal) override {
        const bool yes = run_->confirmPermanentDelete(refusal);
        if (!yes) window_.addProblem(ProblemKind::Kept, refusal);
        return yes;
    }
    // Listed with the run's problems; started unattended, the window also tells standard error, as
    // the run without a display does.
    void journalFailed(const FileError& failure) override {
        const std::string text = journalFailureText(failure);
        window_.problems_.push_back({ProblemKind::Unrecorded, fromUtf8(text)});
        if (window_.unattendedName_) standardError() << text << '\n';
    }
    // The progress window is destroyed first, since MainWindow::runEnded goes straight on into the
    // closing survey and the boxes that may come with it.
    void runEnded(const SyncRunResult& result) override {
        run_.reset();
        window_.runEnded(result);
    }

    // An undo of a run of the setting named is shown as a synchronise is, in a progress window of
    // its own kind.
    void undoStarting(const std::string& settingName) {
        window_.runStarting();
        window_.setGuidanceText(QStringLiteral("前回の実行を取り消しています..."));
        run_ = std::make_unique<ProgressWindow>(
            window_.tree_, std::string(), window_.setting_.isChecked(Check::Silent), &window_);
        run_->startUndo(settingName);
    }
    // Goes to endRun directly, past MainWindow::runEnded, because an undo's totals come from its
    // plan and not from the categories of the tree.
    void undoEnded(RunReport report) {
        run_.reset();
        window_.endRun(std::move(report));
    }

    // The flow broke off and the error was shown.
    bool brokenOff() const { return brokenOff_; }
    // What the folders kept the survey of the flow from listing; empty when nothing.
    const std::string& refusal() const { return refusal_; }

  private:
    MainWindow& window_;
    std::unique_ptr<ProgressWindow> run_;
    bool brokenOff_ = false;
    std::string refusal_;
};

// The order matters. buildControls needs the model, buildMenu and buildControls need the actions,
// and the designed place must be set before FormCreate restores a saved one. FormCreate comes last
// because, given an unattended name, it carries out the whole run before the constructor returns.
MainWindow::MainWindow(std::string iniPath, SurveyFunction survey,
                       std::optional<std::string> unattendedName, QWidget* parent)
    : QMainWindow(parent),
      ini_(std::move(iniPath)),
      survey_(std::move(survey)),
      unattendedName_(std::move(unattendedName)) {
    // An empty function stands for the usual survey; a caller may pass another that fills the tree
    // in its place.
    if (!survey_) {
        survey_ = [](const SyncSettings& setting, DiffTree& tree, SurveyObserver& observer) {
            return runSurvey(setting, tree, observer);
        };
    }
    setObjectName(QStringLiteral("MainF"));
    setWindowTitle(kTitle);
    setWindowIcon(imageListIcon(imgSearch));
    setFont(proportionalGothic());
    model_ = new DiffTreeModel(tree_, this);
    buildActions();
    buildMenu();
    buildControls();
    move(kDesignedLeft, kDesignedTop);
    // The designed height does not include the menu bar, so its height is added: with a bar 22
    // pixels high the window becomes 484 x 314.
    resize(kClientWidth, menuBar()->sizeHint().height() + kClientHeight);
    bounds_ = new WindowBounds(*this);
    FormCreate();
}

MainWindow::~MainWindow() = default;

// Each row refers to the member pointer itself, so the loop fills in aSetting and the others as it
// creates them. aSync starts disabled until a survey has found something, aUndo until a setting is
// chosen, and aStop until a survey runs.
void MainWindow::buildActions() {
    struct Spec {
        QAction*& action;
        const char* name;
        QString caption;
        int image;
        QKeySequence shortcut;
        bool enabled;
        void (MainWindow::*handler)();
    };
    const Spec specs[] = {
        {aSetting, "aSetting", QStringLiteral("設定"), imgFolder,
         QKeySequence(Qt::CTRL | Qt::Key_O), true, &MainWindow::aSettingExecute},
        {aSearch, "aSearch", QStringLiteral("調査"), imgSearch, QKeySequence(Qt::CTRL | Qt::Key_F),
         true, &MainWindow::aSearchExecute},
        {aSync, "aSync", QStringLiteral("更新開始"), imgSync, QKeySequence(Qt::CTRL | Qt::Key_S),
         false, &MainWindow::aSyncExecute},
        {aHistory,
         "aHistory",
         QStringLiteral("履歴(&H)..."),
         -1,
         {},
         true,
         &MainWindow::aHistoryExecute},
        {aUndo,
         "aUndo",
         QStringLiteral("前回の実行を取り消す(&U)..."),
         -1,
         {},
         false,
         &MainWindow::aUndoExecute},
        {aExit, "aExit", QStringLiteral("終了"), -1, QKeySequence(Qt::ALT | Qt::Key_F4), true,
         &MainWindow::aExitExecute},
        {aAbout,
         "aAbout",
         QStringLiteral("バージョン情報(&A)..."),
         -1,
         {},
         true,
         &MainWindow::aAboutExecute},
        {aShortCut,
         "aShortCut",
         QStringLiteral("ショートカット作成"),
         -1,
         {},
         true,
         &MainWindow::aShortCutExecute},
        {aStop, "aStop", QStringLiteral("中止"), -1, QKeySequence(Qt::Key_Escape), false,
         &MainWindow::aStopExecute},
    };
    for (const Spec& s : specs) {
        s.action = new QAction(s.caption, this);
        s.action->setObjectName(QString::fromLatin1(s.name));
        // An image of -1 marks an action without a picture.
        if (s.image >= 0) s.action->setIcon(imageListIcon(s.image));
        s.action->setShortcut(s.shortcut);
        s.action->setEnabled(s.enabled);
        if (s.handler) connect(s.action, &QAction::triggered, this, s.handler);
        // Adding the action to the window makes its shortcut work without a menu that holds it.
        // aStop depends on this for Escape: it is in no menu, and its tool button is hidden
        // outside a survey.
        addAction(s.action);
    }
}

void MainWindow::buildMenu() {
    QMenuBar* bar = menuBar();
    bar->setObjectName(QStringLiteral("MainMenu1"));
    auto addMenu = [&](const char* name, const QString& caption) {
        QMenu* menu = bar->addMenu(caption);
        menu->setObjectName(QString::fromLatin1(name));
        // Menus are windows of their own; let them take the main window's font.
        menu->setAttribute(Qt::WA_WindowPropagation);
        return menu;
    };
    QMenu* file = addMenu("File1", QStringLiteral("ファイル(&F)"));
    file->addAction(aSearch);
    file->addAction(aSync);
    file->addSeparator()->setObjectName(QStringLiteral("N5"));
    file->addAction(aHistory);
    file->addAction(aUndo);
    file->addSeparator()->setObjectName(QStringLiteral("N4"));
    file->addAction(aShortCut);
    file->addSeparator()->setObjectName(QStringLiteral("N3"));
    file->addAction(aExit);
    addMenu("Show1", QStringLiteral("表示(&V)"))->addAction(aSetting);
    addMenu("Help1", QStringLiteral("ヘルプ(&H)"))->addAction(aAbout);
}

void MainWindow::buildControls() {
    auto* central = new QWidget(this);
    auto* column = new QVBoxLayout(central);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* toolRow = new QWidget(central);
    toolRow->setFixedHeight(kToolRowHeight);
    auto* rowLayout = new QVBoxLayout(toolRow);
    rowLayout->setContentsMargins(0, 0, 0, 0);
    auto* bevel = new QFrame(toolRow);
    bevel->setObjectName(QStringLiteral("Bevel1"));
    bevel->setFrameShape(QFrame::HLine);
    bevel->setFrameShadow(QFrame::Sunken);
    bevel->setFixedHeight(2);
    rowLayout->addWidget(bevel, 0, Qt::AlignTop);

    cbSetting = new QComboBox(toolRow);
    cbSetting->setObjectName(QStringLiteral("cbSetting"));
    cbSetting->setGeometry(7, 4, 144, 20);
    cbSetting->setAccessibleName(QStringLiteral("設定名"));
    // The combo box emits activated for a choice by the user and not for changes made by code, so
    // showSettingList can refill the box and set its index without loading a setting again.
    connect(cbSetting, &QComboBox::activated, this, [this](int index) {
        settings_.select(index);
        cbSettingChange();
    });

    // The left edges are 80 apart, the width of a button, so the three stand side by side from 160
    // to 400. The Stop button then takes 400 to 480 of a client area 484 wide.
    const std::pair<QAction*, int> buttons[] = {{aSearch, 160}, {aSync, 240}, {aSetting, 320}};
    int number = 1;
    for (const auto& [action, left] : buttons) {
        auto* button = new QToolButton(toolRow);
        button->setObjectName(QStringLiteral("SpeedButton%1").arg(number++));
        button->setAutoRaise(true);
        button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        button->setIconSize(QSize(16, 16));
        button->setDefaultAction(action);
        button->setGeometry(left, 3, 80, 22);
    }
    // Shown only while a survey runs, where the row has room after the three buttons.
    auto* stop = new QToolButton(toolRow);
    stop->setObjectName(QStringLiteral("SpeedButton4"));
    stop->setAutoRaise(true);
    stop->setDefaultAction(aStop);
    stop->setGeometry(400, 3, 80, 22);
    stop->hide();
    stopButton_ = stop;
    column->addWidget(toolRow);

    tvList = new QTreeView(central);
    tvList->setObjectName(QStringLiteral("tvList"));
    tvList->setHeaderHidden(true);
    tvList->setUniformRowHeights(true);
    // Long paths widen the column and bring up a horizontal scroll bar instead of being cut.
    tvList->header()->setStretchLastSection(false);
    tvList->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    tvList->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tvList->setIndentation(19);
    tvList->setMouseTracking(true);
    tvList->viewport()->setAttribute(Qt::WA_Hover);
    tvList->setItemDelegate(new HotTrackDelegate(tvList));
    tvList->setModel(model_);
    // Mouse events go to the viewport and key events to the tree itself, so eventFilter has to be
    // installed on both.
    tvList->viewport()->installEventFilter(this);
    tvList->installEventFilter(this);
    column->addWidget(tvList, 1);

    lSummary = new QLabel(central);
    lSummary->setObjectName(QStringLiteral("lSummary"));
    lSummary->setTextFormat(Qt::RichText);
    lSummary->setWordWrap(true);
    lSummary->setContentsMargins(4, 2, 4, 2);
    lSummary->hide();
    connect(lSummary, &QLabel::linkActivated, this, &MainWindow::showProblemList);
    // Marks set or cleared change what Synchronise would do.
    connect(model_, &QAbstractItemModel::dataChanged, this, [this] { showSummary(); });
    column->addWidget(lSummary);
    setCentralWidget(central);

    sbStatus = statusBar();
    sbStatus->setObjectName(QStringLiteral("sbStatus"));
    sbStatus->setFixedHeight(kStatusBarHeight);
    auto makePanel = [](QLabel* panel, const char* name) {
        panel->setObjectName(QString::fromLatin1(name));
        panel->setFrameShape(QFrame::Panel);
        panel->setFrameShadow(QFrame::Sunken);
        return panel;
    };
    statePanel_ = makePanel(new QLabel(sbStatus), "sbStatusPanel0");
    statePanel_->setFixedWidth(kStatePanelWidth);
    guidancePanel_ = makePanel(new ElidingLabel(sbStatus), "sbStatusPanel1");
    // A long path must never widen the window.
    guidancePanel_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    sbStatus->addWidget(statePanel_);
    sbStatus->addWidget(guidancePanel_, 1);
}

// The change hook is set before the list is read, so that a change reported by the reading reaches
// the combo box. The saved index is selected next, as cbSettingChange loads whatever is selected.
// The unattended run comes last, when list, setting and window place are ready.
void MainWindow::FormCreate() {
    setF_ = new SettingsDialog(setting_, ini_, settings_, this);
    connect(setF_, &SettingsDialog::settingSaved, this, &MainWindow::cbSettingChange);

    settings_.onChanged = [this] { showSettingList(); };
    settings_.read(ini_);
    settings_.select(ini_.ReadInteger(kDefaultSection, kKeySelectedIndex, kNoSelectedIndex));
    cbSettingChange();
    bounds_->restore(ini_);
    if (unattendedName_) runUnattended(*unattendedName_);
}

// Carries out the flow before the event loop starts and turns its result into the program's exit
// code. When runEnded has been called, the closing survey is over too, since endRun triggers it
// from within. The exit is queued because QCoreApplication::exit does nothing before the loop
// runs: called directly it would be lost, and the program would stay open.
void MainWindow::runUnattended(const std::string& name) {
    WindowObserver observer(*this);
    const ExitCode code = runSetting(ini_, name, observer, {setting_, tree_, survey_});
    // Nobody watches a window that never shows: a run that did not go through says so.
    if (!observer.brokenOff() &&
        (code == ExitCode::EntriesFailed || code == ExitCode::FolderMissing))
        showRunOutcome(observer.refusal());
    // The event loop has not started yet; the request waits for it.
    QMetaObject::invokeMethod(
        qApp, [code] { QCoreApplication::exit(static_cast<int>(code)); }, Qt::QueuedConnection);
}

// A refusal is put above the counts of the report. The Open button, which leads to the problem
// list, is offered only when there are problems to show in it.
void MainWindow::showRunOutcome(const std::string& refusal) {
    QStringList lines = reportLines();
    if (!refusal.empty()) lines.prepend(fromUtf8(refusal));
    MessageBoxRequest box{QMessageBox::Critical, QStringLiteral("エラー"), lines.join(u'\n'),
                          QMessageBox::Ok, QMessageBox::Ok};
    if (!problems_.empty()) {
        box.buttons |= QMessageBox::Open;
        box.buttonTexts[QMessageBox::Open] = QStringLiteral("一覧を表示");
    }
    if (showMessageBox(this, box) == QMessageBox::Open) showProblemList();
}

// Refills the box only when the names differ from those shown. The index is set either way,
// because refilling disturbs it and because the selection can move while the names stay the same;
// -1 shows no choice.
void MainWindow::showSettingList() {
    QStringList names;
    for (const std::string& name : settings_.names()) names << fromUtf8(name);
    QStringList shown;
    for (int i = 0; i < cbSetting->count(); ++i) shown << cbSetting->itemText(i);
    if (shown != names) {
        cbSetting->clear();
        cbSetting->addItems(names);
    }
    cbSetting->setCurrentIndex(settings_.selectedIndex());
}

// Loads into the one setting_ object that the settings dialog was also built on. A choice in the
// box, a save in the dialog and the start of the window all come through here.
void MainWindow::cbSettingChange() {
    loadSetting(ini_, settings_.selectedName(), setting_);
    showLoadedSetting();
}

// Takes the window back to the state before a survey. What was found and reported belongs to
// another setting or to older values, so tree, problems and report are dropped before showSummary
// redraws, and aSync waits for a new survey. aUndo is enabled for any chosen setting without
// looking for a journal; aUndoExecute finds out whether there is one.
void MainWindow::showLoadedSetting() {
    model_->clear();
    problems_.clear();
    lastRun_.reset();
    surveyStopped_ = false;
    surveyRefusal_.clear();
    showSummary();
    aSync->setEnabled(false);
    setStateText({});
    if (settings_.selectedIndex() < 0) {
        setGuidanceText(QStringLiteral("設定名が選ばれていません."));
        aSearch->setEnabled(false);
        aUndo->setEnabled(false);
    } else {
        setGuidanceText(QStringLiteral("「調査」を押してください."));
        aSearch->setEnabled(true);
        aUndo->setEnabled(true);
    }
}

// A failed write is shown but does not keep the window open, since closeEvent accepts in either
// case. If saving the bounds throws, the selected index is not written either.
void MainWindow::FormClose() {
    try {
        bounds_->save(ini_);
        ini_.WriteInteger(kDefaultSection, kKeySelectedIndex, settings_.selectedIndex());
    } catch (const FileError& error) {
        showHandlerError(this, error);
    }
}

void MainWindow::closeEvent(QCloseEvent* event) {
    FormClose();
    // A survey or a run under way stops at its next look at the events (a run after the entry
    // it is on); the application ends when control is back in its event loop.
    closing_ = true;
    event->accept();
}

void MainWindow::aSettingExecute() {
    // The dialog works on setting_ itself, so the name selected in the list is put into it first.
    setting_.setName(settings_.selectedName());
    setF_->exec();
}

void MainWindow::aExitExecute() {
    close();
}

void MainWindow::aAboutExecute() {
    showMessageBox(this, {QMessageBox::Information, QStringLiteral("バージョン情報"),
                          QStringLiteral("Orvelle Pellow3 (Ver.3.01)\nウェブページ :  ") + kWebPage,
                          QMessageBox::Ok, QMessageBox::Ok});
}

void MainWindow::aShortCutExecute() {
    const std::string name = settings_.selectedName();
    const QString text =
        QStringLiteral(
            "ショートカットを作成すると、ダブルクリックするだけですべての操作を自動的に"
            "行うことができます。\n現在の設定「") +
        fromUtf8(name) + QStringLiteral("」へのショートカットをデスクトップに作成しますか？");
    const auto answer =
        showMessageBox(this, {QMessageBox::Question, QStringLiteral("ショートカットの作成"), text,
                              QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes});
    if (answer != QMessageBox::Yes) return;
    // The user said Yes: a launcher that could not be written must not go unnoticed.
    LauncherResult result;
    // Failure can come as a thrown FileError or inside the returned result. The catch turns the
    // first into the second, so that the report below covers both.
    try {
        result = createDesktopLauncher(executablePath(), name);
    } catch (const FileError& error) {
        result = {error};
    }
    if (result) {
        showMessageBox(
            this, {QMessageBox::Information, QStringLiteral("ショートカットの作成"),
                   fromUtf8(result.path()) + QStringLiteral(" にショートカットを作成しました。"),
                   QMessageBox::Ok, QMessageBox::Ok});
        return;
    }
    // A name with control characters gets a message of its own that tells the user what to change;
    // otherwise the system's text for the error code is shown.
    const QString why = result.unfitName
                            ? QStringLiteral(
                                  "設定名にショートカットでは扱えない制御文字が含まれています。"
                                  "設定名を変更してから作成してください。")
                            : fromUtf8(systemCodeText(result.error.code()));
    showMessageBox(this, {QMessageBox::Critical, QStringLiteral("エラー"),
                          fromUtf8(result.path()) +
                              QStringLiteral(" にショートカットを作成できません。\n") + why,
                          QMessageBox::Ok, QMessageBox::Ok});
}

// Runs the survey to its end within the command. The observer shows the progress, but the result
// goes to surveyEnded from here and not through the observer. endRun triggers this same command
// for the closing survey.
void MainWindow::aSearchExecute() {
    WindowObserver observer(*this);
    surveyStarting();
    surveyEnded(survey_(setting_.syncSettings(), tree_, observer));
}

void MainWindow::surveyStarting() {
    // Has to come first: pump delivers clicks while the survey runs, and a second search or
    // another setting chosen meanwhile would change the tree under it.
    lockCommands();
    surveying_ = true;
    stopSurvey_ = surveyStopped_ = false;
    surveyRefusal_.clear();
    aStop->setEnabled(true);
    stopButton_->show();
    setStateText(QStringLiteral("調査中..."));
    setGuidanceText(QStringLiteral("更新の必要なファイルを調べています..."));
    model_->clear();
    // Reads the flag and clears it in one step. After a run it is true, so the run's problems and
    // report stay and appear beside the findings of the closing survey. The next search finds it
    // false and begins with both empty.
    if (!std::exchange(surveyAfterRun_, false)) {
        problems_.clear();
        lastRun_.reset();
    }
    showSummary();
}

// Just leaves a request: the survey goes on until it next asks stopRequested, and surveyEnded then
// sees result.stopped. The action is disabled because one request is enough.
void MainWindow::aStopExecute() {
    stopSurvey_ = true;
    aStop->setEnabled(false);
    setGuidanceText(QStringLiteral("調査を中止しています..."));
}

void MainWindow::surveyEnded(SurveyResult result) {
    // Cleared before anything is shown, since planLine gives no plan while it is set.
    surveying_ = false;
    aStop->setEnabled(false);
    stopButton_->hide();
    if (closing_) return;
    // Deletions that would remove all of a folder beside one that shares nothing with it (an
    // unplugged drive), or most of a folder, were held back. Only a person who says so may have
    // them listed.
    if (result.deletionsHeld() && !unattendedName_) {
        QStringList lines;
        for (int side : {0, 1})
            if (const std::string held =
                    heldDeletionsText(result, side, tree_.folderA(), tree_.folderB());
                !held.empty())
                lines << fromUtf8(held);
        lines << QStringLiteral("削除の対象に含めますか？");
        if (showMessageBox(
                this, {QMessageBox::Question, QStringLiteral("削除の確認"), lines.join(u'\n'),
                       QMessageBox::Yes | QMessageBox::No, QMessageBox::No}) == QMessageBox::Yes) {
            // Done while the commands are still locked and before the model is synchronised, so
            // the deletions appear with the rest of the list. Clearing held takes them out of the
            // result that missingFoldersText and lastSurvey_ receive below. With No, the default,
            // they stay out of the tree.
            tree_.restoreWithheld();
            result.held = {};
        }
    }

    setGuidanceText(QStringLiteral("不必要なノードの削除中..."));
    sbStatus->repaint();
    model_->sync();

    // aSync is not among the commands unlocked here. It is enabled further down, once the list is
    // whole and has something in it.
    unlockCommands();
    lastSurvey_ = result;
    surveyStopped_ = result.stopped;
    // The state names the gravest finding: a refusal, then a stop, then errors, then done.
    // lastRun_ still holds the run before a closing survey, so a run cancelled after 13 of 50
    // entries ends as stopped although the survey after it went through. Entries kept, left alone
    // or unrecorded do not count as errors here.
    const std::string refusal = missingFoldersText(result, tree_.folderA(), tree_.folderB());
    // Only a survey and run that went through end as done.
    if (!refusal.empty())
        setStateText(QStringLiteral("要確認."));
    else if (result.stopped || (lastRun_ && lastRun_->result.cancelled))
        setStateText(QStringLiteral("中止."));
    else if (problemCount(ProblemKind::Failed) + problemCount(ProblemKind::Unreadable) > 0)
        setStateText(QStringLiteral("エラーあり."));
    else
        setStateText(QStringLiteral("完了."));
    // A stopped survey and an empty tree both leave aSync disabled, as lockCommands set it.
    if (result.stopped) {
        // Half a list is never carried out.
        setGuidanceText(QStringLiteral("調査を中止しました."));
    } else if (tree_.empty()) {
        setGuidanceText(QStringLiteral("更新の必要なファイルはありません."));
    } else {
        setGuidanceText(QStringLiteral("更新の対象から外したいファイルはクリックしてください"));
        aSync->setEnabled(true);
    }
    // The refusal replaces the guidance chosen above but does not touch aSync, so what the survey
    // could list may still be carried out. It is kept in surveyRefusal_ as well, so that
    // showSummary can go on showing it after the status text has changed.
    if (!refusal.empty()) {
        surveyRefusal_ = fromUtf8(refusal);
        setGuidanceText(surveyRefusal_);
        if (!unattendedName_) standardError() << refusal << '\n';
    }
    showSummary();

    // Missing or overlapping folders are told in a box to be read whole; held-back deletions were
    // put to the user above.
    SurveyResult unasked;
    // Just these three flags go into an otherwise empty result, so that the text for the box
    // speaks of folders and not of deletions the user has already declined.
    unasked.folderAMissing = result.folderAMissing;
    unasked.folderBMissing = result.folderBMissing;
    unasked.foldersOverlap = result.foldersOverlap;
    if (const std::string text = missingFoldersText(unasked, tree_.folderA(), tree_.folderB());
        !text.empty() && !unattendedName_) {
        showMessageBox(this, {QMessageBox::Critical, QStringLiteral("エラー"), fromUtf8(text),
                              QMessageBox::Ok, QMessageBox::Ok});
    }
}

// The folder gets the width the counter leaves over: in a panel of 300 pixels with a head of 220,
// that is 80. A head wider than the panel gives a negative room, which std::max turns into 0. The
// path is cut in the middle so that its beginning and its last folder stay readable.
void MainWindow::showSurveyProgress(const SurveyProgress& progress) {
    const QString head = QStringLiteral("更新の必要なファイルを調べています...  %L1 件  ")
                             .arg(progress.entriesExamined);
    const QFontMetrics metrics = guidancePanel_->fontMetrics();
    const int room = guidancePanel_->contentsRect().width() - metrics.horizontalAdvance(head);
    setGuidanceText(
        head + metrics.elidedText(fromUtf8(progress.folder), Qt::ElideMiddle, std::max(room, 0)));
}

// The message is worked out at once, so the list does not depend on the error object, which
// belongs to the caller.
void MainWindow::addProblem(ProblemKind kind, const FileError& error) {
    problems_.push_back({kind, fromUtf8(failureText(error))});
}

int MainWindow::problemCount(ProblemKind kind) const {
    return static_cast<int>(
        std::count_if(problems_.begin(), problems_.end(),
                      [kind](const Problem& problem) { return problem.kind == kind; }));
}

// An undo is known by the caption in undone, and the same counters then read differently: copied
// means brought back from the trash, deleted means moved into it. The other kinds are counted from
// problems_ and left out when there are none. Without a run, unreadable entries of the survey are
// all that can give a line.
QStringList MainWindow::reportLines() const {
    QStringList lines;
    if (lastRun_) {
        const SyncRunResult& run = lastRun_->result;
        const bool undo = !lastRun_->undone.isEmpty();
        QStringList parts =
            undo ? QStringList{QStringLiteral("ごみ箱から戻した %L1 件").arg(run.copied),
                               QStringLiteral("ごみ箱に移した %L1 件").arg(run.deleted)}
                 : QStringList{QStringLiteral("コピー %L1 件").arg(run.copied),
                               QStringLiteral("削除 %L1 件").arg(run.deleted)};
        if (const int failed = problemCount(ProblemKind::Failed))
            parts << QStringLiteral("失敗 %L1 件").arg(failed);
        if (const int kept = problemCount(ProblemKind::Kept))
            parts << QStringLiteral("残した %L1 件").arg(kept);
        if (const int leftAlone = problemCount(ProblemKind::LeftAlone))
            parts << QStringLiteral("元に戻さなかった %L1 件").arg(leftAlone);
        if (problemCount(ProblemKind::Unrecorded) > 0) parts << QStringLiteral("記録の失敗あり");
        if (lastRun_->excluded > 0) parts << QStringLiteral("除外 %L1 件").arg(lastRun_->excluded);
        QString line = (undo ? QStringLiteral("取り消しの結果 (%1): ").arg(lastRun_->undone)
                             : QStringLiteral("更新の結果: ")) +
                       parts.join(u'・');
        // Tells how far the run came: with 50 entries planned, 10 copied, 2 deleted and 1 failed,
        // it reads 13 of 50. Skipped entries are not part of the sum.
        if (run.cancelled) {
            line += QStringLiteral("。中止されました（予定 %L1 件のうち %L2 件まで）")
                        .arg(lastRun_->planned)
                        .arg(run.copied + run.deleted + run.failed);
        }
        lines << line;
    }
    if (const int unreadable = problemCount(ProblemKind::Unreadable))
        lines << QStringLiteral("読み込めなかった項目 %L1 件").arg(unreadable);
    return lines;
}

QString MainWindow::planLine() const {
    // The tree is still growing while a survey runs, so no plan is given then. A stopped survey
    // gets its sentence before the test for an empty tree, so the user is told even if nothing had
    // been found.
    if (surveying_) return {};
    if (surveyStopped_)
        return QStringLiteral(
            "調査を中止したため、一覧は途中までです。更新するには調査し直してください。");
    if (tree_.empty()) return {};
    // Copies, overwrites and deletions, each on both sides together.
    CategoryTotals copy, overwrite, deletion;
    // A category counts as a deletion unless its operation is a copy or an update. So 3 copies to
    // A and 2 to B make 5 copies, and DeleteA and DeleteB add up under deletion.
    for (const DiffCategory& category : tree_.categories()) {
        const CategoryTotals totals = totalsOf(category);
        CategoryTotals* sum = &deletion;
        if (category.operation == Toggle::CopyToA || category.operation == Toggle::CopyToB)
            sum = &copy;
        else if (category.operation == Toggle::UpdateA || category.operation == Toggle::UpdateB)
            sum = &overwrite;
        sum->items += totals.items;
        sum->excluded += totals.excluded;
        sum->bytes += totals.bytes;
    }
    QString line =
        QStringLiteral("更新の予定: コピー %L1 件 (%2)・上書き %L3 件 (%4)・削除 %L5 件 (%6)")
            .arg(copy.items)
            .arg(shortSizeText(copy.bytes))
            .arg(overwrite.items)
            .arg(shortSizeText(overwrite.bytes))
            .arg(deletion.items)
            .arg(shortSizeText(deletion.bytes));
    if (const std::size_t excluded = copy.excluded + overwrite.excluded + deletion.excluded)
        line += QStringLiteral("・除外 %L1 件").arg(excluded);
    return line;
}

// The label shows rich text, so each line is escaped first; a folder named A&B could otherwise be
// read as markup. The link is added after the escaping, or it would be shown as plain characters.
// It hangs on the last report line, and the test for an empty list is needed because back()
// requires an element.
void MainWindow::showSummary() {
    QStringList lines;
    for (const QString& line : reportLines()) lines << line.toHtmlEscaped();
    if (!problems_.empty() && !lines.isEmpty())
        lines.back() += QStringLiteral("&nbsp;&nbsp;<a href=\"problems\">一覧を表示</a>");
    if (!surveyRefusal_.isEmpty()) lines << surveyRefusal_.toHtmlEscaped();
    if (const QString plan = planLine(); !plan.isEmpty()) lines << plan.toHtmlEscaped();
    lSummary->setText(lines.join(QStringLiteral("<br>")));
    lSummary->setVisible(!lines.isEmpty());
}

// Shows the problems by kind in a fixed order, with a blank line between groups and no heading for
// a kind that has none. The dialog lives on the stack and exec blocks until it is closed, so it
// needs no deleting.
void MainWindow::showProblemList() {
    QStringList text;
    const std::pair<ProblemKind, QString> groups[] = {
        {ProblemKind::Failed, QStringLiteral("失敗 %L1 件")},
        {ProblemKind::Kept, QStringLiteral("残した %L1 件")},
        {ProblemKind::LeftAlone, QStringLiteral("元に戻さなかった %L1 件")},
        {ProblemKind::Unreadable, QStringLiteral("読み込めなかった項目 %L1 件")},
        {ProblemKind::Unrecorded, QStringLiteral("実行の記録の失敗 %L1 件")},
    };
    for (const auto& [kind, heading] : groups) {
        const int count = problemCount(kind);
        if (count == 0) continue;
        if (!text.isEmpty()) text << QString();
        text << heading.arg(count);
        for (const Problem& problem : problems_)
            if (problem.kind == kind) text << QStringLiteral("  ") + problem.text;
    }
    QDialog list(this);
    list.setObjectName(QStringLiteral("ProblemList"));
    list.setWindowTitle(QStringLiteral("問題の一覧"));
    list.setFont(font());
    auto* layout = new QVBoxLayout(&list);
    auto* lines = new QPlainTextEdit(text.join(u'\n'), &list);
    lines->setReadOnly(true);
    lines->setLineWrapMode(QPlainTextEdit::NoWrap);
    layout->addWidget(lines);
    auto* close = new QPushButton(QStringLiteral("閉じる"), &list);
    connect(close, &QPushButton::clicked, &list, &QDialog::accept);
    layout->addWidget(close, 0, Qt::AlignRight);
    list.resize(560, 300);
    list.exec();
}

// runStarting has to open the progress window first, since the run reports into it, and runEnded
// receives the result when the run is over. lastSurvey_ belongs to the tree being carried out,
// because aSync is disabled from the start of a survey until surveyEnded has stored its result.
void MainWindow::aSyncExecute() {
    WindowObserver observer(*this);
    observer.runStarting();
    observer.runEnded(runJournaled(tree_, setting_, lastSurvey_, observer, journalFolder()));
}

void MainWindow::aHistoryExecute() {
    HistoryDialog history(journalFolder(), this);
    history.exec();
}

namespace {

// The run a journal tells of, for the user: "2026-12-18 13:10:11 の同期".
QString runCaption(const JournalSummary& run) {
    // Cuts nanoseconds down to the milliseconds Qt takes, so 1,700,000,000,123,456,789 becomes
    // 1,700,000,000,123, and shows the moment in local time.
    return QDateTime::fromMSecsSinceEpoch(run.startNs / 1'000'000)
               .toLocalTime()
               .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) +
           (run.kind == JournalKind::Undo ? QStringLiteral(" の取り消し")
                                          : QStringLiteral(" の同期"));
}

// Each kind of entry an undo leaves alone, with how many, as lines of the question before it.
QStringList leftAloneLines(const UndoPlan& plan) {
    // UndoVerdict::Undo is not in this table, because those entries are the ones taken back. A
    // kind without entries gives no line, so an empty result means that none of these kinds
    // occurred.
    const std::pair<UndoVerdict, QString> kinds[] = {
        {UndoVerdict::ChangedSinceRun, QStringLiteral("実行の後で変更されたか、無くなったもの")},
        {UndoVerdict::PlaceTaken, QStringLiteral("元の場所に別のものがあるもの")},
        {UndoVerdict::GoneFromTrash, QStringLiteral("ごみ箱に残っていないもの")},
        {UndoVerdict::OutsideFolders, QStringLiteral("設定のフォルダの外にあるもの")},
        {UndoVerdict::CannotComeBack,
         QStringLiteral("戻せないもの (ごみ箱を使わずに削除・上書きされたもの、結合されたフォルダ、"
                        "ごみ箱が置き場所を告げなかったもの)")},
    };
    QStringList lines;
    for (const auto& [verdict, text] : kinds)
        if (const std::size_t n = plan.count(verdict))
            lines << QStringLiteral("  %1 %L2 件").arg(text).arg(n);
    return lines;
}

}  // namespace

// Undoes the last run of the selected setting in stages: find its journal, read it, plan what can
// be taken back, ask, plan again, and carry the plan out under a journal of its own. Up to the
// answer this code leaves the window's report and tree alone, so each early return can simply
// leave.
void MainWindow::aUndoExecute() {
    const std::string name = settings_.selectedName();
    const std::string folder = journalFolder();
    std::optional<Journal> newest;
    // The first match ends the search, which relies on the list running from the newest to the
    // oldest. The kind is not tested: an undo is recorded under the same setting name, so its
    // journal can be the one picked. Without a journal folder the list counts as empty, and the
    // user is told that there is no record.
    for (Journal& journal : folder.empty() ? std::vector<Journal>{} : listJournals(folder)) {
        if (journal.summary.setting == name) {
            newest = std::move(journal);
            break;
        }
    }
    const QString title = QStringLiteral("前回の実行の取り消し");
    if (!newest) {
        showMessageBox(
            this,
            {QMessageBox::Information, title,
             QStringLiteral("設定「%1」の実行の記録がありません。取り消せる実行はありません。")
                 .arg(fromUtf8(name)),
             QMessageBox::Ok, QMessageBox::Ok});
        return;
    }
    FileError error;
    const std::optional<Journal> journal = readJournal(newest->path, error);
    if (!journal) {
        showMessageBox(
            this, {QMessageBox::Critical, QStringLiteral("エラー"),
                   QStringLiteral("実行の記録を読み込めません。\n") + fromUtf8(failureText(error)),
                   QMessageBox::Ok, QMessageBox::Ok});
        return;
    }
    UndoPlan plan = planUndo(*journal);
    const QString undone = runCaption(journal->summary);
    const std::size_t count = plan.count(UndoVerdict::Undo);
    const QStringList leftAlone = leftAloneLines(plan);
    if (count == 0) {
        QStringList lines = {QStringLiteral("設定「%1」の前回の実行 (%2) は取り消せません。")
                                 .arg(fromUtf8(name), undone)};
        // No entries at all means that the run changed nothing. If there are entries but none can
        // be undone, the reasons are listed kind by kind instead.
        if (plan.entries.empty())
            lines << QStringLiteral("この実行は何も変更していません。");
        else
            lines << QStringLiteral("元に戻せるものがありません:") << leftAlone;
        showMessageBox(this, {QMessageBox::Information, title, lines.join(u'\n'), QMessageBox::Ok,
                              QMessageBox::Ok});
        return;
    }
    QStringList lines = {
        QStringLiteral("設定「%1」の前回の実行 (%2) を取り消します。").arg(fromUtf8(name), undone),
        QStringLiteral(
            "%L1 件を元に戻します。実行で置かれたものはごみ箱に移し、ごみ箱に移されたもの"
            "は元の場所に戻します。")
            .arg(count)};
    // The folders as the run used them, which the setting may no longer name.
    for (const auto& [label, path] :
         {std::pair{QStringLiteral("フォルダＡ: "), &journal->summary.folderA},
          std::pair{QStringLiteral("フォルダＢ: "), &journal->summary.folderB}})
        if (!path->empty()) lines << QStringLiteral("  ") + label + fromUtf8(*path);
    if (!leftAlone.isEmpty()) lines << QStringLiteral("次のものはそのままにします:") << leftAlone;
    lines << QString() << QStringLiteral("取り消しますか？");
    // No is the default button, so a hasty Enter leaves the folders as they are.
    if (showMessageBox(this, {QMessageBox::Question,
                              title,
                              lines.join(u'\n'),
                              QMessageBox::Yes | QMessageBox::No,
                              QMessageBox::No,
                              {{QMessageBox::Yes, QStringLiteral("元に戻す")},
                               {QMessageBox::No, QStringLiteral("戻さない")}}}) != QMessageBox::Yes)
        return;
    // Checked again: what changed while the question was open is left alone too.
    plan = planUndo(*journal);

    WindowObserver observer(*this);
    observer.undoStarting(journal->summary.setting);
    // Has to follow undoStarting, which empties problems_ by way of runStarting; added earlier,
    // these entries would be lost from the report.
    for (const UndoEntry& entry : plan.entries) {
        if (entry.verdict != UndoVerdict::Undo)
            problems_.push_back({ProblemKind::LeftAlone, fromUtf8(entry.record.path + ": " +
                                                                  undoVerdictText(entry.verdict))});
    }
    // The undo is recorded under the setting and folders of the run it takes back. They come from
    // that run's journal and not from setting_, whose folders may have changed since. undoes names
    // the journal by its file name without the folder.
    JournalSummary start;
    start.kind = JournalKind::Undo;
    start.setting = journal->summary.setting;
    start.folderA = journal->summary.folderA;
    start.folderB = journal->summary.folderB;
    start.undoes = baseName(journal->path);
    SyncRunResult result;
    {
        // The journaling observer is built on both the window's observer and the record, and
        // runUndo reports to it. failure is read after finish, so that a failed last write is told
        // as well. The block ends the life of the record before undoEnded starts the closing
        // survey.
        RunJournal record(folder, start, reasonText);
        JournalingObserver journaling(observer, record);
        result = runUndo(plan, journaling);
        // An undo makes no survey before it, so an empty SurveyResult is passed and the outcome
        // rests on the run's own result.
        record.finish(result.copied, result.deleted, result.failed, result.skipped,
                      static_cast<int>(outcomeOf(SurveyResult{}, &result)));
        if (record.failure())
            problems_.push_back(
                {ProblemKind::Unrecorded, fromUtf8(journalFailureText(record.failure()))});
    }
    // The 0 is the number of excluded entries, which an undo does not have. The caption at the end
    // makes reportLines choose the wording for an undo.
    observer.undoEnded(RunReport{result, count, 0, undone});
}

void MainWindow::runStarting() {
    // Nothing else may change the setting or the tree while files are being changed.
    lockCommands();
    // The tree is disabled along with the commands, because a click in it would change the
    // exclusion marks of the entries being carried out.
    tvList->setEnabled(false);
    setStateText(QStringLiteral("処理中..."));
    problems_.clear();
    lastRun_.reset();
    showSummary();
}

void MainWindow::runEnded(const SyncRunResult& result) {
    // The tree is still the one the run carried out; the closing survey replaces it.
    RunReport report{result};
    // planned becomes the total that reportLines sets against the entries handled when a run is
    // cancelled. undone is left empty, and by that the report counts as a synchronise.
    for (const DiffCategory& category : tree_.categories()) {
        const CategoryTotals totals = totalsOf(category);
        report.planned += totals.items;
        report.excluded += totals.excluded;
    }
    endRun(std::move(report));
}

// The commands must be unlocked before the trigger, since a disabled action ignores it, and
// surveyAfterRun_ must be set before it so that surveyStarting keeps this report. The trigger
// returns when the closing survey is over. If the window is closing, the report is stored but no
// survey starts.
void MainWindow::endRun(RunReport report) {
    lastRun_ = std::move(report);
    tvList->setEnabled(true);
    if (closing_) return;
    setGuidanceText(QStringLiteral("確認中"));
    unlockCommands();
    surveyAfterRun_ = true;
    aSearch->trigger();
}

// Goes by the current item, not by the mouse position, so that a click and the space bar can share
// it. The tree has made the pressed item current before the release arrives.
void MainWindow::tvListClick() {
    model_->toggleExcluded(tvList->currentIndex());
}

// Space is taken from the tree by returning true, so that the tree does not act on the key as
// well. Mouse events at the viewport are merely watched: they return false and still reach the
// tree, which does its own selecting and expanding.
bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == tvList) {
        // Space toggles the current item as a click does.
        const auto* key = dynamic_cast<const QKeyEvent*>(event);
        // key is null when the event is no key event. The type is tested first, so the pointer is
        // not used in that case.
        if (event->type() != QEvent::KeyPress || key->key() != Qt::Key_Space ||
            key->modifiers() != Qt::NoModifier)
            return false;
        tvListClick();
        return true;
    }
    if (watched != tvList->viewport()) return QMainWindow::eventFilter(watched, event);
    const auto* mouse = dynamic_cast<const QMouseEvent*>(event);
    if (!mouse || mouse->button() != Qt::LeftButton) return false;
    const QPoint at = mouse->position().toPoint();
    // The second press of a double-click arrives as MouseButtonDblClick and starts no click.
    switch (event->type()) {
        case QEvent::MouseButtonPress: {
            // A press on a category's expand button opens or closes it; it is no click.
            const QModelIndex index = tvList->indexAt(at);
            // An item's rectangle begins to the right of its expand button. With an indentation of
            // 19, an unscrolled top-level category begins at x = 19, so a press at 8 is no click
            // and one at 25 is.
            treePressed_ = !(index.isValid() && model_->hasChildren(index) &&
                             at.x() < tvList->visualRect(index).left());
            break;
        }
        case QEvent::MouseButtonRelease:
            // A click needs a press that counted and a release inside the viewport. The flag is
            // cleared afterwards, so the second release of a double-click finds it false, and a
            // double-click toggles once and not twice.
            if (treePressed_ && tvList->viewport()->rect().contains(at)) tvListClick();
            treePressed_ = false;
            break;
        default:
            break;
    }
    return false;
}

// aStop, aExit, aAbout and aShortCut are left as they are, so the window can still be closed while
// work goes on. A command added here needs its place in unlockCommands too, unless it is enabled
// elsewhere as aSync is.
void MainWindow::lockCommands() {
    aSearch->setEnabled(false);
    aSetting->setEnabled(false);
    aSync->setEnabled(false);
    aHistory->setEnabled(false);
    aUndo->setEnabled(false);
    cbSetting->setEnabled(false);
}

// Leaves aSync alone: after a run the tree still shows the entries just carried out, and they must
// not be started again before the closing survey has replaced them.
void MainWindow::unlockCommands() {
    aSearch->setEnabled(true);
    aSetting->setEnabled(true);
    aHistory->setEnabled(true);
    aUndo->setEnabled(true);
    cbSetting->setEnabled(true);
}

void MainWindow::setStateText(const QString& text) {
    statePanel_->setText(text);
}

void MainWindow::setGuidanceText(const QString& text) {
    guidancePanel_->setText(text);
}

}  // namespace pellow
