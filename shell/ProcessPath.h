#pragma once
// The running program's own executable, and the user's folders its environment names.

#include <optional>
#include <string>

namespace pellow {

// The absolute path of the running executable (/proc/self/exe resolved). Throws FileError for
// "/proc/self/exe" when it cannot be read.
std::string executablePath();

// The environment variable `name` when it holds an absolute path; nothing when it is unset, empty
// or relative.
std::optional<std::string> absoluteEnv(const char* name);

// True for the folders where the system and its packages keep their own files (on Linux the root
// folder and what lies under /usr, /bin, /sbin, /lib..., /opt, /etc, /boot, /var, ...): no
// settings file is created there, even by an administrator, who may write anywhere.
bool isSystemFolder(const std::string& folder);

// The user's configuration folder as the environment gives it: $XDG_CONFIG_HOME, else
// $HOME/.config, each taken as written and only when absolute; nothing when neither is.
std::optional<std::string> userConfigFolder();

}  // namespace pellow
