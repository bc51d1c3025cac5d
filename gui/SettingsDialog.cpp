/*
 * Edits one shared current setting through a fixed-size window. Folder edits, toggles and check
 * boxes write straight into the setting, and its change callback runs refresh, which copies the
 * setting back into the widgets. The name takes a separate path: an editor laid over the name
 * label, whose mode tag decides whether losing the focus creates a setting, renames one or does
 * nothing. Showing the dialog takes a snapshot of the setting, and done puts it back unless the
 * Close steps have passed their checks and saved.
 */
#include "gui/SettingsDialog.h"

#include <qdrawutil.h>
#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>
#include <QStyle>
#include <utility>

#include "core/Wording.h"
#include "core/settings/CurrentSetting.h"
#include "core/settings/IniFile.h"
#include "core/settings/SettingList.h"
#include "core/sync/FolderPair.h"
#include "gui/FolderPicker.h"
#include "gui/Fonts.h"
#include "gui/MessageBox.h"
#include "gui/Picture.h"
#include "shell/PathText.h"

namespace pellow {
namespace {

const QColor kMaroon(128, 0, 0);

// One row of the toggle table. The caption is UTF-8, and only the top varies, because the buttons
// share their left edge and size.
struct ToggleSpec {
    Toggle toggle;
    const char* name;
    const char* caption;
    const char* picture;
    int top;
};

// Needs one row per Toggle: createWidgets files each button under its toggle's value, and a value
// left out would leave a null pointer that refresh dereferences. Tops are 24 apart and buttons 20
// high, which leaves a gap of 4 pixels.
constexpr std::array<ToggleSpec, kToggleCount> kToggles = {{
    {Toggle::CopyToB, "bCopyToB", "新規ファイルをＢにコピー", ":/toggles/copy_to_b.svg", 104},
    {Toggle::UpdateB, "bUpdateB", "Ｂの古いファイルを上書き", ":/toggles/update_b.svg", 128},
    {Toggle::DeleteB, "bDeleteB", "Ａに無いファイルを削除", ":/toggles/delete_b.svg", 152},
    {Toggle::CopyToA, "bCopyToA", "新規ファイルをＡにコピー", ":/toggles/copy_to_a.svg", 176},
    {Toggle::UpdateA, "bUpdateA", "Ａの古いファイルを上書き", ":/toggles/update_a.svg", 200},
    {Toggle::DeleteA, "bDeleteA", "Ｂに無いファイルを削除", ":/toggles/delete_a.svg", 224},
}};

// Unlike a toggle, a check box carries its own left and width. GoSub is indented by 24 pixels and
// narrower by as much, so its right edge stays in line: 264 + 177 = 240 + 201 = 441.
struct CheckSpec {
    Check check;
    const char* name;
    const char* caption;
    int left, top, width;
};

// The rows need not follow the screen: Folder comes last here but stands at 136, right above GoSub
// at 152. Boxes are found by their Check value, and the tab order is set on its own.
constexpr std::array<CheckSpec, kCheckCount> kChecks = {{
    {Check::Undo, "cbUndo", "削除ファイルはできるだけごみ箱へ", 240, 96, 201},
    {Check::Silent, "cbSilent", "コピーや削除中に何も表示しない", 240, 112, 201},
    {Check::GoSub, "cbGoSub", "フォルダの中まで検索", 264, 152, 177},
    {Check::Readonly, "cbReadonly", "読取専用ファイルは除外", 240, 176, 201},
    {Check::Hidden, "cbHidden", "隠しファイルは除外", 240, 192, 201},
    {Check::System, "cbSystem", "システムファイルは除外", 240, 208, 201},
    {Check::Folder, "cbFolder", "フォルダもコピーする", 240, 136, 201},
}};

// A flat toggle: no border until the pointer rests on it, sunken while down; its picture 4 pixels
// from the left edge and the caption 8 pixels right of the picture.
class ToggleButton : public QAbstractButton {
  public:
    static constexpr QSize kPictureSize{50, 16};

    ToggleButton(const QString& caption, const QString& picture, QWidget* parent)
        : QAbstractButton(parent), picture_(picture) {
        setText(caption);
        setCheckable(true);
        setFocusPolicy(Qt::NoFocus);
        // Makes Qt repaint the button when the pointer enters or leaves; the raised border in
        // paintEvent depends on it.
        setAttribute(Qt::WA_Hover);
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        // Held by the mouse and latched look the same, so a press on a raised button does not
        // flicker when it latches.
        const bool down = isDown() || isChecked();
        if (down) {
            // Checkered face inside a sunken edge, the classic look of a latched button.
            p.fillRect(rect(), palette().color(QPalette::Midlight));
            // The dense pattern paints only part of the pixels and lets the Midlight fill show
            // between them, so it must come second.
            p.fillRect(rect(), QBrush(palette().color(QPalette::Light), Qt::Dense4Pattern));
            qDrawShadePanel(&p, rect(), palette(), true, 1);
        } else if (underMouse() && isEnabled()) {
            qDrawShadePanel(&p, rect(), palette(), false, 1);
        }
        // Pressed content moves one pixel down and right, as a pushed button's does.
        const int shift = down ? 1 : 0;
        // Centres the picture vertically: in a button 20 high, a picture 16 high starts at 2, or
        // at 3 while pressed.
        const QRect pictureRect(QPoint(4 + shift, (height() - kPictureSize.height()) / 2 + shift),
                                kPictureSize);
        drawPicture(p, picture_, pictureRect);
        // QRect::right() is the last pixel inside, hence the + 1. An unpressed picture covers x 4
        // to 53, so the caption starts at 62.
        const QRect textRect(pictureRect.right() + 1 + 8, shift, width(), height());
        p.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled,
                                 QPalette::ButtonText));
        p.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text());
    }

  private:
    QString picture_;
};

// Creates a child that the parent owns and deletes. W needs a constructor taking (text, parent),
// as Qt's labels, edits, buttons and check boxes have.
template <class W>
W* place(QWidget* parent, const char* name, const QString& text, QRect geometry) {
    auto* w = new W(text, parent);
    w->setObjectName(QString::fromLatin1(name));
    w->setGeometry(geometry);
    return w;
}

// Labels are 12 pixels high, a pixel less than the font's line: keeping the baseline and the
// access letter's underline inside means aligning the text to the bottom.
template <class L = QLabel>
L* placeLabel(QWidget* parent, const char* name, const QString& text, QRect geometry) {
    auto* l = place<L>(parent, name, text, geometry);
    l->setAlignment(Qt::AlignLeft | Qt::AlignBottom);
    return l;
}

QPushButton* placeButton(QWidget* parent, const char* name, const QString& text, QRect geometry) {
    auto* b = place<QPushButton>(parent, name, text, geometry);
    // The dialog has no default button: Enter in an edit presses nothing.
    b->setAutoDefault(false);
    return b;
}

// A label whose access letter is shown underlined but presses nothing (the letter of
// "フォルダ &A" is Add's too).
class AccessLabel : public QLabel {
  public:
    using QLabel::QLabel;

  protected:
    // QLabel reads & as an access letter mark only when it has a buddy, and a buddy would make the
    // letter act. Drawing the text here gives the underline without one.
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        style()->drawItemText(&p, contentsRect(),
                              static_cast<int>(alignment()) | Qt::TextShowMnemonic, palette(),
                              isEnabled(), text(), foregroundRole());
    }
};

// Without a colour group, setColor changes the role in all groups, so the text keeps its colour
// when the window is inactive.
void setTextColor(QWidget* w, const QColor& color) {
    QPalette pal = w->palette();
    pal.setColor(QPalette::WindowText, color);
    w->setPalette(pal);
}

void showRefusal(QWidget* parent, const QString& text) {
    showMessageBox(parent, {QMessageBox::Critical, QStringLiteral("エラー"), text, QMessageBox::Ok,
                            QMessageBox::Ok});
}

void showEditText(QLineEdit* edit, const std::string& text) {
    const QString shown = QString::fromUtf8(text);
    // Setting an equal text would move the cursor while the user types.
    if (edit->text() != shown) edit->setText(shown);
}

}  // namespace

// The setting, the file and the list are held by reference and must outlive the dialog; even the
// destructor writes to the setting.
SettingsDialog::SettingsDialog(CurrentSetting& setting, IniFile& ini, SettingList& settings,
                               QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowCloseButtonHint),
      setting_(setting),
      ini_(ini),
      settings_(settings) {
    setObjectName(QStringLiteral("SetF"));
    setWindowTitle(QStringLiteral("動作設定"));
    setFixedSize(449, 256);
    setFont(proportionalGothic());
    createWidgets();
    connectWidgets();
    // Set only once the widgets exist, because refresh dereferences them.
    setting_.onChanged = [this] { refresh(); };
    refresh();
    bClose_->setFocus();
}

SettingsDialog::~SettingsDialog() {
    // The callback captures this, so a change to the setting after the dialog is gone would call
    // into a dead object.
    setting_.onChanged = nullptr;
    // Hiding the window while the bases are destroyed still moves the focus.
    disconnect(qApp, nullptr, this, nullptr);
}

// Places the widgets at fixed pixels inside the 449 by 256 window. There is no layout, so a longer
// caption is cut off unless its rectangle is widened too.
void SettingsDialog::createWidgets() {
    placeLabel(this, "Label4", QStringLiteral("設定名 :"), {8, 11, 42, 12});
    // Starts with no width; refresh fits it to the name.
    lSetting_ = placeLabel(this, "lSetting", QString(), {56, 11, 0, 12});
    // Keeps a name that contains markup from being shown as rich text.
    lSetting_->setTextFormat(Qt::PlainText);
    lSetting_->setFont(proportionalGothic(true));
    setTextColor(lSetting_, kMaroon);
    // Lies over the name label and stays hidden until startNameEditor replaces this first text.
    eEdit_ = place<QLineEdit>(this, "eEdit", QStringLiteral("eEdit"), {56, 8, 169, 20});
    eEdit_->hide();
    bAdd_ = placeButton(this, "bAdd", QStringLiteral("追加(&A)..."), {232, 8, 65, 21});
    Button3_ = placeButton(this, "Button3", QStringLiteral("名前(&N)..."), {304, 8, 65, 21});
    Button6_ = placeButton(this, "Button6", QStringLiteral("削除(&D)..."), {376, 8, 65, 21});

    auto* bevel1 = new QFrame(this);
    bevel1->setObjectName(QStringLiteral("Bevel1"));
    bevel1->setFrameShape(QFrame::HLine);
    bevel1->setFrameShadow(QFrame::Sunken);
    bevel1->setGeometry(8, 32, 433, 2);

    auto* label2 =
        placeLabel<AccessLabel>(this, "Label2", QStringLiteral("フォルダ &A :"), {8, 43, 61, 12});
    eFolderA_ = place<QLineEdit>(this, "eFolderA", QString(), {72, 40, 297, 20});
    bRefA_ = placeButton(this, "bRefA", QStringLiteral("参照(&R)..."), {376, 40, 65, 21});
    auto* label3 =
        placeLabel<AccessLabel>(this, "Label3", QStringLiteral("フォルダ &B :"), {8, 67, 61, 12});
    eFolderB_ = place<QLineEdit>(this, "eFolderB", QString(), {72, 64, 297, 20});
    // A screen reader reads a label's access letter mark unless told the name, and names an edit
    // only after a label that focuses it: these focus nothing ("A" is Add's letter).
    for (const auto& [label, edit] : {std::pair{label2, eFolderA_}, std::pair{label3, eFolderB_}}) {
        // text() returns a copy, so removing the mark here leaves the underlined letter on screen.
        const QString name = label->text().remove(u'&');
        label->setAccessibleName(name);
        edit->setAccessibleName(name);
    }
    eEdit_->setAccessibleName(QStringLiteral("設定名"));
    bRefB_ = placeButton(this, "bRefB", QStringLiteral("参照(&S)..."), {376, 64, 65, 21});

    auto* bevel2 = new QFrame(this);
    bevel2->setObjectName(QStringLiteral("Bevel2"));
    bevel2->setFrameStyle(QFrame::Box | QFrame::Sunken);
    bevel2->setGeometry(8, 96, 217, 153);
    // The header sits on the box's top edge, over the toggles' picture columns.
    auto* label1 = placeLabel(this, "Label1", QStringLiteral("Ａ   Ｂ"), {23, 88, 48, 12});
    label1->setFont(monospaceGothic(true));
    setTextColor(label1, kMaroon);
    // The label spans y 88 to 100 and the box's edge runs at 96; the filled background hides the
    // line behind the letters.
    label1->setAutoFillBackground(true);
    label1->raise();

    for (const ToggleSpec& t : kToggles) {
        auto* b =
            new ToggleButton(QString::fromUtf8(t.caption), QString::fromLatin1(t.picture), this);
        b->setObjectName(QString::fromLatin1(t.name));
        b->setGeometry(16, t.top, 200, 20);
        // The enum value is the index, and connectWidgets and refresh cast the index back, so the
        // values must run from 0 to kToggleCount - 1. The check boxes below work the same way.
        toggles_[static_cast<int>(t.toggle)] = b;
    }
    for (const CheckSpec& c : kChecks)
        checks_[static_cast<int>(c.check)] = place<QCheckBox>(
            this, c.name, QString::fromUtf8(c.caption), {c.left, c.top, c.width, 17});

    bClose_ = placeButton(this, "bClose", QStringLiteral("閉じる"), {368, 232, 73, 21});

    const auto check = [this](Check c) { return checks_[static_cast<int>(c)]; };
    // The toggles are left out because they take no focus. The order differs from the screen:
    // Button6_ comes before Button3_, though it stands to its right.
    QWidget* const tabOrder[] = {bClose_,
                                 bAdd_,
                                 Button6_,
                                 Button3_,
                                 eEdit_,
                                 bRefA_,
                                 bRefB_,
                                 eFolderA_,
                                 eFolderB_,
                                 check(Check::Undo),
                                 check(Check::Silent),
                                 check(Check::Readonly),
                                 check(Check::Hidden),
                                 check(Check::GoSub),
                                 check(Check::Folder),
                                 check(Check::System)};
    // Each call puts the second widget right behind the first, so the pairs must be linked from
    // front to back.
    for (std::size_t i = 1; i < std::size(tabOrder); ++i) setTabOrder(tabOrder[i - 1], tabOrder[i]);
}

void SettingsDialog::connectWidgets() {
    connect(bAdd_, &QPushButton::clicked, this, &SettingsDialog::bAddClick);
    connect(Button3_, &QPushButton::clicked, this, &SettingsDialog::Button3Click);
    connect(Button6_, &QPushButton::clicked, this, &SettingsDialog::Button6Click);
    connect(bClose_, &QPushButton::clicked, this, &SettingsDialog::bCloseClick);
    // Both buttons share one handler, which tells the folders apart by the button passed in.
    connect(bRefA_, &QPushButton::clicked, this, [this] { bRefAClick(bRefA_); });
    connect(bRefB_, &QPushButton::clicked, this, [this] { bRefAClick(bRefB_); });
    connect(eEdit_, &QLineEdit::returnPressed, this, &SettingsDialog::eEditKeyPress);
    // Focus moves before the press reaches the clicked control, so the name is applied before
    // that control's own handler runs. Toggles and labels take no focus and apply nothing.
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget* old, QWidget* now) {
        // When another application takes the focus, now is null, and when a message box opens, now
        // belongs to another window. In both cases the editor stays open with its text unapplied.
        if (old == eEdit_ && now && now->window() == this) eEditExit();
    });
    connect(eFolderA_, &QLineEdit::textEdited, this,
            [this](const QString& text) { setting_.setFolderA(text.toUtf8().toStdString()); });
    connect(eFolderB_, &QLineEdit::textEdited, this,
            [this](const QString& text) { setting_.setFolderB(text.toUtf8().toStdString()); });
    for (int i = 0; i < kToggleCount; ++i)
        connect(toggles_[i], &QAbstractButton::clicked, this,
                [this, i] { setting_.clickToggle(static_cast<Toggle>(i)); });
    // A check box passes its new state on, while a toggle above only reports which one was clicked
    // and leaves the resulting state to the setting.
    for (int i = 0; i < kCheckCount; ++i)
        connect(checks_[i], &QCheckBox::clicked, this,
                [this, i](bool ticked) { setting_.setChecked(static_cast<Check>(i), ticked); });
}

// Cannot loop back into the setting: textEdited and clicked are emitted for user actions, not for
// the setText and setChecked calls made here.
void SettingsDialog::refresh() {
    lSetting_->setText(QString::fromUtf8(setting_.name()));
    lSetting_->resize(lSetting_->sizeHint().width(), lSetting_->height());
    showEditText(eFolderA_, setting_.folderA());
    showEditText(eFolderB_, setting_.folderB());
    for (int i = 0; i < kToggleCount; ++i)
        toggles_[i]->setChecked(setting_.isDown(static_cast<Toggle>(i)));
    for (int i = 0; i < kCheckCount; ++i)
        checks_[i]->setChecked(setting_.isChecked(static_cast<Check>(i)));
    // Separate from the tick, so a disabled box still shows its stored value.
    checks_[static_cast<int>(Check::GoSub)]->setEnabled(setting_.goSubEnabled());
}

void SettingsDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Spontaneous events come from the window system, for example when a minimised window is
    // restored. A new snapshot then would take unsaved edits for the state to go back to.
    if (event->spontaneous()) return;
    // Filled by position, so the order must match the members of Shown. It has to precede
    // FormShow, which may start a new setting.
    shown_ = {setting_.name(), setting_.folderA(), setting_.folderB(), setting_.getOptions()};
    saved_ = false;
    if (const QScreen* s = screen()) {
        // move() places the outer frame, so the title bar and borders are included in the
        // centring.
        QRect frame = frameGeometry();
        frame.moveCenter(s->geometry().center());
        move(frame.topLeft());
    }
    FormShow();
}

void SettingsDialog::keyPressEvent(QKeyEvent* event) {
    if (event->matches(QKeySequence::Cancel)) {
        // Escape leaves the name editor with the name as it was; the dialog itself stays open.
        dropNameEditor();
        return;
    }
    QDialog::keyPressEvent(event);
}

void SettingsDialog::closeEvent(QCloseEvent* event) {
    // Closed only by Close's own steps: a failed check keeps the dialog open.
    event->ignore();
    // Without this, closing a hidden dialog would still run the checks, show their messages and
    // save.
    if (!isVisible()) return;
    // A press on Close takes the focus from the name editor first, which applies the name.
    eEditExit();
    bCloseClick();
}

// accept and reject both end here. After a delete, saved_ is still false, so the current setting
// gets its values from the snapshot back while the erased entry stays erased.
void SettingsDialog::done(int result) {
    dropNameEditor();
    if (!saved_) {
        setting_.setName(shown_.name);
        setting_.setFolderA(shown_.folderA);
        setting_.setFolderB(shown_.folderB);
        setting_.setOptions(shown_.options);
    }
    QDialog::done(result);
}

// With nothing selected in the list there is no setting to edit, so the dialog opens straight into
// naming a new one.
void SettingsDialog::FormShow() {
    if (settings_.selectedIndex() == -1) bAddClick();
}

// Only opens the editor. The folders and options are cleared in eEditExit, so Escape leaves them
// untouched.
void SettingsDialog::bAddClick() {
    startNameEditor(NameEdit::New, "無題");
}

void SettingsDialog::Button3Click() {
    startNameEditor(NameEdit::Rename, setting_.name());
}

// The mode is recorded here and acted on when the editor loses the focus. The text is selected, so
// typing replaces the suggested name.
void SettingsDialog::startNameEditor(NameEdit mode, const std::string& text) {
    eEditTag_ = mode;
    eEdit_->setText(QString::fromUtf8(text));
    eEdit_->show();
    eEdit_->raise();
    eEdit_->setFocus();
    eEdit_->selectAll();
}

void SettingsDialog::dropNameEditor() {
    // Without its mode the editor applies nothing when hiding it moves the focus.
    eEditTag_ = NameEdit::None;
    eEdit_->hide();
}

// Enter applies the name indirectly: moving the focus to folder A raises focusChanged, which calls
// eEditExit.
void SettingsDialog::eEditKeyPress() {
    eFolderA_->setFocus(Qt::TabFocusReason);
}

// Applies the name editor according to its mode. New empties both folders and loads the default
// options before setting the name. Rename first erases the entry stored under the old name; the
// new name reaches the file only when Close saves.
void SettingsDialog::eEditExit() {
    if (eEditTag_ == NameEdit::None) return;
    if (eEditTag_ == NameEdit::New) {
        setting_.setFolderA({});
        setting_.setFolderB({});
        setting_.setOptions(DefaultOptions);
    } else if (!eraseSetting(setting_.name())) {
        // The old entry could not be erased, so the name stays as it was and the editor stays open
        // in Rename mode.
        return;
    }
    // Must come before hide(), which moves the focus and calls this method again through
    // focusChanged; the second call then returns at once.
    eEditTag_ = NameEdit::None;
    setting_.setName(eEdit_->text().toUtf8().toStdString());
    eEdit_->hide();
}

void SettingsDialog::Button6Click() {
    const std::string name = setting_.name();
    const auto answer = showMessageBox(
        this, {QMessageBox::Warning, QStringLiteral("設定の削除"),
               QStringLiteral("「") + QString::fromUtf8(name) + QStringLiteral("」を削除します。"),
               QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Ok});
    if (answer != QMessageBox::Ok) return;
    // A failed erase keeps the dialog open, with the error already shown.
    if (eraseSetting(name)) reject();
}

// Runs the checks from cheap to costly, and each refusal returns with the dialog open. Only after
// all of them pass are the folders rewritten and saved.
void SettingsDialog::bCloseClick() {
    if (setting_.folderA().empty() || setting_.folderB().empty()) {
        showRefusal(this, QStringLiteral("フォルダが設定されていません。"));
        return;
    }
    if (setting_.getOptions() == 0) {
        showRefusal(this, QStringLiteral("更新モードが設定されていません。"));
        return;
    }
    if (!foldersCanWork()) return;
    // Done after the checks, so a refused folder stays as the user typed it. bRefAClick takes the
    // separator off again for the picker.
    setting_.setFolderA(withTrailingSeparator(setting_.folderA()));
    setting_.setFolderB(withTrailingSeparator(setting_.folderB()));
    try {
        settings_.save(ini_, setting_);
    } catch (const FileError& e) {
        // The press has already given the dialog its OK result, so it closes all the same.
        showHandlerError(this, e);
        // saved_ is still false, so done puts the snapshot back despite the OK result, and
        // settingSaved is not emitted.
        accept();
        return;
    }
    // Must be set before accept(), or done would undo the edits just saved.
    saved_ = true;
    Q_EMIT settingSaved();
    accept();
}

// Overlapping folders are refused outright, while folders that cannot be opened are left to the
// user's decision.
bool SettingsDialog::foldersCanWork() {
    const FolderPairCheck check = checkFolderPair(setting_.folderA(), setting_.folderB());
    if (check.overlap) {
        showRefusal(this, QStringLiteral("フォルダＡとフォルダＢが同じフォルダか、一方が他方の中に"
                                         "あります。別々のフォルダを指定してください。"));
        return false;
    }
    QString text;
    // Adds one line per folder that failed, so two bad folders are reported in a single box. A
    // folder without an error adds nothing, and an empty text means there is nothing to ask.
    const auto unopened = [&text](const char* label, const std::string& folder,
                                  const std::error_code& error) {
        if (!error) return;
        text += QString::fromUtf8(label) + QStringLiteral("「") + QString::fromUtf8(folder) +
                QStringLiteral("」を開けません (") + QString::fromUtf8(systemCodeText(error)) +
                QStringLiteral(")。\n");
    };
    unopened("フォルダＡ", setting_.folderA(), check.errorA);
    unopened("フォルダＢ", setting_.folderB(), check.errorB);
    if (text.isEmpty()) return true;
    // A drive that is not plugged in now may well be there when the setting runs.
    text += QStringLiteral(
        "つながっていないドライブのフォルダなら、このまま保存できます。\n保存しますか？");
    // No is the default button, so a hasty Enter does not save.
    return showMessageBox(this, {QMessageBox::Question, QStringLiteral("フォルダの確認"), text,
                                 QMessageBox::Yes | QMessageBox::No, QMessageBox::No}) ==
           QMessageBox::Yes;
}

void SettingsDialog::bRefAClick(QObject* sender) {
    const bool a = sender == bRefA_;
    browseStartFolder_ = withoutFinalSeparator(a ? setting_.folderA() : setting_.folderB());
    auto chosen = pickFolder(this, browseStartFolder_);
    // No folder was chosen, so the setting keeps the one it has.
    if (!chosen) return;
    if (a)
        setting_.setFolderA(std::move(*chosen));
    else
        setting_.setFolderB(std::move(*chosen));
}

// Only a FileError becomes false; other exceptions pass through. Rename and delete both rely on
// the result to stop before changing anything else.
bool SettingsDialog::eraseSetting(const std::string& name) {
    try {
        settings_.erase(ini_, name);
        return true;
    } catch (const FileError& e) {
        showHandlerError(this, e);
        return false;
    }
}

}  // namespace pellow
