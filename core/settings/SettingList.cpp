/*
 * Moves sync settings between the settings file and a CurrentSetting, and keeps a list of their
 * names with one selected position. SettingList changes the file before its own members, so a
 * FileError thrown on the way leaves names and selection as they were. Names are matched through
 * findName, while selected_ is a plain index that has to follow when names_ shrinks.
 */
#include "core/settings/SettingList.h"

#include <cstddef>

#include "core/settings/CurrentSetting.h"
#include "core/settings/IniFile.h"
#include "shell/PathText.h"

namespace pellow {

std::optional<std::size_t> findName(const std::vector<std::string>& names,
                                    const std::string& name) {
    for (std::size_t i = 0; i < names.size(); ++i)
        if (equalIgnoringAsciiCase(names[i], name)) return i;
    return std::nullopt;
}

std::vector<std::string> settingNames(const IniFile& ini) {
    auto names = ini.ReadSections();
    if (auto i = findName(names, kDefaultSection))
        names.erase(names.begin() + static_cast<std::ptrdiff_t>(*i));
    return names;
}

void loadSetting(const IniFile& ini, const std::string& name, CurrentSetting& setting) {
    setting.setName(name);
    setting.setFolderA(ini.ReadString(name, kKeyPathA, ""));
    setting.setFolderB(ini.ReadString(name, kKeyPathB, ""));
    setting.setOptions(ini.ReadInteger(name, kKeyOptions, DefaultOptions));
}

void saveSetting(IniFile& ini, const CurrentSetting& setting) {
    const std::string& name = setting.name();
    // The order of the writes gives the order of the keys in a new section, which the first write
    // creates. Every call rewrites the file on its own.
    ini.WriteString(name, kKeyPathA, setting.folderA());
    ini.WriteString(name, kKeyPathB, setting.folderB());
    ini.WriteInteger(name, kKeyOptions, setting.getOptions());
}

void SettingList::read(const IniFile& ini) {
    names_ = settingNames(ini);
    selected_ = -1;
    changed();
}

std::string SettingList::selectedName() const {
    return selected_ < 0 ? std::string() : names_[static_cast<std::size_t>(selected_)];
}

int SettingList::find(const std::string& name) const {
    const auto index = findName(names_, name);
    return index ? static_cast<int>(*index) : -1;
}

void SettingList::select(int index) {
    selected_ = index >= 0 && static_cast<std::size_t>(index) < names_.size() ? index : -1;
    changed();
}

void SettingList::save(IniFile& ini, const CurrentSetting& setting) {
    saveSetting(ini, setting);
    int index = find(setting.name());
    if (index < 0) {
        // A new section goes to the end of the file, so its name goes to the end of the list.
        names_.push_back(setting.name());
        index = static_cast<int>(names_.size()) - 1;
    }
    select(index);
}

void SettingList::erase(IniFile& ini, const std::string& name) {
    ini.EraseSection(name);
    const int index = find(name);
    // The section may exist in the file without being listed, as "Default" does; the list then
    // stays unchanged and onChanged is not called.
    if (index < 0) return;
    names_.erase(names_.begin() + index);
    // The selection stays on the same name: with position 2 selected, erasing position 0 makes it
    // 1.
    if (index == selected_)
        selected_ = -1;
    else if (index < selected_)
        --selected_;
    changed();
}

void SettingList::changed() {
    if (onChanged) onChanged();
}

}  // namespace pellow
