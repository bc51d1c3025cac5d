/*
 * Reaches file system entries through handles and brings what Windows tells of them into one form.
 * handleFacts fills a HandleFacts from an open entry and listedFacts from a record that
 * listEntries hands out; kindOf then sorts either by attributes and tag. A handle from
 * openRelative belongs to the caller and can serve as the parent of the next open, as the folder
 * to list, or as the source of facts and of finalPath, whose result rootOf can cut down to its
 * root.
 */
#include "shell/win32/NtFile.h"

#include <vector>

namespace pellow {
namespace {

std::int64_t ticks(const LARGE_INTEGER& t) {
    return t.QuadPart;
}

}  // namespace

// Links are tested first because a junction also has the directory attribute: 0x410 with the mount
// point tag is a Symlink, with a tag of another kind a Folder. The tag counts only when the
// reparse attribute is set, as listedFacts leaves another value there for ordinary entries.
EntryKind kindOf(DWORD attributes, DWORD reparseTag) {
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
        (reparseTag == IO_REPARSE_TAG_SYMLINK || reparseTag == IO_REPARSE_TAG_MOUNT_POINT))
        return EntryKind::Symlink;
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return EntryKind::Folder;
    if ((attributes & FILE_ATTRIBUTE_DEVICE) != 0) return EntryKind::Special;
    return EntryKind::File;
}

// Two queries are needed: the first gives size, volume and id, the second the change time. The tag
// is asked for only on a reparse point and is 0 otherwise. `f` is written after all queries
// succeed, so a failure leaves it as it was.
DWORD handleFacts(HANDLE h, HandleFacts& f) {
    BY_HANDLE_FILE_INFORMATION info;
    FILE_BASIC_INFO basic;
    FILE_ATTRIBUTE_TAG_INFO tag{};
    if (!::GetFileInformationByHandle(h, &info) ||
        !::GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic))
        return ::GetLastError();
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
        !::GetFileInformationByHandleEx(h, FileAttributeTagInfo, &tag, sizeof tag))
        return ::GetLastError();
    f.attributes = info.dwFileAttributes;
    f.reparseTag = tag.ReparseTag;
    f.creation = ticks(basic.CreationTime);
    f.lastAccess = ticks(basic.LastAccessTime);
    f.lastWrite = ticks(basic.LastWriteTime);
    f.change = ticks(basic.ChangeTime);
    // Widened before the shift, which would not fit in a DWORD: high 1 and low 5 give 4294967301.
    f.size = static_cast<std::uint64_t>(info.nFileSizeHigh) << 32 | info.nFileSizeLow;
    f.volume = info.dwVolumeSerialNumber;
    f.id = static_cast<std::uint64_t>(info.nFileIndexHigh) << 32 | info.nFileIndexLow;
    return 0;
}

NTSTATUS openRelative(HANDLE parent, std::wstring_view name, ACCESS_MASK access, ULONG options,
                      HANDLE& out, ULONG disposition, ULONG attributes) {
    // After a failed open this value remains, which UniqueHandle takes as no handle.
    out = INVALID_HANDLE_VALUE;
    UNICODE_STRING objectName;
    // The name is neither copied nor needs a final null: the length is counted in bytes, 6 for
    // "abc". The cast only suits the field's type.
    objectName.Buffer = const_cast<PWSTR>(name.data());
    objectName.Length = static_cast<USHORT>(name.size() * sizeof(wchar_t));
    objectName.MaximumLength = objectName.Length;
    OBJECT_ATTRIBUTES object;
    InitializeObjectAttributes(&object, &objectName, OBJ_CASE_INSENSITIVE, parent, nullptr);
    IO_STATUS_BLOCK io;
    // FILE_SYNCHRONOUS_IO_NONALERT requires SYNCHRONIZE access, so that is added to whatever the
    // caller asks for. FILE_OPEN_REPARSE_POINT is what keeps a link at the name from being
    // followed.
    return ::NtCreateFile(&out, access | SYNCHRONIZE, &object, &io, nullptr, attributes,
                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, disposition,
                          options | FILE_OPEN_REPARSE_POINT | FILE_OPEN_FOR_BACKUP_INTENT |
                              FILE_SYNCHRONOUS_IO_NONALERT,
                          nullptr, 0);
}

DWORD listEntries(HANDLE h, const std::function<void(const FILE_ID_BOTH_DIR_INFO&)>& entry) {
    // One call gives names, attributes, sizes, times and ids of many entries at once.
    std::vector<std::uint64_t> buffer(64 * 1024 / sizeof(std::uint64_t));
    FILE_INFO_BY_HANDLE_CLASS request = FileIdBothDirectoryRestartInfo;
    for (;;) {
        if (!::GetFileInformationByHandleEx(h, request, buffer.data(),
                                            static_cast<DWORD>(buffer.size() * sizeof buffer[0]))) {
            const DWORD status = ::GetLastError();
            // Running out of entries is reported as a failure and is the normal way out of the
            // loop.
            return status == ERROR_NO_MORE_FILES ? 0 : status;
        }
        // Later calls go on from where the last one stopped; with the restart request they would
        // give the first batch again without end.
        request = FileIdBothDirectoryInfo;
        const auto* at = reinterpret_cast<const unsigned char*>(buffer.data());
        for (;;) {
            const auto* info = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(at);
            const std::wstring_view name = nameOf(*info);
            // The record lies in the buffer that the next call overwrites, so `entry` must copy
            // what it wants to keep.
            if (name != L"." && name != L"..") entry(*info);
            // The offset counts from this record, not from the buffer's start; 0 marks the last of
            // the batch.
            if (info->NextEntryOffset == 0) break;
            at += info->NextEntryOffset;
        }
    }
}

// The record does not name its volume, so the caller supplies it.
HandleFacts listedFacts(const FILE_ID_BOTH_DIR_INFO& info, std::uint64_t volume) {
    return HandleFacts{.attributes = info.FileAttributes,
                       // A reparse point gives its tag where others give the size of their
                       // extended attributes.
                       .reparseTag = info.EaSize,
                       .creation = ticks(info.CreationTime),
                       .lastAccess = ticks(info.LastAccessTime),
                       .lastWrite = ticks(info.LastWriteTime),
                       .size = static_cast<std::uint64_t>(info.EndOfFile.QuadPart),
                       .volume = volume,
                       .id = static_cast<std::uint64_t>(info.FileId.QuadPart)};
}

std::wstring finalPath(HANDLE h) {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = ::GetFinalPathNameByHandleW(h, path.data(), static_cast<DWORD>(path.size()),
                                                    FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (n == 0) return {};
        // On success n leaves out the final null; when the buffer is too small it is the size
        // needed, null included. A path of 300 units first gives 301, then 300 in a buffer of 301.
        // An empty result means failure.
        if (n < path.size()) {
            path.resize(n);
            return path;
        }
        path.resize(n);
    }
}

// The result is a view into `path` and must not outlive its characters.
std::wstring_view rootOf(std::wstring_view path) {
    constexpr std::wstring_view kUnc = L"\\\\?\\UNC\\";
    constexpr std::wstring_view kLong = L"\\\\?\\";
    if (path.starts_with(kUnc)) {
        const std::size_t server = path.find(L'\\', kUnc.size());
        if (server == std::wstring_view::npos) return {};
        const std::size_t share = path.find(L'\\', server + 1);
        // "\\?\UNC\srv\share\dir" gives "\\?\UNC\srv\share\". A path that ends with the share is
        // returned whole, without a final separator; one with no separator after the server has no
        // root.
        return share == std::wstring_view::npos ? path : path.substr(0, share + 1);
    }
    // Four units of prefix and three of drive: "\\?\C:\dir" gives "\\?\C:\", while "\\?\C:" is too
    // short and gives an empty view.
    if (path.starts_with(kLong) && path.size() >= kLong.size() + 3 &&
        path[kLong.size() + 1] == L':')
        return path.substr(0, kLong.size() + 3);
    return {};
}

}  // namespace pellow
