#pragma once
// Temporary entries of the file operation layer have one exact form, so that a survey never lists
// them and a later run can remove the leftovers of a killed one, while a user's entry that merely
// looks similar stays an ordinary entry.

#include <cstdint>
#include <string>
#include <string_view>

namespace pellow {

// Whether `name` has exactly the form of a temporary name: ".pellow3-tmp-", the decimal process id
// of the run that made it, "-", 16 lowercase hexadecimal digits, ".partial".
bool isTempName(std::string_view name);

// The temporary name of process `pid` with the 16 hexadecimal digits of `random`.
std::string makeTempName(std::int32_t pid, std::uint64_t random);

// The process id in the temporary name `name`; 0 when `name` is no temporary name (isTempName).
std::int32_t tempNamePid(std::string_view name);

}  // namespace pellow
