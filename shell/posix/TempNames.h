#pragma once
// Making temporary names of the form isTempName (shell/TempNames.h) recognises.

#include <sys/types.h>

#include <cstdint>
#include <string>

namespace pellow {

// The temporary name of process `pid` with the 16 hexadecimal digits of `random`.
std::string makeTempName(pid_t pid, std::uint64_t random);

// A fresh temporary name for this process: its id and 64 random bits from the kernel, so that
// names made at the same moment by other runs (or other threads) differ.
std::string newTempName();

}  // namespace pellow
