/*
 * Lists, looks up and measures Windows folders through open handles. open starts from a path and
 * openAt from a name in a Directory that is already open; both pass the raw handle to
 * Handle::adopt, which checks it and takes ownership. list and lookup fill their entries by the
 * same rules. isWithin, isOnShare and isMountTop judge the text of the open folder's final path,
 * while probeWithin creates a short-lived file and looks for it. A failed open leaves the
 * Directory closed, and list then returns an error.
 */
#include "shell/Directory.h"

#include <windows.h>
// After windows.h, which they need.
#include <winternl.h>

#include <algorithm>
#include <utility>

#include "shell/PathText.h"
#include "shell/TempNames.h"
#include "shell/win32/NtFile.h"
#include "shell/win32/SystemCode.h"
#include "shell/win32/Utf16.h"

namespace pellow {
namespace {

// NTSTATUS values of a name that leads nowhere.
constexpr NTSTATUS kObjectNameNotFound = static_cast<NTSTATUS>(0xC0000034);
constexpr NTSTATUS kObjectPathNotFound = static_cast<NTSTATUS>(0xC000003A);
constexpr NTSTATUS kNotADirectory = static_cast<NTSTATUS>(0xC0000103);

// Rounds down where plain division rounds toward zero, which matters for times before the epoch:
// with b = 10, a = -5 gives 0 - 1 = -1, and a = -20 gives -2 - 0 = -2. `b` must be positive.
std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
    return a / b - (a % b < 0 ? 1 : 0);
}

void fill(DirEntry& e, const HandleFacts& f) {
    const EntryKind kind = kindOf(f.attributes, f.reparseTag);
    e.attr = 0;
    if ((f.attributes & FILE_ATTRIBUTE_READONLY) != 0) e.attr |= attrReadOnly;
    if ((f.attributes & FILE_ATTRIBUTE_HIDDEN) != 0) e.attr |= attrHidden;
    if (kind == EntryKind::Folder) e.attr |= attrDirectory;
    if (kind == EntryKind::Special) e.attr |= attrSystem;
    // Ticks of 100 ns, negative before the epoch. The DOS time is packed from whole seconds and
    // the stamp holds nanoseconds: 15,000,000 ticks become 1 s and 1,500,000,000 ns.
    const std::int64_t sinceEpoch = f.lastWrite - kEpochTicks;
    e.dosTime = packDosTime(floorDiv(sinceEpoch, 10'000'000));
    // A folder's size changes with its entries; only files and links are compared by size.
    e.stamp = {kind, kind == EntryKind::Folder ? 0 : f.size, sinceEpoch * 100};
    // A file id is unique only within its volume, so it takes both values to tell that two entries
    // are the same file.
    e.device = f.volume;
    e.inode = f.id;
}

// Any other failure, such as denied access, counts as a name that exists but cannot be opened;
// lookup reports it as Unreadable instead of missing.
bool isNameFound(NTSTATUS status) {
    return status != kObjectNameNotFound && status != kObjectPathNotFound &&
           status != kNotADirectory;
}

bool sameText(std::wstring_view a, std::wstring_view b) {
    // The lengths are passed because isWithin compares a part of a path, which has no terminator
    // at its end. TRUE ignores case.
    return ::CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                                  static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

bool isShareRoot(std::wstring_view root) {
    if (root.starts_with(L"\\\\?\\UNC\\")) return true;
    if (root.empty()) return false;
    const std::wstring drive(root.substr(4));  // "C:\"
    return ::GetDriveTypeW(drive.c_str()) == DRIVE_REMOTE;
}

}  // namespace

// Windows counts no waits and preemptions per thread where a program can read them cheaply.
ThreadSwitches threadSwitches() {
    return {};
}

bool isOnShare(const std::string& path) {
    const std::optional<std::wstring> p = systemPath(path);
    return p && isShareRoot(rootOf(*p));
}

bool isTrashFolderName(const std::string& name) {
    return equalIgnoringAsciiCase(name, "$RECYCLE.BIN") ||
           equalIgnoringAsciiCase(name, "System Volume Information");
}

// Sole owner of the folder's system handle; a copy would close the same handle twice.
struct Directory::Handle {
    HANDLE h = INVALID_HANDLE_VALUE;
    // Kept for list, because the records of a listing do not carry the volume they come from.
    std::uint64_t volume = 0;

    Handle() = default;
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() { ::CloseHandle(h); }

    static HANDLE of(const Directory& d) { return d.handle_ ? d.handle_->h : INVALID_HANDLE_VALUE; }

    // Takes an open folder handle: the folder, or why not (a link or junction, or no folder).
    static std::error_code adopt(Directory& d, HANDLE h, bool linkRefused) {
        d.handle_.reset();
        auto handle = std::make_unique<Handle>();
        // Owned from here on, so each early return below closes it.
        handle->h = h;
        HandleFacts facts;
        if (const DWORD err = handleFacts(h, facts)) return systemCode(err);
        // openAt refuses links, which keeps measure from leaving the tree or going round in a
        // loop; open has followed the link by now and passes false.
        if (kindOf(facts.attributes, facts.reparseTag) == EntryKind::Symlink && linkRefused)
            return systemCode(ERROR_CANT_RESOLVE_FILENAME);
        if ((facts.attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return systemCode(ERROR_DIRECTORY);
        handle->volume = facts.volume;
        d.handle_ = std::move(handle);
        return {};
    }
};

// These are defaulted here, where Handle is a complete type, because destroying handle_ needs its
// destructor.
Directory::Directory() = default;
Directory::~Directory() = default;
Directory::Directory(Directory&&) noexcept = default;
Directory& Directory::operator=(Directory&&) noexcept = default;

std::error_code Directory::open(const std::string& path) {
    handle_.reset();
    const std::optional<std::wstring> p = systemPath(path);
    if (!p) return systemCode(ERROR_INVALID_NAME);
    // Backup semantics open a folder; a link named as the path itself is followed.
    const HANDLE h =
        ::CreateFileW(p->c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return lastError();
    return Handle::adopt(*this, h, false);
}

std::error_code Directory::openAt(const Directory& parent, const std::string& name) {
    handle_.reset();
    const std::optional<std::wstring> n = toUtf16(name);
    // Relative to a folder handle, an empty name would stand for that folder itself.
    if (!n || n->empty()) return systemCode(ERROR_INVALID_NAME);
    HANDLE h = INVALID_HANDLE_VALUE;
    const NTSTATUS status = openRelative(
        Handle::of(parent), *n, FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES, FILE_DIRECTORY_FILE, h);
    if (!NT_SUCCESS(status)) return ntCode(status);
    return Handle::adopt(*this, h, true);
}

std::error_code Directory::list(std::vector<DirEntry>& entries, const std::function<void()>& tick,
                                const ParallelFor&) {
    entries.clear();
    if (!handle_) return systemCode(ERROR_INVALID_HANDLE);
    // One call gives names, attributes, sizes, times and ids of many entries at once: there is no
    // status per entry to read, in parallel or otherwise.
    std::size_t count = 0;
    // What was listed before a failure stays in `entries`, sorted, beside the returned error.
    const DWORD status = listEntries(handle_->h, [&](const FILE_ID_BOTH_DIR_INFO& info) {
        DirEntry& e = entries.emplace_back(DirEntry{.name = toUtf8(nameOf(info))});
        fill(e, listedFacts(info, handle_->volume));
        if (tick && ++count % 256 == 0) tick();
    });
    // Orders by the bytes of the UTF-8 names, with case significant, whatever order the file
    // system gave.
    std::sort(entries.begin(), entries.end(),
              [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
    return systemCode(status);
}

LookupResult Directory::lookup(const std::string& name) const {
    LookupResult r;
    const std::optional<std::wstring> n = toUtf16(name);
    if (!n || n->empty()) return r;
    HANDLE h = INVALID_HANDLE_VALUE;
    const NTSTATUS status = openRelative(Handle::of(*this), *n, FILE_READ_ATTRIBUTES, 0, h);
    if (!NT_SUCCESS(status)) {
        // For a missing name the result goes back as it was constructed, without an error.
        if (isNameFound(status)) {
            r.status = LookupStatus::Unreadable;
            r.error = ntCode(status);
        }
        return r;
    }
    HandleFacts facts;
    const DWORD err = handleFacts(h, facts);
    ::CloseHandle(h);
    if (err != 0) {
        r.status = LookupStatus::Unreadable;
        r.error = systemCode(err);
        return r;
    }
    r.status = LookupStatus::Found;
    r.entry.name = name;
    fill(r.entry, facts);
    return r;
}

// Walks the tree with a stack of open folders instead of recursion. Temporary names are left out
// together with all below them. A subfolder that cannot be opened still counts as one entry, and a
// top folder that cannot be opened gives the initial content.
FolderContent Directory::measure(const std::string& name, const std::function<bool()>& goOn) const {
    FolderContent content;
    std::vector<Directory> pending(1);
    if (pending.back().openAt(*this, name)) return content;
    std::vector<DirEntry> entries;
    while (!pending.empty()) {
        // Moved out before the pop, since the handle must stay open for openAt below while
        // push_back may reallocate the stack.
        Directory folder = std::move(pending.back());
        pending.pop_back();
        // Asked once per folder, not per entry; a stop returns the counts reached so far.
        if (goOn && !goOn()) break;
        folder.list(entries);
        for (const DirEntry& e : entries) {
            if (isTempName(e.name)) continue;
            ++content.entries;
            if (e.stamp.kind == EntryKind::File) content.bytes += e.stamp.size;
            Directory sub;
            if (e.isFolder() && !sub.openAt(folder, e.name)) pending.push_back(std::move(sub));
        }
    }
    return content;
}

bool Directory::isWithin(const Directory& outer) const {
    const std::wstring here = finalPath(Handle::of(*this));
    const std::wstring top = finalPath(Handle::of(outer));
    if (here.empty() || top.empty() || here.size() < top.size()) return false;
    return sameText(std::wstring_view(here).substr(0, top.size()), top) &&
           (here.size() == top.size() || here[top.size()] == L'\\' || top.back() == L'\\');
}

// Can find a relation that isWithin misses because the two paths are spelled differently. False is
// no proof of the opposite, as it is also returned when the probe cannot be created.
bool Directory::probeWithin(const Directory& outer) const {
    // Made in `outer`, looked for here and in every folder above, up to the root of this path.
    const HANDLE outerHandle = Handle::of(outer);
    const std::wstring name = *toUtf16(newTempName());
    HANDLE probe = INVALID_HANDLE_VALUE;
    {
        // Both lengths are in bytes, not characters, and leave out the terminator.
        UNICODE_STRING objectName{static_cast<USHORT>(name.size() * sizeof(wchar_t)),
                                  static_cast<USHORT>(name.size() * sizeof(wchar_t)),
                                  const_cast<PWSTR>(name.c_str())};
        OBJECT_ATTRIBUTES attributes;
        // With outerHandle as the root directory, the name is resolved inside that open folder,
        // whatever its path is.
        InitializeObjectAttributes(&attributes, &objectName, OBJ_CASE_INSENSITIVE, outerHandle,
                                   nullptr);
        IO_STATUS_BLOCK io;
        // FILE_CREATE: never an entry that exists already; removed when the handle closes.
        if (!NT_SUCCESS(::NtCreateFile(
                &probe, GENERIC_WRITE | DELETE | SYNCHRONIZE, &attributes, &io, nullptr,
                FILE_ATTRIBUTE_NORMAL, FILE_SHARE_READ, FILE_CREATE,
                FILE_NON_DIRECTORY_FILE | FILE_DELETE_ON_CLOSE | FILE_SYNCHRONOUS_IO_NONALERT,
                nullptr, 0)))
            return false;
    }
    std::wstring path = finalPath(Handle::of(*this));
    // Taken as a number now, because `path` is shortened in the loop.
    const std::size_t rootLength = rootOf(path).size();
    bool found = false;
    while (!found && !path.empty()) {
        std::wstring candidate = path;
        if (candidate.back() != L'\\') candidate += L'\\';
        candidate += name;
        found = ::GetFileAttributesW(candidate.c_str()) != INVALID_FILE_ATTRIBUTES;
        if (path.size() <= rootLength) break;
        path.resize(std::max(path.rfind(L'\\'), rootLength));
    }
    ::CloseHandle(probe);
    return found;
}

// Judges the folder that was opened, so a link followed by open counts by where it leads, not by
// how its path was written.
bool Directory::isOnShare() const {
    return isShareRoot(rootOf(finalPath(Handle::of(*this))));
}

bool Directory::isMountTop() const {
    const std::wstring path = finalPath(Handle::of(*this));
    const std::wstring_view root = rootOf(path);
    // An empty root means that no path was found, which must not pass for a match of two empty
    // texts.
    return !root.empty() && root.size() == path.size();
}

}  // namespace pellow
