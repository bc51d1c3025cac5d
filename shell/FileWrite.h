#pragma once
// Writing whole byte strings to files.

#include <string_view>

namespace pellow {

// Writes all of `data` to `fd`, again after an interrupted or partial write. False with errno set
// when a write fails; a write that takes no byte at all fails with EIO rather than being tried
// forever.
bool writeAll(int fd, std::string_view data);

}  // namespace pellow
