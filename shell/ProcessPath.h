#pragma once
// The running program's own executable, and the user's folders its environment names.

#include <optional>
#include <string>

namespace pellow {

// The absolute path of the running executable (/proc/self/exe resolved; on Windows as
// GetModuleFileNameW gives it, without a "\\?\" prefix). Throws FileError for "/proc/self/exe"
// (Windows: "pellow3.exe") when it cannot be read.
std::string executablePath();

// The environment variable `name` when it holds an absolute path (on Windows one that starts with
// a drive letter and a separator, or with two separators: a share); nothing when it is unset,
// empty or relative.
std::optional<std::string> absoluteEnv(const char* name);

// True for the folders where the system and its packages keep their own files (on Linux the root
// folder and what lies under /usr, /bin, /sbin, /lib..., /opt, /etc, /boot, /var, ...): no
// settings file is created there, even by an administrator, who may write anywhere. On Windows the
// system drive's root and what lies under %SystemRoot%, %ProgramFiles%, %ProgramFiles(x86)%,
// %ProgramW6432% and %ProgramData%, letters compared without regard to case.
bool isSystemFolder(const std::string& folder);

// The user's configuration folder as the environment gives it: $XDG_CONFIG_HOME, else
// $HOME/.config, each taken as written and only when absolute; nothing when neither is. On
// Windows %APPDATA%, when absolute.
std::optional<std::string> userConfigFolder();

}  // namespace pellow
