/*
 * Passes the data to a PendingFile at construction and later gives it a name through replace or
 * placeNew. Its errno values become FileErrors: a failure at construction is kept in error_ and
 * names the folder, while a failed placing is returned and names the target path.
 */
#include "shell/AtomicWrite.h"

#include <sys/stat.h>

#include "shell/PathText.h"
#include "shell/posix/FileRead.h"
#include "shell/posix/FileWrite.h"
#include "shell/posix/SystemCode.h"

namespace pellow {

AtomicWrite::AtomicWrite(const std::string& folder, std::string_view data, Permissions permissions)
    : folder_(folder), file_(std::make_unique<PendingFile>(folder, data, fileMode(permissions))) {
    if (file_->error() != 0) error_ = FileError(folder_, systemCode(file_->error()));
}

AtomicWrite::AtomicWrite(const std::string& folder, std::string_view data,
                         const Replacing& replaced)
    : folder_(folder) {
    struct stat st;
    // stat follows a symbolic link, so mode and owner come from the file it leads to.
    if (::stat(joinPath(folder, replaced.name).c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        const FileOwner owner{st.st_uid, st.st_gid};
        // The mask drops the file type but keeps the set-id and sticky bits.
        file_ = std::make_unique<PendingFile>(folder, data, st.st_mode & 07777, &owner);
    } else {
        // With no regular file to imitate, the mode is that of an ordinary new file.
        file_ = std::make_unique<PendingFile>(folder, data, fileMode(Permissions::Ordinary));
    }
    if (file_->error() != 0) error_ = FileError(folder_, systemCode(file_->error()));
}

AtomicWrite::~AtomicWrite() = default;

bool AtomicWrite::folderOpen() const {
    return file_->folderFd() >= 0;
}

FileError AtomicWrite::replace(const std::string& name) {
    const int err = file_->replace(name);
    return err == 0 ? FileError() : FileError(joinPath(folder_, name), systemCode(err));
}

FileError AtomicWrite::placeNew(const std::string& name) {
    const int err = file_->placeNew(name);
    return err == 0 ? FileError() : FileError(joinPath(folder_, name), systemCode(err));
}

FileContents AtomicWrite::readBeside(const std::string& name, std::size_t limit) const {
    return readFileAt(file_->folderFd(), name, FollowLink::No, limit, joinPath(folder_, name));
}

}  // namespace pellow
