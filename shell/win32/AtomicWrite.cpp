#include "shell/AtomicWrite.h"

#include <windows.h>

#include <optional>

#include "shell/PathText.h"
#include "shell/TempNames.h"
#include "shell/win32/FileRead.h"
#include "shell/win32/SystemCode.h"
#include "shell/win32/Utf16.h"

namespace pellow {

// The attributes a replaced file hands on to the file that replaces it.
constexpr DWORD kKeptAttributes =
    FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;

// The new file under its temporary name, written and flushed; removed again unless placed.
// `attributes` are set on it once it is written (FILE_ATTRIBUTE_NORMAL for none).
class PendingFile {
  public:
    PendingFile(const std::string& folder, std::string_view data, DWORD attributes) {
        const std::optional<std::wstring> sysFolder = systemPath(folder);
        if (!sysFolder) {
            error_ = ERROR_INVALID_NAME;
            return;
        }
        // Held open as long as the file waits, so that the folder is known to exist; other
        // handles may still rename or remove it, as on Linux.
        folder_ = ::CreateFileW(sysFolder->c_str(), FILE_LIST_DIRECTORY,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        if (folder_ == INVALID_HANDLE_VALUE) {
            error_ = ::GetLastError();
            return;
        }
        BY_HANDLE_FILE_INFORMATION info;
        if (!::GetFileInformationByHandle(folder_, &info))
            error_ = ::GetLastError();
        else if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
            error_ = ERROR_DIRECTORY;
        if (error_ != 0) {
            ::CloseHandle(folder_);
            folder_ = INVALID_HANDLE_VALUE;
            return;
        }
        folderPath_ = *sysFolder;
        HANDLE h = INVALID_HANDLE_VALUE;
        for (int attempt = 0; attempt < 16 && h == INVALID_HANDLE_VALUE; ++attempt) {
            temp_ = pathOf(newTempName());
            h = ::CreateFileW(temp_.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
            if (h == INVALID_HANDLE_VALUE && ::GetLastError() != ERROR_FILE_EXISTS) break;
        }
        if (h == INVALID_HANDLE_VALUE) {
            error_ = ::GetLastError();
            temp_.clear();
            return;
        }
        if (!writeAll(h, data) || !::FlushFileBuffers(h)) error_ = ::GetLastError();
        if (!::CloseHandle(h) && error_ == 0) error_ = ::GetLastError();
        if (error_ == 0 && attributes != FILE_ATTRIBUTE_NORMAL &&
            !::SetFileAttributesW(temp_.c_str(), attributes))
            error_ = ::GetLastError();
    }

    ~PendingFile() {
        if (!temp_.empty()) {
            // A read-only file refuses to be deleted.
            ::SetFileAttributesW(temp_.c_str(), FILE_ATTRIBUTE_NORMAL);
            ::DeleteFileW(temp_.c_str());
        }
        if (folder_ != INVALID_HANDLE_VALUE) ::CloseHandle(folder_);
    }

    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;

    DWORD error() const { return error_; }
    bool folderOpen() const { return folder_ != INVALID_HANDLE_VALUE; }
    std::wstring pathOf(const std::string& name) const { return folderPath_ + L'\\' + wide(name); }

    DWORD replace(const std::string& name) {
        const std::wstring target = pathOf(name);
        // Windows refuses to rename over a read-only file; its protection was handed on to the
        // new file, so it is lifted from the old one alone, and put back if the rename fails.
        const DWORD old = ::GetFileAttributesW(target.c_str());
        const bool readOnly =
            old != INVALID_FILE_ATTRIBUTES &&
            (old & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY)) == FILE_ATTRIBUTE_READONLY;
        if (readOnly && !::SetFileAttributesW(target.c_str(), old & ~FILE_ATTRIBUTE_READONLY))
            return ::GetLastError();
        if (::MoveFileExW(temp_.c_str(), target.c_str(),
                          MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
            return placed();
        const DWORD err = ::GetLastError();
        if (readOnly) ::SetFileAttributesW(target.c_str(), old);
        return err;
    }

    // Without MOVEFILE_REPLACE_EXISTING the rename fails on any entry of that name.
    DWORD placeNew(const std::string& name) {
        if (::MoveFileExW(temp_.c_str(), pathOf(name).c_str(), MOVEFILE_WRITE_THROUGH))
            return placed();
        return ::GetLastError();
    }

  private:
    // A name that is no text names no entry; it is refused by the call it reaches.
    static std::wstring wide(const std::string& name) { return toUtf16(name).value_or(L"\\"); }

    static bool writeAll(HANDLE h, std::string_view data) {
        while (!data.empty()) {
            const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(data.size(), 1u << 30));
            DWORD n = 0;
            if (!::WriteFile(h, data.data(), chunk, &n, nullptr)) return false;
            if (n == 0) {
                ::SetLastError(ERROR_WRITE_FAULT);
                return false;
            }
            data.remove_prefix(n);
        }
        return true;
    }

    DWORD placed() {
        temp_.clear();
        return 0;
    }

    HANDLE folder_ = INVALID_HANDLE_VALUE;
    std::wstring folderPath_;
    std::wstring temp_;
    DWORD error_ = 0;
};

// New files get the access list that the folder hands on to its entries, whatever `permissions`
// asks: on Windows that list, not the file, says who may read or start it.
AtomicWrite::AtomicWrite(const std::string& folder, std::string_view data,
                         Permissions /*permissions*/)
    : folder_(folder), file_(std::make_unique<PendingFile>(folder, data, FILE_ATTRIBUTE_NORMAL)) {
    if (file_->error() != 0) error_ = FileError(folder_, systemCode(file_->error()));
}

AtomicWrite::AtomicWrite(const std::string& folder, std::string_view data,
                         const Replacing& replaced)
    : folder_(folder) {
    DWORD attributes = FILE_ATTRIBUTE_NORMAL;
    if (const std::optional<std::wstring> old = systemPath(joinPath(folder, replaced.name))) {
        const DWORD a = ::GetFileAttributesW(old->c_str());
        if (a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) == 0 &&
            (a & kKeptAttributes) != 0)
            attributes = a & kKeptAttributes;
    }
    file_ = std::make_unique<PendingFile>(folder, data, attributes);
    if (file_->error() != 0) error_ = FileError(folder_, systemCode(file_->error()));
}

AtomicWrite::~AtomicWrite() = default;

bool AtomicWrite::folderOpen() const {
    return file_->folderOpen();
}

FileError AtomicWrite::replace(const std::string& name) {
    const DWORD err = file_->replace(name);
    return err == 0 ? FileError() : FileError(joinPath(folder_, name), systemCode(err));
}

FileError AtomicWrite::placeNew(const std::string& name) {
    const DWORD err = file_->placeNew(name);
    return err == 0 ? FileError() : FileError(joinPath(folder_, name), systemCode(err));
}

FileContents AtomicWrite::readBeside(const std::string& name, std::size_t limit) const {
    return readFileAt(joinPath(folder_, name), FollowLink::No, limit);
}

}  // namespace pellow
