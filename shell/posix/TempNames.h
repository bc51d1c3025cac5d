#pragma once
// Making temporary names of the form isTempName (shell/TempNames.h) recognises.

#include <string>

#include "shell/TempNames.h"

namespace pellow {

// A fresh temporary name for this process: its id and 64 random bits from the kernel, so that
// names made at the same moment by other runs (or other threads) differ.
std::string newTempName();

}  // namespace pellow
