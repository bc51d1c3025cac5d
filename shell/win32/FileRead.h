#pragma once
// Reading a regular file whole, through a link at its end or not.

#include "shell/win32/Private.h"

#include <cstddef>
#include <string>

#include "shell/FileAccess.h"

namespace pellow {

// readFile's work (shell/FileAccess.h); with FollowLink::No a link at the end of path is refused
// like any entry that is no regular file (invalid_argument).
FileContents readFileAt(const std::string& path, FollowLink follow, std::size_t limit);

}  // namespace pellow
