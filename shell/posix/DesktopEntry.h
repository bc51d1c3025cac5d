#pragma once
// Launchers on Linux: Desktop Entry files in the XDG desktop folder. What this header adds to
// shell/Launcher.h is its parts, for the tests.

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
