#pragma once
// What the survey and the file operation record of an entry, read by the tests from lstat on their
// own, so that they check the program against the system rather than against itself.

#include <sys/stat.h>

#include <cstdint>

#include "shell/EntryStamp.h"

namespace pellow::test {

inline EntryStamp statStamp(const struct stat& st) {
    EntryStamp s;
    if (S_ISREG(st.st_mode))
        s.kind = EntryKind::File;
    else if (S_ISDIR(st.st_mode))
        s.kind = EntryKind::Folder;
    else if (S_ISLNK(st.st_mode))
        s.kind = EntryKind::Symlink;
    else
        s.kind = EntryKind::Special;
    // A folder's size changes with its entries; only files and links are compared by size.
    s.size = s.kind == EntryKind::Folder ? 0 : static_cast<std::uint64_t>(st.st_size);
    s.mtimeNs = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
    return s;
}

}  // namespace pellow::test
