/*
 * Writes a log through one descriptor held in handle_, and reads or removes files by path. create
 * must succeed before append, writeAt and sync, which otherwise answer bad_file_descriptor; close
 * empties the handle again. append goes on from the descriptor's own position, while writeAt uses
 * pwrite, which leaves that position alone, so earlier bytes can be overwritten between appends.
 */
#include "shell/LogFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "shell/PathText.h"
#include "shell/posix/Environment.h"
#include "shell/posix/FileWrite.h"
#include "shell/posix/SystemCode.h"
#include "shell/posix/UniqueFd.h"

namespace pellow {

// absoluteEnv ignores a relative or empty value, so such an XDG_STATE_HOME falls through to HOME.
// The folder is only named here, not made.
std::optional<std::string> userStateFolder() {
    if (std::optional<std::string> xdg = absoluteEnv("XDG_STATE_HOME")) return *xdg + "/pellow3";
    if (std::optional<std::string> home = absoluteEnv("HOME"))
        return *home + "/.local/state/pellow3";
    return std::nullopt;
}

struct LogFile::Handle {
    UniqueFd fd;
};

// Defaulted here, after Handle is complete, because destroying the handle needs its definition.
LogFile::LogFile() = default;
LogFile::~LogFile() = default;
LogFile::LogFile(LogFile&&) noexcept = default;
LogFile& LogFile::operator=(LogFile&&) noexcept = default;

std::error_code LogFile::create(const std::string& path, Permissions permissions) {
    // No O_APPEND: with it, Linux writes pwrite's data at the end too.
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC,
                       fileMode(permissions)));
    if (!fd) return systemCode(errno);
    // A file that a power cut takes away with its name would hide the run it tells of.
    const UniqueFd folder(::open(parentFolder(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder || ::fsync(folder.get()) != 0) {
        // errno is saved first, as unlink may overwrite it. The new file is removed so that a
        // failed create leaves no name behind that would make O_EXCL refuse the next try.
        const int err = errno;
        ::unlink(path.c_str());
        return systemCode(err);
    }
    handle_ = std::make_unique<Handle>(Handle{std::move(fd)});
    return {};
}

std::error_code LogFile::append(std::string_view data) {
    if (!handle_) return std::make_error_code(std::errc::bad_file_descriptor);
    return writeAll(handle_->fd.get(), data) ? std::error_code() : systemCode(errno);
}

std::error_code LogFile::writeAt(std::uint64_t offset, std::string_view data) {
    if (!handle_) return std::make_error_code(std::errc::bad_file_descriptor);
    // pwrite may write less than asked: of 10 bytes at offset 100 it may take 4, and the next
    // round writes 6 at 104. Empty data succeeds without a call.
    while (!data.empty()) {
        const ssize_t n =
            ::pwrite(handle_->fd.get(), data.data(), data.size(), static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return systemCode(errno);
        // Zero bytes written would repeat this loop for ever, so it counts as an I/O error.
        if (n == 0) return systemCode(EIO);
        data.remove_prefix(static_cast<std::size_t>(n));
        offset += static_cast<std::uint64_t>(n);
    }
    return {};
}

std::error_code LogFile::sync() {
    if (!handle_) return std::make_error_code(std::errc::bad_file_descriptor);
    return ::fdatasync(handle_->fd.get()) == 0 ? std::error_code() : systemCode(errno);
}

std::error_code LogFile::close() {
    if (!handle_) return {};
    // Released from its owner so that the result of close, which can report a late write error, is
    // seen. The handle is empty afterwards even on failure, and a second close() returns success.
    const int fd = handle_->fd.release();
    handle_.reset();
    return ::close(fd) == 0 ? std::error_code() : systemCode(errno);
}

FileContents readFileStart(const std::string& path, std::size_t maxBytes) {
    FileContents c;
    // O_NONBLOCK keeps the open from waiting for a writer when the path is a FIFO. The type is
    // then checked on the open descriptor, so it belongs to the very file that is read.
    const UniqueFd fd(
        ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | O_NOFOLLOW));
    struct stat st;
    int err = 0;
    if (!fd || ::fstat(fd.get(), &st) != 0)
        err = errno;
    else if (!S_ISREG(st.st_mode))
        err = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    c.bytes.resize(maxBytes);
    std::size_t got = 0;
    while (err == 0 && got < maxBytes) {
        const ssize_t n = ::read(fd.get(), c.bytes.data() + got, maxBytes - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) err = errno;
        // The end of the file (0) stops the loop with `err` still 0, so a file shorter than
        // maxBytes is no failure.
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    c.bytes.resize(got);
    if (err != 0) {
        // Bytes read before a failure are dropped; the result holds either contents or an error.
        c = FileContents();
        c.error = FileError(path, systemCode(err));
    }
    return c;
}

std::error_code removeFile(const std::string& path) {
    return ::unlink(path.c_str()) == 0 ? std::error_code() : systemCode(errno);
}

}  // namespace pellow
