#include "gui/MainWindow.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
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
#include <QScreen>
#include <QStatusBar>
#include <QStyledItemDelegate>
#include <QToolButton>
#include <QToolTip>
#include <QTreeView>
#include <QVBoxLayout>
#include <QWindow>
#include <algorithm>
#include <cstdint>
#include <iostream>
#include <limits>
#include <memory>
#include <utility>

#include "core/DesktopLauncher.h"
#include "core/Unattended.h"
#include "core/settings/SettingKeys.h"
#include "core/settings/SettingList.h"
#include "core/sync/Survey.h"
#include "gui/DiffTreeModel.h"
#include "gui/Fonts.h"
#include "gui/ImageList.h"
#include "gui/MessageBox.h"
#include "gui/ProgressWindow.h"
#include "gui/SettingsDialog.h"
#include "shell/ErrorText.h"
#include "shell/ProcessPath.h"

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

QString fromUtf8(const std::string& s) {
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

// The node under the mouse pointer is drawn underlined in the link colour.
class HotTrackDelegate : public QStyledItemDelegate {
  public:
    using QStyledItemDelegate::QStyledItemDelegate;

  protected:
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
class MainWindow::Feed : public RunObserver {
  public:
    explicit Feed(MainWindow& window) : window_(window) {}

    void settingNotFound(const std::string& name) override {
        showMessageBox(&window_,
                       {QMessageBox::Critical, QStringLiteral("エラー"),
                        fromUtf8(settingNotFoundText(name)), QMessageBox::Ok, QMessageBox::Ok});
    }
    void brokeOff(const std::exception& error) override {
        run_.reset();
        showHandlerError(&window_, error);
    }
    void settingLoaded(const CurrentSetting& setting) override {
        window_.settings_.select(window_.settings_.find(setting.name()));
        window_.showLoadedSetting();
        window_.surveyStarting();
    }
    // The window words what the folders kept the survey from listing itself, after the user's
    // answer about held-back deletions, with the same text.
    void surveyed(const SurveyResult& result, const std::string&) override {
        window_.surveyEnded(result);
    }
    void pump(const SurveyProgress& progress) override {
        window_.model_->sync();
        window_.showSurveyProgress(progress);
        QCoreApplication::processEvents();
    }
    bool stopRequested() override { return window_.closing_; }
    void entryError(const std::string& path, const std::string& message) override {
        window_.addProblem(path, message);
    }

    void runStarting() override {
        window_.runStarting();
        // A window of its own is all an unattended run shows: it names the setting.
        run_ = std::make_unique<ProgressWindow>(
            window_.tree_, window_.unattendedName_ ? window_.setting_.name() : std::string(),
            window_.setting_.isChecked(Check::Silent), &window_);
    }
    void categoryStarted(const DiffCategory& category) override {
        window_.setGuidanceText(fromUtf8(category.text));
        run_->categoryStarted(category);
    }
    void progress(const FileProgress& p) override { run_->progress(p); }
    bool cancelRequested() override { return run_->cancelRequested() || window_.closing_; }
    ErrorAnswer fileError(const std::string& path, const std::string& message) override {
        const ErrorAnswer answer = run_->fileError(path, message);
        if (answer != ErrorAnswer::Retry) window_.addProblem(path, message);
        return answer;
    }
    bool confirmPermanentDelete(const TrashRefusal& refusal) override {
        const bool yes = run_->confirmPermanentDelete(refusal);
        if (!yes) window_.addProblem(refusal.error.path(), trashRefusalText(refusal));
        return yes;
    }
    void runEnded(const SyncRunResult& result) override {
        run_.reset();
        window_.runEnded(result);
    }

  private:
    MainWindow& window_;
    std::unique_ptr<ProgressWindow> run_;
};

MainWindow::MainWindow(std::string iniPath, SurveyFunction survey,
                       std::optional<std::string> unattendedName, QWidget* parent)
    : QMainWindow(parent),
      ini_(std::move(iniPath)),
      survey_(std::move(survey)),
      unattendedName_(std::move(unattendedName)) {
    if (!survey_) {
        survey_ = [](const CurrentSetting& setting, DiffTree& tree, SurveyObserver& observer) {
            return runSurvey(setting, tree, observer);
        };
    }
    registerResources();
    setObjectName(QStringLiteral("MainF"));
    setWindowTitle(kTitle);
    setWindowIcon(imageListIcon(imgSearch));
    setFont(proportionalGothic());
    model_ = new DiffTreeModel(tree_, this);
    buildActions();
    buildMenu();
    buildControls();
    move(kDesignedLeft, kDesignedTop);
    resize(kClientWidth, menuBar()->sizeHint().height() + kClientHeight);
    FormCreate();
}

MainWindow::~MainWindow() = default;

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
    };
    for (const Spec& s : specs) {
        s.action = new QAction(s.caption, this);
        s.action->setObjectName(QString::fromLatin1(s.name));
        if (s.image >= 0) s.action->setIcon(imageListIcon(s.image));
        s.action->setShortcut(s.shortcut);
        s.action->setEnabled(s.enabled);
        if (s.handler) connect(s.action, &QAction::triggered, this, s.handler);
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
    connect(cbSetting, &QComboBox::activated, this, [this](int index) {
        settings_.select(index);
        cbSettingChange();
    });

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
    tvList->viewport()->installEventFilter(this);
    tvList->installEventFilter(this);
    column->addWidget(tvList, 1);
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
    reportPanel_ = makePanel(new QLabel(sbStatus), "sbStatusPanel2");
    reportPanel_->setTextFormat(Qt::RichText);
    reportPanel_->hide();
    connect(reportPanel_, &QLabel::linkActivated, this, &MainWindow::showProblemList);
    sbStatus->addWidget(statePanel_);
    sbStatus->addWidget(guidancePanel_, 1);
    sbStatus->addPermanentWidget(reportPanel_);
}

void MainWindow::FormCreate() {
    setF_ = new SettingsDialog(
        setting_, ini_, settings_, [this] { cbSettingChange(); }, this);

    settings_.onChanged = [this] { showSettingList(); };
    settings_.read(ini_);
    settings_.select(ini_.ReadInteger(kDefaultSection, kKeySelectedIndex, kNoSelectedIndex));
    cbSettingChange();
    restoreBounds();
    if (unattendedName_) runUnattended(*unattendedName_);
}

void MainWindow::runUnattended(const std::string& name) {
    Feed feed(*this);
    const ExitCode code = runSetting(ini_, name, feed, {setting_, tree_, survey_});
    // The event loop has not started yet; the request waits for it.
    QMetaObject::invokeMethod(
        qApp, [code] { QCoreApplication::exit(static_cast<int>(code)); }, Qt::QueuedConnection);
}

void MainWindow::restoreBounds() {
    // Each value defaults to the current, designed one. Until the window is framed its outer
    // bounds are its client's; a size absent from the file keeps the designed client size.
    constexpr std::int32_t absent = std::numeric_limits<std::int32_t>::min();
    auto read = [this](const char* key, int current) {
        const std::int32_t value = ini_.ReadInteger(kDefaultSection, key, absent);
        return value == absent ? current : value;
    };
    const int top = read(kKeyTop, y());
    const int left = read(kKeyLeft, x());
    const int width = read(kKeyWidth, 0);
    const int height = read(kKeyHeight, 0);
    restoredBounds_ = QRect(left, top, width, height);
    move(left, top);
    resize(width > 0 ? width : this->width(), height > 0 ? height : this->height());
}

QMargins MainWindow::knownFrame() const {
    const QMargins frame = windowHandle() ? windowHandle()->frameMargins() : QMargins();
    // While the window manager takes the window into its frame, the platform may report
    // nonsense for a moment.
    if (frame.left() < 0 || frame.top() < 0 || frame.right() < 0 || frame.bottom() < 0) return {};
    return frame;
}

void MainWindow::applyRestoredBounds() {
    if (!restoredBounds_ || !isVisible() || isMaximized() || isMinimized() || isFullScreen())
        return;
    const QMargins frame = knownFrame();
    if (frame.isNull()) return;
    QRect outer = *restoredBounds_;
    restoredBounds_.reset();
    if (outer.width() <= 0) outer.setWidth(width() + frame.left() + frame.right());
    if (outer.height() <= 0) outer.setHeight(height() + frame.top() + frame.bottom());
    fitToScreen(outer, frame);
}

void MainWindow::fitToScreen(QRect outer, const QMargins& frame) {
    if (isMaximized() || isMinimized() || isFullScreen()) return;
    const QScreen* on = QGuiApplication::screenAt(outer.center());
    if (on == nullptr) on = screen();
    if (on == nullptr) return;
    // Moved only as far as it must be to lie on the screen, and shrunk only when it is larger.
    const QRect room = on->availableGeometry();
    outer.setSize(outer.size().boundedTo(room.size()));
    outer.moveLeft(std::clamp(outer.left(), room.left(), room.right() + 1 - outer.width()));
    outer.moveTop(std::clamp(outer.top(), room.top(), room.bottom() + 1 - outer.height()));
    if (outer != frameGeometry()) setGeometry(outer.marginsRemoved(frame));
}

bool MainWindow::event(QEvent* event) {
    switch (event->type()) {
        case QEvent::Show:
            // The window is framed by the time it is first exposed.
            if (QWindow* w = windowHandle()) w->installEventFilter(this);
            fitToScreen(frameGeometry(), knownFrame());
            [[fallthrough]];
        case QEvent::Move:
        case QEvent::Resize:
            applyRestoredBounds();
            break;
        default:
            break;
    }
    return QMainWindow::event(event);
}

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

void MainWindow::cbSettingChange() {
    loadSetting(ini_, settings_.selectedName(), setting_);
    showLoadedSetting();
}

void MainWindow::showLoadedSetting() {
    model_->clear();
    problems_.clear();
    lastRun_.reset();
    showReport();
    aSync->setEnabled(false);
    setStateText({});
    if (settings_.selectedIndex() < 0) {
        setGuidanceText(QStringLiteral("設定名が選ばれていません."));
        aSearch->setEnabled(false);
    } else {
        setGuidanceText(QStringLiteral("「調査」を押してください."));
        aSearch->setEnabled(true);
    }
}

QRect MainWindow::savedBounds() const {
    if (isMinimized() && !isMaximized()) {
        const QRect frame = frameGeometry();
        const QRect client = geometry();
        const QMargins margins(client.left() - frame.left(), client.top() - frame.top(),
                               frame.right() - client.right(), frame.bottom() - client.bottom());
        return normalGeometry().marginsAdded(margins);
    }
    return frameGeometry();
}

void MainWindow::FormClose() {
    const QRect bounds = savedBounds();
    try {
        ini_.WriteInteger(kDefaultSection, kKeyTop, bounds.top());
        ini_.WriteInteger(kDefaultSection, kKeyLeft, bounds.left());
        ini_.WriteInteger(kDefaultSection, kKeyWidth, bounds.width());
        ini_.WriteInteger(kDefaultSection, kKeyHeight, bounds.height());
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
    const QString why = result.unfitName
                            ? QStringLiteral(
                                  "設定名にショートカットでは扱えない制御文字が含まれています。"
                                  "設定名を変更してから作成してください。")
                            : fromUtf8(japaneseErrorText(result.error.code()));
    showMessageBox(this, {QMessageBox::Critical, QStringLiteral("エラー"),
                          fromUtf8(result.path()) +
                              QStringLiteral(" にショートカットを作成できません。\n") + why,
                          QMessageBox::Ok, QMessageBox::Ok});
}

void MainWindow::aSearchExecute() {
    Feed feed(*this);
    surveyStarting();
    surveyEnded(survey_(setting_, tree_, feed));
}

void MainWindow::surveyStarting() {
    lockCommands();
    setStateText(QStringLiteral("調査中..."));
    setGuidanceText(QStringLiteral("更新の必要なファイルを調べています..."));
    model_->clear();
    if (!std::exchange(surveyAfterRun_, false)) {
        problems_.clear();
        lastRun_.reset();
    }
    showReport();
}

void MainWindow::surveyEnded(SurveyResult result) {
    if (closing_) return;
    // One folder holds nothing, as when its drive is not plugged in: its deletions on the other
    // side were held back. Only a person who says so may have them listed.
    if (!tree_.withheld().empty() && !unattendedName_) {
        const QString empty = fromUtf8(result.folderAEmpty ? tree_.folderA : tree_.folderB);
        const QString text =
            QStringLiteral("フォルダ「") + empty +
            QStringLiteral(
                "」は空です。ドライブがつながっていないのかもしれません。\n"
                "続けると、もう一方のフォルダのファイルがすべて削除の対象になります。\n"
                "削除の対象に含めますか？");
        if (showMessageBox(this, {QMessageBox::Question, QStringLiteral("削除の確認"), text,
                                  QMessageBox::Yes | QMessageBox::No, QMessageBox::No}) ==
            QMessageBox::Yes) {
            tree_.restoreWithheld();
            result.folderAEmpty = result.folderBEmpty = false;
        }
    }

    setGuidanceText(QStringLiteral("不必要なノードの削除中..."));
    sbStatus->repaint();
    model_->sync();

    unlockCommands();
    setStateText(QStringLiteral("完了."));
    if (tree_.empty()) {
        setGuidanceText(QStringLiteral("更新の必要なファイルはありません."));
    } else {
        setGuidanceText(QStringLiteral("更新の対象から外したいファイルはクリックしてください"));
        aSync->setEnabled(true);
    }
    if (const std::string text = missingFoldersText(result, tree_.folderA, tree_.folderB);
        !text.empty()) {
        setGuidanceText(fromUtf8(text));
        std::cerr << text << '\n';
    }
    showReport();
}

void MainWindow::showSurveyProgress(const SurveyProgress& progress) {
    const QString head = QStringLiteral("更新の必要なファイルを調べています...  %L1 件  ")
                             .arg(progress.entriesExamined);
    const QFontMetrics metrics = guidancePanel_->fontMetrics();
    const int room = guidancePanel_->contentsRect().width() - metrics.horizontalAdvance(head);
    setGuidanceText(
        head + metrics.elidedText(fromUtf8(progress.folder), Qt::ElideMiddle, std::max(room, 0)));
}

void MainWindow::addProblem(const std::string& path, const std::string& message) {
    problems_ << fromUtf8(path) + QStringLiteral(": ") + fromUtf8(message);
}

void MainWindow::showReport() {
    QStringList parts;
    if (lastRun_) {
        parts << QStringLiteral("コピー %L1・削除 %L2・失敗 %L3・スキップ %L4")
                     .arg(lastRun_->copied)
                     .arg(lastRun_->deleted)
                     .arg(lastRun_->failed)
                     .arg(lastRun_->skipped);
        if (lastRun_->cancelled) parts << QStringLiteral("中止されました");
    }
    if (!problems_.isEmpty())
        parts << QStringLiteral("<a href=\"problems\">エラー %L1 件</a>").arg(problems_.size());
    reportPanel_->setText(parts.join(QStringLiteral("  ")));
    reportPanel_->setVisible(!parts.isEmpty());
}

void MainWindow::showProblemList() {
    QDialog list(this);
    list.setObjectName(QStringLiteral("ProblemList"));
    list.setWindowTitle(QStringLiteral("エラー"));
    list.setFont(font());
    auto* layout = new QVBoxLayout(&list);
    auto* lines = new QPlainTextEdit(problems_.join(u'\n'), &list);
    lines->setReadOnly(true);
    lines->setLineWrapMode(QPlainTextEdit::NoWrap);
    layout->addWidget(lines);
    auto* close = new QPushButton(QStringLiteral("閉じる"), &list);
    connect(close, &QPushButton::clicked, &list, &QDialog::accept);
    layout->addWidget(close, 0, Qt::AlignRight);
    list.resize(560, 300);
    list.exec();
}

void MainWindow::aSyncExecute() {
    Feed feed(*this);
    feed.runStarting();
    feed.runEnded(runSync(tree_, setting_, feed));
}

void MainWindow::runStarting() {
    // Nothing else may change the setting or the tree while files are being changed.
    lockCommands();
    tvList->setEnabled(false);
    setStateText(QStringLiteral("処理中..."));
    problems_.clear();
    showReport();
}

void MainWindow::runEnded(const SyncRunResult& result) {
    lastRun_ = result;
    tvList->setEnabled(true);
    if (closing_) return;
    setGuidanceText(QStringLiteral("確認中"));
    unlockCommands();
    surveyAfterRun_ = true;
    aSearch->trigger();
}

void MainWindow::tvListClick() {
    model_->toggleExcluded(tvList->currentIndex());
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == windowHandle()) {
        if (event->type() == QEvent::Expose) applyRestoredBounds();
        return false;
    }
    if (watched == tvList) {
        // Space toggles the current item as a click does.
        const auto* key = dynamic_cast<const QKeyEvent*>(event);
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
            treePressed_ = !(index.isValid() && model_->hasChildren(index) &&
                             at.x() < tvList->visualRect(index).left());
            break;
        }
        case QEvent::MouseButtonRelease:
            if (treePressed_ && tvList->viewport()->rect().contains(at)) tvListClick();
            treePressed_ = false;
            break;
        default:
            break;
    }
    return false;
}

void MainWindow::lockCommands() {
    aSearch->setEnabled(false);
    aSetting->setEnabled(false);
    aSync->setEnabled(false);
    cbSetting->setEnabled(false);
}

void MainWindow::unlockCommands() {
    aSearch->setEnabled(true);
    aSetting->setEnabled(true);
    cbSetting->setEnabled(true);
}

void MainWindow::setStateText(const QString& text) {
    statePanel_->setText(text);
}

void MainWindow::setGuidanceText(const QString& text) {
    guidancePanel_->setText(text);
}

}  // namespace pellow
