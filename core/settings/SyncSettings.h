#pragma once
// What a survey and a run need of a sync setting: its two folders and its option word.

#include <cstdint>
#include <string>

#include "core/settings/Options.h"

namespace pellow {

struct SyncSettings {
    std::string folderA;
    std::string folderB;
    std::uint32_t options = 0;  // bits 0 to 12 as in Options.h

    bool isDown(Toggle t) const { return (options & toggleBit(t)) != 0; }
    bool isChecked(Check c) const { return (options & checkBit(c)) != 0; }
};

}  // namespace pellow
