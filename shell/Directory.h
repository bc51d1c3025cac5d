#pragma once
// Open folders: a folder is opened from its open parent, its entries come sorted by name with
// their attribute bits, packed time and stamp, and single names can be looked up. A folder is
// reached from its parent, never through a path from the top, so neither depth nor the system's
// limit on path length stops a walk.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "shell/EntryStamp.h"

namespace pellow {

// Attribute bits of an entry, read without following a symbolic link.
enum EntryAttr : std::uint32_t {
    attrReadOnly = 1,    // the owner's write permission bit is clear (Windows: the read-only
                         // attribute)
    attrHidden = 2,      // the name begins with "." (Windows: the hidden attribute)
    attrSystem = 4,      // not a regular file, folder or symbolic link (Windows: a device)
    attrVolumeId = 8,    // never set
    attrDirectory = 16,  // a real folder, never a link (or junction) to one
};

struct DirEntry {
    std::string name;           // raw bytes as the file system gave them
    std::uint32_t attr = 0;     // EntryAttr bits
    std::uint32_t dosTime = 0;  // last-write time, UTC, packed as MS-DOS date (high) and time
    EntryStamp stamp;
    std::uint64_t device = 0;  // with inode: which entry it is, whatever name reached it
    std::uint64_t inode = 0;
    std::error_code error;  // why it could not be looked at; when set, attr, dosTime and stamp
                            // mean nothing

    bool isFolder() const { return (attr & attrDirectory) != 0; }
};

enum class LookupStatus { Found, Absent, Unreadable };

struct LookupResult {
    LookupStatus status = LookupStatus::Absent;
    std::error_code error;  // when Unreadable
    DirEntry entry;         // when Found
};

// Packs seconds since the epoch as an MS-DOS date and time in UTC (2-second steps), so that the
// order of two times never depends on the time zone or a change to or from daylight saving time;
// times before 1980-01-01 00:00:00 or after 2107-12-31 23:59:58 (UTC) pack as those moments.
std::uint32_t packDosTime(std::int64_t secondsSinceEpoch);

// True when the folder at path lies on a network or FUSE file system (NFS, SMB, 9p, Ceph, ...),
// where every request waits on a server. False when that cannot be told (a missing folder).
bool isOnShare(const std::string& path);

// How often the calling thread has so far slept on the system (`waits`: a listing that raised the
// count waited on the disk or the server) and been put aside for another thread (`preemptions`:
// the machine was short of CPU time). Both 0 when the system cannot tell.
struct ThreadSwitches {
    std::uint64_t waits = 0;
    std::uint64_t preemptions = 0;
};
ThreadSwitches threadSwitches();

// Whether `name` is one of the folders the platform's trash keeps at the top of a mount (on Linux
// the freedesktop.org trash: .Trash and .Trash-<uid>; on Windows $RECYCLE.BIN and System Volume
// Information, in any letter case): no sync content.
bool isTrashFolderName(const std::string& name);

// Runs body(i) for every i below count, possibly on several threads at once, and returns when
// every call has returned; rethrows what a call threw.
using ParallelFor =
    std::function<void(std::size_t count, const std::function<void(std::size_t)>& body)>;

// An open folder, read through the system's handle to it, never through a path built from its
// names.
class Directory {
  public:
    Directory();
    ~Directory();
    Directory(Directory&&) noexcept;
    Directory& operator=(Directory&&) noexcept;

    // Opens the folder at path (absolute or relative to the working folder; a link named as the
    // path itself is followed, the user chose it). Returns no error or why not.
    std::error_code open(const std::string& path);
    // Opens the subfolder name of parent, never through a symbolic link. Returns no error or why
    // not (not_a_directory or too_many_symbolic_link_levels when name is no real folder).
    std::error_code openAt(const Directory& parent, const std::string& name);

    bool isOpen() const { return static_cast<bool>(handle_); }

    // Every entry except "." and "..", sorted bytewise by name, each with its own status (a link's,
    // not its target's). An entry whose status cannot be read carries its error; one that vanished
    // meanwhile is left out. Returns no error or the one that stopped the enumeration (the entries
    // read until then are delivered). `tick`, when given, is called after every 256 entries: a
    // caller's chance to handle events. With `parallel`, the entries' status is read through it
    // (requests overlap on a share) and `tick` is its business.
    std::error_code list(std::vector<DirEntry>& entries, const std::function<void()>& tick = {},
                         const ParallelFor& parallel = {});
    // Looks one name up as the file system matches names: Found, Absent (no such entry, or a
    // part of the way is no folder) or Unreadable with the error.
    LookupResult lookup(const std::string& name) const;
    // What the subfolder `name` holds at every depth, never through a link and without
    // temporary names (a copy leaves those out). `goOn` is asked after each folder entered; false
    // ends the count there. What cannot be opened or read counts as empty.
    FolderContent measure(const std::string& name, const std::function<bool()>& goOn) const;

    // True when this folder is `outer` itself or lies anywhere below it, told by device and inode
    // of the folders up through "..", and also above the place a bind mount shows (found through
    // /proc/self/mountinfo), so neither a symbolic link nor a bind mount hides the nesting. On
    // Windows told by the paths the system resolves for both (links and junctions followed).
    bool isWithin(const Directory& outer) const;
    // The same, told without device or inode numbers, which a FUSE or network file system may
    // give anew for each mount of one folder: makes an empty file of a fresh temporary name
    // (isTempName) in `outer`, never over an existing entry, looks for it here and in every folder
    // above as isWithin walks them, and removes it at once. When `outer` cannot take the file
    // (read-only, no permission, full), makes it here instead and looks for it below `outer` under
    // the trailing names of this folder's path (the last, the last two, ..., all), never through
    // a symbolic link: that finds this folder where `outer` shows it under the names it has here,
    // not where it shows under another name (a share or bind mount of it made elsewhere). False
    // also when neither folder can take the file. On Windows the file is made in `outer` only and
    // looked for along the path the system resolves for this folder: false when `outer` cannot
    // take it.
    bool probeWithin(const Directory& outer) const;
    // True when this folder lies on a network or FUSE file system, as isOnShare tells of a path.
    bool isOnShare() const;
    // True when this folder is the top of its mount, where the freedesktop.org trash folders of
    // that mount live. False when that cannot be told.
    bool isMountTop() const;

  private:
    struct Handle;  // the open folder as the platform holds it
    std::unique_ptr<Handle> handle_;
};

}  // namespace pellow
