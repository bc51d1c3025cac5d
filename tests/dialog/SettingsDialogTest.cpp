/*
 * Drives the settings dialog through its widgets, found by object name, and compares the model,
 * the ini file, the setting list and the message boxes with what each step should have done. Apart
 * from the layout test, the tests call start(), which writes the file, loads a selection and sets
 * reloads to 0, and then open the dialog; a later count of 1 means the dialog reported one save.
 * Boxes do not block, because the hook returns the answer set by the test, so that answer must be
 * in place before the click that raises the box.
 */
#include <QAbstractButton>
#include <QCheckBox>
#include <QPushButton>

#include <functional>

#include "DialogFixture.h"

namespace pellow::test {
namespace {

const QString kNoFolder = QStringLiteral("フォルダが設定されていません。");
const QString kNoMode = QStringLiteral("更新モードが設定されていません。");

// The braces pick the vector's iterator-range constructor, since a pointer into the list does not
// convert to std::string. The order counts: sections are compared in file order.
std::vector<std::string> names(std::initializer_list<const char*> list) {
    return {list.begin(), list.end()};
}

QStringList strings(std::initializer_list<const char*> list) {
    QStringList out;
    for (const char* s : list) out << QString::fromUtf8(s);
    return out;
}

// The caller must have asserted that the box exists. A refusal offers Ok alone, so it leaves the
// user no way to save in spite of it.
void expectRefusal(const MessageBoxRequest& box, const QString& text) {
    EXPECT_EQ(box.text, text);
    EXPECT_EQ(box.title, QStringLiteral("エラー"));
    EXPECT_EQ(box.icon, QMessageBox::Critical);
    EXPECT_EQ(box.buttons, QMessageBox::Ok);
}

// The geometry is x, y, width and height relative to the widget's parent, so moving a control into
// a container changes it as well.
struct Placement {
    const char* name;
    QRect geometry;
};

TEST_F(DialogTest, WindowAndControlsAsLaidOut) {
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("動作設定"));
    // A close box, with the window menu Qt gives it, and no other title-bar button. (On Windows
    // Qt gives a dialog no window menu: its close box stands without one.)
    Qt::WindowFlags flags =
        Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint;
#ifndef _WIN32
    flags |= Qt::WindowSystemMenuHint;
#endif
    EXPECT_EQ(dialog.windowFlags(), flags);
    EXPECT_EQ(dialog.size(), QSize(449, 256));
    EXPECT_EQ(dialog.minimumSize(), dialog.maximumSize()) << "not resizable";

    // The name label is left out, as its width follows its text. The numbers are pixels: "bAdd"
    // starts at 232 and is 65 wide, so it ends before "Button3" at 304.
    const Placement placements[] = {
        {"Label4", {8, 11, 42, 12}},         {"eEdit", {56, 8, 169, 20}},
        {"bAdd", {232, 8, 65, 21}},          {"Button3", {304, 8, 65, 21}},
        {"Button6", {376, 8, 65, 21}},       {"Bevel1", {8, 32, 433, 2}},
        {"Label2", {8, 43, 61, 12}},         {"eFolderA", {72, 40, 297, 20}},
        {"bRefA", {376, 40, 65, 21}},        {"Label3", {8, 67, 61, 12}},
        {"eFolderB", {72, 64, 297, 20}},     {"bRefB", {376, 64, 65, 21}},
        {"Label1", {23, 88, 48, 12}},        {"Bevel2", {8, 96, 217, 153}},
        {"bCopyToB", {16, 104, 200, 20}},    {"bUpdateB", {16, 128, 200, 20}},
        {"bDeleteB", {16, 152, 200, 20}},    {"bCopyToA", {16, 176, 200, 20}},
        {"bUpdateA", {16, 200, 200, 20}},    {"bDeleteA", {16, 224, 200, 20}},
        {"cbUndo", {240, 96, 201, 17}},      {"cbSilent", {240, 112, 201, 17}},
        {"cbFolder", {240, 136, 201, 17}},   {"cbGoSub", {264, 152, 177, 17}},
        {"cbReadonly", {240, 176, 201, 17}}, {"cbHidden", {240, 192, 201, 17}},
        {"cbSystem", {240, 208, 201, 17}},   {"bClose", {368, 232, 73, 21}},
    };
    for (const Placement& p : placements)
        EXPECT_EQ(widget(p.name)->geometry(), p.geometry) << p.name;
    auto* lSetting = widget<QLabel>("lSetting");
    EXPECT_EQ(lSetting->pos(), QPoint(56, 11));
    EXPECT_EQ(lSetting->width(), lSetting->sizeHint().width()) << "the name label fits its text";

    // The hidden name editor stays in the chain, where it is skipped while hidden.
    QStringList order;
    // The focus chain is a ring. Testing at the end of the loop lets the walk start at bClose,
    // list it first and stop when it comes round again.
    QWidget* w = widget("bClose");
    do {
        // The policy is a set of bits, so this also takes widgets that accept clicks as well as
        // Tab, and leaves out those with NoFocus.
        if (w->focusPolicy() & Qt::TabFocus) order << w->objectName();
        w = w->nextInFocusChain();
    } while (w != widget("bClose"));
    EXPECT_EQ(order, strings({"bClose", "bAdd", "Button6", "Button3", "eEdit", "bRefA", "bRefB",
                              "eFolderA", "eFolderB", "cbUndo", "cbSilent", "cbReadonly",
                              "cbHidden", "cbGoSub", "cbFolder", "cbSystem"}));
    for (const char* toggle :
         {"bCopyToB", "bUpdateB", "bDeleteB", "bCopyToA", "bUpdateA", "bDeleteA"}) {
        // A toggle that took the focus would make the open name editor lose it, and so apply a
        // half-typed name.
        EXPECT_EQ(widget(toggle)->focusPolicy(), Qt::NoFocus) << toggle;
        EXPECT_TRUE(widget<QAbstractButton>(toggle)->isCheckable()) << toggle;
    }
    // Qt makes push buttons in a dialog auto-default unless told otherwise; Enter in an edit would
    // then press one of them.
    for (auto* button : dialog.findChildren<QPushButton*>())
        EXPECT_FALSE(button->autoDefault() || button->isDefault()) << "no default button";
}

TEST_F(DialogTest, WidgetsShowTheModelAndWriteIntoIt) {
    start(twoSettings, 0);
    openDialog();
    EXPECT_TRUE(widget("bClose")->hasFocus()) << "first in the tab order";
    EXPECT_FALSE(widget("eEdit")->isVisible());
    EXPECT_EQ(text("lSetting"), QStringLiteral("Alpha"));
    EXPECT_EQ(text("eFolderA"), QString::fromStdString(a1));
    EXPECT_TRUE(widget<QAbstractButton>("bCopyToB")->isChecked());

    // The toggles of a group exclude each other: bCopyToB is down from the loaded options and goes
    // up when bDeleteA goes down.
    click("bDeleteA");
    EXPECT_TRUE(setting.isDown(Toggle::DeleteA));
    EXPECT_FALSE(setting.isDown(Toggle::CopyToB)) << "same group";
    EXPECT_FALSE(widget<QAbstractButton>("bCopyToB")->isChecked());
    // Unlike radio buttons, a group may end with no toggle down.
    click("bDeleteA");
    EXPECT_FALSE(setting.isDown(Toggle::DeleteA)) << "a toggle that is down goes up";
    EXPECT_FALSE(widget<QAbstractButton>("bDeleteA")->isChecked());

    // cbGoSub depends on cbFolder: unticking the one both disables and clears the other.
    click("cbFolder");
    EXPECT_FALSE(setting.isChecked(Check::Folder));
    EXPECT_FALSE(widget("cbGoSub")->isEnabled());
    EXPECT_FALSE(widget<QCheckBox>("cbGoSub")->isChecked());
    click("cbHidden");
    EXPECT_TRUE(setting.isChecked(Check::Hidden));

    typeInto("eFolderB", QStringLiteral("/typed"));
    EXPECT_EQ(setting.folderB(), "/typed");

    // The other direction, model to widgets. The word replaces all options at once, and cbGoSub is
    // enabled again because optFolder is in it.
    setting.setOptions(optUpdateA | optFolder);
    EXPECT_TRUE(widget<QAbstractButton>("bUpdateA")->isChecked());
    EXPECT_FALSE(widget<QAbstractButton>("bUpdateB")->isChecked());
    EXPECT_TRUE(widget("cbGoSub")->isEnabled());
    EXPECT_EQ(iniBytes(), twoSettings) << "editing alone writes nothing";
}

TEST_F(DialogTest, OpensWithTheNameEditorWhenNothingIsSelected) {
    start(twoSettings, -1);
    // Leftovers in the model, so the empty folders and default options expected below can only
    // come from applying the new name.
    setting.setFolderA("/left/over/");
    setting.setOptions(0);
    openDialog();
    auto* eEdit = widget<QLineEdit>("eEdit");
    EXPECT_TRUE(eEdit->isVisible());
    EXPECT_TRUE(eEdit->hasFocus());
    EXPECT_EQ(eEdit->text(), QStringLiteral("無題"));
    // The proposed name is selected as a whole, so that typing replaces it.
    EXPECT_EQ(eEdit->selectedText(), QStringLiteral("無題"));

    QTest::keyClick(eEdit, Qt::Key_Return);
    EXPECT_FALSE(eEdit->isVisible());
    EXPECT_TRUE(widget("eFolderA")->hasFocus());
    EXPECT_EQ(text("lSetting"), QStringLiteral("無題"));
    EXPECT_EQ(setting.name(), "無題");
    EXPECT_EQ(setting.folderA(), "");
    EXPECT_EQ(setting.folderB(), "");
    EXPECT_EQ(setting.getOptions(), DefaultOptions);
    EXPECT_TRUE(dialog.isVisible()) << "Enter presses no button";
    EXPECT_EQ(iniBytes(), twoSettings);
}

// The separator the dialog adds to a folder text that ends in none: the platform's.
#ifdef _WIN32
#define ADDED "\\"
#else
// A macro, because the table below joins it to literals: "/a" ADDED is the single literal "/a/".
#define ADDED "/"
#endif

// In refused rows savedA and savedB are not given and stay null; the test returns before it reads
// them.
struct CloseCase {
    const char* name;
    const char* folderA;
    const char* folderB;
    std::int32_t word;
    const char* refusal;  // nullptr: saved
    const char* savedA;
    const char* savedB;
    // GoogleTest finds this by the argument's type and prints the name instead of the bytes of the
    // struct.
    friend void PrintTo(const CloseCase& c, std::ostream* os) { *os << c.name; }
};

class CloseTest : public DialogTest, public testing::WithParamInterface<CloseCase> {};

// The texts name no folder that exists but the root: the question about folders that cannot be
// opened comes after the two checks and is answered Yes.
TEST_P(CloseTest, ChecksThenSavesWithFinalSeparators) {
    const CloseCase& c = GetParam();
    start(twoSettings, 0);
    openDialog();
    setting.setFolderA(c.folderA);
    setting.setFolderB(c.folderB);
    setting.setOptions(c.word);
    // Matters only for the question about folders that cannot be opened; a refusal comes earlier
    // and has no Yes.
    answer = QMessageBox::Yes;
    click("bClose");
    // Both kinds of row give exactly one box: a refused text never reaches the question, and an
    // accepted one always names a missing folder.
    ASSERT_EQ(boxes.size(), 1u) << "one press shows at most one box";
    if (c.refusal) {
        expectRefusal(boxes[0], QString::fromUtf8(c.refusal));
        EXPECT_TRUE(dialog.isVisible());
        EXPECT_EQ(iniBytes(), twoSettings);
        EXPECT_EQ(reloads, 0);
        // Must return here: building a std::string from the null savedA below would be undefined.
        return;
    }
    EXPECT_EQ(boxes[0].icon, QMessageBox::Question);
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    // Reading trims leading blanks, so folder A is looked for as written.
    EXPECT_NE(iniBytes().find("PathA=" + std::string(c.savedA) + "\r\n"), std::string::npos);
    // The default "-" tells a missing key from one with an empty value.
    EXPECT_EQ(ini.ReadString("Alpha", "PathB", "-"), c.savedB);
    EXPECT_EQ(ini.ReadInteger("Alpha", "Options", -1), c.word);
    EXPECT_EQ(reloads, 1);
    EXPECT_EQ(text("eFolderB"), QString::fromUtf8(c.savedB)) << "reloaded from the file";
}

// "FolderAEmptyAndWordZero" fails both checks and shows that the folder check comes first. A
// single check box such as optUndo is enough to pass the mode check. "a" is saved as "a/" and
// stays relative, while "/x/" already ends in a separator and gains no second one.
INSTANTIATE_TEST_SUITE_P(
    Folders, CloseTest,
    testing::Values(
        CloseCase{"NoFolders", "", "", DefaultOptions, "フォルダが設定されていません。"},
        CloseCase{"FolderBEmpty", "/a", "", DefaultOptions, "フォルダが設定されていません。"},
        CloseCase{"FolderAEmptyAndWordZero", "", "/b", 0, "フォルダが設定されていません。"},
        CloseCase{"AllUpAndUnticked", "/a", "/b", 0, "更新モードが設定されていません。"},
        CloseCase{"NoToggleButACheckBox", "/a", "/b", optUndo, nullptr, "/a" ADDED, "/b" ADDED},
        CloseCase{"OneLetterAndEndingInSlash", "a", "/x/", DefaultOptions, nullptr, "a" ADDED,
                  "/x/"},
        CloseCase{"RootKept", "/", "/no such folder", DefaultOptions, nullptr, "/",
                  "/no such folder" ADDED},
        CloseCase{"BlanksAreText", " ", "フォルダ", DefaultOptions, nullptr, " " ADDED,
                  "フォルダ" ADDED}),
    [](const testing::TestParamInfo<CloseCase>& testCase) {
        // Becomes part of the test's name, so each row needs a unique one made of letters and
        // digits.
        return std::string(testCase.param.name);
    });

// Folders that are one, or one inside the other, are refused by what they are, not by their
// text; a folder that cannot be opened (an unplugged drive) is saved only after Yes.
TEST_F(DialogTest, CloseRefusesOverlappingFoldersAndAsksAboutMissingOnes) {
    // Refused and Kept both leave the dialog open and the file as it was; they differ in the box,
    // an error for Refused and a question answered No for Kept.
    enum Outcome { Saved, Refused, Kept };
    struct Case {
        const char* name;
        const char* folderA;  // below the temporary folder
        const char* folderB;
        QMessageBox::StandardButton answer;
        Outcome outcome;
        const char* asked;  // what the question names, nullptr: no question
    };
    // Refused rows are set to answer Yes, so an overlap that was merely asked about would be saved
    // and fail the row. "x" and "xy" must not count as nested, as a plain comparison of text
    // beginnings would have it. With both folders missing there is still one question, and it has
    // to name folder B.
    const Case cases[] = {
        {"one folder", "x", "x", QMessageBox::Yes, Refused, nullptr},
        {"B inside A", "x", "x/inner", QMessageBox::Yes, Refused, nullptr},
        {"A inside B", "x/inner", "x", QMessageBox::Yes, Refused, nullptr},
#ifndef _WIN32  // links: the compiler's library makes none on Windows, nor does wine
        {"B is a link to A", "x", "link-to-x", QMessageBox::Yes, Refused, nullptr},
        {"B inside A through a link", "link-to-x/inner", "x", QMessageBox::Yes, Refused, nullptr},
#endif
        {"names with a common start", "x", "xy", QMessageBox::Yes, Saved, nullptr},
        {"A missing, answered No", "gone", "x", QMessageBox::No, Kept, "フォルダＡ「"},
        {"B missing, answered Yes", "x", "gone", QMessageBox::Yes, Saved, "フォルダＢ「"},
        {"both missing", "gone", "gone too", QMessageBox::Yes, Saved, "フォルダＢ「"},
    };
    // Makes "x" on the way. "gone" and "gone too" are never made.
    folder("x/inner");
    folder("xy");
#ifndef _WIN32
    std::filesystem::create_directory_symlink(dir / "x", dir / "link-to-x");
#endif
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The hook only appends, so without this the count would include the boxes of earlier
        // rows.
        boxes.clear();
        start(twoSettings, 0);
        openDialog();
        const std::string a = joinPath(dir.path(), c.folderA), b = joinPath(dir.path(), c.folderB);
        typeInto("eFolderA", QString::fromStdString(a));
        typeInto("eFolderB", QString::fromStdString(b));
        answer = c.answer;
        click("bClose");
        // The bool turns the count into 0 or 1: a row neither refused nor asked about, such as
        // "names with a common start", must show no box.
        ASSERT_EQ(boxes.size(), 1u * (c.outcome == Refused || c.asked));
        if (c.outcome == Refused)
            expectRefusal(boxes[0],
                          QStringLiteral("フォルダＡとフォルダＢが同じフォルダか、一方が他方の中に"
                                         "あります。別々のフォルダを指定してください。"));
        if (c.asked) {
            EXPECT_EQ(boxes[0].icon, QMessageBox::Question);
            EXPECT_EQ(boxes[0].buttons, QMessageBox::Yes | QMessageBox::No);
            // With No as the default, a hasty Enter saves nothing.
            EXPECT_EQ(boxes[0].defaultButton, QMessageBox::No);
            EXPECT_TRUE(boxes[0].text.contains(QString::fromUtf8(c.asked)))
                << boxes[0].text.toStdString();
            EXPECT_TRUE(
                boxes[0].text.contains(QStringLiteral("ファイルまたはフォルダがありません")))
                << boxes[0].text.toStdString();
        }
        EXPECT_EQ(dialog.isVisible(), c.outcome != Saved);
        if (c.outcome == Saved) {
            EXPECT_EQ(ini.ReadString("Alpha", "PathA", ""), a + ADDED);
            EXPECT_EQ(ini.ReadString("Alpha", "PathB", ""), b + ADDED);
        } else {
            EXPECT_EQ(iniBytes(), twoSettings);
            // Closes the dialog that stayed open, without saving, so that the next row can open it
            // afresh.
            dialog.reject();
        }
    }
}

#undef ADDED

TEST_F(DialogTest, AddWithAnExistingNameInOtherCaseReplacesItsKeys) {
    // Beta is selected at first, so the selection has to move from index 1 to 0 when the typed
    // name turns out to be Alpha's.
    start(twoSettings, 1);
    openDialog();
    click("bAdd");
    // The editor opens with its text selected, so the typed letters replace the proposed name.
    QTest::keyClicks(widget("eEdit"), QStringLiteral("ALPHA"));
    QTest::keyClick(widget("eEdit"), Qt::Key_Return);
    const std::string x = folder("x"), y = folder("y");
    typeInto("eFolderA", QString::fromStdString(x));
    typeInto("eFolderB", QString::fromStdString(y));
    click("bClose");
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(sections(), names({"Alpha", "Beta"}));
    EXPECT_EQ(ini.ReadString("Alpha", "PathA", ""), x);
    EXPECT_EQ(ini.ReadString("Alpha", "PathB", ""), y);
    // A new setting starts from the default options, not from the 18 that Beta had loaded.
    EXPECT_EQ(ini.ReadInteger("Alpha", "Options", -1), DefaultOptions);
    EXPECT_EQ(listEntries(), strings({"Alpha", "Beta"}));
    EXPECT_EQ(settings.selectedIndex(), 0);
    EXPECT_EQ(text("lSetting"), QStringLiteral("Alpha")) << "the entry's own letter case";
}

TEST_F(DialogTest, AddWithANewNameAppendsSectionAndEntry) {
    start(twoSettings, 0);
    openDialog();
    click("bAdd");
    QTest::keyClicks(widget("eEdit"), QStringLiteral("Gamma"));
    const std::string g1 = folder("g1"), g2 = folder("g2");
    // Typed without the final "/"; the first click leaves the editor.
    typeInto("eFolderA", QString::fromStdString(g1.substr(0, g1.size() - 1)));
    typeInto("eFolderB", QString::fromStdString(g2.substr(0, g2.size() - 1)));
    click("bUpdateA");
    click("bClose");
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(sections(), names({"Alpha", "Beta", "Gamma"}));
    const std::string bytes = iniBytes();
    // Found at position 0, the old content is an unchanged beginning of the file and the new
    // section follows it.
    ASSERT_EQ(bytes.find(twoSettings), 0u) << "the other sections are kept byte for byte";
    // 4435 is the default word with the bit that the click on bUpdateA has set.
    const auto pathA = bytes.find("PathA=" + g1), pathB = bytes.find("PathB=" + g2),
               options = bytes.find("Options=4435");
    // Only options needs its own test against npos: npos is the largest value, so a missing PathA
    // or PathB already breaks one of the comparisons.
    EXPECT_TRUE(pathA < pathB && pathB < options && options != std::string::npos) << bytes;
    EXPECT_EQ(listEntries(), strings({"Alpha", "Beta", "Gamma"}));
    EXPECT_EQ(settings.selectedIndex(), 2);
    EXPECT_EQ(reloads, 1);
}

// Leaving the editor erases the old section and list entry even when the name is unchanged. From
// then until Close the setting lives only in the dialog, which is why there must be no reload in
// between.
TEST_F(DialogTest, RenameToTheSameNameErasesAtOnceAndWritesAtClose) {
    start(twoSettings, 0);
    openDialog();
    click("Button3");
    auto* eEdit = widget<QLineEdit>("eEdit");
    EXPECT_EQ(eEdit->selectedText(), QStringLiteral("Alpha"));
    QTest::keyClick(eEdit, Qt::Key_Return);
    EXPECT_EQ(sections(), names({"Beta"})) << "erased when the editor is left";
    EXPECT_EQ(listEntries(), strings({"Beta"}));
    EXPECT_EQ(settings.selectedIndex(), -1);
    EXPECT_EQ(setting.folderA(), a1) << "a rename keeps the folders";
    EXPECT_EQ(reloads, 0);

    click("bClose");
    // Written as a new section at the end, so Alpha now comes after Beta, in the list too.
    EXPECT_EQ(sections(), names({"Beta", "Alpha"}));
    EXPECT_EQ(ini.ReadString("Alpha", "PathA", ""), a1);
    EXPECT_EQ(listEntries(), strings({"Beta", "Alpha"}));
    EXPECT_EQ(settings.selectedIndex(), 1);
}

TEST_F(DialogTest, RenameThenDeleteErasesNothingFurther) {
    start(twoSettings, 0);
    openDialog();
    click("Button3");
    QTest::keyClicks(widget("eEdit"), QStringLiteral("Neu"));
    // The click takes the focus from the editor, so the rename is applied first and erases Alpha;
    // the question then already names "Neu".
    click("Button6");
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, QStringLiteral("「Neu」を削除します。"));
    EXPECT_EQ(boxes[0].title, QStringLiteral("設定の削除"));
    EXPECT_EQ(boxes[0].icon, QMessageBox::Warning);
    EXPECT_EQ(boxes[0].buttons, QMessageBox::Ok | QMessageBox::Cancel);
    EXPECT_EQ(boxes[0].defaultButton, QMessageBox::Ok);
    // "Neu" was never written, so confirming the deletion finds no section of its own and must
    // leave Beta alone.
    EXPECT_EQ(sections(), names({"Beta"}));
    EXPECT_EQ(listEntries(), strings({"Beta"}));
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    EXPECT_EQ(reloads, 0);
}

TEST_F(DialogTest, DeleteAnsweredCancelChangesNothing) {
    start(twoSettings, 0);
    openDialog();
    answer = QMessageBox::Cancel;
    click("Button6");
    EXPECT_EQ(boxes.size(), 1u);
    EXPECT_EQ(iniBytes(), twoSettings);
    EXPECT_EQ(listEntries(), strings({"Alpha", "Beta"}));
    EXPECT_EQ(settings.selectedIndex(), 0);
    EXPECT_TRUE(dialog.isVisible());
}

TEST_F(DialogTest, DeleteOfTheSelectedSettingLeavesNoSelection) {
    start(twoSettings, 0);
    openDialog();
    click("Button6");
    EXPECT_EQ(sections(), names({"Beta"}));
    EXPECT_EQ(listEntries(), strings({"Beta"}));
    // After the erase index 0 is Beta, so keeping the old index would silently select another
    // setting.
    EXPECT_EQ(settings.selectedIndex(), -1) << "no other entry may take the selection";
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    EXPECT_EQ(reloads, 0);
    EXPECT_EQ(setting.name(), "Alpha") << "the controls keep the deleted setting";
    EXPECT_EQ(setting.folderA(), a1);
}

TEST_F(DialogTest, NameIsAppliedBeforeTheClickedButtonActs) {
    start(twoSettings, 0);
    openDialog();
    click("Button3");
    QTest::keyClicks(widget("eEdit"), QStringLiteral("Renamed"));
    // Toggles and labels take no focus: the editor stays open.
    click("bUpdateA");
    // A label is no target for the focus either, so this click does not end the editing.
    click("Label4");
    EXPECT_TRUE(widget("eEdit")->isVisible());
    EXPECT_TRUE(widget("eEdit")->hasFocus());
    // While the editor is open the rename has touched neither the file nor the list.
    EXPECT_EQ(sections(), names({"Alpha", "Beta"}));

    // Moving the focus to bClose applies the name and erases Alpha; only then does the button
    // save, under the new name.
    click("bClose");
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(sections(), names({"Beta", "Renamed"}));
    EXPECT_EQ(ini.ReadString("Renamed", "PathA", ""), a1);
    // The toggle pressed while the name was still being typed is saved too. No default bit is
    // lost, so bUpdateA lets up no toggle that was down before.
    EXPECT_EQ(ini.ReadInteger("Renamed", "Options", -1), DefaultOptions | optUpdateA);
    EXPECT_EQ(listEntries(), strings({"Beta", "Renamed"}));
    EXPECT_EQ(settings.selectedIndex(), 1);
}

TEST_F(DialogTest, NewNameIsAppliedBeforeCloseChecksTheFolders) {
    start(twoSettings, 0);
    openDialog();
    click("bAdd");
    QTest::keyClicks(widget("eEdit"), QStringLiteral("Delta"));
    click("bAdd");  // applies the pending name, then starts anew
    EXPECT_EQ(text("lSetting"), QStringLiteral("Delta"));
    EXPECT_EQ(text("eEdit"), QStringLiteral("無題"));
    QTest::keyClicks(widget("eEdit"), QStringLiteral("Epsilon"));
    // Applying "Epsilon" gives a new setting with empty folders, so the check that follows refuses
    // it. Had the check run before the name was applied, it would have seen the wrong setting.
    click("bClose");
    ASSERT_EQ(boxes.size(), 1u);
    expectRefusal(boxes[0], kNoFolder);
    EXPECT_EQ(text("lSetting"), QStringLiteral("Epsilon"));
    EXPECT_EQ(iniBytes(), twoSettings) << "nothing for the new name yet";
    EXPECT_TRUE(dialog.isVisible());
}

TEST_F(DialogTest, EscapeLeavesTheNameEditorWithTheNameAsItWas) {
    start(twoSettings, 0);
    openDialog();
    typeInto("eFolderA", QString::fromStdString(a2));
    // A QDialog rejects itself on Escape by default, so the dialog has to keep this key from
    // closing it.
    QTest::keyClick(widget("eFolderA"), Qt::Key_Escape);
    EXPECT_TRUE(dialog.isVisible()) << "Escape does not close the dialog";
    EXPECT_EQ(text("eFolderA"), QString::fromStdString(a2)) << "the edit is still there to save";

    // Leaving the editor normally would erase Alpha's section after Button3 and empty the folders
    // after bAdd. After Escape neither may happen, at once or at a later change of focus.
    for (const char* button : {"Button3", "bAdd"}) {
        SCOPED_TRACE(button);
        click(button);
        QTest::keyClicks(widget("eEdit"), QStringLiteral("Typed"));
        QTest::keyClick(widget("eEdit"), Qt::Key_Escape);
        EXPECT_TRUE(dialog.isVisible());
        EXPECT_FALSE(widget("eEdit")->isVisible());
        EXPECT_TRUE(widget("lSetting")->isVisible());
        EXPECT_EQ(text("lSetting"), QStringLiteral("Alpha"));
        // Moving on applies nothing later.
        click("eFolderB");
        // Ticks a box in the model only; the file must still hold its old bytes.
        click("cbHidden");
        EXPECT_EQ(setting.name(), "Alpha");
        EXPECT_EQ(setting.folderA(), a2) << "an abandoned new setting keeps the folders";
        EXPECT_EQ(iniBytes(), twoSettings);
        EXPECT_EQ(listEntries(), strings({"Alpha", "Beta"}));
    }
    EXPECT_EQ(reloads, 0);
}

// The close box of the window manager does what Close does.
TEST_F(DialogTest, CloseBoxChecksThenSavesAndCloses) {
    struct Case {
        const char* name;
        // A std::function, because each row's lambda captures the fixture.
        std::function<void()> edit;
        const char* refusal;  // nullptr: saved
        const char* saved;    // the section saved
    };
    const Case cases[] = {
        {"edited folder", [this] { typeInto("eFolderA", QString::fromStdString(a2)); }, nullptr,
         "Alpha"},
        {"empty folder", [this] { typeInto("eFolderB", {}); }, "フォルダが設定されていません。",
         nullptr},
        {"pending new name",
         [this] {
             click("Button3");
             QTest::keyClicks(widget("eEdit"), QStringLiteral("Renamed"));
         },
         nullptr, "Renamed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        boxes.clear();
        start(twoSettings, 0);
        openDialog();
        c.edit();
        // Sends the same close event as the window manager's close box. For a refused setting the
        // dialog must ignore that event to stay visible.
        dialog.close();  // the window system's close request
        if (c.refusal) {
            ASSERT_EQ(boxes.size(), 1u);
            expectRefusal(boxes[0], QString::fromUtf8(c.refusal));
            EXPECT_TRUE(dialog.isVisible());
            EXPECT_EQ(iniBytes(), twoSettings);
            EXPECT_EQ(reloads, 0);
            // Gets rid of the dialog left open by the refusal, so the next row starts from a
            // closed one.
            dialog.reject();
            continue;
        }
        EXPECT_TRUE(boxes.empty());
        EXPECT_FALSE(dialog.isVisible());
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
        EXPECT_EQ(reloads, 1);
        // Only the first row edits folder A; the renamed setting keeps a1.
        EXPECT_EQ(ini.ReadString(c.saved, "PathA", ""),
                  std::string(c.name) == "edited folder" ? a2 : a1);
        EXPECT_EQ(settings.selectedName(), c.saved);
    }
}

// However the dialog closes without saving, the survey must not see edits the file does not hold.
TEST_F(DialogTest, ClosingWithoutSavingPutsTheShownSettingBack) {
    struct Case {
        const char* name;
        std::function<void()> close;
    };
    // The dialog edits the same CurrentSetting that the main window works with, so abandoned edits
    // would otherwise remain in it. The deletion is confirmed by the fixture's default answer, Ok.
    const Case cases[] = {
        {"Delete", [this] { click("Button6"); }},
        {"failed write",
         [this] {
             std::filesystem::permissions(iniPath, std::filesystem::perms::owner_read);
             click("bClose");
             // Adds the write permission back beside the read permission instead of replacing it.
             std::filesystem::permissions(iniPath, std::filesystem::perms::owner_write,
                                          std::filesystem::perm_options::add);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        boxes.clear();
        start(twoSettings, 1);
        openDialog();
        typeInto("eFolderA", QString::fromStdString(folder("edited")));
        // Changes the options away from Beta's 18, so finding 18 below proves that they were put
        // back.
        click("bDeleteB");
        c.close();
        EXPECT_FALSE(dialog.isVisible());
        EXPECT_EQ(setting.folderA(), a2);
        EXPECT_EQ(setting.getOptions(), 18);
        // Holds after the deletion too: the model goes back to the setting that was loaded, even
        // though its section is gone.
        EXPECT_EQ(setting.name(), "Beta");
    }
}

// A rename left pending when the dialog closed (Delete by its access key leaves the editor
// open) must not be applied to another setting the next time the dialog is used.
TEST_F(DialogTest, NoNameEditorSurvivesAClose) {
    start(twoSettings, 0);
    openDialog();
    click("Button3");
    QTest::keyClicks(widget("eEdit"), QStringLiteral("Stale"));
    answer = QMessageBox::Ok;
    // The access key of Button6 presses it without moving the focus, so "Stale" is not applied on
    // the way.
    QTest::keyClick(widget("eEdit"), Qt::Key_D, Qt::AltModifier);
    // An access key presses the button with a short animation, and the click comes only at its
    // end, so the test has to wait for it.
    QTRY_VERIFY(!dialog.isVisible());
    EXPECT_EQ(boxes.size(), 1u);
    EXPECT_EQ(sections(), names({"Beta"}));

    // Alpha is gone, so index 0 is Beta.
    settings.select(0);
    cbSettingChange();
    openDialog();
    EXPECT_FALSE(widget("eEdit")->isVisible());
    // These clicks move the focus; an editor left over from before would lose it here, rename Beta
    // to "Stale" and erase its section.
    click("eFolderB");
    click("cbHidden");
    EXPECT_EQ(sections(), names({"Beta"})) << "Beta's section is still there";
    EXPECT_EQ(text("lSetting"), QStringLiteral("Beta"));
}

TEST_F(DialogTest, FailedWriteIsShownAndTheDialogStillCloses) {
    start(twoSettings, 0);
    openDialog();
    // With its folder gone the file cannot be written. The setting's own folders lie beside
    // confDir and still exist, so the one box is the error and not the question about missing
    // folders.
    std::filesystem::remove_all(confDir);
    click("bClose");
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].title, QStringLiteral("Orvelle Pellow3"));
    EXPECT_EQ(boxes[0].icon, QMessageBox::Critical);
    EXPECT_EQ(boxes[0].text, QString::fromUtf8(iniPath + " に書き込めません."));
    EXPECT_FALSE(dialog.isVisible());
    // The result does not tell a failed write from a save; the missing reload does.
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(reloads, 0) << "the main window is not updated";
    EXPECT_EQ(settings.selectedIndex(), 0);
}

TEST_F(DialogTest, FailedEraseKeepsDialogAndList) {
    start(twoSettings, 0);
    openDialog();
    std::filesystem::remove(iniPath);
    std::filesystem::create_directory(iniPath);  // a file that cannot be read or replaced
    click("Button6");
    // The first box is the question about deleting, the second the error from the failed erase.
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[1].title, QStringLiteral("Orvelle Pellow3"));
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(listEntries(), strings({"Alpha", "Beta"}));

    boxes.clear();
    click("Button3");
    QTest::keyClick(widget("eEdit"), Qt::Key_Return);
    // A rename asks nothing, so the error is the only box.
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].title, QStringLiteral("Orvelle Pellow3"));
    EXPECT_EQ(listEntries(), strings({"Alpha", "Beta"})) << "the rename stops at the erase";
    EXPECT_EQ(settings.selectedIndex(), 0);
}

TEST_F(DialogTest, CentredOnTheScreenEachTimeItIsShown) {
    start(twoSettings, 0);
    openDialog();
    const QPoint centre = dialog.screen()->geometry().center();
    // One pixel of slack, because the centre of an even width or height is rounded to whole
    // pixels.
    EXPECT_LE((dialog.frameGeometry().center() - centre).manhattanLength(), 1);
    dialog.reject();
    // Moved while hidden: a dialog that only kept its last position would come up in the corner.
    dialog.move(0, 0);
    openDialog();
    EXPECT_LE((dialog.frameGeometry().center() - centre).manhattanLength(), 1);
}

}  // namespace
}  // namespace pellow::test
