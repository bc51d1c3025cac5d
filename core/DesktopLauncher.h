#pragma once
// The desktop launcher: a Desktop Entry file that starts an unattended run of one setting.

#include <optional>
#include <string>
#include <string_view>

#include "shell/FileError.h"

namespace pellow {

// The application id: desktop entry name, icon name and AppStream id of the program.
inline constexpr std::string_view kApplicationId = "jp.orvelle.Pellow3";

// A launcher's Exec starts the program through this shell and script, with the program's path and
// the setting name as $0 and $1: a launcher looks up Exec's first word before it turns "%%" back
// into "%", so the program's own path, which may hold "%", cannot come first.
inline constexpr std::string_view kLauncherShell = "/bin/sh";
inline constexpr std::string_view kLauncherScript = "exec \"$0\" \"$1\"";

// The outcome of writing a launcher: where it went or was to go, and the failure if any.
struct LauncherResult {
    // Its path is the launcher file, or the desktop folder when that is the problem; no failure
    // when the launcher was written.
    FileError error;
    bool unfitName = false;  // the setting name holds what no launcher can carry
                             // (illegal_byte_sequence)
    const std::string& path() const { return error.path(); }
    explicit operator bool() const { return !error; }
};

// Writes "<desktop folder>/<file name>" starting `executable` with settingName as its one
// argument, and marks it with the setting's name. It replaces only a launcher it made for the same
// setting (names compared without regard to letter case); when the file name is taken by anything
// else it takes the next numbered one (launcherFileName). Refuses a name or executable path that
// launcherCanCarry rejects. On failure (desktop folder missing, write refused, every name taken)
// nothing is left behind and the result names the path and the error.
LauncherResult createDesktopLauncher(const std::string& executable, const std::string& settingName);

// Whether a launcher can carry text unchanged: UTF-8 without NUL and without control characters
// other than tab, line feed and carriage return.
bool launcherCanCarry(std::string_view text);

// The user's desktop folder: XDG_DESKTOP_DIR of $XDG_CONFIG_HOME/user-dirs.dirs, else
// $HOME/Desktop. Does not look at the file system beyond that file; nullopt when HOME is unset.
std::optional<std::string> desktopFolder();

// The desktop folder named by the text of a user-dirs.dirs file, or nullopt when it names none
// (only "$HOME/..." and absolute values count; the last valid line wins).
std::optional<std::string> desktopFolderFromUserDirs(std::string_view fileText,
                                                     const std::string& home);

// The Exec value as the launcher file holds it: kLauncherShell, "-c", kLauncherScript, the
// executable and settingName; each of the last three in double quotes with `"`, `` ` ``, `$`, `\`
// backslash-escaped, then "%" doubled, then key-file escaped ("\" -> "\\", line feed -> "\n",
// tab -> "\t", return -> "\r").
std::string launcherExecValue(const std::string& executable, const std::string& settingName);

// The launcher's file name: "/" and control characters become "_", so do leading dots (no hidden
// file, no "." or ".."); an empty name becomes "_"; from number 2 on " (number)" follows; cut at
// a character boundary so the name with ".desktop" fits 255 bytes.
std::string launcherFileName(std::string_view settingName, int number = 1);

}  // namespace pellow
