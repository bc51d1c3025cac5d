#include "shell/AtomicWrite.h"

#include "shell/PathText.h"
#include "shell/posix/FileRead.h"
#include "shell/posix/FileWrite.h"
#include "shell/posix/SystemCode.h"

namespace pellow {

AtomicWrite::AtomicWrite(const std::string& folder, std::string_view data, std::uint32_t mode,
                         const FileOwner* owner)
    : folder_(folder), file_(std::make_unique<PendingFile>(folder, data, mode, owner)) {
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
