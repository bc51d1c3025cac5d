#pragma once
// The settings dialog "動作設定": shows and edits the current setting, and adds, renames, deletes
// and saves settings. Created once with the main window and shown modally.

#include <QDialog>
#include <functional>

class QComboBox;

namespace pellow {

class CurrentSetting;
class IniFile;

class SettingsDialog : public QDialog {
    Q_OBJECT
public:
    // cbSetting is the main window's setting list; cbSettingChange reloads the selected setting.
    SettingsDialog(CurrentSetting& setting, IniFile& ini, QComboBox* cbSetting,
                   std::function<void()> cbSettingChange, QWidget* parent = nullptr);

private:
    CurrentSetting& setting_;
    IniFile& ini_;
    QComboBox* cbSetting_;
    std::function<void()> cbSettingChange_;
};

}  // namespace pellow
