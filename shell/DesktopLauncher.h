#pragma once
// The desktop launcher: a Desktop Entry file that starts an unattended run of one setting.

#include <optional>
#include <string>
#include <string_view>

namespace pellow {

// The application id: desktop entry name, icon name and AppStream id of the program.
inline constexpr std::string_view kApplicationId = "jp.orvelle.Pellow3";

// Writes "<desktop folder>/<name>.desktop" starting `executable` with settingName as its one
// argument. Returns false (and writes nothing) when the desktop folder is missing or the write
// fails.
bool createDesktopLauncher(const std::string& executable, const std::string& settingName);

// The user's desktop folder: XDG_DESKTOP_DIR of $XDG_CONFIG_HOME/user-dirs.dirs, else
// $HOME/Desktop. Does not look at the file system beyond that file; nullopt when HOME is unset.
std::optional<std::string> desktopFolder();

// The desktop folder named by the text of a user-dirs.dirs file, or nullopt when it names none
// (only "$HOME/..." and absolute values count; the last valid line wins).
std::optional<std::string> desktopFolderFromUserDirs(std::string_view fileText,
                                                     const std::string& home);

// One argument of an Exec value: in double quotes with `"`, `` ` ``, `$`, `\` backslash-escaped,
// then every "%" doubled. The key-file escapes are not applied yet.
std::string quoteExecArgument(std::string_view argument);

// A value as a key file holds it: "\" -> "\\", line feed -> "\n", tab -> "\t", return -> "\r".
std::string escapeKeyFileValue(std::string_view value);

// The Exec value as the launcher file holds it: the executable and settingName, each quoted, then
// key-file escaped.
std::string launcherExecValue(const std::string& executable, const std::string& settingName);

// The complete Desktop Entry text of the launcher.
std::string launcherEntryText(const std::string& executable, const std::string& settingName);

// The launcher's file name: "/" and control characters become "_", an empty name, "." and ".."
// become "_", cut at a character boundary so the name with ".desktop" fits 255 bytes.
std::string launcherFileName(std::string_view settingName);

}  // namespace pellow
