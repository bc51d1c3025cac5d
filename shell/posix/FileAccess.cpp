/*
 * Reads whole files up to a size limit and answers questions about single paths. Both read
 * functions end in readRegular, whose errno result readFileAt turns into the error field of the
 * returned contents.
 */
#include "shell/FileAccess.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "shell/posix/EntryStat.h"
#include "shell/posix/FileRead.h"
#include "shell/posix/FileWrite.h"
#include "shell/posix/FolderWalk.h"
#include "shell/posix/SystemCode.h"
#include "shell/posix/UniqueFd.h"

namespace pellow {
namespace {

// 0 with c filled, or the errno of the step that failed.
int readRegular(int dirFd, const std::string& name, FollowLink follow, std::size_t limit,
                FileContents& c) {
    // Without O_NONBLOCK, opening a FIFO would wait for a writer that never comes.
    const int noFollow = follow == FollowLink::No ? O_NOFOLLOW : 0;
    UniqueFd fd(
        ::openat(dirFd, name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | noFollow));
    if (!fd) return errno;
    // Checking the open descriptor rather than the name means the file examined is the one read,
    // even if the name is replaced meanwhile.
    struct stat st;
    if (::fstat(fd.get(), &st) != 0) return errno;
    if (S_ISDIR(st.st_mode)) return EISDIR;
    if (!S_ISREG(st.st_mode)) return EINVAL;
    if (static_cast<std::uint64_t>(st.st_size) > limit) return EFBIG;
    // True only when owner, group and others all lack the write bit: 0444 gives true, 0644 false.
    c.writeProtected = (st.st_mode & 0222) == 0;
    char buf[16384];
    for (;;) {
        ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        if (n == 0) break;
        c.bytes.append(buf, static_cast<std::size_t>(n));
        // The file grew after fstat.
        if (c.bytes.size() > limit) return EFBIG;
    }
    return 0;
}

}  // namespace

FileContents readFileAt(int dirFd, const std::string& name, FollowLink follow, std::size_t limit,
                        const std::string& path) {
    FileContents c;
    if (const int err = readRegular(dirFd, name, follow, limit, c); err != 0) {
        // Drops bytes already read before the failure, so a failed read never returns partial
        // content.
        c = FileContents();
        c.error = FileError(path, systemCode(err));
    }
    return c;
}

FileContents readFile(const std::string& path, std::size_t limit) {
    return readFileAt(AT_FDCWD, path, FollowLink::Yes, limit, path);
}

EntryKind kindAt(const std::string& path, FollowLink follow) {
    struct stat st;
    const int rc =
        follow == FollowLink::Yes ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
    // Every failure counts as Missing, not just ENOENT. A dangling link is Missing when followed,
    // Symlink otherwise.
    return rc == 0 ? stampOf(st).kind : EntryKind::Missing;
}

std::string linkTarget(const std::string& path) {
    struct stat st;
    // Only a link as the last component is resolved; a plain file below a linked folder keeps its
    // path as given.
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    char resolved[PATH_MAX];
    // A dangling or looping link cannot be resolved and also comes back as given.
    if (::realpath(path.c_str(), resolved) == nullptr) return path;
    return resolved;
}

std::error_code writeAccess(const std::string& path, AccessIds ids) {
    // Without AT_EACCESS, faccessat checks the real user and group IDs.
    const int flags = ids == AccessIds::Effective ? AT_EACCESS : 0;
    if (::faccessat(AT_FDCWD, path.c_str(), W_OK, flags) == 0) return {};
    return systemCode(errno);
}

void makeFolders(const std::string& path, Permissions permissions) {
    // A folder left unmade is reported by its first use.
    makeFolderPath(path, folderMode(permissions));
}

}  // namespace pellow
