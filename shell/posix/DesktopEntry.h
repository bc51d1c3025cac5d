#pragma once
// Launchers on Linux: Desktop Entry files (Type=Application) in the XDG desktop folder. This header
// gives the parts of shell/Launcher.h's functions to the tests; those functions here mean:
// - desktopFolder: XDG_DESKTOP_DIR of $XDG_CONFIG_HOME/user-dirs.dirs, else $HOME/Desktop; nullopt
//   when HOME is unset or relative ("$HOME/Desktop" in messages).
// - launcherCanCarry: UTF-8 without NUL and without control characters other than tab, line feed
//   and carriage return, which a key file carries escaped.
// - launcherFileName: "/" and control characters become "_", so do leading dots (no hidden file,
//   no "." or ".."); an empty name becomes "_"; ".desktop" follows; cut at a character boundary
//   to fit 255 bytes.
// - launcherContents: Name (the program's title for an unnamed setting), Icon, Exec
//   (launcherExecValue), Path (the executable's folder), and the setting in X-Pellow3-Setting,
//   which launcherSetting reads back from the [Desktop Entry] group.

#include "shell/posix/Private.h"

#include <optional>
#include <string>
#include <string_view>

namespace pellow {

// A launcher's Exec starts the program through this shell and script, with the program's path and
// the setting name as $0 and $1: a launcher looks up Exec's first word before it turns "%%" back
// into "%", so the program's own path, which may hold "%", cannot come first.
inline constexpr std::string_view kLauncherShell = "/bin/sh";
inline constexpr std::string_view kLauncherScript = "exec \"$0\" \"$1\"";

// The desktop folder named by the text of a user-dirs.dirs file, or nullopt when it names none
// (only "$HOME/..." and absolute values count; the last valid line wins).
std::optional<std::string> desktopFolderFromUserDirs(std::string_view fileText,
                                                     const std::string& home);

// The Exec value as the launcher file holds it: kLauncherShell, "-c", kLauncherScript, the
// executable and settingName; each of the last three in double quotes with `"`, `` ` ``, `$`, `\`
// backslash-escaped, then "%" doubled, then key-file escaped ("\" -> "\\", line feed -> "\n",
// tab -> "\t", return -> "\r").
std::string launcherExecValue(const std::string& executable, const std::string& settingName);

}  // namespace pellow
