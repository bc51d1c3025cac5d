#pragma once
// The settings dialog over a temporary "Pellow.ini" and the setting list the main window shows,
// with message boxes answered through the hook.

#include <gtest/gtest.h>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "TempFolder.h"
#include "core/settings/CurrentSetting.h"
#include "core/settings/IniFile.h"
#include "core/settings/SettingList.h"
#include "gui/FolderPicker.h"
#include "gui/MessageBox.h"
#include "gui/SettingsDialog.h"
#include "shell/PathText.h"

namespace pellow::test {

class DialogTest : public testing::Test {
  protected:
    // A folder below the test's temporary folder, made when missing; its text has the platform's
    // separators and ends in one.
    std::string folder(const std::string& name) const {
        const std::string path = joinPath(dir.path(), name);
        std::filesystem::create_directories(path);
        return withTrailingSeparator(path);
    }
    void SetUp() override {
        std::filesystem::create_directory(confDir);
        // The main window reloads the setting when the dialog says it saved one.
        QObject::connect(&dialog, &SettingsDialog::settingSaved, [this] { cbSettingChange(); });
        setMessageBoxHook([this](const MessageBoxRequest& r) {
            boxes.push_back(r);
            return answer;
        });
        setFolderPickerHook([](const FolderPickerRequest&) -> std::optional<std::string> {
            ADD_FAILURE() << "unexpected folder picker";
            return std::nullopt;
        });
    }
    void TearDown() override {
        setMessageBoxHook({});
        setFolderPickerHook({});
    }

    void writeIni(const std::string& text) { std::ofstream(iniPath, std::ios::binary) << text; }
    std::string iniBytes() const {
        std::ifstream in(iniPath, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    // Start-up of the main window: the list from the file, a selection, the setting loaded.
    void start(const std::string& text, int selected) {
        writeIni(text);
        settings.read(ini);
        settings.select(selected);
        cbSettingChange();
        reloads = 0;
    }

    // The main window's reload of the selected setting into the current setting.
    void cbSettingChange() {
        ++reloads;
        loadSetting(ini, settings.selectedName(), setting);
    }

    // The main window's Settings command: the selected name into the label, the dialog shown.
    void openDialog() {
        setting.setName(settings.selectedName());
        dialog.open();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
    }

    template <class W = QWidget>
    W* widget(const char* name) {
        auto* w = dialog.findChild<W*>(QString::fromLatin1(name));
        if (w == nullptr) ADD_FAILURE() << "no widget " << name;
        return w;
    }
    void click(const char* name) { QTest::mouseClick(widget(name), Qt::LeftButton); }
    // Replaces an edit's text by typing, as the user would.
    void typeInto(const char* name, const QString& text) {
        auto* e = widget<QLineEdit>(name);
        QTest::mouseClick(e, Qt::LeftButton);
        e->selectAll();
        QTest::keyClick(e, Qt::Key_Delete);
        QTest::keyClicks(e, text);
    }
    QString text(const char* name) {
        if (auto* l = dialog.findChild<QLabel*>(QString::fromLatin1(name))) return l->text();
        return widget<QLineEdit>(name)->text();
    }
    QStringList listEntries() const {
        QStringList entries;
        for (const std::string& name : settings.names()) entries << QString::fromUtf8(name);
        return entries;
    }
    std::vector<std::string> sections() const { return ini.ReadSections(); }

    TempFolder dir;
    // Two settings on folders that exist, as a file made by the program would hold them.
    const std::string a1 = folder("a1"), b1 = folder("b1"), a2 = folder("a2"), b2 = folder("b2");
    const std::string twoSettings = "[Alpha]\r\nPathA=" + a1 + "\r\nPathB=" + b1 +
                                    "\r\nOptions=4419\r\n[Beta]\r\nPathA=" + a2 +
                                    "\r\nPathB=" + b2 + "\r\nOptions=18\r\n";
    std::string confDir = dir.path() + "/conf";
    std::string iniPath = confDir + "/Pellow.ini";
    IniFile ini{iniPath};
    CurrentSetting setting;
    SettingList settings;
    int reloads = 0;
    SettingsDialog dialog{setting, ini, settings};
    std::vector<MessageBoxRequest> boxes;
    QMessageBox::StandardButton answer = QMessageBox::Ok;
};

}  // namespace pellow::test
