#include "gui/MainWindow.h"

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif
#include <QAbstractButton>
#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDesktopServices>
#include <QDialog>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QStatusBar>
#include <QTest>
#include <QTextDocumentFragment>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>
#include <QTreeWidget>
#include <QUrl>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <iostream>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <sstream>

#ifndef _WIN32
#include "AsNobody.h"
#include "ErrorReason.h"
#endif
#include "GuiTestSupport.h"
#include "core/Unattended.h"
#include "core/sync/RunJournal.h"
#include "gui/DiffTreeModel.h"
#include "gui/Fonts.h"
#include "gui/HistoryDialog.h"
#include "gui/ImageList.h"
#include "gui/ProgressWindow.h"
#include "shell/Launcher.h"
#include "shell/PathText.h"

namespace pellow {
namespace {

using test::MessageBoxRecorder;
using test::readFile;
using test::ScopedEnvironment;
using test::TempFolder;
using test::writeFile;

// The keys of one section of an INI text, in file order.
std::vector<std::pair<std::string, std::string>> sectionEntries(const std::string& text,
                                                                const std::string& section) {
    std::vector<std::pair<std::string, std::string>> entries;
    std::istringstream in(text);
    std::string line;
    bool inside = false;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.starts_with("[")) {
            inside = line == "[" + section + "]";
        } else if (inside && line.find('=') != std::string::npos) {
            const auto eq = line.find('=');
            entries.emplace_back(line.substr(0, eq), line.substr(eq + 1));
        }
    }
    return entries;
}

QString q(const std::string& s) {
    return QString::fromStdString(s);
}

#ifndef _WIN32
// XDG_STATE_HOME pointed at `folder`, made open to everyone (the user nobody runs there too), for
// one test: the runs' journals go there. (On Windows they go to the known folder LocalAppData,
// which no variable moves.)
class ScopedStateHome {
  public:
    explicit ScopedStateHome(const std::string& folder) {
        std::filesystem::create_directories(folder);
        std::filesystem::permissions(folder, std::filesystem::perms::all);
        env_.set("XDG_STATE_HOME", folder);
    }

  private:
    ScopedEnvironment env_;
};
#endif

// One main window on its own "Pellow.ini" in a temporary folder.
class MainWindowTest : public ::testing::Test {
  protected:
    TempFolder dir;
    std::string ini = dir / "Pellow.ini";
    std::unique_ptr<MainWindow> window;

    SurveyFunction survey;  // empty: the real survey

    void start() { window = std::make_unique<MainWindow>(ini, survey); }
    void startShown() {
        start();
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }

    QComboBox* cbSetting() { return window->findChild<QComboBox*>(QStringLiteral("cbSetting")); }
    QAction* action(const char* name) {
        return window->findChild<QAction*>(QString::fromLatin1(name));
    }
    QTreeView* tvList() { return window->findChild<QTreeView*>(QStringLiteral("tvList")); }
    QString panel(int n) {
        return window->findChild<QLabel*>(QStringLiteral("sbStatusPanel%1").arg(n))->text();
    }
    QStringList listed() {
        QStringList names;
        for (int i = 0; i < cbSetting()->count(); ++i) names << cbSetting()->itemText(i);
        return names;
    }
    std::map<std::string, std::string> defaults() {
        std::map<std::string, std::string> m;
        for (auto& [k, v] : sectionEntries(readFile(ini), "Default")) m[k] = v;
        return m;
    }

#ifndef _WIN32
    ScopedStateHome state{dir / "state"};
#endif
};

TEST_F(MainWindowTest, FirstStartWithoutFileShowsNoSettingAndClosingWritesTheFiveKeys) {
    startShown();
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Orvelle Pellow3"));
    EXPECT_EQ(cbSetting()->count(), 0);
    EXPECT_EQ(cbSetting()->currentIndex(), -1);
    EXPECT_FALSE(action("aSearch")->isEnabled());
    EXPECT_FALSE(action("aSync")->isEnabled());
    EXPECT_TRUE(action("aSetting")->isEnabled());
    EXPECT_EQ(panel(0), QString());
    EXPECT_EQ(panel(1), QStringLiteral("設定名が選ばれていません."));
    const QRect bounds = window->frameGeometry();
    EXPECT_EQ(bounds.topLeft(), QPoint(192, 108));
    EXPECT_EQ(window->centralWidget()->width(), 484);
    EXPECT_FALSE(std::filesystem::exists(ini));

    window->close();
    const auto entries = sectionEntries(readFile(ini), "Default");
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"Top", std::to_string(bounds.top())},
        {"Left", std::to_string(bounds.left())},
        {"Width", std::to_string(bounds.width())},
        {"Height", std::to_string(bounds.height())},
        {"cbIndex", "-1"},
    };
    EXPECT_EQ(entries, expected);
}

TEST_F(MainWindowTest, ListsSettingsInFileOrderAndNeverTheDefaultSectionInAnyCase) {
    for (const char* defaultName : {"Default", "DEFAULT", "default"}) {
        SCOPED_TRACE(defaultName);
        writeFile(ini, std::string("[Work]\nPathA=/a/\n[") + defaultName +
                           "]\ncbIndex=0\n[Photos]\nPathA=/p/\n");
        start();
        EXPECT_EQ(listed(), (QStringList{QStringLiteral("Work"), QStringLiteral("Photos")}));
    }
}

TEST_F(MainWindowTest, SavedSelectionIsRestoredOnlyWhenItIsAPositionInTheList) {
    struct Case {
        const char* name;
        const char* cbIndexLine;
        int selected;
    };
    const Case cases[] = {
        {"second", "cbIndex=1\n", 1},     {"first", "cbIndex=0\n", 0},
        {"beyond", "cbIndex=5\n", -1},    {"missing", "", -1},
        {"negative", "cbIndex=-3\n", -1}, {"not a number", "cbIndex=two\n", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(ini, std::string("[Default]\n") + c.cbIndexLine +
                           "[Work]\nPathA=/w/\nPathB=/x/\nOptions=3\n[Photos]\nPathA=/p/\n");
        start();
        EXPECT_EQ(cbSetting()->currentIndex(), c.selected);
        EXPECT_EQ(action("aSearch")->isEnabled(), c.selected >= 0);
        EXPECT_FALSE(action("aSync")->isEnabled());
        EXPECT_EQ(panel(1), c.selected >= 0 ? QStringLiteral("「調査」を押してください.")
                                            : QStringLiteral("設定名が選ばれていません."));
    }
}

TEST_F(MainWindowTest, PickingASettingLoadsItIntoTheDialogWithDefaultOptionsWhenUnset) {
    writeFile(ini,
              "[Default]\ncbIndex=0\n[Work]\nPathA=/w/\nPathB=/x/\nOptions=8\n"
              "[Plain]\nPathA=/p/\n");
    start();
    auto* dialog = window->findChild<QDialog*>(QStringLiteral("SetF"));
    ASSERT_NE(dialog, nullptr);
    auto checked = [&](const char* name) {
        return dialog->findChild<QAbstractButton*>(QString::fromLatin1(name))->isChecked();
    };
    auto text = [&](const char* name) {
        return dialog->findChild<QLineEdit*>(QString::fromLatin1(name))->text();
    };
    EXPECT_EQ(text("eFolderA"), QStringLiteral("/w/"));
    EXPECT_TRUE(checked("bCopyToA"));
    EXPECT_FALSE(checked("bCopyToB"));

    QTest::keyClick(cbSetting(), Qt::Key_Down);  // the user picks "Plain"
    EXPECT_EQ(text("eFolderA"), QStringLiteral("/p/"));
    EXPECT_EQ(text("eFolderB"), QString());
    // 4419: copy to B, overwrite in B, to the trash, inside folders, folders too.
    for (const char* on : {"bCopyToB", "bUpdateB", "cbUndo", "cbGoSub", "cbFolder"})
        EXPECT_TRUE(checked(on)) << on;
    for (const char* off : {"bCopyToA", "bUpdateA", "bDeleteA", "bDeleteB", "cbSilent",
                            "cbReadonly", "cbHidden", "cbSystem"})
        EXPECT_FALSE(checked(off)) << off;
}

// The settings dialog edits the list that cbSetting shows: a deletion takes the entry and the
// selection away at once, a save appends the new name and selects it.
TEST_F(MainWindowTest, SettingsDialogEditsTheListTheWindowShows) {
    writeFile(ini, "[Default]\ncbIndex=0\n[Work]\nPathA=/w/\nPathB=/x/\n[Photos]\nPathA=/p/\n");
    std::filesystem::create_directories(dir / "n1");
    std::filesystem::create_directories(dir / "n2");
    startShown();
    MessageBoxRecorder boxes(QMessageBox::Ok);
    auto* dialog = window->findChild<QDialog*>(QStringLiteral("SetF"));
    ASSERT_NE(dialog, nullptr);
    auto press = [&](const char* name) {
        QTest::mouseClick(dialog->findChild<QWidget*>(QString::fromLatin1(name)), Qt::LeftButton);
    };
    auto type = [&](const char* name, const QString& text) {
        auto* edit = dialog->findChild<QLineEdit*>(QString::fromLatin1(name));
        QTest::mouseClick(edit, Qt::LeftButton);
        edit->selectAll();
        QTest::keyClicks(edit, text);
    };

    QTimer::singleShot(0, dialog, [&] { press("Button6"); });
    action("aSetting")->trigger();
    EXPECT_EQ(boxes.requests.size(), 1u);
    EXPECT_EQ(listed(), QStringList{QStringLiteral("Photos")});
    EXPECT_EQ(cbSetting()->currentIndex(), -1);
    EXPECT_TRUE(action("aSearch")->isEnabled()) << "the change handler does not run";

    QTimer::singleShot(0, dialog, [&] {
        QTest::keyClicks(dialog->findChild<QLineEdit*>(QStringLiteral("eEdit")),
                         QStringLiteral("New"));
        type("eFolderA", q(dir / "n1"));
        type("eFolderB", q(dir / "n2"));
        press("bClose");
    });
    action("aSetting")->trigger();
    EXPECT_EQ(listed(), (QStringList{QStringLiteral("Photos"), QStringLiteral("New")}));
    EXPECT_EQ(cbSetting()->currentIndex(), 1);
    EXPECT_EQ(panel(1), QStringLiteral("「調査」を押してください."));
    window->close();
    EXPECT_EQ(defaults()["cbIndex"], "1");
    EXPECT_EQ(readFile(ini).find("[Work]"), std::string::npos);
}

TEST_F(MainWindowTest, MinimizedWindowSavesTheBoundsItWouldBeRestoredTo) {
    writeFile(ini, "[Default]\nTop=30\nLeft=50\nWidth=520\nHeight=330\n");
    startShown();
    window->showMinimized();
    QTest::qWait(0);
    ASSERT_TRUE(window->isMinimized());
    window->close();
    EXPECT_EQ(defaults(), (std::map<std::string, std::string>{{"Top", "30"},
                                                              {"Left", "50"},
                                                              {"Width", "520"},
                                                              {"Height", "330"},
                                                              {"cbIndex", "-1"}}));
}

TEST_F(MainWindowTest, SavedBoundsAreRestoredAsOuterBoundsAndSavedBackUnchanged) {
    writeFile(ini, "[Default]\nTop=-20\nLeft=-40\nWidth=600\nHeight=420\n");
    start();
    EXPECT_EQ(window->frameGeometry(), QRect(-40, -20, 600, 420));

    // The offscreen platform pushes windows with a negative place back onto the screen.
    writeFile(ini, "[Default]\nTop=20\nLeft=40\nWidth=600\nHeight=420\n");
    startShown();
    EXPECT_EQ(window->frameGeometry(), QRect(40, 20, 600, 420));
    window->close();
    EXPECT_EQ(defaults(), (std::map<std::string, std::string>{{"Top", "20"},
                                                              {"Left", "40"},
                                                              {"Width", "600"},
                                                              {"Height", "420"},
                                                              {"cbIndex", "-1"}}));
}

// Bounds saved on a larger screen (or at a larger scale) must not put the status bar out of sight,
// and a window snapped to the bottom edge moves up only by what lies below the screen.
TEST_F(MainWindowTest, RestoredWindowIsFittedToItsScreenAndTheFileKeepsItsValues) {
    const QRect room = QGuiApplication::primaryScreen()->availableGeometry();
    struct Case {
        const char* name;
        QRect saved;
        QRect shown;  // empty: shrunk to fit, anywhere on the screen
    };
    const Case cases[] = {
        {"larger than the screen", {700, 500, 3000, 2500}, {}},
        {"bottom edge 3 pixels below the screen",
         {50, room.bottom() + 1 - 300 + 3, 400, 300},
         {50, room.bottom() + 1 - 300, 400, 300}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string saved = "[Default]\nTop=" + std::to_string(c.saved.top()) +
                                  "\nLeft=" + std::to_string(c.saved.left()) +
                                  "\nWidth=" + std::to_string(c.saved.width()) +
                                  "\nHeight=" + std::to_string(c.saved.height()) + "\n";
        writeFile(ini, saved);
        startShown();
        EXPECT_TRUE(room.contains(window->frameGeometry()))
            << window->frameGeometry().width() << "x" << window->frameGeometry().height() << " on "
            << room.width() << "x" << room.height();
        if (!c.shown.isEmpty()) {
            EXPECT_EQ(window->frameGeometry(), c.shown);
        }
        EXPECT_TRUE(window->statusBar()->isVisible());
        EXPECT_EQ(readFile(ini), saved);
    }
}

TEST_F(MainWindowTest, EveryWayOfClosingWritesTheSameValues) {
    writeFile(ini, "[Default]\nTop=30\nLeft=50\nWidth=520\nHeight=330\ncbIndex=1\n[A]\n[B]\n");
    const std::map<std::string, std::string> expected = {
        {"Top", "30"}, {"Left", "50"}, {"Width", "520"}, {"Height", "330"}, {"cbIndex", "1"}};
    struct Way {
        const char* name;
        void (*close)(MainWindow&);
    };
    const Way ways[] = {
        {"close box", [](MainWindow& w) { w.close(); }},
        {"aExit", [](MainWindow& w) { w.findChild<QAction*>(QStringLiteral("aExit"))->trigger(); }},
        {"Alt+F4", [](MainWindow& w) { QTest::keyClick(&w, Qt::Key_F4, Qt::AltModifier); }},
    };
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        startShown();
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
        writeFile(ini, "[A]\n[B]\n[Default]\ncbIndex=1\n");
        way.close(*window);
        EXPECT_FALSE(window->isVisible());
        EXPECT_EQ(defaults(), expected);
        writeFile(ini, "[Default]\nTop=30\nLeft=50\nWidth=520\nHeight=330\ncbIndex=1\n[A]\n[B]\n");
    }
}

TEST_F(MainWindowTest, MaximizedWindowSavesItsMaximizedBoundsAndStartsNormalWithThem) {
    startShown();
    window->showMaximized();
    QTest::qWait(0);
    ASSERT_TRUE(window->isMaximized());
    const QRect maximized = window->frameGeometry();
    window->close();

    startShown();
    EXPECT_FALSE(window->isMaximized());
    EXPECT_EQ(window->frameGeometry(), maximized);
}

TEST_F(MainWindowTest, AboutBoxShowsVersionAndWebPage) {
    start();
    MessageBoxRecorder boxes;
    action("aAbout")->trigger();
    ASSERT_EQ(boxes.requests.size(), 1u);
    const MessageBoxRequest& box = boxes.requests[0];
    EXPECT_EQ(box.title, QStringLiteral("バージョン情報"));
    EXPECT_EQ(box.icon, QMessageBox::Information);
    EXPECT_EQ(box.buttons, QMessageBox::Ok);
    EXPECT_EQ(box.text, QStringLiteral("Orvelle Pellow3 (Ver.3.01)\nウェブページ :  "
                                       "https://orvelle.example/pellow3/"));
}

// Boxes and the progress window are windows of their own: they take the main window's font
// explicitly.
TEST_F(MainWindowTest, BoxesAndTheProgressWindowUseTheWindowsFont) {
    startShown();
    EXPECT_EQ(window->font(), proportionalGothic());
    QFont boxFont;
    QTimer::singleShot(0, window.get(), [&boxFont] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        boxFont = box->font();
        box->accept();
    });
    action("aAbout")->trigger();
    EXPECT_EQ(boxFont, proportionalGothic());

    const DiffTree tree;
    ProgressWindow run(tree, {}, false, window.get());
    EXPECT_EQ(run.font(), proportionalGothic());
}

// The names of everything below object as a screen reader reads them, "role: name" each.
void collectAccessibleNames(QAccessibleInterface* object, QStringList& names, int depth = 0) {
    if (object == nullptr || depth > 8) return;
    names << QStringLiteral("%1: %2").arg(object->role()).arg(object->text(QAccessible::Name));
    for (int i = 0; i < object->childCount(); ++i)
        collectAccessibleNames(object->child(i), names, depth + 1);
}

// An access letter is underlined on the screen; a screen reader must not read its "&".
TEST_F(MainWindowTest, AccessibleNamesCarryNoAccessLetterMarks) {
    startShown();
    auto* dialog = window->findChild<QDialog*>(QStringLiteral("SetF"));
    ASSERT_NE(dialog, nullptr);
    dialog->show();
    QStringList names;
    for (QWidget* top : {static_cast<QWidget*>(window.get()), static_cast<QWidget*>(dialog)})
        collectAccessibleNames(QAccessible::queryAccessibleInterface(top), names);
    dialog->hide();
    const QStringList marked = names.filter(QStringLiteral("&"));
    EXPECT_TRUE(marked.isEmpty()) << marked.join(u'\n').toStdString();
    // The edits are named after their labels.
    for (const char* edit : {"eFolderA", "eFolderB"})
        EXPECT_TRUE(dialog->findChild<QWidget*>(QString::fromLatin1(edit))
                        ->accessibleName()
                        .startsWith(QStringLiteral("フォルダ ")))
            << edit;
}

TEST_F(MainWindowTest, RefusedWriteOnCloseIsShownAndTheWindowStillCloses) {
    ini = dir / "missing-folder/Pellow.ini";
    startShown();
    MessageBoxRecorder boxes;
    window->close();
    ASSERT_EQ(boxes.requests.size(), 1u);
    EXPECT_EQ(boxes.requests[0].title, QStringLiteral("Orvelle Pellow3"));
    EXPECT_EQ(boxes.requests[0].icon, QMessageBox::Critical);
    EXPECT_EQ(boxes.requests[0].text,
              QString::fromStdString(ini) + QStringLiteral(" に書き込めません."));
    EXPECT_FALSE(window->isVisible());
}

#ifdef _WIN32
// The launcher `fileName` on the desktop: the known folder Desktop, which no variable moves; the
// build's wine prefix links it to the tests' home, which the tests share.
std::string onDesktop(const std::string& fileName) {
    const std::optional<std::string> desktop = desktopFolder();
    return desktop ? joinPath(*desktop, fileName) : "(no desktop folder)";
}
#else
// HOME, XDG_CONFIG_HOME and XDG_DATA_HOME pointed at a temporary folder with an empty Desktop for
// one test.
class ScopedHome {
  public:
    explicit ScopedHome(const std::string& home) {
        env_.set("HOME", home);
        env_.set("XDG_CONFIG_HOME", home + "/.config");
        env_.set("XDG_DATA_HOME", home + "/.local/share");
        std::filesystem::create_directories(home + "/Desktop");
    }

  private:
    ScopedEnvironment env_;
};
#endif

TEST_F(MainWindowTest, ShortcutIsMadeOnlyAfterYesAndNamesTheSelectedSetting) {
    writeFile(ini, "[Default]\ncbIndex=0\n[Work]\nPathA=/a/\n");
#ifdef _WIN32
    const std::string launcher = onDesktop("Work.lnk");
    std::filesystem::remove(launcher);
#else
    ScopedHome home(dir / "home");
    const std::string launcher = dir / "home/Desktop/Work.desktop";
#endif
    start();
    MessageBoxRecorder boxes(QMessageBox::No);

    action("aShortCut")->trigger();
    ASSERT_EQ(boxes.requests.size(), 1u);
    const MessageBoxRequest& box = boxes.requests[0];
    EXPECT_EQ(box.title, QStringLiteral("ショートカットの作成"));
    EXPECT_EQ(box.icon, QMessageBox::Question);
    EXPECT_EQ(box.buttons, QMessageBox::Yes | QMessageBox::No);
    EXPECT_EQ(box.defaultButton, QMessageBox::Yes);
    EXPECT_EQ(box.text,
              QStringLiteral("ショートカットを作成すると、ダブルクリックするだけですべての"
                             "操作を自動的に行うことができます。\n現在の設定「Work」への"
                             "ショートカットをデスクトップに作成しますか？"));
    EXPECT_FALSE(std::filesystem::exists(launcher));

    boxes.setAnswer(QMessageBox::Yes);
    action("aShortCut")->trigger();
    EXPECT_TRUE(std::filesystem::exists(launcher));
    // The user is told where the launcher was written.
    ASSERT_EQ(boxes.requests.size(), 3u);
    EXPECT_EQ(boxes.requests[2].title, QStringLiteral("ショートカットの作成"));
    EXPECT_EQ(boxes.requests[2].icon, QMessageBox::Information);
    EXPECT_EQ(boxes.requests[2].buttons, QMessageBox::Ok);
    EXPECT_EQ(boxes.requests[2].text,
              q(launcher) + QStringLiteral(" にショートカットを作成しました。"));
#ifdef _WIN32
    EXPECT_EQ(launcherSetting(readFile(launcher)), "Work");
    std::filesystem::remove(launcher);
#endif
}

#ifndef _WIN32
// Linux only: the Windows desktop is the wine prefix's, shared by every test, and stays.
// The user said Yes: when no launcher can be written, the user is told where and why.
TEST_F(MainWindowTest, ShortcutThatCannotBeWrittenSaysWhereAndWhy) {
    writeFile(ini, "[Default]\ncbIndex=0\n[Work]\nPathA=/a/\n");
    ScopedHome home(dir / "home");
    std::filesystem::remove(dir / "home/Desktop");
    start();
    MessageBoxRecorder boxes(QMessageBox::Yes);
    action("aShortCut")->trigger();
    ASSERT_EQ(boxes.requests.size(), 2u);
    const MessageBoxRequest& box = boxes.requests[1];
    EXPECT_EQ(box.title, QStringLiteral("エラー"));
    EXPECT_EQ(box.icon, QMessageBox::Critical);
    EXPECT_EQ(box.text, QString::fromStdString(dir / "home/Desktop") +
                            QStringLiteral(" にショートカットを作成できません。\n"
                                           "ファイルまたはフォルダがありません"));
}
#endif

// A name with a control character cannot travel in a launcher unchanged: nothing is written, and
// the user learns why instead of getting a launcher that starts another setting.
TEST_F(MainWindowTest, ShortcutForANameWithAControlCharacterIsRefusedWithTheReason) {
    writeFile(ini, "[Default]\ncbIndex=0\n[Bad\x1bName]\nPathA=/a/\n");
#ifdef _WIN32
    const std::string launcher = onDesktop("Bad_Name.lnk");
#else
    ScopedHome home(dir / "home");
    const std::string launcher = dir / "home/Desktop/Bad_Name.desktop";
#endif
    start();
    ASSERT_EQ(cbSetting()->currentText(), QStringLiteral("Bad\x1bName"));
    MessageBoxRecorder boxes(QMessageBox::Yes);
    action("aShortCut")->trigger();
    ASSERT_EQ(boxes.requests.size(), 2u);
    const MessageBoxRequest& box = boxes.requests[1];
    EXPECT_EQ(box.title, QStringLiteral("エラー"));
    EXPECT_EQ(box.icon, QMessageBox::Critical);
    EXPECT_EQ(box.text,
              q(launcher) + QStringLiteral(" にショートカットを作成できません。\n"
                                           "設定名にショートカットでは扱えない制御文字が含まれて"
                                           "います。設定名を変更してから作成してください。"));
#ifdef _WIN32
    EXPECT_FALSE(std::filesystem::exists(launcher));  // the shared desktop holds others' files
#else
    EXPECT_TRUE(std::filesystem::is_empty(dir / "home/Desktop"));
#endif
}

// Folders A and B with a setting "Work" on them, selected at start; a second setting "Other".
class SurveyTest : public MainWindowTest {
  protected:
    std::string a = test::folderText(dir, "A");
    std::string b = test::folderText(dir, "B");

    void SetUp() override { makeFolders(); }
    // The settings file and the two folders, made anew.
    void makeFolders() {
        std::filesystem::remove_all(a);
        std::filesystem::remove_all(b);
        // Copy new files to B, overwrite older ones in B, delete from B what A lacks, search
        // inside folders, folders too.
        writeFile(ini, "[Default]\ncbIndex=0\n[Work]\nPathA=" + a + "\nPathB=" + b +
                           "\nOptions=4359\n[Other]\nPathA=" + a + "\nPathB=" + a + "\n");
        writeFile(a + "a.txt", "a");
        writeFile(a + "both.txt", "new");
        writeFile(a + "sub/inner.txt", "i");
        writeFile(b + "both.txt", "old");
        writeFile(b + "extra.txt", "e");
        setAge(b + "both.txt", 3600);
    }
    static void setAge(const std::string& path, int seconds) {
        std::filesystem::last_write_time(
            path, std::filesystem::file_time_type::clock::now() - std::chrono::seconds(seconds));
    }

    void search() { action("aSearch")->trigger(); }
    QAbstractItemModel* model() { return tvList()->model(); }
    QModelIndex node(int category, int item = -1) {
        const QModelIndex c = model()->index(category, 0);
        return item < 0 ? c : model()->index(item, 0, c);
    }
    QStringList texts(const QModelIndex& parent = {}) {
        QStringList list;
        for (int row = 0; row < model()->rowCount(parent); ++row)
            list << model()->index(row, 0, parent).data().toString();
        return list;
    }
    int mark(const QModelIndex& index) { return index.data(DiffTreeModel::StateIndexRole).toInt(); }
    QPoint centre(const QModelIndex& index) { return tvList()->visualRect(index).center(); }
    void click(const QModelIndex& index) {
        QTest::mouseClick(tvList()->viewport(), Qt::LeftButton, {}, centre(index));
    }
    // The report under the tree as the user reads it, one line per line; empty when hidden.
    QString summary() {
        auto* label = window->findChild<QLabel*>(QStringLiteral("lSummary"));
        if (!label) return QStringLiteral("(no report under the tree)");
        if (label->isHidden()) return {};
        return QTextDocumentFragment::fromHtml(label->text())
            .toPlainText()
            .replace(QChar::LineSeparator, u'\n');
    }
    // The list of problems behind the report's link, as shown.
    QString problemList() {
        QString shown;
        QTimer::singleShot(0, window.get(), [&] {
            auto* list = window->findChild<QDialog*>(QStringLiteral("ProblemList"));
            ASSERT_NE(list, nullptr);
            shown = list->findChild<QPlainTextEdit*>()->toPlainText();
            list->accept();
        });
        auto* label = window->findChild<QLabel*>(QStringLiteral("lSummary"));
        if (label) Q_EMIT label->linkActivated(QStringLiteral("problems"));
        return shown;
    }
    struct Commands {
        bool search, setting, sync, list;
        friend bool operator==(const Commands&, const Commands&) = default;
    };
    Commands commands() {
        return {action("aSearch")->isEnabled(), action("aSetting")->isEnabled(),
                action("aSync")->isEnabled(), cbSetting()->isEnabled()};
    }
};

TEST_F(SurveyTest, SearchListsTheCategoriesInOrderAndEnablesSynchronise) {
    startShown();
    search();
    EXPECT_EQ(panel(0), QStringLiteral("完了."));
    EXPECT_EQ(panel(1), QStringLiteral("更新の対象から外したいファイルはクリックしてください"));
    EXPECT_EQ(commands(), (Commands{true, true, true, true}));
    EXPECT_TRUE(window->findChild<QToolButton*>(QStringLiteral("SpeedButton2"))->isEnabled());
    EXPECT_EQ(texts(), (QStringList{q(b) + QStringLiteral("へコピーするファイル"),
                                    q(b) + QStringLiteral("へ上書きするファイル"),
                                    q(b) + QStringLiteral("の削除するファイル")}));
    EXPECT_EQ(texts(node(0)), (QStringList{QStringLiteral("a.txt"), QStringLiteral("sub")}));
    EXPECT_EQ(node(0, 1).data(DiffTreeModel::ImageIndexRole).toInt(), imgFolder);
    EXPECT_EQ(texts(node(1)), QStringList{QStringLiteral("both.txt")});
    EXPECT_EQ(texts(node(2)), QStringList{QStringLiteral("extra.txt")});
    EXPECT_FALSE(tvList()->isExpanded(node(0)));
}

TEST_F(SurveyTest, SearchWithNothingToUpdateLeavesSynchroniseDisabled) {
    const std::string e1 = dir / "E1/", e2 = dir / "E2/";
    std::filesystem::create_directories(e1);
    std::filesystem::create_directories(e2);
    writeFile(ini, "[Default]\ncbIndex=0\n[Same]\nPathA=" + e1 + "\nPathB=" + e2 + "\n");
    startShown();
    search();
    EXPECT_EQ(panel(0), QStringLiteral("完了."));
    EXPECT_EQ(panel(1), QStringLiteral("更新の必要なファイルはありません."));
    EXPECT_EQ(commands(), (Commands{true, true, false, true}));
    EXPECT_EQ(model()->rowCount(), 0);
}

// A survey the folders refuse is told whole, in a box for missing and overlapping folders (the
// user was asked about held-back deletions already) and under the tree, and never ends as done.
TEST_F(SurveyTest, RefusedSurveyIsToldWholeAndNeverEndsAsDone) {
    struct Case {
        const char* name;
        std::function<void()> prepare;
        QString text;  // the refusal, whole
        bool boxed;    // told in a box of its own
        bool listing;  // copies are still listed
    };
    const Case cases[] = {
        {"folder B missing", [this] { std::filesystem::remove_all(b); },
         QStringLiteral("フォルダＢが見つからないか読み込めません: ") + q(b), true, true},
        {"folders overlap",
         [this] {
             writeFile(ini, "[Default]\ncbIndex=0\n[Nested]\nPathA=" + a + "\nPathB=" + a +
                                "sub/\nOptions=4408\n");
         },
         QStringLiteral("フォルダＡとフォルダＢが同じフォルダか、一方が他方の中にあるため、"
                        "何もしません: ") +
             q(a) + QStringLiteral(" / ") + q(a) + QStringLiteral("sub/"),
         true, false},
        {"folder A empty, deletions held back",
         [this] {
             std::filesystem::remove_all(a);
             std::filesystem::create_directories(a);
         },
         QStringLiteral("フォルダＡ (") + q(a) +
             QStringLiteral(") にはフォルダＢと同じ名前の項目がひとつもありません。ドライブが"
                            "つながっていないのかもしれません。フォルダＢ (") +
             q(b) +
             QStringLiteral(") の 2 項目のうち 2 項目を削除することになります。削除を保留しました"),
         false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        makeFolders();
        c.prepare();
        startShown();
        MessageBoxRecorder boxes(QMessageBox::No);
        search();
        ASSERT_EQ(boxes.requests.size(), 1u);
        const MessageBoxRequest& box = boxes.requests[0];
        if (c.boxed) {
            EXPECT_EQ(box.icon, QMessageBox::Critical);
            EXPECT_EQ(box.title, QStringLiteral("エラー"));
            EXPECT_EQ(box.buttons, QMessageBox::Ok);
            EXPECT_EQ(box.text, c.text);
        } else {
            EXPECT_EQ(box.icon, QMessageBox::Question) << "only the question";
        }
        EXPECT_EQ(panel(0), QStringLiteral("要確認."));
        EXPECT_EQ(panel(1), c.text);
        EXPECT_TRUE(summary().split(u'\n').contains(c.text)) << summary().toStdString();
        EXPECT_EQ(action("aSync")->isEnabled(), c.listing);
    }
}

// While alive, presses `key` in the first real message box that opens (no hook is set).
class KeyInNextBox {
  public:
    explicit KeyInNextBox(Qt::Key key) {
        QObject::connect(&poll_, &QTimer::timeout, [this, key] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box) return;
            poll_.stop();
            pressed_ = true;
            QTest::keyClick(box, key);
        });
        poll_.start(10);
    }
    bool pressed() const { return pressed_; }

  private:
    QTimer poll_;
    bool pressed_ = false;
};

// Deletions that would remove all of B beside an A that shares nothing with it (a drive that is
// not plugged in), or most of B, are listed only when the user says so; "No" is the default, and
// Escape or Return in the box keep them held back too.
TEST_F(SurveyTest, HeldDeletionsAreListedOnlyAfterYes) {
    struct Scene {
        const char* name;
        std::function<void()> prepare;
        const char* numbers;     // in the question and the status bar
        QStringList deleted;     // what Yes lists
        QStringList otherTexts;  // the categories listed either way
    };
    const Scene scenes[] = {
        {"folder A empty",
         [this] {
             std::filesystem::remove_all(a);
             std::filesystem::create_directories(a);
         },
         "2 項目のうち 2 項目",
         {QStringLiteral("both.txt"), QStringLiteral("extra.txt")},
         {}},
        {"most of B",
         [this] {
             for (int i = 0; i < 10; ++i) writeFile(b + "x" + std::to_string(i), "x");
         },
         "12 項目のうち 11 項目",
         {QStringLiteral("extra.txt"), QStringLiteral("x0"), QStringLiteral("x1"),
          QStringLiteral("x2"), QStringLiteral("x3"), QStringLiteral("x4"), QStringLiteral("x5"),
          QStringLiteral("x6"), QStringLiteral("x7"), QStringLiteral("x8"), QStringLiteral("x9")},
         {q(b) + QStringLiteral("へコピーするファイル"),
          q(b) + QStringLiteral("へ上書きするファイル")}},
    };
    struct Answer {
        const char* name;
        std::optional<QMessageBox::StandardButton> hooked;  // else a key in a real box
        Qt::Key key;
    };
    const Answer answers[] = {{"Yes", QMessageBox::Yes, Qt::Key_unknown},
                              {"No", QMessageBox::No, Qt::Key_unknown},
                              {"Escape", std::nullopt, Qt::Key_Escape},
                              {"Return", std::nullopt, Qt::Key_Return}};
    startShown();
    for (const Scene& scene : scenes) {
        for (const Answer& answer : answers) {
            SCOPED_TRACE(std::string(scene.name) + ", " + answer.name);
            makeFolders();
            scene.prepare();
            std::optional<MessageBoxRecorder> boxes;
            std::optional<KeyInNextBox> key;
            if (answer.hooked)
                boxes.emplace(*answer.hooked);
            else
                key.emplace(answer.key);
            search();
            if (key) {
                EXPECT_TRUE(key->pressed());
            }
            if (boxes) {
                ASSERT_EQ(boxes->requests.size(), 1u);
                const MessageBoxRequest& box = boxes->requests[0];
                EXPECT_EQ(box.icon, QMessageBox::Question);
                EXPECT_EQ(box.buttons, QMessageBox::Yes | QMessageBox::No);
                EXPECT_EQ(box.defaultButton, QMessageBox::No);
                EXPECT_TRUE(box.text.contains(q(b))) << box.text.toStdString();
                EXPECT_TRUE(box.text.contains(QString::fromUtf8(scene.numbers)))
                    << box.text.toStdString();
                EXPECT_TRUE(box.text.endsWith(QStringLiteral("削除の対象に含めますか？")));
            }
            const QString deleting = q(b) + QStringLiteral("の削除するファイル");
            if (answer.hooked == QMessageBox::Yes) {
                EXPECT_EQ(texts(), scene.otherTexts + QStringList{deleting});
                EXPECT_EQ(texts(node(static_cast<int>(scene.otherTexts.size()))), scene.deleted);
                EXPECT_TRUE(action("aSync")->isEnabled());
                EXPECT_EQ(panel(1),
                          QStringLiteral("更新の対象から外したいファイルはクリックしてください"));
            } else {
                EXPECT_EQ(texts(), scene.otherTexts);
                EXPECT_EQ(action("aSync")->isEnabled(), !scene.otherTexts.isEmpty());
                EXPECT_TRUE(panel(1).contains(QString::fromUtf8(scene.numbers)))
                    << panel(1).toStdString();
                EXPECT_TRUE(panel(1).endsWith(QStringLiteral("削除を保留しました")))
                    << panel(1).toStdString();
            }
        }
    }
}

TEST_F(SurveyTest, ClicksToggleItemsOnlyOnceEachAndKeysNever) {
    startShown();
    search();
    tvList()->expandAll();
    const QModelIndex item = node(0, 0);

    click(item);
    EXPECT_EQ(mark(item), imgExcluded);
    click(item);
    EXPECT_EQ(mark(item), -1);

    click(node(1));  // a category
    EXPECT_EQ(tvList()->currentIndex(), node(1));
    EXPECT_EQ(mark(node(1)), -1);

    // A double-click: press, release, the second press, release.
    QTest::mouseClick(tvList()->viewport(), Qt::LeftButton, {}, centre(item));
    QTest::mouseDClick(tvList()->viewport(), Qt::LeftButton, {}, centre(item));
    QTest::mouseRelease(tvList()->viewport(), Qt::LeftButton, {}, centre(item));
    EXPECT_EQ(mark(item), imgExcluded);

    // A click below the last node acts on the node already selected.
    const QPoint below(centre(item).x(), tvList()->viewport()->height() - 2);
    ASSERT_FALSE(tvList()->indexAt(below).isValid());
    QTest::mouseClick(tvList()->viewport(), Qt::LeftButton, {}, below);
    EXPECT_EQ(tvList()->currentIndex(), item);
    EXPECT_EQ(mark(item), -1);

    // Moving with the keys never changes a mark.
    for (Qt::Key key : {Qt::Key_Down, Qt::Key_Down, Qt::Key_Up, Qt::Key_Return})
        QTest::keyClick(tvList(), key);
    for (int row = 0; row < model()->rowCount(node(0)); ++row) EXPECT_EQ(mark(node(0, row)), -1);
    EXPECT_EQ(mark(node(1, 0)), -1);
}

// The mark of an excluded item is a picture; a screen reader hears it in the item's name.
TEST_F(SurveyTest, AnExcludedItemSaysSoToAScreenReader) {
    startShown();
    search();
    tvList()->expand(node(0));
    const auto spoken = [this] {
        QCoreApplication::processEvents();  // the tree lays its rows out when idle
        QStringList names;
        collectAccessibleNames(QAccessible::queryAccessibleInterface(tvList()), names);
        return names.filter(QStringLiteral("a.txt"));
    };
    ASSERT_EQ(spoken().size(), 1) << spoken().join(u'\n').toStdString();
    EXPECT_TRUE(spoken()[0].endsWith(QStringLiteral(": a.txt"))) << spoken()[0].toStdString();
    click(node(0, 0));
    ASSERT_EQ(mark(node(0, 0)), imgExcluded);
    EXPECT_TRUE(spoken()[0].endsWith(QStringLiteral(": a.txt (更新の対象外)")))
        << spoken()[0].toStdString();
    click(node(0, 0));
    EXPECT_TRUE(spoken()[0].endsWith(QStringLiteral(": a.txt"))) << spoken()[0].toStdString();
}

TEST_F(SurveyTest, SpaceTogglesTheCurrentItemAsAClickDoes) {
    startShown();
    search();
    tvList()->setFocus();
    tvList()->setCurrentIndex(node(0));
    QTest::keyClick(tvList(), Qt::Key_Space);  // a category: no mark
    EXPECT_EQ(mark(node(0)), -1);
    QTest::keyClick(tvList(), Qt::Key_Right);  // opens the category
    QTest::keyClick(tvList(), Qt::Key_Down);
    ASSERT_EQ(tvList()->currentIndex(), node(0, 0));
    QTest::keyClick(tvList(), Qt::Key_Space);
    EXPECT_EQ(mark(node(0, 0)), imgExcluded);
    EXPECT_EQ(mark(node(0, 1)), -1);
    QTest::keyClick(tvList(), Qt::Key_Space);
    EXPECT_EQ(mark(node(0, 0)), -1);
}

TEST_F(SurveyTest, PickingASettingAfterASurveyClearsTheTree) {
    startShown();
    search();
    ASSERT_TRUE(action("aSync")->isEnabled());
    QTest::keyClick(cbSetting(), Qt::Key_Down);  // the user picks "Other"
    EXPECT_EQ(cbSetting()->currentIndex(), 1);
    EXPECT_EQ(model()->rowCount(), 0);
    EXPECT_EQ(panel(0), QString());
    EXPECT_EQ(panel(1), QStringLiteral("「調査」を押してください."));
    EXPECT_FALSE(action("aSync")->isEnabled());
}

DiffItem scriptedItem(std::string text) {
    DiffItem item;
    item.text = std::move(text);
    return item;
}

TEST_F(SurveyTest, DuringASurveyCommandsAreOffClicksWorkAndMarksSurvive) {
    int surveys = 0;
    survey = [&](const SyncSettings& setting, DiffTree& tree, SurveyObserver& observer) {
        ++surveys;
        tree.start(setting.folderA, setting.folderB, 0);
        tree.addCategory(Toggle::CopyToB);
        tree.addCategory(Toggle::UpdateB);
        for (const char* name : {"x.txt", "y.txt"}) tree.addItem(0, scriptedItem(name));
        observer.pump({.entriesExamined = 1234, .folder = "/x/sub/"});

        EXPECT_EQ(commands(), (Commands{false, false, false, false}));
        EXPECT_EQ(panel(0), QStringLiteral("調査中..."));
        // The survey's own text, then how far it has come.
        EXPECT_EQ(panel(1),
                  QStringLiteral("更新の必要なファイルを調べています...  1,234 件  /x/sub/"));
        EXPECT_EQ(model()->rowCount(), 2);
        action("aSearch")->trigger();  // disabled: no second survey
        tvList()->expand(node(0));
        click(node(0, 1));
        EXPECT_EQ(mark(node(0, 1)), imgExcluded);

        tree.addItem(0, scriptedItem("z.txt"));
        observer.pump({});
        tree.pruneEmpty();
        return SurveyResult{};
    };
    startShown();
    search();
    EXPECT_EQ(surveys, 1);
    EXPECT_EQ(texts(), QStringList{q(b) + QStringLiteral("へコピーするファイル")});
    EXPECT_EQ(texts(node(0)), (QStringList{QStringLiteral("x.txt"), QStringLiteral("y.txt"),
                                           QStringLiteral("z.txt")}));
    EXPECT_EQ(mark(node(0, 1)), imgExcluded);
    EXPECT_EQ(commands(), (Commands{true, true, true, true}));
}

// Runs the application's event loop until it ends, as main() does; false when it did not end
// within ten seconds.
bool eventLoopEnds() {
    bool ended = true;
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [&] {
        ended = false;
        QCoreApplication::exit(1);
    });
    guard.start(10000);
    QCoreApplication::exec();
    return ended;
}

TEST_F(SurveyTest, ClosingDuringASurveySavesAtOnceStopsTheSurveyAndEndsTheProgram) {
    struct Way {
        const char* name;
        void (*close)(MainWindow&);
    };
    const Way ways[] = {
        {"close box", [](MainWindow& w) { w.close(); }},
        {"aExit", [](MainWindow& w) { w.findChild<QAction*>(QStringLiteral("aExit"))->trigger(); }},
    };
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        bool savedWhileRunning = false;
        int pumpsAfterClose = -1;
        survey = [&](const SyncSettings&, DiffTree& tree, SurveyObserver& observer) {
            tree.clear();
            tree.addCategory(Toggle::CopyToB);
            observer.pump({});
            way.close(*window);
            savedWhileRunning = defaults().count("cbIndex") == 1;
            // A walk asks after each pump whether to go on.
            for (pumpsAfterClose = 0; pumpsAfterClose < 1000 && !observer.stopRequested();
                 ++pumpsAfterClose)
                observer.pump({});
            return SurveyResult{.stopped = true};
        };
        writeFile(ini, "[Work]\nPathA=" + a + "\nPathB=" + b + "\n[Default]\ncbIndex=0\n");
        startShown();
        QTimer::singleShot(0, window.get(), [this] { search(); });
        EXPECT_TRUE(eventLoopEnds());
        EXPECT_TRUE(savedWhileRunning);
        EXPECT_EQ(pumpsAfterClose, 0);
        EXPECT_FALSE(window->isVisible());
    }
}

TEST_F(SurveyTest, ClosingDuringARunStopsAfterTheEntryItIsOnAndEndsTheProgram) {
    for (int i = 0; i < 300; ++i) writeFile(a + "many/f" + std::to_string(i), "x");
    writeFile(b + "many/keep", "k");  // "many" exists in B: each file is its own item
    MessageBoxRecorder boxes;
    startShown();
    search();
    ASSERT_TRUE(action("aSync")->isEnabled());
    int surveys = 0;
    survey = [&](const SyncSettings&, DiffTree&, SurveyObserver&) {
        ++surveys;
        return SurveyResult{};
    };
    // Closed as soon as the run first lets events through.
    QTimer::singleShot(0, window.get(), [this] { action("aSync")->trigger(); });
    QTimer::singleShot(0, window.get(), [this] { window->close(); });
    EXPECT_TRUE(eventLoopEnds());
    EXPECT_EQ(surveys, 0) << "no closing survey after the window was closed";
    std::size_t copied = 0;
    for (const auto& entry : std::filesystem::directory_iterator(b + "many")) {
        const std::string name = entry.path().filename().string();
        EXPECT_TRUE(name == "keep" || name.starts_with("f")) << name << " left behind";
        copied += name.starts_with("f");
    }
    EXPECT_LT(copied, 300u);
    EXPECT_TRUE(boxes.requests.empty());
}

TEST_F(SurveyTest, SynchroniseCarriesOutTheIncludedItemsOnTheSurveyedFoldersAndSurveysAgain) {
    MessageBoxRecorder boxes;
    startShown();
    search();
    tvList()->expandAll();
    ASSERT_EQ(node(0, 0).data().toString(), QStringLiteral("a.txt"));
    click(node(0, 0));  // leave a.txt out
    // Folder A edited in the dialog after the survey: the run still acts on the surveyed one.
    auto* eFolderA = window->findChild<QLineEdit*>(QStringLiteral("eFolderA"));
    eFolderA->clear();
    QTest::keyClicks(eFolderA, q(dir / "elsewhere/"));

    action("aSync")->trigger();

    EXPECT_FALSE(std::filesystem::exists(b + "a.txt"));
    EXPECT_EQ(readFile(b + "sub/inner.txt"), "i");
    EXPECT_EQ(readFile(b + "both.txt"), "new");
    EXPECT_FALSE(std::filesystem::exists(b + "extra.txt"));
    EXPECT_FALSE(std::filesystem::exists(dir / "elsewhere"));
    // The closing survey ran on the setting as it is now, which names a missing folder A.
    ASSERT_EQ(boxes.requests.size(), 1u);
    EXPECT_EQ(boxes.requests[0].text,
              QStringLiteral("フォルダＡが見つからないか読み込めません: ") + q(dir / "elsewhere/"));
    EXPECT_EQ(panel(0), QStringLiteral("要確認."));
    EXPECT_EQ(commands().search, true);
}

TEST_F(SurveyTest, SynchroniseShowsTheCategoryWhileItRunsAndEndsWithASurvey) {
    startShown();
    search();
    QStringList seen;
    // The run handles events while it works; a timer records what the status bar said.
    auto* guidance = window->findChild<QLabel*>(QStringLiteral("sbStatusPanel1"));
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (seen.isEmpty() || seen.back() != guidance->text()) seen << guidance->text();
    });
    poll.start(0);
    action("aSync")->trigger();
    poll.stop();
    EXPECT_EQ(panel(1), QStringLiteral("更新の必要なファイルはありません."));
    EXPECT_FALSE(action("aSync")->isEnabled());
    EXPECT_TRUE(seen.contains(q(b) + QStringLiteral("へコピーするファイル")))
        << seen.join(u'|').toStdString();
}

TEST_F(SurveyTest, SynchroniseWritesAJournalOfTheRun) {
    startShown();
    search();
    action("aSync")->trigger();
#ifdef _WIN32
    // In the known folder LocalAppData, which every test shares: this test's is the one on its
    // folders.
    std::vector<Journal> journals = listJournals(journalFolder());
    std::erase_if(journals, [this](const Journal& j) { return j.summary.folderA != a; });
#else
    const auto journals = listJournals(dir / "state/pellow3/journal");
#endif
    ASSERT_EQ(journals.size(), 1u);
    const JournalSummary& journal = journals[0].summary;
    EXPECT_EQ(journal.setting, "Work");
    EXPECT_EQ(journal.folderA, a);
    EXPECT_EQ(journal.folderB, b);
    EXPECT_EQ(journal.copied, 3u);
    EXPECT_EQ(journal.deleted, 1u);
    EXPECT_EQ(journal.exitCode, 0);
    EXPECT_GE(journal.endNs, journal.startNs);
}

#ifndef _WIN32
// The entries listed under a heading ("失敗 4 件") of the list of problems.
QStringList listedUnder(const QString& list, const QString& heading) {
    QStringList entries;
    const QStringList lines = list.split(u'\n');
    for (auto line = std::find(lines.begin(), lines.end(), heading) + 1;
         line < lines.end() && line->startsWith(QStringLiteral("  ")); ++line)
        entries << line->mid(2);
    return entries;
}

// Linux only: the Windows journal folder (LocalAppData) is every test's; none may block it.
// The run goes on without its journal, and the report lists why it is missing.
TEST_F(SurveyTest, JournalThatCannotBeWrittenIsListedWithTheRunsProblems) {
    writeFile(dir / "state/pellow3", "a file where the folder goes");
    startShown();
    search();
    action("aSync")->trigger();
    EXPECT_EQ(readFile(b + "both.txt"), "new");
    EXPECT_TRUE(summary().startsWith(
        QStringLiteral("更新の結果: コピー 3 件・削除 1 件・記録の失敗あり  一覧を表示")))
        << summary().toStdString();
    const QString list = problemList();
    const QStringList listed = listedUnder(list, QStringLiteral("実行の記録の失敗 1 件"));
    ASSERT_EQ(listed.size(), 1) << list.toStdString();
    EXPECT_TRUE(
        listed[0].startsWith(QStringLiteral("実行の記録 ") + q(dir / "state/pellow3/journal/")))
        << list.toStdString();
}

// Linux only from here: the user nobody and mode bits.
// While alive, the process acts as the user "nobody", for whom a folder of root's is closed. The
// window lives in this process, so the process itself switches its effective user. A switch that
// fails fails the case: callers assert active() so that no check runs on as root.
class ScopedNobody {
  public:
    ScopedNobody() : active_(::seteuid(test::kNobody) == 0) {
        if (!active_) ADD_FAILURE() << "cannot act as nobody: " << std::strerror(errno);
    }
    ~ScopedNobody() {
        if (active_) {
            EXPECT_EQ(::seteuid(0), 0) << "cannot act as root again";
        }
    }
    bool active() const { return active_; }

  private:
    bool active_;
};

TEST_F(SurveyTest, ProblemsOfTheSurveyAndTheRunAreCountedAndListedAndTheRunIsSummed) {
    ASSERT_EQ(::geteuid(), 0u) << "the tests run as root";
    ::chmod(dir.path().c_str(), 0755);
    writeFile(a + "closed/secret.txt", "s");
    writeFile(b + "closed/other.txt", "o");
    ::chmod((a + "closed").c_str(), 0700);
    for (const std::string& folder : {a, b, a + "sub", b}) ::chmod(folder.c_str(), 0777);
    MessageBoxRecorder boxes(QMessageBox::Ignore);
    startShown();
    {
        ScopedNobody nobody;
        ASSERT_TRUE(nobody.active());
        search();
    }
    EXPECT_EQ(panel(0), QStringLiteral("エラーあり."));
    EXPECT_EQ(panel(1), QStringLiteral("更新の対象から外したいファイルはクリックしてください"));
    const QString plan = QStringLiteral(
        "更新の予定: コピー 2 件 (2 バイト)・上書き 1 件 (3 バイト)・削除 1 件 (1 バイト)");
    EXPECT_EQ(summary(), QStringLiteral("読み込めなかった項目 1 件  一覧を表示\n") + plan);
    EXPECT_EQ(problemList(), QStringLiteral("読み込めなかった項目 1 件\n  ") + q(a) +
                                 QStringLiteral("closed: ") + q(test::reasonFor(EACCES)));

    // A run in which every item fails: folder B is closed to nobody.
    ::chmod(b.c_str(), 0755);
    {
        ScopedNobody nobody;
        ASSERT_TRUE(nobody.active());
        action("aSync")->trigger();
    }
    EXPECT_EQ(boxes.requests.size(), 4u);
    EXPECT_EQ(panel(0), QStringLiteral("エラーあり."));
    // Four items failed; the closing survey found the closed folder again.
    EXPECT_EQ(summary(), QStringLiteral("更新の結果: コピー 0 件・削除 0 件・失敗 4 件\n"
                                        "読み込めなかった項目 1 件  一覧を表示\n") +
                             plan);
    const QString list = problemList();
    EXPECT_EQ(listedUnder(list, QStringLiteral("失敗 4 件")).size(), 4) << list.toStdString();
    EXPECT_EQ(listedUnder(list, QStringLiteral("読み込めなかった項目 1 件")).size(), 1);

    // A new setting forgets the report.
    QTest::keyClick(cbSetting(), Qt::Key_Down);
    EXPECT_EQ(summary(), QString());
}

// Each failed entry of a real run is asked about with its operation and both of its sides.
TEST_F(SurveyTest, FailedEntriesAreAskedAboutWithTheirOperationAndBothSides) {
    ASSERT_EQ(::geteuid(), 0u) << "the tests run as root";
    for (const std::string& folder : {dir.path(), a, a + "sub"}) ::chmod(folder.c_str(), 0755);
    ::chmod(b.c_str(), 0755);  // closed to nobody
    MessageBoxRecorder boxes(QMessageBox::Ignore);
    startShown();
    search();
    {
        ScopedNobody nobody;
        ASSERT_TRUE(nobody.active());
        action("aSync")->trigger();
    }
    QStringList heads;
    for (const MessageBoxRequest& box : boxes.requests)
        heads << box.text.section(QStringLiteral("\n\n"), 0, 0);
    for (const QString& expected :
         {QStringLiteral("コピーできません。\nコピー元: ") + q(a) +
              QStringLiteral("a.txt\nコピー先: ") + q(b) + QStringLiteral("a.txt"),
          QStringLiteral("上書きできません。\nコピー元: ") + q(a) +
              QStringLiteral("both.txt\n上書き先: ") + q(b) + QStringLiteral("both.txt"),
          QStringLiteral("削除できません。\n削除するもの: ") + q(b) + QStringLiteral("extra.txt")})
        EXPECT_TRUE(heads.contains(expected)) << expected.toStdString() << "\nasked:\n"
                                              << heads.join(u'\n').toStdString();
}
#endif

// An unattended run's progress window names the setting; the window's own run needs no name.
// The code main() returns: the application's event loop run until the window ends it; -1 when
// it has not ended within ten seconds.
int exitCodeOfEventLoop() {
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(-1); });
    guard.start(10000);
    return QCoreApplication::exec();
}

TEST_F(SurveyTest, ProgressWindowOfAnUnattendedRunNamesTheSetting) {
    MessageBoxRecorder boxes;
    QStringList titles;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&titles] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->objectName() == QStringLiteral("ProgressWindow") &&
                (titles.isEmpty() || titles.back() != w->windowTitle()))
                titles << w->windowTitle();
    });
    watch.start(0);
    window = std::make_unique<MainWindow>(ini, survey, std::string("wORK"));
    EXPECT_EQ(titles, QStringList{QStringLiteral("更新中 - Work")});
    // The application's loop takes the run's request to end; met by no loop, the request would
    // end at once every dialog of the tests that follow.
    EXPECT_EQ(exitCodeOfEventLoop(), 0);

    makeFolders();
    titles.clear();
    startShown();
    search();
    action("aSync")->trigger();
    EXPECT_EQ(titles, QStringList{QStringLiteral("更新中")});
}

TEST_F(SurveyTest, ARunCancelledInTheProgressWindowStopsAndSaysSoAfterTheClosingSurvey) {
    MessageBoxRecorder boxes;
    startShown();
    search();
    // Cancel as soon as the first category's window shows: no later category runs.
    QTimer::singleShot(0, window.get(), [this] {
        auto* progress = window->findChild<QDialog*>(QStringLiteral("ProgressWindow"));
        ASSERT_NE(progress, nullptr);
        QTest::mouseClick(progress->findChild<QAbstractButton*>(QStringLiteral("bCancel")),
                          Qt::LeftButton);
    });
    action("aSync")->trigger();
    EXPECT_FALSE(std::filesystem::exists(b + "a.txt"));
    EXPECT_EQ(readFile(b + "both.txt"), "old");
    EXPECT_EQ(readFile(b + "extra.txt"), "e");
    EXPECT_EQ(panel(0), QStringLiteral("中止."));
    EXPECT_TRUE(summary().contains(QStringLiteral("中止されました"))) << summary().toStdString();
    EXPECT_TRUE(boxes.requests.empty());
}

#ifndef _WIN32
// Linux only: the user nobody, and the trash of a home of the test's own (wine's recycle bin is
// the trash of the tests' home, which every test shares).
// Every entry that failed is listed with its reason, also those passed over after
// すべてスキップ, and the report counts exactly the entries listed.
TEST_F(SurveyTest, EveryFailureIsListedAlsoAfterSkipAll) {
    ASSERT_EQ(::geteuid(), 0u) << "the tests run as root";
    ::chmod(dir.path().c_str(), 0755);
    writeFile(a + "c.txt", "c");
    writeFile(a + "d.txt", "d");
    MessageBoxRecorder boxes(QMessageBox::NoToAll);
    startShown();
    {
        ScopedNobody nobody;  // for whom folder B is closed
        ASSERT_TRUE(nobody.active());
        search();
        action("aSync")->trigger();
    }
    const QString list = problemList();
    const QString heading = list.section(u'\n', 0, 0);
    ASSERT_TRUE(heading.startsWith(QStringLiteral("失敗 "))) << list.toStdString();
    const QStringList failed = listedUnder(list, heading);
    EXPECT_EQ(heading, QStringLiteral("失敗 %1 件").arg(failed.size()));
    EXPECT_TRUE(summary().startsWith(
        QStringLiteral("更新の結果: コピー 0 件・削除 0 件・%1  一覧を表示").arg(heading)))
        << summary().toStdString();
    // One question per category; the copies after the first were passed over, and listed.
    EXPECT_EQ(boxes.requests.size(), 3u);
    for (const char* name : {"a.txt", "c.txt", "d.txt", "sub", "both.txt", "extra.txt"}) {
        EXPECT_EQ(failed.filter(QStringLiteral("/") + QLatin1String(name) + u':').size(), 1)
            << name << " in\n"
            << list.toStdString();
    }
}

// An entry the user keeps rather than lose for good, when the trash cannot take it, is counted
// as kept, not as failed, and the run ends as done.
TEST_F(SurveyTest, EntryKeptAtTheTrashQuestionIsCountedAsKeptNotFailed) {
    ScopedHome home(dir / "home");
    writeFile(dir / "home/.local/share/Trash", "a file where the trash should be");
    writeFile(ini, "[Default]\ncbIndex=0\n[Work]\nPathA=" + a + "\nPathB=" + b +
                       "\nOptions=" + std::to_string(optDeleteB | optUndo) + "\n");
    MessageBoxRecorder boxes(QMessageBox::No);  // 削除しない
    startShown();
    search();
    action("aSync")->trigger();
    ASSERT_EQ(boxes.requests.size(), 1u);
    EXPECT_EQ(boxes.requests[0].title, QStringLiteral("ごみ箱に移せません"));
    EXPECT_EQ(readFile(b + "extra.txt"), "e");
    EXPECT_EQ(panel(0), QStringLiteral("完了."));
    EXPECT_EQ(summary(),
              QStringLiteral("更新の結果: コピー 0 件・削除 0 件・残した 1 件  一覧を表示\n"
                             "更新の予定: コピー 0 件 (0 バイト)・上書き 0 件 (0 "
                             "バイト)・削除 1 件 (1 バイト)"));
    const QStringList kept = listedUnder(problemList(), QStringLiteral("残した 1 件"));
    ASSERT_EQ(kept.size(), 1);
    EXPECT_TRUE(kept[0].startsWith(q(b) + QStringLiteral("extra.txt: "))) << kept[0].toStdString();
}
#endif

// A cancelled run says how far it came and counts the items left out; the report has a row of
// its own, so the status bar shows its guidance whole at the designed width.
TEST_F(SurveyTest, ARunCancelledInTheProgressWindowSaysHowFarItCame) {
    // Copy new files to B, inside folders, folders too: a.txt and sub.
    writeFile(ini,
              "[Default]\ncbIndex=0\n[Work]\nPathA=" + a + "\nPathB=" + b + "\nOptions=4353\n");
    MessageBoxRecorder boxes;
    startShown();
    search();
    tvList()->expandAll();
    ASSERT_EQ(node(0, 1).data().toString(), QStringLiteral("sub"));
    click(node(0, 1));  // leave sub out
    // Cancel as soon as the category's window shows.
    QTimer::singleShot(0, window.get(), [this] {
        auto* progress = window->findChild<QDialog*>(QStringLiteral("ProgressWindow"));
        ASSERT_NE(progress, nullptr);
        QTest::mouseClick(progress->findChild<QAbstractButton*>(QStringLiteral("bCancel")),
                          Qt::LeftButton);
    });
    action("aSync")->trigger();
    EXPECT_FALSE(std::filesystem::exists(b + "a.txt"));
    EXPECT_EQ(panel(0), QStringLiteral("中止."));
    EXPECT_EQ(panel(1), QStringLiteral("更新の対象から外したいファイルはクリックしてください"));
    EXPECT_EQ(summary(),
              QStringLiteral("更新の結果: コピー 0 件・削除 0 件・除外 1 件。中止されま"
                             "した（予定 1 件のうち 0 件まで）\n更新の予定: コピー 2 件 "
                             "(2 バイト)・上書き 0 件 (0 バイト)・削除 0 件 (0 バイト)"));
    auto* guidance = window->findChild<QLabel*>(QStringLiteral("sbStatusPanel1"));
    EXPECT_GE(guidance->contentsRect().width(),
              guidance->fontMetrics().horizontalAdvance(guidance->text()));
    EXPECT_TRUE(boxes.requests.empty());
}

// After a survey the window says what Synchronise would do, a folder with all it holds, and
// follows the user's marks.
TEST_F(SurveyTest, PlanIsShownBeforeSynchroniseAndFollowsTheMarks) {
    writeFile(a + "sub/deep/data.bin", std::string(5000, 'd'));
    startShown();
    search();
    EXPECT_EQ(summary(), QStringLiteral("更新の予定: コピー 2 件 (4.9 KB)・上書き 1 件 (3 バイト)・"
                                        "削除 1 件 (1 バイト)"));
    EXPECT_EQ(node(0).data(Qt::ToolTipRole).toString(),
              QStringLiteral("2 件（フォルダの中身を含めると 5 件）  合計 4.9 KB (5,002 バイト)"));
    tvList()->expandAll();
    click(node(0, 0));  // leave a.txt out
    EXPECT_EQ(summary(), QStringLiteral("更新の予定: コピー 1 件 (4.9 KB)・上書き 1 件 (3 バイト)・"
                                        "削除 1 件 (1 バイト)・除外 1 件"));
}

// Escape, or the 中止 button that shows while a survey runs, stops the survey: what was listed
// stays, marked incomplete, and is not offered for synchronising.
TEST_F(SurveyTest, EscapeOrTheStopButtonStopsASurvey) {
    struct Way {
        const char* name;
        std::function<void()> stop;
    };
    auto stopButton = [this] {
        auto* button = window->findChild<QToolButton*>(QStringLiteral("SpeedButton4"));
        EXPECT_NE(button, nullptr);
        return button ? button : window->findChild<QToolButton*>(QStringLiteral("SpeedButton1"));
    };
    const Way ways[] = {
        {"Escape", [this] { QTest::keyClick(window.get(), Qt::Key_Escape); }},
        {"中止", [&] { QTest::mouseClick(stopButton(), Qt::LeftButton); }},
    };
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        bool offeredWhileRunning = false;
        survey = [&](const SyncSettings& setting, DiffTree& tree, SurveyObserver& observer) {
            tree.start(setting.folderA, setting.folderB, 0);
            tree.addCategory(Toggle::CopyToB);
            tree.addItem(0, scriptedItem("x.txt"));
            observer.pump({});
            offeredWhileRunning = stopButton()->isVisible() && stopButton()->isEnabled();
            way.stop();
            for (int pumps = 0; pumps < 100 && !observer.stopRequested(); ++pumps)
                observer.pump({});
            return SurveyResult{.stopped = observer.stopRequested()};
        };
        startShown();
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
        EXPECT_FALSE(stopButton()->isVisible());
        search();
        EXPECT_TRUE(offeredWhileRunning);
        EXPECT_FALSE(stopButton()->isVisible());
        EXPECT_EQ(panel(0), QStringLiteral("中止."));
        EXPECT_EQ(panel(1), QStringLiteral("調査を中止しました."));
        EXPECT_EQ(model()->rowCount(), 1);
        EXPECT_EQ(commands(), (Commands{true, true, false, true}));
        EXPECT_EQ(summary(), QStringLiteral("調査を中止したため、一覧は途中までです。"
                                            "更新するには調査し直してください。"));
    }
}

TEST_F(SurveyTest, UnattendedWithADisplayRunsTheNamedSettingWithoutShowingTheWindow) {
    MessageBoxRecorder boxes;
    const std::string before = readFile(ini);
    window = std::make_unique<MainWindow>(ini, survey, std::string("wORK"));
    EXPECT_FALSE(window->isVisible());
    EXPECT_TRUE(boxes.requests.empty());
    EXPECT_EQ(cbSetting()->currentText(), QStringLiteral("Work"));
    EXPECT_EQ(readFile(b + "a.txt"), "a");
    EXPECT_EQ(readFile(b + "both.txt"), "new");
    EXPECT_FALSE(std::filesystem::exists(b + "extra.txt"));
    window.reset();
    EXPECT_EQ(readFile(ini), before) << "an unattended run writes nothing to the settings file";
}

TEST_F(SurveyTest, UnattendedWithADisplayReportsAnUnknownNameInABox) {
    MessageBoxRecorder boxes;
    window = std::make_unique<MainWindow>(ini, survey, std::string("Default"));
    ASSERT_EQ(boxes.requests.size(), 1u);
    EXPECT_EQ(boxes.requests[0].icon, QMessageBox::Critical);
    EXPECT_EQ(boxes.requests[0].title, QStringLiteral("エラー"));
    EXPECT_EQ(boxes.requests[0].text, QStringLiteral("設定名「Default」は見つかりませんでした。"));
    EXPECT_FALSE(std::filesystem::exists(b + "a.txt"));
}

// Sends std::cerr to a string while alive.
class CapturedCerr {
  public:
    CapturedCerr() : old_(std::cerr.rdbuf(text_.rdbuf())) {}
    ~CapturedCerr() { std::cerr.rdbuf(old_); }
    std::string text() const { return text_.str(); }

  private:
    std::ostringstream text_;
    std::streambuf* old_;
};

// Every entry below folder with its bytes ("/" for a folder); empty when the folder is missing.
std::map<std::string, std::string> contents(const std::string& folder) {
    std::map<std::string, std::string> entries;
    if (!std::filesystem::exists(folder)) return entries;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        const std::string path = entry.path().string();
        entries[path.substr(folder.size())] = entry.is_directory() ? "/" : readFile(path);
    }
    return entries;
}

// The window's unattended start and the run without a display go through one flow: for each
// outcome they end with the same exit code, leave the folders alike and tell the same texts.
TEST_F(SurveyTest, UnattendedWindowEndsAsTheRunWithoutADisplayDoes) {
    struct Case {
        const char* name;
        const char* argument;
        std::function<void()> prepare;  // after the folders are made
        ExitCode code;
        bool asNobody = false;  // the window lists what it could not read, it does not print it
    };
    const Case cases[] = {
        {"differences", "wORK", [] {}, ExitCode::Done},
        {"nothing to do", "Work",
         [this] {
             std::filesystem::remove_all(a);
             std::filesystem::remove_all(b);
             std::filesystem::create_directories(a);
             std::filesystem::create_directories(b);
         },
         ExitCode::Done},
        {"unknown name", "Default", [] {}, ExitCode::SettingNotFound},
        {"folder B missing, new files still copied", "Work",
         [this] { std::filesystem::remove_all(b); }, ExitCode::FolderMissing},
        {"folders overlap", "Work",
         [this] { writeFile(ini, "[Work]\nPathA=" + a + "\nPathB=" + a + "sub/\nOptions=4359\n"); },
         ExitCode::FolderMissing},
        {"folder A empty", "Work",
         [this] {
             std::filesystem::remove_all(a);
             std::filesystem::create_directories(a);
         },
         ExitCode::FolderMissing},
        {"most of B deleted", "Work",
         [this] {
             for (int i = 0; i < 10; ++i) writeFile(b + "x" + std::to_string(i), "x");
         },
         ExitCode::FolderMissing},
#ifndef _WIN32
        {"an unreadable folder", "Work",
         [this] {
             writeFile(a + "closed/secret.txt", "s");
             ::chmod((a + "closed").c_str(), 0700);
             for (const std::string& folder : {dir.path(), a, b, a + "sub"})
                 ::chmod(folder.c_str(), 0777);
         },
         ExitCode::EntriesFailed, true},
#endif
    };
#ifndef _WIN32
    ASSERT_EQ(::geteuid(), 0u) << "the tests run as root";
#endif
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        makeFolders();
        c.prepare();
        std::ostringstream printed;
        ExitCode headless;
        {
#ifndef _WIN32
            std::optional<ScopedNobody> nobody;
            if (c.asNobody) {
                ASSERT_TRUE(nobody.emplace().active());
            }
#endif
            headless = runUnattendedHeadless(ini, c.argument, printed, false);
        }
        const auto headlessA = contents(a), headlessB = contents(b);

        makeFolders();
        c.prepare();
        MessageBoxRecorder boxes;
        std::string told;
        int code;
        {
            CapturedCerr cerr;
#ifndef _WIN32
            std::optional<ScopedNobody> nobody;
            if (c.asNobody) {
                ASSERT_TRUE(nobody.emplace().active());
            }
#endif
            QCoreApplication::processEvents();  // no exit request of an earlier window is left
            window = std::make_unique<MainWindow>(ini, survey, std::string(c.argument));
            code = exitCodeOfEventLoop();
            told = cerr.text();
        }
        window.reset();

        EXPECT_EQ(headless, c.code);
        EXPECT_EQ(code, static_cast<int>(c.code));
        EXPECT_EQ(contents(a), headlessA);
        EXPECT_EQ(contents(b), headlessB);
        // An unknown name is told in a box alone; a run that did not go through is told on
        // standard error and again in a box at the end, which nobody could miss.
        const bool notFound = c.code == ExitCode::SettingNotFound;
        const bool failed = c.code == ExitCode::EntriesFailed || c.code == ExitCode::FolderMissing;
        std::vector<MessageBoxRequest> shown;  // the questions about single entries aside
        for (const MessageBoxRequest& box : boxes.requests)
            if (!(box.buttons & QMessageBox::Retry)) shown.push_back(box);
        ASSERT_EQ(shown.size(), notFound || failed ? 1u : 0u);
        if (!c.asNobody) {
            EXPECT_EQ(told, notFound ? std::string() : printed.str());
        }
        if (notFound) {
            EXPECT_EQ(shown[0].text.toStdString() + "\n", printed.str());
        }
        if (failed) {
            EXPECT_EQ(shown[0].icon, QMessageBox::Critical);
            EXPECT_EQ(shown[0].title, QStringLiteral("エラー"));
            const std::string first = printed.str().substr(0, printed.str().find('\n'));
            if (c.asNobody) {
                EXPECT_TRUE(shown[0].text.contains(QStringLiteral("失敗 1 件")))
                    << shown[0].text.toStdString();
            } else {
                EXPECT_EQ(shown[0].text.section(u'\n', 0, 0), q(first));
            }
        }
    }
}

#ifndef _WIN32
// Linux only: the user nobody.
// An unattended run with a display whose entries failed ends with a box that says how many
// failed and opens the list of them on request, then ends with the code of failed entries.
TEST_F(SurveyTest, UnattendedRunWithFailuresSaysHowManyAndOpensTheList) {
    ASSERT_EQ(::geteuid(), 0u) << "the tests run as root";
    ::chmod(dir.path().c_str(), 0755);  // folder B stays closed to nobody
    std::vector<MessageBoxRequest> asked;
    QString listed;
    setMessageBoxHook([&](const MessageBoxRequest& request) {
        asked.push_back(request);
        if (!(request.buttons & QMessageBox::Open)) return QMessageBox::NoToAll;
        QTimer::singleShot(0, [&] {
            auto* list = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            ASSERT_NE(list, nullptr);
            EXPECT_EQ(list->objectName(), QStringLiteral("ProblemList"));
            listed = list->findChild<QPlainTextEdit*>()->toPlainText();
            list->accept();
        });
        return QMessageBox::Open;
    });
    int code;
    {
        ScopedNobody nobody;
        ASSERT_TRUE(nobody.active());
        QCoreApplication::processEvents();  // no exit request of an earlier window is left
        window = std::make_unique<MainWindow>(ini, survey, std::string("Work"));
        code = exitCodeOfEventLoop();
    }
    setMessageBoxHook({});
    EXPECT_EQ(code, static_cast<int>(ExitCode::EntriesFailed));
    ASSERT_FALSE(asked.empty());
    const MessageBoxRequest& last = asked.back();
    EXPECT_EQ(last.title, QStringLiteral("エラー"));
    EXPECT_EQ(last.buttonTexts.at(QMessageBox::Open), QStringLiteral("一覧を表示"));
    const QString heading = listed.section(u'\n', 0, 0);
    const QStringList failed = listedUnder(listed, heading);
    EXPECT_EQ(heading, QStringLiteral("失敗 %1 件").arg(failed.size())) << listed.toStdString();
    EXPECT_TRUE(last.text.contains(heading)) << last.text.toStdString();
    EXPECT_GT(failed.size(), static_cast<int>(asked.size()) - 1) << "passed over, still listed";
}
#endif

// An entry's modification time in nanoseconds since the epoch; on Linux a link's own.
std::int64_t modifiedNs(const std::filesystem::path& path) {
#ifdef _WIN32
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::filesystem::last_write_time(path).time_since_epoch())
        .count();
#else
    struct stat st {};
    ::lstat(path.c_str(), &st);
    return std::int64_t(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
#endif
}

// A folder's entries below it, each with what it holds (a file's bytes) and its modification time
// to the nanosecond: what an undo must give back.
std::map<std::string, std::pair<std::string, std::int64_t>> snapshot(const std::string& folder) {
    std::map<std::string, std::pair<std::string, std::int64_t>> entries;
    for (const auto& e : std::filesystem::recursive_directory_iterator(folder)) {
        entries[e.path().string().substr(folder.size())] = {
            e.is_directory() ? std::string("<folder>") : readFile(e.path().string()),
            modifiedNs(e.path())};
    }
    return entries;
}

// The setting "Work" synchronised with the trash on, in a home of the test's own whose trash takes
// what the run deletes or replaces.
class UndoTest : public SurveyTest {
  protected:
    std::string journals = dir / "state/pellow3/journal";
    std::map<std::string, std::pair<std::string, std::int64_t>> beforeA, beforeB;

    void SetUp() override {
        makeFolders();
        writeFile(ini, "[Default]\ncbIndex=0\n[Work]\nPathA=" + a + "\nPathB=" + b +
                           "\nOptions=" + std::to_string(4359 | optUndo) + "\n");
        beforeA = snapshot(a);
        beforeB = snapshot(b);
    }
    // Search and Synchronise, as the user does them.
    void synchronise() {
        search();
        action("aSync")->trigger();
        ASSERT_EQ(readFile(b + "both.txt"), "new");
        ASSERT_FALSE(std::filesystem::exists(b + "extra.txt"));
    }
    void undo() { action("aUndo")->trigger(); }

#ifndef _WIN32
    ScopedHome home{dir / "home"};
#endif
};

#ifndef _WIN32
// Linux only: the recycle bin does not tell where it keeps an entry, so on Windows nothing comes
// back from it; and the journals of LocalAppData are every test's.
TEST_F(UndoTest, YesGivesTheFoldersBackByteForByteAndSurveysAgain) {
    startShown();
    synchronise();
    MessageBoxRecorder boxes(QMessageBox::Yes);
    // The undo shows its own progress window; no other command may start meanwhile.
    QString progressTitle;
    std::vector<bool> enabled;
    QTimer::singleShot(0, window.get(), [&] {
        if (auto* progress = window->findChild<QDialog*>(QStringLiteral("ProgressWindow")))
            progressTitle = progress->windowTitle();
        for (const char* name : {"aSearch", "aSetting", "aSync", "aHistory", "aUndo"})
            enabled.push_back(action(name)->isEnabled());
        enabled.push_back(cbSetting()->isEnabled());
    });
    undo();
    EXPECT_EQ(progressTitle, QStringLiteral("取り消し中 - Work"));
    EXPECT_EQ(enabled, std::vector<bool>(6, false));
    ASSERT_EQ(boxes.requests.size(), 1u);
    const MessageBoxRequest& question = boxes.requests[0];
    EXPECT_EQ(question.icon, QMessageBox::Question);
    EXPECT_EQ(question.buttons, QMessageBox::Yes | QMessageBox::No);
    EXPECT_EQ(question.defaultButton, QMessageBox::No);
    EXPECT_EQ(question.buttonTexts, (std::map<QMessageBox::StandardButton, QString>{
                                        {QMessageBox::Yes, QStringLiteral("元に戻す")},
                                        {QMessageBox::No, QStringLiteral("戻さない")}}));
    EXPECT_TRUE(question.text.contains(QStringLiteral("4 件を元に戻します。")))
        << question.text.toStdString();
    EXPECT_TRUE(question.text.contains(QStringLiteral("\n  フォルダＡ: ") + q(a) +
                                       QStringLiteral("\n  フォルダＢ: ") + q(b) + u'\n'))
        << question.text.toStdString();
    EXPECT_FALSE(question.text.contains(QStringLiteral("そのままにします")))
        << question.text.toStdString();

    EXPECT_EQ(snapshot(a), beforeA);
    EXPECT_EQ(snapshot(b), beforeB);
    // The closing survey found again what the synchronise had done.
    EXPECT_EQ(panel(0), QStringLiteral("完了."));
    EXPECT_TRUE(action("aSync")->isEnabled());
    EXPECT_TRUE(
        summary().startsWith(QStringLiteral("取り消しの結果 (")) &&
        summary().contains(QStringLiteral(" の同期): ごみ箱から戻した 2 件・ごみ箱に移した 3 件")))
        << summary().toStdString();

    const auto runs = listJournals(journals);
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0].summary.kind, JournalKind::Undo);
    EXPECT_EQ(runs[0].summary.setting, "Work");
    EXPECT_EQ(runs[0].summary.undoes, std::filesystem::path(runs[1].path).filename().string());
    EXPECT_EQ(runs[0].summary.copied, 2u);
    EXPECT_EQ(runs[0].summary.deleted, 3u);
    EXPECT_EQ(runs[0].summary.exitCode, 0);
}

// "No" is the default: answered No, or the real box closed with Escape or Return, nothing changes.
TEST_F(UndoTest, TheDefaultAnswerChangesNothing) {
    startShown();
    synchronise();
    const auto syncedA = snapshot(a);
    const auto syncedB = snapshot(b);
    for (const Qt::Key key : {Qt::Key_No, Qt::Key_Escape, Qt::Key_Return}) {
        SCOPED_TRACE(key);
        if (key == Qt::Key_No) {
            MessageBoxRecorder boxes(QMessageBox::No);
            undo();
            EXPECT_EQ(boxes.requests.size(), 1u);
        } else {
            KeyInNextBox press(key);
            undo();
            EXPECT_TRUE(press.pressed());
        }
        EXPECT_EQ(snapshot(a), syncedA);
        EXPECT_EQ(snapshot(b), syncedB);
        EXPECT_EQ(listJournals(journals).size(), 1u);
    }
}

TEST_F(UndoTest, AFileChangedAfterTheRunIsLeftAloneAndListed) {
    startShown();
    synchronise();
    writeFile(b + "a.txt", "changed");
    MessageBoxRecorder boxes(QMessageBox::Yes);
    undo();
    ASSERT_EQ(boxes.requests.size(), 1u);
    EXPECT_TRUE(boxes.requests[0].text.contains(QStringLiteral("3 件を元に戻します。")))
        << boxes.requests[0].text.toStdString();
    EXPECT_TRUE(boxes.requests[0].text.contains(QStringLiteral(
        "次のものはそのままにします:\n  実行の後で変更されたか、無くなったもの 1 件\n")))
        << boxes.requests[0].text.toStdString();

    EXPECT_EQ(readFile(b + "a.txt"), "changed");
    auto expected = beforeB;
    expected.erase("a.txt");
    auto now = snapshot(b);
    now.erase("a.txt");
    EXPECT_EQ(now, expected);
    EXPECT_TRUE(summary().contains(QStringLiteral("・元に戻さなかった 1 件  一覧を表示")))
        << summary().toStdString();
    const QStringList left = listedUnder(problemList(), QStringLiteral("元に戻さなかった 1 件"));
    EXPECT_EQ(left, QStringList{q(b) +
                                QStringLiteral("a.txt: 実行の後で変更されたか、無くなっています")});
}

// Without a journal of the setting, or with one that changed nothing that can come back, the user
// is told why and nothing is asked.
TEST_F(UndoTest, NothingToUndoIsToldWithTheReason) {
    struct Case {
        const char* name;
        std::function<void()> before;
        QString text;
    };
    const Case cases[] = {
        {"no journal at all", [] {},
         QStringLiteral("設定「Work」の実行の記録がありません。取り消せる実行はありません。")},
        {"a journal of another setting",
         [&] {
             JournalSummary other;
             other.setting = "Other";
             other.folderA = other.folderB = a;
             RunJournal(journals, other).finish(0, 0, 0, 0, 0);
         },
         QStringLiteral("設定「Work」の実行の記録がありません。取り消せる実行はありません。")},
        {"deleted for good",
         [&] {
             writeFile(ini, "[Default]\ncbIndex=0\n[Work]\nPathA=" + a + "\nPathB=" + b +
                                "\nOptions=" + std::to_string(optDeleteB | optGoSub) + "\n");
             start();
             search();
             action("aSync")->trigger();
             ASSERT_FALSE(std::filesystem::exists(b + "extra.txt"));
         },
         QStringLiteral(
             "は取り消せません。\n元に戻せるものがありません:\n  戻せないもの (ごみ箱を"
             "使わずに削除・上書きされたもの、結合されたフォルダ、ごみ箱が置き場所を告げな"
             "かったもの) 1 件")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(journals);
        start();
        c.before();
        MessageBoxRecorder boxes;
        undo();
        ASSERT_EQ(boxes.requests.size(), 1u);
        EXPECT_EQ(boxes.requests[0].buttons, QMessageBox::Ok);
        EXPECT_TRUE(boxes.requests[0].text.endsWith(c.text))
            << boxes.requests[0].text.toStdString();
    }
}

// Takes the URLs the desktop would open.
class OpenedUrls : public QObject {
    Q_OBJECT
  public:
    OpenedUrls() { QDesktopServices::setUrlHandler(QStringLiteral("file"), this, "open"); }
    ~OpenedUrls() override { QDesktopServices::unsetUrlHandler(QStringLiteral("file")); }
    QList<QUrl> urls;

  public Q_SLOTS:
    void open(const QUrl& url) { urls << url; }
};

#endif

QStringList column(QTreeWidget* list, int column) {
    QStringList texts;
    for (int row = 0; row < list->topLevelItemCount(); ++row)
        texts << list->topLevelItem(row)->text(column);
    return texts;
}

#ifndef _WIN32
// Linux only: an undo, as above.
// The history lists the synchronise and its undo, newest first; the keys move through the runs and
// show each one's entries; the journal opens; Escape closes.
TEST_F(UndoTest, HistoryListsTheRunsAndShowsTheEntriesOfTheOneChosen) {
    startShown();
    synchronise();
    {
        MessageBoxRecorder boxes(QMessageBox::Yes);
        undo();
    }
    const auto runs = listJournals(journals);
    ASSERT_EQ(runs.size(), 2u);
    OpenedUrls opened;
    bool seen = false;
    QTimer::singleShot(0, window.get(), [&] {
        auto* history = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(history, nullptr);
        ASSERT_EQ(history->objectName(), QStringLiteral("HistoryDialog"));
        auto* runList = history->findChild<QTreeWidget*>(QStringLiteral("lvRuns"));
        auto* entries = history->findChild<QTreeWidget*>(QStringLiteral("lvEntries"));
        EXPECT_EQ(column(runList, 1),
                  (QStringList{QStringLiteral("Work"), QStringLiteral("Work")}));
        EXPECT_EQ(column(runList, 2),
                  (QStringList{QStringLiteral("取り消し"), QStringLiteral("同期")}));
        EXPECT_EQ(column(runList, 3), (QStringList{QStringLiteral("2"), QStringLiteral("3")}));
        EXPECT_EQ(column(runList, 4), (QStringList{QStringLiteral("3"), QStringLiteral("1")}));
        EXPECT_EQ(column(runList, 7), (QStringList{QStringLiteral("0"), QStringLiteral("0")}));
        EXPECT_EQ(history->focusWidget(), runList);
        EXPECT_EQ(column(entries, 0).count(QStringLiteral("復元")), 2)
            << column(entries, 0).join(u' ').toStdString();
        QTest::keyClick(runList, Qt::Key_Down);
        QStringList lines;
        for (int row = 0; row < entries->topLevelItemCount(); ++row)
            lines << entries->topLevelItem(row)->text(0) + u' ' +
                         entries->topLevelItem(row)->text(1);
        lines.sort();
        EXPECT_EQ(lines,
                  (QStringList{QStringLiteral("ごみ箱 ") + q(b) + QStringLiteral("extra.txt"),
                               QStringLiteral("上書き ") + q(b) + QStringLiteral("both.txt"),
                               QStringLiteral("新規コピー ") + q(b) + QStringLiteral("a.txt"),
                               QStringLiteral("新規コピー ") + q(b) + QStringLiteral("sub")}));
        QTest::mouseClick(history->findChild<QPushButton*>(QStringLiteral("bOpen")),
                          Qt::LeftButton);
        EXPECT_EQ(opened.urls, QList<QUrl>{QUrl::fromLocalFile(q(runs[1].path))});
        QTest::keyClick(runList, Qt::Key_Escape);
        seen = true;
    });
    action("aHistory")->trigger();
    EXPECT_TRUE(seen);
}
#endif

// A journal that cannot be read says why, a run that never ended says so, a failure gives its
// reason, and with no journal the dialog says there is none.
TEST_F(UndoTest, HistorySaysWhenThereIsNoRunOrAJournalCannotBeRead) {
    {
        HistoryDialog history(journals, nullptr);
        EXPECT_EQ(history.findChild<QLabel*>(QStringLiteral("lNote"))->text(),
                  QStringLiteral("実行の記録はまだありません。"));
        EXPECT_EQ(history.findChild<QTreeWidget*>(QStringLiteral("lvRuns"))->topLevelItemCount(),
                  0);
    }
    JournalSummary run;
    run.setting = "Work";
    run.startNs = std::chrono::duration_cast<std::chrono::nanoseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
    { RunJournal killed(journals, run); }  // a run that never ended
    run.startNs += 1'000'000'000;
    {
        // A failure gives its reason, with the path when it names another entry.
        RunJournal failed(journals, run);
        ItemRecord record;
        record.path = b + "x.txt";
        record.error = FileError(record.path, FailReason::ChangedSinceSurvey);
        failed.record(record);
        record.path = b + "sub";
        record.error = FileError(b + "sub/y.txt", FailReason::ChangedSinceSurvey);
        failed.record(record);
        failed.finish(0, 0, 2, 0, 2);
    }
    HistoryDialog history(journals, nullptr);
    auto* runList = history.findChild<QTreeWidget*>(QStringLiteral("lvRuns"));
    ASSERT_EQ(runList->topLevelItemCount(), 2);
    EXPECT_EQ(column(runList, 7), (QStringList{QStringLiteral("2"), QStringLiteral("未完了")}));
    auto* entries = history.findChild<QTreeWidget*>(QStringLiteral("lvEntries"));
    EXPECT_EQ(column(entries, 0), (QStringList{QStringLiteral("失敗"), QStringLiteral("失敗")}));
    EXPECT_EQ(column(entries, 2),
              (QStringList{QStringLiteral("調査の後で変更されています"),
                           q(b) + QStringLiteral("sub/y.txt: 調査の後で変更されています")}));
    std::filesystem::remove(listJournals(journals)[1].path);
    runList->setCurrentItem(runList->topLevelItem(1));
    EXPECT_TRUE(history.findChild<QLabel*>(QStringLiteral("lNote"))
                    ->text()
                    .startsWith(QStringLiteral("この記録を読み込めません: ")))
        << history.findChild<QLabel*>(QStringLiteral("lNote"))->text().toStdString();
}

}  // namespace
}  // namespace pellow

namespace pellow::test {
namespace {

// When the trash refuses an entry, the question says what happens to it, in Japanese, and an
// answer for all of them holds for the rest of the run.
TEST(TrashQuestion, SaysWhatHappensGivesTheReasonInJapaneseAndAnswersForTheRest) {
    for (const bool replacing : {true, false}) {
        SCOPED_TRACE(replacing ? "overwrite" : "delete");
        const auto refusal = [replacing](const char* path, std::errc error) {
            return FileError(path,
                             replacing ? FailReason::OldFileTrashRefused : FailReason::TrashRefused,
                             std::make_error_code(error));
        };
        MessageBoxRecorder boxes(QMessageBox::NoToAll);
        const DiffTree tree;
        ProgressWindow run(tree, {}, true, nullptr);
        EXPECT_FALSE(
            run.confirmPermanentDelete(refusal("/b/old.txt", std::errc::operation_not_permitted)));
        ASSERT_EQ(boxes.requests.size(), 1u);
        const MessageBoxRequest& box = boxes.requests[0];
        EXPECT_TRUE(box.text.startsWith(QStringLiteral("/b/old.txt\n")));
        EXPECT_TRUE(box.text.contains(QStringLiteral("操作は許可されていません")));
        EXPECT_FALSE(box.text.contains(QStringLiteral("Operation not permitted")));
        EXPECT_EQ(box.text.contains(QStringLiteral("上書き")), replacing) << box.text.toStdString();
        EXPECT_EQ(box.buttons, QMessageBox::Yes | QMessageBox::YesToAll | QMessageBox::No |
                                   QMessageBox::NoToAll);
        EXPECT_EQ(box.defaultButton, QMessageBox::No);
        EXPECT_FALSE(
            run.confirmPermanentDelete(refusal("/b/other.txt", std::errc::permission_denied)));
        EXPECT_EQ(boxes.requests.size(), 1u) << "the answer for all holds";

        ProgressWindow next(tree, {}, true, nullptr);
        boxes.setAnswer(QMessageBox::YesToAll);
        EXPECT_TRUE(next.confirmPermanentDelete(refusal("/b/x", std::errc::read_only_file_system)));
        EXPECT_TRUE(next.confirmPermanentDelete(refusal("/b/y", std::errc::read_only_file_system)));
        EXPECT_EQ(boxes.requests.size(), 2u);
    }
}

// The question about an entry that failed says what was being done, to which entry, on both sides.
TEST(ErrorQuestion, NamesTheOperationAndTheEntryOnBothSides) {
    DiffTree tree;
    // Paths with the platform's separators; folder B without its final one, as a hand-edited
    // file may hold it.
    tree.start(withNativeSeparators("/a/"), withNativeSeparators("/b"), 0);
    struct Case {
        const char* name;
        Toggle operation;
        const char* path;
        const char* text;
    };
    const Case cases[] = {
        {"copy, source side", Toggle::CopyToB, "/a/sub/x.txt",
         "コピーできません。\nコピー元: /a/sub/x.txt\nコピー先: /b/sub/x.txt\n\n/a/sub/x.txt: "
         "調査の後で変更されています"},
        {"copy, destination side", Toggle::CopyToA, "/a/x.txt",
         "コピーできません。\nコピー元: /b/x.txt\nコピー先: /a/x.txt\n\n/a/x.txt: "
         "調査の後で変更されています"},
        {"overwrite", Toggle::UpdateB, "/b/x.txt",
         "上書きできません。\nコピー元: /a/x.txt\n上書き先: /b/x.txt\n\n/b/x.txt: "
         "調査の後で変更されています"},
        {"delete", Toggle::DeleteA, "/a/old",
         "削除できません。\n削除するもの: /a/old\n\n/a/old: 調査の後で変更されています"},
        {"a folder's root", Toggle::UpdateA, "/a",
         "上書きできません。\nコピー元: /b\n上書き先: /a\n\n/a: 調査の後で変更されています"},
        {"a name like a placeholder", Toggle::DeleteB, "/b/%1%2",
         "削除できません。\n削除するもの: /b/%1%2\n\n/b/%1%2: 調査の後で変更されています"},
    };
    MessageBoxRecorder boxes(QMessageBox::Ignore);
    ProgressWindow run(tree, {}, true, nullptr);
    for (const Case& c : cases) {
        run.categoryStarted(DiffCategory{c.operation, {}});
        EXPECT_EQ(
            run.fileError(FileError(withNativeSeparators(c.path), FailReason::ChangedSinceSurvey)),
            ErrorAnswer::Skip);
        ASSERT_FALSE(boxes.requests.empty());
        EXPECT_EQ(boxes.requests.back().text.toStdString(), withNativeSeparators(c.text)) << c.name;
    }
    // An undo names the entry it could not put back, without a side.
    ProgressWindow undo(tree, {}, true, nullptr);
    undo.startUndo("Work");
    EXPECT_EQ(undo.fileError(FileError("/b/x.txt", FailReason::PlaceTaken)), ErrorAnswer::Skip);
    EXPECT_EQ(
        boxes.requests.back().text.toStdString(),
        "元に戻せません。\n対象: /b/x.txt\n\n/b/x.txt: 元の場所に別の項目があるため、戻せません");
}

}  // namespace
}  // namespace pellow::test

#include "MainWindowTest.moc"
