#pragma once
// The desktop launcher: a file on the user's desktop that starts an unattended run of one setting.
// Its form and the desktop folder are the platform's (shell/Launcher.h); here it gets its name.

#include <string>

#include "shell/FileError.h"
#include "shell/Launcher.h"

namespace pellow {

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

}  // namespace pellow
