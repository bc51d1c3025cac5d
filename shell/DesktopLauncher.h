#pragma once
// The desktop launcher: a Desktop Entry file that starts an unattended run of one setting.

#include <optional>
#include <string>
#include <string_view>

namespace pellow {

// The application id: desktop entry name, icon name and AppStream id of the program.
inline constexpr std::string_view kApplicationId = "jp.orvelle.Pellow3";

// The outcome of writing a launcher: where it went or was to go, and the errno of a failure.
struct LauncherResult {
    std::string path;  // the launcher file, or the desktop folder when that is the problem
    int error = 0;     // 0 when the launcher was written
    explicit operator bool() const { return error == 0; }
};

// Writes "<desktop folder>/<name>.desktop" starting `executable` with settingName as its one
// argument. On failure (desktop folder missing, write refused) nothing is left behind and the
// result names the path and the error.
LauncherResult createDesktopLauncher(const std::string& executable,
                                     const std::string& settingName);

// The user's desktop folder: XDG_DESKTOP_DIR of $XDG_CONFIG_HOME/user-dirs.dirs, else
// $HOME/Desktop. Does not look at the file system beyond that file; nullopt when HOME is unset.
std::optional<std::string> desktopFolder();

// The desktop folder named by the text of a user-dirs.dirs file, or nullopt when it names none
// (only "$HOME/..." and absolute values count; the last valid line wins).
std::optional<std::string> desktopFolderFromUserDirs(std::string_view fileText,
                                                     const std::string& home);

// The Exec value as the launcher file holds it: the executable and settingName, each in double
// quotes with `"`, `` ` ``, `$`, `\` backslash-escaped, then "%" doubled, then key-file escaped
// ("\" -> "\\", line feed -> "\n", tab -> "\t", return -> "\r").
std::string launcherExecValue(const std::string& executable, const std::string& settingName);

// The launcher's file name: "/" and control characters become "_", an empty name, "." and ".."
// become "_", cut at a character boundary so the name with ".desktop" fits 255 bytes.
std::string launcherFileName(std::string_view settingName);

}  // namespace pellow
