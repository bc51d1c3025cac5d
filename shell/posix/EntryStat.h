#pragma once
// What an entry's lstat/fstatat(AT_SYMLINK_NOFOLLOW) result says in the terms of the layer's
// public interfaces.

#include "shell/posix/Private.h"

#include <sys/stat.h>

#include <cstdint>
#include <string>

#include "shell/EntryStamp.h"

namespace pellow {

// The kind of an entry of the mode `mode` (st_mode).
EntryKind kindOfMode(mode_t mode);

// The stamp of an entry from its lstat/fstatat(AT_SYMLINK_NOFOLLOW) result.
EntryStamp stampOf(const struct stat& st);

// Attribute bits (EntryAttr) of an entry from its name and its fstatat(AT_SYMLINK_NOFOLLOW) result.
std::uint32_t entryAttributes(const std::string& name, const struct stat& st);

}  // namespace pellow
