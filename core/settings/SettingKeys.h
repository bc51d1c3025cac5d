#pragma once
// Every section and key name of the settings file, with the value read when a key is absent.
// The file is shared with earlier versions, so the spellings never change.

#include <cstdint>

#include "core/settings/Options.h"

namespace pellow {

// The section that holds the window state; never offered as a setting.
inline constexpr const char* kDefaultSection = "Default";

// Keys of a setting's section, written in this order.
inline constexpr const char* kKeyPathA = "PathA";
inline constexpr const char* kKeyPathB = "PathB";
inline constexpr const char* kKeyOptions = "Options";  // absent: DefaultOptions

// Keys of section "Default", written in this order when the window closes.
// The window's outer bounds; absent: the window's designed place and size.
inline constexpr const char* kKeyTop = "Top";
inline constexpr const char* kKeyLeft = "Left";
inline constexpr const char* kKeyWidth = "Width";
inline constexpr const char* kKeyHeight = "Height";
inline constexpr const char* kKeySelectedIndex = "cbIndex";
// No setting selected: also what an absent "cbIndex" reads as.
inline constexpr std::int32_t kNoSelectedIndex = -1;

}  // namespace pellow
