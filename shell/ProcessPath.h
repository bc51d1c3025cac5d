#pragma once
// The running program's own executable.

#include <string>

namespace pellow {

// The absolute path of the running executable (/proc/self/exe resolved). Throws
// std::system_error carrying the path and the system's message when it cannot be read.
std::string executablePath();

}  // namespace pellow
