#pragma once
// The named sync settings of the settings file, as the setting list and the unattended run see
// them.

#include <optional>
#include <string>
#include <vector>

#include "core/settings/SettingKeys.h"

namespace pellow {

class CurrentSetting;
class IniFile;

// True when two setting (section) names match without regard to letter case.
bool sameName(const std::string& a, const std::string& b);

// Position of the first name in names matching name without regard to letter case, if any.
std::optional<std::size_t> findName(const std::vector<std::string>& names, const std::string& name);

// Every section name in file order, without the first one that matches "Default".
std::vector<std::string> settingNames(const IniFile& ini);

// Loads the named setting into setting: name, "PathA", "PathB" and "Options" (4419 when absent).
// An unknown name (or the empty one) loads empty folders and the default word.
void loadSetting(const IniFile& ini, const std::string& name, CurrentSetting& setting);

// Writes the setting's folders and options to its section, which is created at the end of the
// file when new. Throws FileError when the file cannot be written.
void saveSetting(IniFile& ini, const CurrentSetting& setting);

}  // namespace pellow
