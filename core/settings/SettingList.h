#pragma once
// The named sync settings of the settings file, as the setting list and the unattended run see
// them.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/settings/SettingKeys.h"

namespace pellow {

class CurrentSetting;
class IniFile;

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

// The setting names in file order and the selected one: what the main window's list shows and the
// settings dialog edits. Saving and erasing change the file and the list together, so the list
// stays in file order.
class SettingList {
  public:
    // Called after any change of the names or the selection, so a view can show them.
    std::function<void()> onChanged;

    // Takes the setting names of ini in file order; nothing is selected.
    void read(const IniFile& ini);

    const std::vector<std::string>& names() const { return names_; }
    // Position of the selected name, -1 when none is selected.
    int selectedIndex() const { return selected_; }
    // The selected name, empty when none is selected.
    std::string selectedName() const;
    // Position of the name matching name without regard to letter case, -1 when there is none.
    int find(const std::string& name) const;
    // Selects the name at index; an index that is not a position in the list selects nothing.
    void select(int index);

    // Writes the setting to its section, appends its name unless the list holds it (letter case
    // aside) and selects that entry. Throws FileError, leaving the list as it was, when the
    // file cannot be written.
    void save(IniFile& ini, const CurrentSetting& setting);
    // Erases the named section from the file and the matching name from the list; when that was
    // the selected one, nothing is selected. Throws FileError, leaving the list as it was,
    // when the file cannot be written.
    void erase(IniFile& ini, const std::string& name);

  private:
    void changed();

    std::vector<std::string> names_;
    int selected_ = -1;
};

}  // namespace pellow
