#include <QDialogButtonBox>
#include <QFileDialog>
#include <QPushButton>
#include "DialogFixture.h"

#include "gui/Translations.h"

namespace pellow::test {
namespace {

struct StartFolderCase {
    const char* name;
    const char* text;
    const char* start;
};

TEST(FolderPicker, StartFolderDropsOneFinalSeparatorExceptAtTheRoot) {
    const StartFolderCase cases[] = {
        {"Root", "/", "/"},
        {"OneFinal", "/home/", "/home"},
        {"TwoFinal", "/a//", "/a/"},
        {"Empty", "", ""},
        {"Relative", "x", "x"},
        {"NoFinal", "/home", "/home"},
        {"Multibyte", "/フォルダ/", "/フォルダ"},
    };
    for (const auto& c : cases) EXPECT_EQ(withoutFinalSeparator(c.text), c.start) << c.name;
}

class PickerTest : public DialogTest {
  protected:
    void answerWith(std::optional<std::string> chosen) {
        setFolderPickerHook([this, chosen](const FolderPickerRequest& r) {
            requests.push_back(r);
            return chosen;
        });
    }
    std::vector<FolderPickerRequest> requests;
};

TEST_F(PickerTest, FillsOnlyTheMatchingEditWithoutFinalSeparator) {
    start(twoSettings, 0);
    openDialog();
    setting.setFolderA("/start/a/");
    setting.setFolderB("/b");
    answerWith("/chosen/");
    click("bRefB");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].startFolder, "/b");
    EXPECT_EQ(requests[0].parent, &dialog);
    EXPECT_EQ(requests[0].title, QStringLiteral("操作の対象とするフォルダを指定してください。"));
    EXPECT_EQ(text("eFolderB"), QStringLiteral("/chosen"));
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

bool isJapanese(const QString& text) {
    for (QChar c : text)
        if (c.unicode() >= 0x3040 && c.unicode() <= 0x9FFF) return true;
    return false;
}

// Qt's own words in the boxes and the picker come from its Japanese translation.
TEST(QtTexts, StandardButtonsAndThePickerAreJapanese) {
    ASSERT_TRUE(installJapaneseTranslations(*qApp));
    QMessageBox box(QMessageBox::Question, QStringLiteral("t"), QStringLiteral("t"),
                    QMessageBox::Yes | QMessageBox::No | QMessageBox::Ok | QMessageBox::Cancel);
    for (auto button : {QMessageBox::Yes, QMessageBox::No, QMessageBox::Cancel})
        EXPECT_TRUE(isJapanese(box.button(button)->text()))
            << box.button(button)->text().toStdString();

    QFileDialog picker(nullptr, QStringLiteral("t"));
    picker.setOption(QFileDialog::DontUseNativeDialog);
    picker.setFileMode(QFileDialog::Directory);
    auto* lookIn = picker.findChild<QLabel*>(QStringLiteral("lookInLabel"));
    ASSERT_NE(lookIn, nullptr);
    EXPECT_TRUE(isJapanese(lookIn->text())) << lookIn->text().toStdString();
    auto* buttons = picker.findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
    ASSERT_NE(buttons, nullptr);
    EXPECT_TRUE(isJapanese(buttons->button(QDialogButtonBox::Cancel)->text()));
}

}  // namespace
}  // namespace pellow::test
