/*
 * Changes the setting's fields and calls onChanged after a change, keeping the toggle groups and
 * the folder rule on the way. setOptions goes through setDown and setChecked bit by bit, so a
 * loaded word passes the same code as a single change by hand. getOptions packs the states into a
 * word again, which syncSettings hands on with the folders.
 */
#include "core/settings/CurrentSetting.h"

#include <utility>

namespace pellow {

void CurrentSetting::setName(std::string name) {
    name_ = std::move(name);
    changed();
}

void CurrentSetting::setFolderA(std::string folder) {
    folderA_ = std::move(folder);
    changed();
}

void CurrentSetting::setFolderB(std::string folder) {
    folderB_ = std::move(folder);
    changed();
}

void CurrentSetting::setDown(Toggle t, bool down) {
    const int i = static_cast<int>(t);
    // Without this return, a view that writes the state back from onChanged would set off
    // onChanged again without end.
    if (toggles_[i] == down) return;
    toggles_[i] = down;
    if (down) {
        for (int j = 0; j < kToggleCount; ++j)
            if (j != i && kToggleGroup[j] == kToggleGroup[i]) toggles_[j] = false;
    }
    changed();
}

void CurrentSetting::setChecked(Check c, bool checked) {
    const int i = static_cast<int>(c);
    if (checks_[i] == checked) return;
    checks_[i] = checked;
    if (c == Check::Folder) folderRule();
    changed();
}

void CurrentSetting::folderRule() {
    goSubEnabled_ = isChecked(Check::Folder);
    // Ticking Folder again enables GoSub but leaves it unticked.
    if (!goSubEnabled_) checks_[static_cast<int>(Check::GoSub)] = false;
}

std::int32_t CurrentSetting::getOptions() const {
    std::uint32_t word = 0;
    for (int i = 0; i < kToggleCount; ++i)
        if (toggles_[i]) word |= toggleBit(static_cast<Toggle>(i));
    for (int i = 0; i < kCheckCount; ++i)
        if (checks_[i]) word |= checkBit(static_cast<Check>(i));
    return static_cast<std::int32_t>(word);
}

void CurrentSetting::setOptions(std::int32_t word) {
    const auto bits = static_cast<std::uint32_t>(word);
    for (int i = 0; i < kToggleCount; ++i) {
        const auto t = static_cast<Toggle>(i);
        // A word with both toggles of a group set ends with the later one down, and onChanged may
        // fire several times before the whole word is in.
        setDown(t, (bits & toggleBit(t)) != 0);
    }
    for (int i = 0; i < kCheckCount; ++i) {
        const auto c = static_cast<Check>(i);
        setChecked(c, (bits & checkBit(c)) != 0);
    }
}

SyncSettings CurrentSetting::syncSettings() const {
    return {folderA_, folderB_, static_cast<std::uint32_t>(getOptions())};
}

void CurrentSetting::changed() {
    if (onChanged) onChanged();
}

}  // namespace pellow
