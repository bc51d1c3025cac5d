#include "shell/FileAccess.h"

#include <windows.h>

#include <optional>
#include <utility>

#include "shell/PathText.h"
#include "shell/TempNames.h"
#include "shell/win32/FileRead.h"
#include "shell/win32/SystemCode.h"
#include "shell/win32/Utf16.h"

namespace pellow {
namespace {

class Handle {
  public:
    explicit Handle(HANDLE h) : h_(h) {}
    ~Handle() {
        if (*this) ::CloseHandle(h_);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    HANDLE get() const { return h_; }
    explicit operator bool() const { return h_ != INVALID_HANDLE_VALUE; }

  private:
    HANDLE h_;
};

std::error_code noText() {
    return systemCode(ERROR_INVALID_NAME);
}

// Opens path for `access`, a folder too; a link or junction at its end is opened itself unless
// `follow`.
Handle openEntry(const std::wstring& path, DWORD access, FollowLink follow) {
    const DWORD flags =
        FILE_FLAG_BACKUP_SEMANTICS | (follow == FollowLink::No ? FILE_FLAG_OPEN_REPARSE_POINT : 0);
    return Handle(::CreateFileW(path.c_str(), access,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, flags, nullptr));
}

struct Facts {
    DWORD attributes = 0;
    DWORD reparseTag = 0;
    DWORD type = FILE_TYPE_UNKNOWN;
    std::uint64_t size = 0;
};

std::optional<Facts> factsOf(HANDLE h) {
    Facts f;
    BY_HANDLE_FILE_INFORMATION info;
    f.type = ::GetFileType(h);
    if (f.type != FILE_TYPE_DISK) return f;
    if (!::GetFileInformationByHandle(h, &info)) return std::nullopt;
    f.attributes = info.dwFileAttributes;
    f.size = static_cast<std::uint64_t>(info.nFileSizeHigh) << 32 | info.nFileSizeLow;
    FILE_ATTRIBUTE_TAG_INFO tag{};
    if ((f.attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
        ::GetFileInformationByHandleEx(h, FileAttributeTagInfo, &tag, sizeof tag))
        f.reparseTag = tag.ReparseTag;
    return f;
}

// As the listing tells them: symbolic links and junctions are links; other reparse points (cloud
// or deduplicated files) are what they stand for; what is no file on a disk (a pipe, a console)
// is special.
EntryKind kindOf(const Facts& f) {
    if (f.type != FILE_TYPE_DISK) return EntryKind::Special;
    if ((f.attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
        (f.reparseTag == IO_REPARSE_TAG_SYMLINK || f.reparseTag == IO_REPARSE_TAG_MOUNT_POINT))
        return EntryKind::Symlink;
    if ((f.attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return EntryKind::Folder;
    if ((f.attributes & FILE_ATTRIBUTE_DEVICE) != 0) return EntryKind::Special;
    return EntryKind::File;
}

std::error_code readRegular(const std::string& path, FollowLink follow, std::size_t limit,
                            FileContents& c) {
    const std::optional<std::wstring> sys = systemPath(path);
    if (!sys) return noText();
    // A pipe's or device's read may wait for ever: nothing is read before the handle proves to
    // be a file on a disk.
    const Handle h = openEntry(*sys, GENERIC_READ, follow);
    if (!h) return lastError();
    const std::optional<Facts> f = factsOf(h.get());
    if (!f) return lastError();
    switch (kindOf(*f)) {
        case EntryKind::Folder:
            return std::make_error_code(std::errc::is_a_directory);
        case EntryKind::File:
            break;
        default:
            return std::make_error_code(std::errc::invalid_argument);
    }
    if (f->size > limit) return std::make_error_code(std::errc::file_too_large);
    c.writeProtected = (f->attributes & FILE_ATTRIBUTE_READONLY) != 0;
    char buf[16384];
    for (;;) {
        DWORD n = 0;
        if (!::ReadFile(h.get(), buf, sizeof buf, &n, nullptr)) return lastError();
        if (n == 0) break;
        c.bytes.append(buf, n);
        // The file grew after its size was read.
        if (c.bytes.size() > limit) return std::make_error_code(std::errc::file_too_large);
    }
    return {};
}

// A folder may be written when an entry can be made in it: a probe file, gone again when its
// handle closes. Windows decides that by the folder's access list, the user's privileges and
// the share's or volume's state together, which no reading of the list alone gets right.
std::error_code folderWriteAccess(const std::string& folder) {
    const std::optional<std::wstring> probe = systemPath(joinPath(folder, newTempName()));
    if (!probe) return noText();
    const HANDLE h = ::CreateFileW(
        probe->c_str(), GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
        FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (h == INVALID_HANDLE_VALUE) return lastError();
    ::CloseHandle(h);
    return {};
}

}  // namespace

FileContents readFileAt(const std::string& path, FollowLink follow, std::size_t limit) {
    FileContents c;
    if (const std::error_code err = readRegular(path, follow, limit, c)) {
        c = FileContents();
        c.error = FileError(path, err);
    }
    return c;
}

FileContents readFile(const std::string& path, std::size_t limit) {
    return readFileAt(path, FollowLink::Yes, limit);
}

EntryKind kindAt(const std::string& path, FollowLink follow) {
    const std::optional<std::wstring> sys = systemPath(path);
    if (!sys) return EntryKind::Missing;
    const Handle h = openEntry(*sys, FILE_READ_ATTRIBUTES, follow);
    if (!h) return EntryKind::Missing;
    const std::optional<Facts> f = factsOf(h.get());
    return f ? kindOf(*f) : EntryKind::Missing;
}

std::string linkTarget(const std::string& path) {
    if (kindAt(path, FollowLink::No) != EntryKind::Symlink) return path;
    const std::optional<std::wstring> sys = systemPath(path);
    const Handle h = openEntry(*sys, FILE_READ_ATTRIBUTES, FollowLink::Yes);
    if (!h) return path;
    std::wstring target(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n =
            ::GetFinalPathNameByHandleW(h.get(), target.data(), static_cast<DWORD>(target.size()),
                                        FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (n == 0) return path;
        if (n < target.size()) {
            target.resize(n);
            break;
        }
        target.resize(n);
    }
    // As a user writes it: without the "\\?\" prefix that the system gives.
    std::wstring_view t = target;
    if (t.starts_with(L"\\\\?\\UNC\\")) return "\\\\" + toUtf8(t.substr(8));
    if (t.starts_with(L"\\\\?\\")) t.remove_prefix(4);
    return toUtf8(t);
}

// Windows has one identity per process: the real and the effective user are the same.
std::error_code writeAccess(const std::string& path, AccessIds /*ids*/) {
    const std::optional<std::wstring> sys = systemPath(path);
    if (!sys) return noText();
    const DWORD attributes = ::GetFileAttributesW(sys->c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return lastError();
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return folderWriteAccess(path);
    // The read-only attribute refuses writing to an administrator as well. Asked first, since a
    // system that keeps it only as a permission bit (wine started as root) would let the open
    // below pass.
    if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) return systemCode(ERROR_ACCESS_DENIED);
    // Opening for writing writes nothing; it asks exactly what a write would be asked.
    const Handle h = openEntry(*sys, GENERIC_WRITE, FollowLink::Yes);
    return h ? std::error_code() : lastError();
}

// PrivateToUser needs no access list of its own: the folders it is asked for lie in the user's
// profile (%APPDATA%), whose inherited list already lets in only the user, the system and
// administrators, as a Linux folder of mode 0700 does with root.
void makeFolders(const std::string& path, Permissions /*permissions*/) {
    const std::string folder = withoutTrailingSeparators(path);
    const std::string parent = parentFolder(folder);
    if (folder.empty() || parent == folder || kindAt(folder, FollowLink::Yes) != EntryKind::Missing)
        return;
    if (parent != ".") makeFolders(parent, Permissions::Ordinary);
    // A folder left unmade is reported by its first use.
    if (const std::optional<std::wstring> sys = systemPath(folder))
        ::CreateDirectoryW(sys->c_str(), nullptr);
}

}  // namespace pellow
