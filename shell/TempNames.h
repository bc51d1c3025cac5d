#pragma once
// Temporary entries of the file operation layer have one exact form, so that a survey never lists
// them and a later run can remove the leftovers of a killed one, while a user's entry that merely
// looks similar stays an ordinary entry.

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace pellow {

// A temporary name: ".pellow3-tmp-", the decimal process id, "-", 16 lowercase hexadecimal digits
// of `random`, ".partial".
std::string makeTempName(pid_t pid, std::uint64_t random);

// Whether `name` has exactly the form makeTempName gives; if so and `pid` is given, the process id
// in it.
bool isTempName(std::string_view name, pid_t* pid = nullptr);

}  // namespace pellow
