#pragma once
// The running program's own executable.

#include <string>

namespace pellow {

// The absolute path of the running executable (/proc/self/exe resolved). Throws FileError for
// "/proc/self/exe" when it cannot be read.
std::string executablePath();

}  // namespace pellow
