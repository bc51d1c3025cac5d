#include "shell/posix/EntryStat.h"

namespace pellow {

EntryKind kindOfMode(mode_t mode) {
    if (S_ISREG(mode)) return EntryKind::File;
    if (S_ISDIR(mode)) return EntryKind::Folder;
    if (S_ISLNK(mode)) return EntryKind::Symlink;
    return EntryKind::Special;
}

EntryStamp stampOf(const struct stat& st) {
    EntryStamp s;
    s.kind = kindOfMode(st.st_mode);
    // A folder's size changes with its entries; only files and links are compared by size.
    s.size = s.kind == EntryKind::Folder ? 0 : static_cast<std::uint64_t>(st.st_size);
    s.mtimeNs = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
    return s;
}

}  // namespace pellow
