/*
 * Sets the dialog's title and keeps what it is given; setting and ini are held by reference, so
 * they must outlive it.
 */
#include "settings/SettingsDialog.h"

#include <utility>

namespace pellow {

SettingsDialog::SettingsDialog(CurrentSetting& setting, IniFile& ini, QComboBox* cbSetting,
                               std::function<void()> cbSettingChange, QWidget* parent)
    : QDialog(parent),
      setting_(setting),
      ini_(ini),
      cbSetting_(cbSetting),
      cbSettingChange_(std::move(cbSettingChange)) {
    setWindowTitle(QStringLiteral("動作設定"));
}

}  // namespace pellow
