#pragma once
// Reading a regular file whole, relative to an open folder.

#include "shell/posix/Private.h"

#include <cstddef>
#include <string>

#include "shell/FileAccess.h"

namespace pellow {

// Reads the regular file `name` in the folder dirFd (AT_FDCWD: the working folder) as readFile
// describes; `path` is the file's path for the error.
FileContents readFileAt(int dirFd, const std::string& name, FollowLink follow, std::size_t limit,
                        const std::string& path);

}  // namespace pellow
