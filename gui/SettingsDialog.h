#pragma once
// The settings dialog "動作設定": shows and edits the current setting, and adds, renames, deletes
// and saves settings. Created once with the main window and shown modally.

#include <QDialog>
#include <array>
#include <cstdint>
#include <string>

#include "core/settings/Options.h"

class QAbstractButton;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace pellow {

class CurrentSetting;
class IniFile;
class SettingList;

class SettingsDialog : public QDialog {
    Q_OBJECT
  public:
    // settings is the list the main window shows. The dialog takes setting.onChanged to keep its
    // widgets showing the setting.
    SettingsDialog(CurrentSetting& setting, IniFile& ini, SettingList& settings,
                   QWidget* parent = nullptr);
    ~SettingsDialog() override;

    // Every way the dialog closes ends here: the name editor is dropped without applying its
    // text, and unless Close saved the setting, the current setting goes back to what it was
    // when the dialog was shown, so no unsaved edit stays in force.
    void done(int result) override;

  Q_SIGNALS:
    // Close saved the current setting to the file and selected it in the list; the dialog is
    // about to close.
    void settingSaved();

  protected:
    void showEvent(QShowEvent* event) override;
    // Escape leaves the name editor without applying its text, and otherwise does nothing: the
    // dialog has no cancel path besides its own buttons.
    void keyPressEvent(QKeyEvent* event) override;
    // The close box does what Close does: applies a pending name, checks, then saves and closes.
    void closeEvent(QCloseEvent* event) override;

  private:
    // What the name editor is doing while it is shown (kept as the editor's tag).
    enum class NameEdit { None = 0, New = 1, Rename = 2 };

    void createWidgets();
    void connectWidgets();
    void refresh();

    void FormShow();
    void bAddClick();
    void Button3Click();
    void Button6Click();
    void eEditKeyPress();
    void eEditExit();
    void bCloseClick();
    void bRefAClick(QObject* sender);
    // Whether Close may save the folders: refuses folders that are one or lie one inside the
    // other, and asks before saving a folder that cannot be opened (an unplugged drive).
    bool foldersCanWork();

    void startNameEditor(NameEdit mode, const std::string& text);
    // Hides the name editor without applying its text.
    void dropNameEditor();
    // Erases the named setting from the file and the list at once; false, after showing why,
    // when the file cannot be written.
    bool eraseSetting(const std::string& name);

    CurrentSetting& setting_;
    IniFile& ini_;
    SettingList& settings_;

    NameEdit eEditTag_ = NameEdit::None;
    // The current setting as it was shown, put back when the dialog closes without saving.
    struct Shown {
        std::string name, folderA, folderB;
        std::int32_t options = 0;
    } shown_;
    bool saved_ = false;
    std::string browseStartFolder_;

    QLabel* lSetting_ = nullptr;
    QLineEdit* eEdit_ = nullptr;
    QPushButton* bAdd_ = nullptr;
    QPushButton* Button3_ = nullptr;
    QPushButton* Button6_ = nullptr;
    QLineEdit* eFolderA_ = nullptr;
    QLineEdit* eFolderB_ = nullptr;
    QPushButton* bRefA_ = nullptr;
    QPushButton* bRefB_ = nullptr;
    QPushButton* bClose_ = nullptr;
    std::array<QAbstractButton*, kToggleCount> toggles_{};
    std::array<QCheckBox*, kCheckCount> checks_{};
};

}  // namespace pellow
