#pragma once
// Single files and paths outside the survey and the run: reading a small file whole, telling what
// a path names, making folders. The settings file and the desktop launcher use these.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <system_error>

#include "shell/EntryStamp.h"
#include "shell/FileError.h"

namespace pellow {

// A regular file's bytes, and whether it is write-protected.
struct FileContents {
    FileError error;  // no failure when read; notFound() when nothing is at the path
    std::string bytes;
    bool writeProtected = false;  // no one is meant to write it, whatever the system would allow
};

// Who may use a file or folder that the program makes.
enum class Permissions : std::uint8_t {
    Ordinary,       // as the user's new files and folders are by default
    PrivateToUser,  // the user alone may read, write or enter it
    Executable,     // a file that starts as a program: anyone may read and start it, only the user
                    // change it (a folder gets Ordinary)
};

inline constexpr std::size_t kNoSizeLimit = std::numeric_limits<std::size_t>::max();

// Reads the regular file at path whole, following a symbolic link. It is opened without waiting,
// so a FIFO or device never blocks the caller, and refused unless it is a regular file
// (is_a_directory, invalid_argument); a file larger than `limit` bytes is refused too
// (file_too_large).
FileContents readFile(const std::string& path, std::size_t limit = kNoSizeLimit);

enum class FollowLink : bool { No, Yes };

// What path names, through a symbolic link at its end or not; Missing also when the system
// cannot tell (no permission to look).
EntryKind kindAt(const std::string& path, FollowLink follow);

// The place a symbolic link at path leads to, fully resolved; path itself when it is no link or
// leads nowhere.
std::string linkTarget(const std::string& path);

enum class AccessIds : bool { Real, Effective };

// No error when the process may write path, asked as its real or its effective user and groups;
// else why not. An administrator passes this check for any file, write-protected or not.
std::error_code writeAccess(const std::string& path, AccessIds ids);

// Creates each missing folder on the way to path, path included, with `permissions`. A folder
// that cannot be made is left for its first use to report.
void makeFolders(const std::string& path, Permissions permissions);

}  // namespace pellow
