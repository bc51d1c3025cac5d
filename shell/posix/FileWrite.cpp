#include "shell/posix/FileWrite.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>

#include "shell/TempNames.h"
#include "shell/posix/UniqueFd.h"

namespace pellow {

namespace {

// Creates a new temporary file directly in dirFd and sets `name` to its name.
UniqueFd createTempFile(int dirFd, mode_t mode, std::string& name) {
    for (int attempt = 0; attempt < 16; ++attempt) {
        name = newTempName();
        UniqueFd fd(::openat(dirFd, name.c_str(),
                             O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
        if (fd || errno != EEXIST) return fd;
    }
    return UniqueFd();
}

// The mask is read from /proc: umask(2) could only tell by setting it, which races with other
// threads.
mode_t creationMask() {
    std::ifstream status("/proc/self/status");
    std::string word;
    unsigned mask = 022;
    while (status >> word) {
        if (word == "Umask:") {
            status >> std::oct >> mask;
            break;
        }
    }
    return static_cast<mode_t>(mask);
}

}  // namespace

mode_t fileMode(Permissions permissions) {
    switch (permissions) {
        case Permissions::PrivateToUser:
            return 0600;
        case Permissions::Executable:
            return 0755;
        case Permissions::Ordinary:
            break;
    }
    return 0666 & ~creationMask();
}

mode_t folderMode(Permissions permissions) {
    return permissions == Permissions::PrivateToUser ? 0700 : 0777;
}

bool writeAll(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) {
            errno = EIO;
            return false;
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

PendingFile::PendingFile(const std::string& folder, std::string_view data, mode_t mode,
                         const FileOwner* owner) {
    dirFd_ = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd_ < 0) {
        error_ = errno;
        return;
    }
    UniqueFd fd = createTempFile(dirFd_, mode, tempName_);
    if (!fd) {
        error_ = errno;
        tempName_.clear();
        return;
    }
    if (owner && ::fchown(fd.get(), owner->user, owner->group) != 0)
        (void)::fchown(fd.get(), static_cast<uid_t>(-1), owner->group);
    if (!writeAll(fd.get(), data) || ::fchmod(fd.get(), mode) != 0 || ::fsync(fd.get()) != 0)
        error_ = errno;
    if (::close(fd.release()) != 0 && error_ == 0) error_ = errno;
}

PendingFile::~PendingFile() {
    if (!tempName_.empty()) ::unlinkat(dirFd_, tempName_.c_str(), 0);
    if (dirFd_ >= 0) ::close(dirFd_);
}

int PendingFile::replace(const std::string& name) {
    return placed(::renameat(dirFd_, tempName_.c_str(), dirFd_, name.c_str()) == 0 ? 0 : errno);
}

int PendingFile::placeNew(const std::string& name) {
    if (::renameat2(dirFd_, tempName_.c_str(), dirFd_, name.c_str(), RENAME_NOREPLACE) == 0)
        return placed(0);
    if (errno != EINVAL && errno != ENOSYS) return errno;
    // The file system knows no RENAME_NOREPLACE: a hard link fails just as well on a taken name.
    if (::linkat(dirFd_, tempName_.c_str(), dirFd_, name.c_str(), 0) != 0) return errno;
    ::unlinkat(dirFd_, tempName_.c_str(), 0);
    return placed(0);
}

// After a successful rename the file is no longer ours to remove, and the rename itself is durable
// once the folder is flushed.
int PendingFile::placed(int error) {
    if (error != 0) return error;
    tempName_.clear();
    ::fsync(dirFd_);
    return 0;
}

}  // namespace pellow
