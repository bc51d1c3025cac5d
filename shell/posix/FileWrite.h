#pragma once
// Writing whole byte strings to files, and files that appear under their name only complete.

#include "shell/posix/Private.h"

#include <sys/types.h>

#include <string>
#include <string_view>

#include "shell/FileAccess.h"

namespace pellow {

// Writes all of `data` to `fd`, again after an interrupted or partial write. False with errno set
// when a write fails; a write that takes no byte at all fails with EIO rather than being tried
// forever.
bool writeAll(int fd, std::string_view data);

// The permission bits of a new file with `permissions`: Ordinary is 0666 less the file creation
// mask, PrivateToUser 0600, Executable 0755.
mode_t fileMode(Permissions permissions);

// The permission bits a new folder with `permissions` is made with (the creation mask still
// applies): PrivateToUser 0700, else 0777.
mode_t folderMode(Permissions permissions);

// A file's user and group.
struct FileOwner {
    uid_t user = 0;
    gid_t group = 0;
};

// A new file in a folder, written and flushed under a temporary name, that waits for its real
// name; so no reader ever sees it half written. It is removed again unless placed.
class PendingFile {
  public:
    // Writes `data` to a new temporary file in `folder` with `mode` and, where the system allows it
    // (root, or a group the user belongs to), `owner`'s user and group. See error().
    PendingFile(const std::string& folder, std::string_view data, mode_t mode,
                const FileOwner* owner = nullptr);
    ~PendingFile();
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;

    // 0 when the file is written, else the errno value of the step that failed.
    int error() const { return error_; }
    // The open folder, for looking at entries before choosing a name.
    int folderFd() const { return dirFd_; }
    // Gives the file `name` in its folder, replacing any entry of that name; 0 or an errno value.
    int replace(const std::string& name);
    // Gives the file `name` in its folder unless an entry has that name (EEXIST then); 0 or an
    // errno value.
    int placeNew(const std::string& name);

  private:
    int placed(int error);

    int dirFd_ = -1;
    std::string tempName_;
    int error_ = 0;
};

}  // namespace pellow
