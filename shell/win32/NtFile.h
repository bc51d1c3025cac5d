#pragma once
// Entries reached from an open folder's handle (NtCreateFile relative to it, never through a
// symbolic link or junction at the name), their facts read from their own handle, folders listed
// through their handle, and the paths Windows resolves for an open entry.

#include "shell/win32/Private.h"

#include <windows.h>
// After windows.h, which it needs.
#include <winternl.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "shell/EntryStamp.h"

namespace pellow {

// FILETIME ticks (100 ns since 1601-01-01) at the Unix epoch.
inline constexpr std::int64_t kEpochTicks = 116'444'736'000'000'000;

// A handle closed when it goes.
class UniqueHandle {
  public:
    UniqueHandle() = default;
    explicit UniqueHandle(HANDLE h) : h_(h) {}
    UniqueHandle(UniqueHandle&& o) noexcept : h_(o.release()) {}
    UniqueHandle& operator=(UniqueHandle&& o) noexcept {
        reset(o.release());
        return *this;
    }
    UniqueHandle(const UniqueHandle&) = delete;
    UniqueHandle& operator=(const UniqueHandle&) = delete;
    ~UniqueHandle() { reset(); }

    HANDLE get() const { return h_; }
    explicit operator bool() const { return h_ != nullptr && h_ != INVALID_HANDLE_VALUE; }
    HANDLE release() {
        HANDLE h = h_;
        h_ = nullptr;
        return h;
    }
    void reset(HANDLE h = nullptr) {
        if (*this) ::CloseHandle(h_);
        h_ = h;
    }

  private:
    HANDLE h_ = nullptr;
};

// What the file system says of an entry, from a listing or from its own handle.
struct HandleFacts {
    DWORD attributes = 0;
    DWORD reparseTag = 0;  // when attributes has FILE_ATTRIBUTE_REPARSE_POINT
    // FILETIME ticks; `change` is 0 where the file system keeps no change time.
    std::int64_t creation = 0;
    std::int64_t lastAccess = 0;
    std::int64_t lastWrite = 0;
    std::int64_t change = 0;
    std::uint64_t size = 0;
    std::uint64_t volume = 0;  // the volume's serial number
    std::uint64_t id = 0;      // the entry's file id on it
};

// Symbolic links and junctions are links, never followed; other reparse points (deduplicated or
// cloud files) are the files and folders they stand for.
EntryKind kindOf(DWORD attributes, DWORD reparseTag);

// The facts of the entry open as `h`; a Win32 error code or 0.
DWORD handleFacts(HANDLE h, HandleFacts& facts);

// Opens `name` inside the open folder `parent`, never following a link or junction at the name
// itself (an empty name opens `parent` itself anew, with the access asked for). `disposition`
// FILE_CREATE makes a new entry with `attributes`. Returns the NTSTATUS.
NTSTATUS openRelative(HANDLE parent, std::wstring_view name, ACCESS_MASK access, ULONG options,
                      HANDLE& out, ULONG disposition = FILE_OPEN, ULONG attributes = 0);

// Calls `entry` for each entry of the open folder `h` from its first on, "." and ".." left out.
// Returns a Win32 error code or 0; the entries read before a failure were given.
DWORD listEntries(HANDLE h, const std::function<void(const FILE_ID_BOTH_DIR_INFO&)>& entry);

// The facts a listing gives of an entry of the volume `volume` (no change time).
HandleFacts listedFacts(const FILE_ID_BOTH_DIR_INFO& info, std::uint64_t volume);

// The name of a listed entry.
inline std::wstring_view nameOf(const FILE_ID_BOTH_DIR_INFO& info) {
    return {info.FileName, info.FileNameLength / sizeof(wchar_t)};
}

// The path Windows gives for an open entry ("\\?\C:\..." or "\\?\UNC\server\share\...").
std::wstring finalPath(HANDLE h);

// The root of a path as finalPath or systemPath give it: "\\?\C:\" or "\\?\UNC\server\share\";
// empty when it has neither form.
std::wstring_view rootOf(std::wstring_view path);

}  // namespace pellow
