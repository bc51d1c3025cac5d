#pragma once
// What a survey saw of an entry, so that a later run can tell whether it changed in the meantime.

#include <cstdint>

namespace pellow {

enum class EntryKind : std::uint8_t {
    Missing,  // the name does not exist
    File,     // a regular file
    Folder,   // a real folder (never a link to one)
    Symlink,  // a symbolic link, never followed
    Special,  // FIFO, socket or device: never opened
};

struct EntryStamp {
    EntryKind kind = EntryKind::Missing;
    std::uint64_t size = 0;
    std::int64_t mtimeNs = 0;  // modification time, nanoseconds since the epoch

    friend bool operator==(const EntryStamp&, const EntryStamp&) = default;
};

// What a folder holds at every depth.
struct FolderContent {
    std::uint64_t entries = 0;  // files, folders, links and special files below it
    std::uint64_t bytes = 0;    // the sizes of the regular files among them

    friend bool operator==(const FolderContent&, const FolderContent&) = default;
};

}  // namespace pellow
