#pragma once
// The running program's own executable, and the user's folders its environment names.

#include <optional>
#include <string>
#include <vector>

namespace pellow {

// The absolute path of the running executable (/proc/self/exe resolved; on Windows as
// GetModuleFileNameW gives it, without a "\\?\" prefix). Throws FileError for "/proc/self/exe"
// (Windows: "pellow3.exe") when it cannot be read.
std::string executablePath();

// The program's command line as UTF-8, its own path first: argv as the caller gave it on Linux; on
// Windows, where argv is in the ANSI code page, which cannot hold every name, the UTF-16 command
// line (GetCommandLineW) split by CommandLineToArgvW.
std::vector<std::string> programArguments(int argc, const char* const* argv);

// True for the folders where the system and its packages keep their own files (on Linux the root
// folder and what lies under /usr, /bin, /sbin, /lib..., /opt, /etc, /boot, /var, ...): no
// settings file is created there, even by an administrator, who may write anywhere. On Windows the
// system drive's root and what lies under %SystemRoot%, %ProgramFiles%, %ProgramFiles(x86)%,
// %ProgramW6432% and %ProgramData%, letters compared without regard to case.
bool isSystemFolder(const std::string& folder);

// The user's folder for programs' settings as the environment gives it (on Linux $XDG_CONFIG_HOME,
// else $HOME/.config; on Windows %APPDATA%; each taken as written and only when absolute); nothing
// when it names none.
std::optional<std::string> userConfigFolder();

}  // namespace pellow
