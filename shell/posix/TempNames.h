#pragma once
// Making temporary names of the form isTempName (shell/TempNames.h) recognises.

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace pellow {

// The temporary name of process `pid` with the 16 hexadecimal digits of `random`.
std::string makeTempName(pid_t pid, std::uint64_t random);

// The process id in the temporary name `name`; 0 when `name` is no temporary name (isTempName).
pid_t tempNamePid(std::string_view name);

// A fresh temporary name for this process: its id and 64 random bits from the kernel, so that
// names made at the same moment by other runs (or other threads) differ.
std::string newTempName();

}  // namespace pellow
