#pragma once
// A file that appears under its name only complete: written whole and flushed under a temporary
// name in its folder, then renamed in one step, so that no reader ever sees it half written.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "shell/FileAccess.h"
#include "shell/FileError.h"

namespace pellow {

class PendingFile;

// Names the file that a new file is meant to replace, in the same folder.
struct Replacing {
    std::string name;
};

class AtomicWrite {
  public:
    // Writes `data` to a new temporary file in `folder` with `permissions`. See error(). The
    // temporary file is removed again unless it is placed.
    AtomicWrite(const std::string& folder, std::string_view data, Permissions permissions);
    // The same for a file that is to replace the regular file `replaced.name` in `folder`: it gets
    // that file's permissions and, where the system allows it (an administrator, or a group the
    // user belongs to), its owner, so a user's file written through `sudo` stays the user's. It
    // gets Ordinary permissions when no regular file has that name.
    AtomicWrite(const std::string& folder, std::string_view data, const Replacing& replaced);
    ~AtomicWrite();
    AtomicWrite(const AtomicWrite&) = delete;
    AtomicWrite& operator=(const AtomicWrite&) = delete;

    // No failure when the file is written; else the failure, with the folder's path.
    const FileError& error() const { return error_; }
    // False when the folder itself could not be opened (error() says why).
    bool folderOpen() const;
    // Gives the file `name` in its folder, replacing any entry of that name.
    FileError replace(const std::string& name);
    // Gives the file `name` in its folder unless an entry has that name (file_exists then).
    FileError placeNew(const std::string& name);
    // Reads the regular file `name` in the same folder as readFile does, never through a
    // symbolic link.
    FileContents readBeside(const std::string& name, std::size_t limit) const;

  private:
    std::string folder_;
    std::unique_ptr<PendingFile> file_;
    FileError error_;
};

}  // namespace pellow
