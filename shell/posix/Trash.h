#pragma once
// The freedesktop.org trash: the home trash for entries on its file system, else the trash at the
// top of the entry's own mount ($topdir/.Trash/$uid, else $topdir/.Trash-$uid).

#include "shell/posix/Private.h"

#include <string>

#include "shell/FilePort.h"

namespace pellow {

// Puts the entry `name` of the folder `parentFd` into a trash the way `way` says (TrashWay:
// shell/FilePort.h), recording `originalPath` (its absolute path, for a restore) and the time: the
// .trashinfo first, then the entry, under a name not yet used in that trash, each durable there
// before the next step. `trashedAs` gets the absolute path of the entry in the trash's files/
// folder (empty where the system tells no path of an open folder). Returns 0, EUCLEAN when a
// folder arrived in the trash without what it held (renameChecked), or the errno of the last trash
// tried when none took it.
int putInTrash(int parentFd, const std::string& name, const std::string& originalPath, TrashWay way,
               std::string& trashedAs);

// 0 when the trash still holds the entry `trashedAs` and its record says it came from
// `originalPath`; else EINVAL (as takeFromTrash) or ENOENT.
int trashHolds(const std::string& trashedAs, const std::string& originalPath);

// Puts the entry `trashedAs` (<trash>/files/<n>) back as `name` below `dirFd` when the trash's
// <trash>/info/<n>.trashinfo says it came from `originalPath`, in one rename that never replaces;
// then makes `dirFd` durable and removes the .trashinfo. Returns 0; EINVAL when `trashedAs` is no
// entry of one of this user's trashes or its record names another place; ENOENT when the record
// is there but the entry is gone; EEXIST when `name` is taken; EOPNOTSUPP where the file system
// cannot rename without replacing and cannot link the entry instead (always so for a folder); or
// the errno of what failed.
int takeFromTrash(const std::string& trashedAs, int dirFd, const std::string& name,
                  const std::string& originalPath);

}  // namespace pellow
