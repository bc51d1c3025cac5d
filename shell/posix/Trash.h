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
// before the next step. Returns 0, EUCLEAN when a
// folder arrived in the trash without what it held (renameChecked), or the errno of the last trash
// tried when none took it.
int putInTrash(int parentFd, const std::string& name, const std::string& originalPath,
               TrashWay way);

}  // namespace pellow
