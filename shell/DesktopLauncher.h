#pragma once
// The desktop launcher: a Desktop Entry file that starts an unattended run of one setting.

#include <string>

namespace pellow {

// Writes "<desktop folder>/<name>.desktop" starting `executable` with settingName as its one
// argument. Returns false (and writes nothing) when the desktop folder is missing or the write fails.
bool createDesktopLauncher(const std::string& executable, const std::string& settingName);

}  // namespace pellow
