#pragma once
// Launchers: a file on the user's desktop that starts this program with one argument, in the form
// the platform's desktop knows (on Linux a Desktop Entry file, on Windows a shortcut). The
// platform gives the desktop folder and the launcher's name and bytes; which name a launcher takes
// and which file it may replace is decided above it.

#include <optional>
#include <string>
#include <string_view>

namespace pellow {

// The application id: desktop entry name, icon name and AppStream id of the program.
inline constexpr std::string_view kApplicationId = "jp.orvelle.Pellow3";

// The user's desktop folder, whether it exists or not; nullopt when the system names none. It never
// waits on what it reads to find it.
std::optional<std::string> desktopFolder();

// How a message names the desktop folder when desktopFolder() finds none.
std::string unnamedDesktopFolder();

// Whether a launcher can carry text unchanged as its setting name or program path.
bool launcherCanCarry(std::string_view text);

// The launcher's file name for a setting: a name within the desktop folder that is never hidden
// and fits the file system; from number 2 on " (number)" follows, so the numbers give distinct
// names.
std::string launcherFileName(std::string_view settingName, int number = 1);

// The bytes of a launcher that starts `executable` with settingName as its one argument and
// names settingName as its setting. Both texts must pass launcherCanCarry. Throws
// std::system_error when the system cannot make them (on Windows the shell's link object, which
// makes a shortcut).
std::string launcherContents(const std::string& executable, const std::string& settingName);

// The setting that the launcher `contents` names, or nullopt when they are no launcher made by
// launcherContents.
std::optional<std::string> launcherSetting(std::string_view contents);

}  // namespace pellow
