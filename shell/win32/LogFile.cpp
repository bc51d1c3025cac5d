/*
 * Writes a log through one handle and keeps the place of the next append itself rather than
 * relying on the system's file pointer. create must succeed first, since it sets handle_; append
 * then hands its end offset to writeAt, which can also rewrite earlier bytes without moving that
 * end. With no file open, writes and sync give bad_file_descriptor, while close succeeds. The free
 * functions share none of this state.
 */
#include "shell/LogFile.h"

#include <shlobj.h>
#include <windows.h>

#include <utility>

#include "shell/win32/SystemCode.h"
#include "shell/win32/Utf16.h"

namespace pellow {
namespace {

std::error_code noPath() {
    return std::make_error_code(std::errc::invalid_argument);
}

}  // namespace

// Empty when Windows names no folder. The folder may not exist yet: it is neither checked nor made
// here.
std::optional<std::string> userStateFolder() {
    PWSTR path = nullptr;
    const HRESULT hr =
        ::SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_DONT_VERIFY, nullptr, &path);
    std::optional<std::string> folder;
    if (SUCCEEDED(hr) && path != nullptr && *path != L'\0') folder = toUtf8(path) + "\\pellow3";
    ::CoTaskMemFree(path);
    return folder;
}

struct LogFile::Handle {
    HANDLE file = INVALID_HANDLE_VALUE;
    std::uint64_t end = 0;  // where the next append goes
    ~Handle() {
        if (file != INVALID_HANDLE_VALUE) ::CloseHandle(file);
    }
};

// Defaulted here, where Handle is complete: destroying or replacing handle_ runs ~Handle, which
// closes a file still open.
LogFile::LogFile() = default;
LogFile::~LogFile() = default;
LogFile::LogFile(LogFile&&) noexcept = default;
LogFile& LogFile::operator=(LogFile&&) noexcept = default;

// The folder under %LOCALAPPDATA% is the user's own already: permissions are left as inherited.
std::error_code LogFile::create(const std::string& path, Permissions /*permissions*/) {
    const std::optional<std::wstring> sys = systemPath(path);
    if (!sys) return noPath();
    // CREATE_NEW fails on a taken name (file_exists), so an existing file is never overwritten.
    // While the log is open others may read it, but not write or delete it. handle_ is replaced
    // only after success, so a failed create leaves an earlier log open.
    const HANDLE file = ::CreateFileW(sys->c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                      CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return lastError();
    handle_ = std::make_unique<Handle>();
    handle_->file = file;
    return {};
}

std::error_code LogFile::append(std::string_view data) {
    if (!handle_) return std::make_error_code(std::errc::bad_file_descriptor);
    // The end moves only once all of data is written; after a failure halfway the next append
    // starts at the same offset and covers the partial bytes.
    if (const std::error_code error = writeAt(handle_->end, data)) return error;
    handle_->end += data.size();
    return {};
}

std::error_code LogFile::writeAt(std::uint64_t offset, std::string_view data) {
    if (!handle_) return std::make_error_code(std::errc::bad_file_descriptor);
    while (!data.empty()) {
        // The file is not opened for overlapped I/O, so WriteFile still finishes before it returns
        // and this only carries the position: offset 0x100000010 becomes Offset 0x10 and
        // OffsetHigh 1.
        OVERLAPPED at = {};
        at.Offset = static_cast<DWORD>(offset);
        at.OffsetHigh = static_cast<DWORD>(offset >> 32);
        const DWORD chunk = data.size() > 0x40000000 ? 0x40000000 : static_cast<DWORD>(data.size());
        DWORD written = 0;
        if (!::WriteFile(handle_->file, data.data(), chunk, &written, &at)) return lastError();
        // Without this a write that takes nothing would repeat forever.
        if (written == 0) return std::make_error_code(std::errc::io_error);
        data.remove_prefix(written);
        offset += written;
    }
    return {};
}

std::error_code LogFile::sync() {
    if (!handle_) return std::make_error_code(std::errc::bad_file_descriptor);
    return ::FlushFileBuffers(handle_->file) ? std::error_code() : lastError();
}

std::error_code LogFile::close() {
    if (!handle_) return {};
    // Taken out first so that ~Handle does not close it too. Closing it last, by hand, lets the
    // caller see the error, which the destructor drops.
    const HANDLE file = std::exchange(handle_->file, INVALID_HANDLE_VALUE);
    handle_.reset();
    return ::CloseHandle(file) ? std::error_code() : lastError();
}

FileContents readFileStart(const std::string& path, std::size_t maxBytes) {
    FileContents c;
    const std::optional<std::wstring> sys = systemPath(path);
    if (!sys) {
        c.error = FileError(path, noPath());
        return c;
    }
    // Sharing write access is needed to read a log that a LogFile still holds open for writing. A
    // symbolic link at the end of path is opened itself, not its target.
    const HANDLE file = ::CreateFileW(
        sys->c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        c.error = FileError(path, lastError());
        return c;
    }
    std::error_code error;
    if (::GetFileType(file) != FILE_TYPE_DISK)
        error = std::make_error_code(std::errc::invalid_argument);
    c.bytes.resize(maxBytes);
    std::size_t got = 0;
    while (!error && got < maxBytes) {
        const std::size_t want = maxBytes - got;
        DWORD n = 0;
        if (!::ReadFile(file, c.bytes.data() + got,
                        want > 0x40000000 ? 0x40000000 : static_cast<DWORD>(want), &n, nullptr))
            error = lastError();
        // The end of the file, before maxBytes was reached: a shorter file is no error.
        if (n == 0) break;
        got += n;
    }
    ::CloseHandle(file);
    c.bytes.resize(got);
    if (error) {
        // Bytes read before a failure are dropped, so a result with an error carries no partial
        // contents.
        c = FileContents();
        c.error = FileError(path, error);
    }
    return c;
}

std::error_code removeFile(const std::string& path) {
    const std::optional<std::wstring> sys = systemPath(path);
    if (!sys) return noPath();
    return ::DeleteFileW(sys->c_str()) ? std::error_code() : lastError();
}

}  // namespace pellow
