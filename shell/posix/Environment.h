#pragma once
// The environment's variables that name folders.

#include "shell/posix/Private.h"

#include <optional>
#include <string>

namespace pellow {

// The environment variable `name` when it holds an absolute path; nothing when it is unset, empty
// or relative.
std::optional<std::string> absoluteEnv(const char* name);

}  // namespace pellow
