#pragma once
// What a folder tree holds, entry by entry, to show that a run changed nothing it should not have.

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "shell/EntryStamp.h"

namespace pellow::test {

struct EntryState {
    EntryKind kind = EntryKind::Missing;
    std::uint64_t hash = 0;  // of a file's content
    std::uint64_t size = 0;
    std::int64_t mtimeNs = 0;  // of files and links
    mode_t mode = 0;
    std::string linkTarget;

    friend bool operator==(const EntryState&, const EntryState&) = default;
};

// Entries below a root by relative path ("/"-joined raw bytes), folders included.
using TreeState = std::map<std::string, EntryState>;

std::uint64_t contentHash(const std::string& bytes);

// Every entry below `root` (never following a link), with content hashes. Throws when the tree
// cannot be read.
TreeState treeState(const std::string& root);

// What a trash folder (with files/ and info/) holds.
struct TrashState {
    // By the original path recorded in the .trashinfo; a folder's entries by that path + "/" + rel.
    std::multimap<std::string, EntryState> entries;
    std::vector<std::string> withoutInfo;  // names in files/ that have no .trashinfo
    std::size_t orphanInfos = 0;  // .trashinfo files without their entry (a run killed between)
};

// The state of the trash folder `trash`; empty when it does not exist.
TrashState trashState(const std::string& trash);

// The first few differences between two states, one a line; empty when they are equal.
std::string differences(const TreeState& expected, const TreeState& actual);

}  // namespace pellow::test
