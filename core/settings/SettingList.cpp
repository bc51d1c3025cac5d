#include "core/settings/SettingList.h"

#include <algorithm>

#include "core/settings/CurrentSetting.h"
#include "core/settings/IniFile.h"

namespace pellow {

namespace {
char asciiLower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
}  // namespace

bool sameName(const std::string& a, const std::string& b) {
    return std::ranges::equal(a, b, [](char x, char y) { return asciiLower(x) == asciiLower(y); });
}

std::optional<std::size_t> findName(const std::vector<std::string>& names,
                                    const std::string& name) {
    for (std::size_t i = 0; i < names.size(); ++i)
        if (sameName(names[i], name)) return i;
    return std::nullopt;
}

std::vector<std::string> settingNames(const IniFile& ini) {
    auto names = ini.ReadSections();
    if (auto i = findName(names, kDefaultSection)) names.erase(names.begin() + *i);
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
    ini.WriteString(name, kKeyPathA, setting.folderA());
    ini.WriteString(name, kKeyPathB, setting.folderB());
    ini.WriteInteger(name, kKeyOptions, setting.getOptions());
}

}  // namespace pellow
