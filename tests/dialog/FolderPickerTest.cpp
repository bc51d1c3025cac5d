/*
 * Tests how folder texts pass between the settings dialog and the folder picker, and that Qt's own
 * dialogs speak Japanese. The dialog tests answer the picker through its hook, which records each
 * request, so they can check both the start folder handed out and the text taken back. The last
 * test opens the real picker instead. That one is modal, so a timer queued beforehand looks at it
 * from inside its event loop and then rejects it to let the call return.
 */
#include <QDateTime>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QLocale>
#include <QPushButton>
#include <QTimer>
#include <QTreeView>

#include <filesystem>
#include "DialogFixture.h"

#include "gui/Translations.h"

namespace pellow::test {
namespace {

struct StartFolderCase {
    const char* name;
    const char* text;
    const char* start;
};

// One separator goes, not all of them: "/a//" gives "/a/". A root stays whole, as "/" without its
// separator would be an empty text.
TEST(FolderPicker, StartFolderDropsOneFinalSeparatorExceptAtTheRoot) {
    const StartFolderCase cases[] = {
        {"Root", "/", "/"},
        {"OneFinal", "/home/", "/home"},
        {"TwoFinal", "/a//", "/a/"},
        {"Empty", "", ""},
        {"Relative", "x", "x"},
        {"NoFinal", "/home", "/home"},
        {"Multibyte", "/フォルダ/", "/フォルダ"},
#ifdef _WIN32
        {"DriveRoot", "C:\\", "C:\\"},
        {"DriveFolder", "C:\\a\\", "C:\\a"},
        {"ShareRoot", "\\\\server\\share\\", "\\\\server\\share\\"},
        {"SlashOnWindows", "C:/a/", "C:/a"},
#endif
    };
    for (const auto& c : cases) EXPECT_EQ(withoutFinalSeparator(c.text), c.start) << c.name;
}

class PickerTest : public DialogTest {
  protected:
    // Replaces the hook of SetUp, which fails the test when a picker opens. The answer is captured
    // by value because the hook runs after this method has returned; nullopt stands for Cancel.
    void answerWith(std::optional<std::string> chosen) {
        setFolderPickerHook([this, chosen](const FolderPickerRequest& r) {
            requests.push_back(r);
            return chosen;
        });
    }
    // Grows over the whole test: a second answerWith does not clear it, so the second click is
    // requests[1].
    std::vector<FolderPickerRequest> requests;
};

TEST_F(PickerTest, FillsOnlyTheMatchingEditWithoutFinalSeparator) {
    start(twoSettings, 0);
    openDialog();
    // Set in the model after the dialog is open, so these texts need no folder on disk.
    setting.setFolderA("/start/a/");
    setting.setFolderB("/b");
    answerWith("/chosen/");
    click("bRefB");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].startFolder, "/b");
    EXPECT_EQ(requests[0].parent, &dialog);
    EXPECT_EQ(requests[0].title, QStringLiteral("操作の対象とするフォルダを指定してください。"));
    EXPECT_EQ(text("eFolderB"), QStringLiteral("/chosen"));
    // The edit whose button was not pressed keeps even its final separator.
    EXPECT_EQ(text("eFolderA"), QStringLiteral("/start/a/"));

    answerWith("/");
    click("bRefA");
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].startFolder, "/start/a");
    EXPECT_EQ(setting.folderA(), "/") << "the root keeps its separator";
    EXPECT_EQ(setting.folderB(), "/chosen");
    EXPECT_EQ(iniBytes(), twoSettings) << "the picker writes nothing";
}

TEST_F(PickerTest, CancelKeepsTheText) {
    start(twoSettings, 0);
    openDialog();
    // The separator is dropped for the request only; after Cancel the edit still ends in it.
    setting.setFolderA("no such folder/");
    answerWith(std::nullopt);
    click("bRefA");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].startFolder, "no such folder");
    EXPECT_EQ(text("eFolderA"), QStringLiteral("no such folder/"));
    EXPECT_EQ(text("eFolderB"), QString::fromStdString(b1));
}

}  // namespace
}  // namespace pellow::test

namespace pellow::test {
namespace {

// One character from U+3040 to U+9FFF is enough, a range with hiragana, katakana and the common
// kanji. An empty text gives false.
bool isJapanese(const QString& text) {
    for (QChar c : text)
        if (c.unicode() >= 0x3040 && c.unicode() <= 0x9FFF) return true;
    return false;
}

// Qt's own words in the boxes and the picker come from its Japanese translation, and the picker
// words a folder's type and time as the program does, whatever the locale (the suite runs again
// under LANG=C and LANG=en_US.UTF-8).
TEST(QtTexts, StandardButtonsAndThePickerAreJapanese) {
    ASSERT_TRUE(useJapanese(*qApp));
    EXPECT_EQ(QLocale().language(), QLocale::Japanese);
    QMessageBox box(QMessageBox::Question, QStringLiteral("t"), QStringLiteral("t"),
                    QMessageBox::Yes | QMessageBox::No | QMessageBox::Ok | QMessageBox::Cancel);
    for (auto button : {QMessageBox::Yes, QMessageBox::No, QMessageBox::Cancel})
        EXPECT_TRUE(isJapanese(box.button(button)->text()))
            << box.button(button)->text().toStdString();

    TempFolder dir;
    std::filesystem::create_directory(dir / "sub");
    const QDateTime time = QFileInfo(QString::fromStdString(dir / "sub")).lastModified();
    QStringList shown;  // the look-in label, Cancel, and the type and time of "sub"
    // A zero timer fires only once an event loop runs, here the one inside pickFolder, when the
    // picker is already the active modal widget.
    QTimer::singleShot(0, [&] {
        auto* picker = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(picker, nullptr);
        // These are the object names inside Qt's own file dialog; a native picker would have no
        // such children.
        auto* lookIn = picker->findChild<QLabel*>(QStringLiteral("lookInLabel"));
        auto* buttons = picker->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
        auto* view = picker->findChild<QTreeView*>(QStringLiteral("treeView"));
        ASSERT_TRUE(lookIn && buttons && view);
        shown << lookIn->text() << buttons->button(QDialogButtonBox::Cancel)->text();
        // The folder is listed by a thread of Qt's; its row appears after a while.
        QModelIndex sub;
        // At most 500 waits of 10 ms, about five seconds; qWait runs the event loop, so rows can
        // arrive meanwhile.
        for (int i = 0; i < 500 && !sub.isValid(); ++i) {
            QTest::qWait(10);
            const QAbstractItemModel* model = view->model();
            for (int row = 0; row < model->rowCount(view->rootIndex()); ++row)
                if (model->index(row, 0, view->rootIndex()).data() == QStringLiteral("sub"))
                    sub = model->index(row, 0, view->rootIndex());
        }
        ASSERT_TRUE(sub.isValid()) << "the picker never listed the folder";
        // Qt's file system model has name, size, type and time in columns 0 to 3.
        shown << sub.siblingAtColumn(2).data().toString()
              << sub.siblingAtColumn(3).data().toString();
        picker->reject();
    });
    EXPECT_EQ(pickFolder(nullptr, dir.path()), std::nullopt);
    // An ASSERT in the lambda leaves only the lambda, so this count guards the indexing below.
    ASSERT_EQ(shown.size(), 4);
    EXPECT_TRUE(isJapanese(shown[0])) << shown[0].toStdString();
    EXPECT_TRUE(isJapanese(shown[1])) << shown[1].toStdString();
    EXPECT_EQ(shown[2].toStdString(), "フォルダ");
    EXPECT_EQ(shown[3], time.toString(QStringLiteral("yyyy/MM/dd HH:mm:ss")))
        << shown[3].toStdString();
}

}  // namespace
}  // namespace pellow::test
