#pragma once
// Removal of a tree for good, as a walk over the port's primitives: what stays and why, when to
// ask, what a folder's write access must be meanwhile. Any port that can list, remove one entry and
// tell an entry's mount gets the same rules.

#include <cstdint>
#include <string>
#include <system_error>

#include "shell/FilePort.h"

namespace pellow {

enum class Recovery { Retry, Skip, Stop };

// Why a removal leaves an entry in place.
enum class KeptReason {
    Changed,          // created or changed at or after the removal's time limit
    FolderChanged,    // a folder changed after the limit: it may hold entries never looked at
    OtherFileSystem,  // another file system (or a bind mount) is mounted there
};

// What a tree removal reports and asks on its way. Paths are the tree's display path with the
// entry's names below it.
class RemovalObserver {
  public:
    virtual ~RemovalObserver() = default;
    // Checked before each entry; true stops the removal.
    virtual bool stopRequested() { return false; }
    // An entry (or the tree's top) was removed.
    virtual void removed(const std::string& path) { (void)path; }
    // An entry could not be looked at, listed or removed.
    virtual Recovery failed(const std::string& path, std::error_code error) {
        (void)path;
        (void)error;
        return Recovery::Skip;
    }
    // An entry stays, with the folders above it; Stop ends the removal.
    virtual Recovery kept(const std::string& path, KeptReason reason) {
        (void)path;
        (void)reason;
        return Recovery::Skip;
    }
};
enum class RemovalResult { Removed, Incomplete, Stopped };

// Removes `name` below `dir` for good, depth first (a folder with everything inside it, a link as
// the link), never crossing into another mount than the one of `dir`: mount points stay. When
// `keepChangedAfterNs` is not 0, entries whose status or modification time (in the file system's
// clock) is at or after it stay too, a folder with everything inside. A folder this process owns
// but may not write is made writable while it is worked in, and gets its access back where it
// stays. Failures go to the observer; what it passes over or keeps stays, with its folders. `path`
// names the entry in what the observer hears.
RemovalResult removeTree(FilePort& port, PortFolder& dir, const std::string& name,
                         const std::string& path, RemovalObserver& observer,
                         std::int64_t keepChangedAfterNs = 0);

// Removes `name` below `dir` with everything inside it, quietly: a temporary of the operation's
// own. What cannot be removed stays.
void discard(FilePort& port, PortFolder& dir, const std::string& name);

}  // namespace pellow
