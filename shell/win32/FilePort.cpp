// The file port on Windows: each call is one or a few Win32 or NT calls on handles, below an open
// folder (NtCreateFile relative to the folder's handle), never through a symbolic link or junction
// where the port says so. What Windows keeps beyond the data (access lists, alternate data
// streams, the owner) is not copied: a copy gets the permissions of the folder it is made in, as
// a copy made by Explorer does.

#include "shell/FilePort.h"

#include <windows.h>
// After windows.h, which they need.
#include <shellapi.h>
#include <winioctl.h>
#include <winternl.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <unordered_map>
#include <utility>

#include "shell/Directory.h"
#include "shell/PathText.h"
#include "shell/TempNames.h"
#include "shell/win32/NtFile.h"
#include "shell/win32/SystemCode.h"
#include "shell/win32/Utf16.h"

namespace pellow {

namespace {

constexpr std::int64_t kSecondTicks = 10'000'000;
constexpr NTSTATUS kAccessDenied = static_cast<NTSTATUS>(0xC0000022);
constexpr NTSTATUS kNameInvalid = static_cast<NTSTATUS>(0xC0000033);
constexpr NTSTATUS kNameNotFound = static_cast<NTSTATUS>(0xC0000034);
constexpr NTSTATUS kPathNotFound = static_cast<NTSTATUS>(0xC000003A);

// What a folder handle of the port may do: list, read facts, be opened below. Writing its
// attributes, flushing it or deleting it takes a handle of its own (reopen).
constexpr ACCESS_MASK kFolderAccess = FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | FILE_TRAVERSE;
// The attributes a copy keeps, as the permission bits on Linux.
constexpr DWORD kKeptAttributes = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN |
                                  FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                                  FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
// Folders kept open per walk; deeper ones close the upper ones.
constexpr std::size_t kOpenLimit = 32;
constexpr DWORD kCopyChunk = 1 << 20;
// A temporary entry whose run is not known to be alive after this long is a leftover.
constexpr std::int64_t kStaleTempTicks = std::int64_t{24} * 60 * 60 * kSecondTicks;

// An open folder with its facts as it was opened, which copyMetadata gives a copy; at the top of a
// volume the recycle bin's and the system's folders are neither listed nor reached. Owns its
// handle, or shows one a walk or a trail owns.
class WinFolder final : public PortFolder {
  public:
    WinFolder(UniqueHandle h, const HandleFacts& opened, bool volumeTop)
        : owned_(std::move(h)), h_(owned_.get()), opened_(opened), volumeTop_(volumeTop) {}
    WinFolder(HANDLE shown, const HandleFacts& opened, bool volumeTop)
        : h_(shown), opened_(opened), volumeTop_(volumeTop) {}

    HANDLE handle() const { return h_; }
    const HandleFacts& opened() const { return opened_; }
    bool volumeTop() const { return volumeTop_; }
    // Hands the handle over (none for a folder that only shows one).
    UniqueHandle release() {
        h_ = nullptr;
        return std::move(owned_);
    }
    void show(HANDLE h, const HandleFacts& opened, bool volumeTop) {
        owned_.reset();
        h_ = h;
        opened_ = opened;
        volumeTop_ = volumeTop;
    }

  private:
    UniqueHandle owned_;
    HANDLE h_ = nullptr;
    HandleFacts opened_;
    bool volumeTop_ = false;
};

class WinFile final : public PortFile {
  public:
    WinFile(UniqueHandle h, const HandleFacts& opened) : h_(std::move(h)), opened_(opened) {}
    HANDLE handle() const { return h_.get(); }
    const HandleFacts& opened() const { return opened_; }

  private:
    UniqueHandle h_;
    HandleFacts opened_;
};

WinFolder& win(PortFolder& folder) {
    return static_cast<WinFolder&>(folder);
}
WinFile& win(PortFile& file) {
    return static_cast<WinFile&>(file);
}

std::int64_t nanoseconds(std::int64_t ticks) {
    return (ticks - kEpochTicks) * 100;
}

std::int64_t nowTicks() {
    FILETIME now;
    ::GetSystemTimePreciseAsFileTime(&now);
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(now.dwHighDateTime) << 32 |
                                     now.dwLowDateTime);
}

EntryFacts factsFrom(const HandleFacts& f) {
    const EntryKind kind = kindOf(f.attributes, f.reparseTag);
    // A folder's size changes with its entries; only files and links are compared by size.
    const EntryStamp stamp{kind, kind == EntryKind::Folder ? 0 : f.size, nanoseconds(f.lastWrite)};
    return EntryFacts{stamp, nanoseconds(f.change != 0 ? f.change : f.lastWrite)};
}

bool isNotFound(NTSTATUS status) {
    return status == kNameNotFound || status == kPathNotFound;
}

// Whether `h` is a folder reached by its name, no link or junction: not_a_directory else.
std::error_code checkFolder(HANDLE h, HandleFacts& facts) {
    if (const DWORD err = handleFacts(h, facts)) return systemCode(err);
    if (kindOf(facts.attributes, facts.reparseTag) != EntryKind::Folder)
        return std::make_error_code(std::errc::not_a_directory);
    return {};
}

// `name` as one entry of `dir` may be named: a single name (no path, no ":" of a stream inside a
// file), never one the volume's top hides.
NTSTATUS entryName(const WinFolder& dir, const std::string& name, std::wstring& units) {
    const std::optional<std::wstring> converted = toUtf16(name);
    if (!converted || converted->empty() || converted->find_first_of(L"\\/:") != std::wstring::npos)
        return kNameInvalid;
    if (dir.volumeTop() && isTrashFolderName(name)) return kAccessDenied;
    units = *converted;
    return 0;
}

// Opens the entry `name` below `dir` (see openRelative).
NTSTATUS openIn(const WinFolder& dir, const std::string& name, ACCESS_MASK access, ULONG options,
                HANDLE& out, ULONG disposition = FILE_OPEN, ULONG attributes = 0) {
    out = INVALID_HANDLE_VALUE;
    std::wstring units;
    if (const NTSTATUS refused = entryName(dir, name, units)) return refused;
    return openRelative(dir.handle(), units, access, options, out, disposition, attributes);
}

// The file `h` that `status` says was opened, as the port's with its facts as opened; empty with
// `error` set when the open or the facts failed.
FileHandle fileFrom(NTSTATUS status, HANDLE h, std::error_code& error) {
    if (!NT_SUCCESS(status)) {
        error = ntCode(status);
        return nullptr;
    }
    UniqueHandle handle(h);
    HandleFacts opened;
    if (const DWORD err = handleFacts(h, opened)) {
        error = systemCode(err);
        return nullptr;
    }
    error.clear();
    return std::make_unique<WinFile>(std::move(handle), opened);
}

// The folder `name` below `dir` as the port's, never through a link or junction.
FolderHandle openFolderIn(const WinFolder& dir, const std::string& name, std::error_code& error) {
    HANDLE h;
    const NTSTATUS status = openIn(dir, name, kFolderAccess, FILE_DIRECTORY_FILE, h);
    if (!NT_SUCCESS(status)) {
        error = ntCode(status);
        return nullptr;
    }
    UniqueHandle handle(h);
    HandleFacts facts;
    if ((error = checkFolder(h, facts))) return nullptr;
    return std::make_unique<WinFolder>(std::move(handle), facts, false);
}

// The entries of the open folder `h`, their sizes into `sizes` where given.
std::error_code listFolder(HANDLE h, bool volumeTop, std::vector<ListedEntry>& entries,
                           std::unordered_map<std::string, std::uint64_t>* sizes = nullptr) {
    entries.clear();
    const DWORD err = listEntries(h, [&](const FILE_ID_BOTH_DIR_INFO& info) {
        std::string name = toUtf8(nameOf(info));
        if (volumeTop && isTrashFolderName(name)) return;
        const HandleFacts facts = listedFacts(info, 0);
        const EntryKind kind = kindOf(facts.attributes, facts.reparseTag);
        if (sizes && kind == EntryKind::File) (*sizes)[name] = facts.size;
        entries.push_back(ListedEntry{std::move(name), kind});
    });
    return systemCode(err);
}

// A new handle to the folder or file `h` with the access asked for.
NTSTATUS reopen(HANDLE h, ACCESS_MASK access, HANDLE& out) {
    return openRelative(h, L"", access, 0, out);
}

// Gives the entry open as `to` (with FILE_WRITE_ATTRIBUTES) the kept attributes and the times of
// the source's facts `source`; `timesError` gets why the times could not be set.
CopyError setMetadata(HANDLE to, const HandleFacts& source, std::error_code& timesError) {
    timesError.clear();
    DWORD attributes = source.attributes & (kKeptAttributes | FILE_ATTRIBUTE_DIRECTORY);
    if (attributes == 0) attributes = FILE_ATTRIBUTE_NORMAL;
    FILE_BASIC_INFO info{};
    info.CreationTime.QuadPart = source.creation;
    info.LastAccessTime.QuadPart = source.lastAccess;
    info.LastWriteTime.QuadPart = source.lastWrite;
    info.FileAttributes = attributes;
    if (::SetFileInformationByHandle(to, FileBasicInfo, &info, sizeof info)) return {};
    timesError = lastError();
    FILE_BASIC_INFO onlyAttributes{};  // times 0: left as they are
    onlyAttributes.FileAttributes = attributes;
    if (::SetFileInformationByHandle(to, FileBasicInfo, &onlyAttributes, sizeof onlyAttributes))
        return {};
    const std::error_code error = lastError();
    timesError.clear();
    return error;
}

// Sets the delete disposition of the entry open as `h` (with DELETE and FILE_WRITE_ATTRIBUTES):
// gone once every handle to it is closed. A read-only entry loses the attribute first, as on Linux
// the mode of a file does not keep it from being removed; it gets it back when it stays.
std::error_code markDeleted(HANDLE h, const HandleFacts& facts) {
    FILE_DISPOSITION_INFO disposition{TRUE};
    if (::SetFileInformationByHandle(h, FileDispositionInfo, &disposition, sizeof disposition))
        return {};
    const DWORD err = ::GetLastError();
    if (err != ERROR_ACCESS_DENIED || (facts.attributes & FILE_ATTRIBUTE_READONLY) == 0)
        return systemCode(err);
    FILE_BASIC_INFO writable{};
    writable.FileAttributes = facts.attributes & ~FILE_ATTRIBUTE_READONLY;
    if (writable.FileAttributes == 0) writable.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    if (!::SetFileInformationByHandle(h, FileBasicInfo, &writable, sizeof writable))
        return systemCode(err);
    if (::SetFileInformationByHandle(h, FileDispositionInfo, &disposition, sizeof disposition))
        return {};
    const std::error_code error = lastError();
    FILE_BASIC_INFO before{};
    before.FileAttributes = facts.attributes;
    ::SetFileInformationByHandle(h, FileBasicInfo, &before, sizeof before);
    return error;
}

// Removes `name` below `dir`: a folder (which must be empty) or anything else, as `folder` says.
std::error_code removeIn(const WinFolder& dir, const std::string& name, bool folder) {
    HANDLE h;
    const NTSTATUS status =
        openIn(dir, name, DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES, 0, h);
    if (!NT_SUCCESS(status)) return ntCode(status);
    const UniqueHandle handle(h);
    HandleFacts facts;
    if (const DWORD err = handleFacts(h, facts)) return systemCode(err);
    const bool isFolder = kindOf(facts.attributes, facts.reparseTag) == EntryKind::Folder;
    if (folder && !isFolder) return std::make_error_code(std::errc::not_a_directory);
    if (!folder && isFolder) return std::make_error_code(std::errc::is_a_directory);
    return markDeleted(h, facts);
}

// Renames `from` in `dir` to `to` there, over an entry of that name where `replace`.
NTSTATUS renameIn(const WinFolder& dir, const std::string& from, const std::string& to,
                  bool replace) {
    std::wstring target;
    if (const NTSTATUS refused = entryName(dir, to, target)) return refused;
    HANDLE h;
    const NTSTATUS status = openIn(dir, from, DELETE | SYNCHRONIZE, 0, h);
    if (!NT_SUCCESS(status)) return status;
    const UniqueHandle handle(h);
    const std::size_t bytes = target.size() * sizeof(wchar_t);
    std::vector<unsigned char> buffer(sizeof(FILE_RENAME_INFO) + bytes);
    auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    info->ReplaceIfExists = replace ? TRUE : FALSE;
    info->RootDirectory = dir.handle();
    info->FileNameLength = static_cast<DWORD>(bytes);
    std::memcpy(info->FileName, target.data(), bytes);
    IO_STATUS_BLOCK io;
    return ::NtSetInformationFile(h, &io, info, static_cast<ULONG>(buffer.size()),
                                  FileRenameInformation);
}

// The number of entries in the folder `name` below `dir`; -1 for no folder or one that cannot be
// listed.
long entryCount(const WinFolder& dir, const std::string& name) {
    std::error_code error;
    const FolderHandle folder = openFolderIn(dir, name, error);
    std::vector<ListedEntry> entries;
    if (!folder || listFolder(win(*folder).handle(), false, entries)) return -1;
    return static_cast<long>(entries.size());
}

// The path of the open entry `h` as a user writes it: "C:\..." or "\\server\share\...".
std::wstring userPath(HANDLE h) {
    const std::wstring path = finalPath(h);
    if (path.starts_with(L"\\\\?\\UNC\\")) return L"\\" + path.substr(7);
    if (path.starts_with(L"\\\\?\\")) return path.substr(4);
    return path;
}

// How many entries the recycle bin of the drive of `path` holds; -1 when the shell does not tell.
std::int64_t itemsInBin(const std::wstring& path) {
    SHQUERYRBINFO info{};
    info.cbSize = sizeof info;
    return SUCCEEDED(::SHQueryRecycleBinW(path.c_str(), &info)) ? info.i64NumItems : -1;
}

// Whether the entry of id `id` is still somewhere on the volume of the open folder `h`.
bool existsOnVolume(HANDLE h, std::uint64_t id) {
    FILE_ID_DESCRIPTOR descriptor{};
    descriptor.dwSize = sizeof descriptor;
    descriptor.Type = FileIdType;
    descriptor.FileId.QuadPart = static_cast<LONGLONG>(id);
    const UniqueHandle found(::OpenFileById(h, &descriptor, FILE_READ_ATTRIBUTES,
                                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                            nullptr, FILE_FLAG_BACKUP_SEMANTICS));
    return static_cast<bool>(found);
}

// Puts `name` below `dir` into the recycle bin through the shell, without asking the user again
// for each entry (FOF_NOCONFIRMATION: the run itself was their yes). FOF_NOCONFIRMATION alone
// would let the shell delete for good, unasked, what the bin cannot take; FOF_WANTNUKEWARNING
// overrides it for exactly that case, so the shell asks before it deletes anything for good.
// Whether the bin took the entry is checked afterwards: the name is gone and the bin holds one
// entry more, or the entry is still on its volume (moved into the bin). The shell takes paths of
// at most MAX_PATH characters only.
std::error_code recycle(const WinFolder& dir, const std::string& name) {
    HANDLE h;
    NTSTATUS status = openIn(dir, name, FILE_READ_ATTRIBUTES, 0, h);
    if (!NT_SUCCESS(status)) return ntCode(status);
    HandleFacts before;
    DWORD err = handleFacts(h, before);
    ::CloseHandle(h);
    if (err != 0) return systemCode(err);
    std::wstring path = userPath(dir.handle());
    if (path.empty()) return lastError();
    if (path.back() != L'\\') path += L'\\';
    path += *toUtf16(name);
    if (path.size() >= MAX_PATH) return systemCode(ERROR_FILENAME_EXCED_RANGE);
    const std::int64_t binBefore = itemsInBin(path);

    const std::wstring from = path + L'\0';  // a list of paths, ended by an empty one
    SHFILEOPSTRUCTW op{};
    op.wFunc = FO_DELETE;
    op.pFrom = from.c_str();
    op.fFlags =
        FOF_ALLOWUNDO | FOF_NOCONFIRMATION | FOF_WANTNUKEWARNING | FOF_SILENT | FOF_NOERRORUI;
    const int result = ::SHFileOperationW(&op);
    // Below 0x71 the shell's results are Win32 codes; above, codes of its own.
    if (result != 0)
        return systemCode(result < 0x71 ? static_cast<DWORD>(result) : ERROR_ACCESS_DENIED);
    if (op.fAnyOperationsAborted) return systemCode(ERROR_CANCELLED);

    status = openIn(dir, name, FILE_READ_ATTRIBUTES, 0, h);
    if (NT_SUCCESS(status)) {
        HandleFacts after;
        err = handleFacts(h, after);
        ::CloseHandle(h);
        if (err != 0) return systemCode(err);
        if (after.id == before.id) return systemCode(ERROR_CANCELLED);  // still in its place
    } else if (!isNotFound(status)) {
        return ntCode(status);
    }
    const std::int64_t binAfter = itemsInBin(path);
    if ((binBefore >= 0 && binAfter > binBefore) || existsOnVolume(dir.handle(), before.id))
        return {};
    // Gone, yet not in the bin: the user let the shell delete it for good.
    return systemCode(ERROR_NOT_SUPPORTED);
}

// How far the stamps the file system gives new entries in `dir` may lie behind this machine's
// clock (negative), seen on a temporary file: the offset of its clock when that is more than a
// second, and two seconds more where stamps come in whole seconds (FAT's come in steps of two).
// When no file can be made, none.
std::int64_t stampOffsetSeen(const WinFolder& dir) {
    const std::int64_t before = nowTicks();
    HANDLE h;
    if (!NT_SUCCESS(openIn(dir, newTempName(), FILE_READ_ATTRIBUTES | DELETE,
                           FILE_NON_DIRECTORY_FILE | FILE_DELETE_ON_CLOSE, h, FILE_CREATE,
                           FILE_ATTRIBUTE_NORMAL)))
        return 0;
    HandleFacts facts;
    const bool stamped = handleFacts(h, facts) == 0;
    const std::int64_t after = nowTicks();
    ::CloseHandle(h);
    if (!stamped) return 0;
    const std::int64_t made = facts.change != 0 ? facts.change : facts.lastWrite;
    std::int64_t offset = 0;
    if (made < before - kSecondTicks) offset = made - before;
    if (made > after + kSecondTicks) offset = made - after;
    const bool wholeSeconds = facts.lastWrite % kSecondTicks == 0;
    return (wholeSeconds ? offset - 2 * kSecondTicks : offset) * 100;
}

// Whether the process `pid` has ended (or never was).
bool processGone(DWORD pid) {
    const UniqueHandle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    if (!process) return ::GetLastError() == ERROR_INVALID_PARAMETER;
    DWORD code = 0;
    return ::GetExitCodeProcess(process.get(), &code) && code != STILL_ACTIVE;
}

// The result of FlushFileBuffers: a file system without flushes has nothing to make durable.
std::error_code flushResult(BOOL flushed) {
    if (flushed) return {};
    const DWORD err = ::GetLastError();
    return err == ERROR_INVALID_FUNCTION || err == ERROR_NOT_SUPPORTED ? std::error_code()
                                                                       : systemCode(err);
}

// The folders from a walk's start down to the current one. At most kOpenLimit of them stay open:
// upper ones are closed on the way down and reopened on the way back through the path Windows
// gives for the folder below, checked by volume and file id.
class FolderChain {
  public:
    explicit FolderChain(WinFolder& start) {
        const HandleFacts opened = start.opened();
        const bool top = start.volumeTop();
        links_.push_back(Link{start.release(), opened, top});
        view_.show(links_.back().handle.get(), opened, top);
    }

    WinFolder& top() { return view_; }
    std::size_t depth() const { return links_.size() - 1; }

    void push(WinFolder& folder) {
        links_.push_back(Link{folder.release(), folder.opened(), false});
        view_.show(links_.back().handle.get(), links_.back().opened, false);
        if (links_.size() > kOpenLimit) links_[links_.size() - 1 - kOpenLimit].handle.reset();
    }

    // Goes back to the parent of top(); ERROR_FILE_INVALID when the folder reached is no longer
    // the one that was entered from (moved meanwhile).
    std::error_code pop() {
        UniqueHandle child = std::move(links_.back().handle);
        links_.pop_back();
        Link& parent = links_.back();
        std::error_code error;
        if (!parent.handle) error = reopenParent(child.get(), parent);
        view_.show(parent.handle.get(), parent.opened, parent.volumeTop);
        return error;
    }

  private:
    struct Link {
        UniqueHandle handle;
        HandleFacts opened;
        bool volumeTop = false;
    };

    static std::error_code reopenParent(HANDLE child, Link& parent) {
        std::wstring path = finalPath(child);
        const std::size_t cut = path.rfind(L'\\');
        if (path.empty() || cut == std::wstring::npos) return lastError();
        path.resize(std::max(cut, rootOf(path).size()));
        UniqueHandle up(::CreateFileW(
            path.c_str(), kFolderAccess | SYNCHRONIZE,
            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
            FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
        if (!up) return lastError();
        HandleFacts facts;
        if (const DWORD err = handleFacts(up.get(), facts)) return systemCode(err);
        if (facts.volume != parent.opened.volume || facts.id != parent.opened.id)
            return systemCode(ERROR_FILE_INVALID);
        parent.handle = std::move(up);
        return {};
    }

    std::vector<Link> links_;
    WinFolder view_{nullptr, HandleFacts{}, false};
};

class WinTrail final : public FolderTrail {
  public:
    explicit WinTrail(WinFolder& start) : chain_(start) {}
    PortFolder& top() override { return chain_.top(); }
    std::size_t depth() const override { return chain_.depth(); }
    void push(FolderHandle folder) override { chain_.push(win(*folder)); }
    std::error_code pop() override {
        if (chain_.depth() == 0) return std::make_error_code(std::errc::invalid_argument);
        return chain_.pop();
    }

  private:
    FolderChain chain_;
};

// Walks the folder at `path`, opened into `top` with its `entries`, as FilePort::walk says.
bool walkTree(const std::string& path, WinFolder& top, std::vector<ListedEntry> entries,
              TreeVisitor& visitor) {
    struct Level {
        std::vector<ListedEntry> entries;
        std::size_t next = 0;
        std::string name;
    };
    std::vector<Level> levels;
    levels.push_back(Level{std::move(entries), 0, std::string(baseName(path))});
    FolderChain chain(top);
    std::string current = path;
    const auto abandon = [&] {
        while (!levels.empty()) {
            visitor.abandoned(chain.top(), current);
            const std::size_t name = levels.back().name.size();
            levels.pop_back();
            if (levels.empty() || chain.pop()) break;
            current.resize(current.size() - name - 1);
        }
        return false;
    };
    while (!levels.empty()) {
        Level& level = levels.back();
        if (level.next < level.entries.size()) {
            const ListedEntry entry = level.entries[level.next++];
            std::string entryPath = joinPath(current, entry.name);
            FolderHandle sub;
            std::vector<ListedEntry> subEntries;
            if (visitor.visit(chain.top(), entry, entryPath, sub, subEntries) == WalkStep::Stop)
                return abandon();
            if (sub) {
                chain.push(win(*sub));
                levels.push_back(Level{std::move(subEntries), 0, entry.name});
                current = std::move(entryPath);
            }
            continue;
        }
        if (visitor.finish(chain.top(), current) == WalkStep::Stop) return abandon();
        const std::string done = std::move(level.name);
        levels.pop_back();
        const std::error_code error = levels.empty() ? std::error_code() : chain.pop();
        const std::string leftPath = current;
        if (error) {
            visitor.left(leftPath, error);
            return false;
        }
        if (!levels.empty()) current.resize(current.size() - done.size() - 1);
        if (visitor.left(leftPath, {}) == WalkStep::Stop) return abandon();
    }
    return true;
}

// Counts what a folder holds, for FilePort::measure: the sizes of its files come with each
// folder's listing.
class TreeMeasure final : public TreeVisitor {
  public:
    TreeMeasure(bool skipTempNames, std::uint64_t& entries, std::uint64_t* bytes,
                const std::function<bool()>& goOn,
                std::unordered_map<std::string, std::uint64_t> topSizes)
        : skipTempNames_(skipTempNames), entries_(entries), bytes_(bytes), goOn_(goOn) {
        sizes_.push_back(std::move(topSizes));
    }

  private:
    WalkStep visit(PortFolder& dir, const ListedEntry& entry, const std::string& path,
                   FolderHandle& folder, std::vector<ListedEntry>& entries) override {
        (void)path;
        if (skipTempNames_ && isTempName(entry.name)) return WalkStep::Continue;
        ++entries_;
        if (bytes_ && entry.kind == EntryKind::File) {
            const auto size = sizes_.back().find(entry.name);
            if (size != sizes_.back().end()) *bytes_ += size->second;
        }
        if (entry.kind != EntryKind::Folder) return WalkStep::Continue;
        std::error_code error;
        FolderHandle sub = openFolderIn(win(dir), entry.name, error);
        std::unordered_map<std::string, std::uint64_t> sizes;
        if (!sub || listFolder(win(*sub).handle(), false, entries, &sizes))
            return WalkStep::Continue;
        folder = std::move(sub);
        sizes_.push_back(std::move(sizes));
        return goOn_() ? WalkStep::Continue : WalkStep::Stop;
    }

    WalkStep left(const std::string& path, std::error_code error) override {
        (void)path;
        (void)error;
        sizes_.pop_back();
        return WalkStep::Continue;
    }

    const bool skipTempNames_;
    std::uint64_t& entries_;
    std::uint64_t* const bytes_;
    const std::function<bool()>& goOn_;
    std::vector<std::unordered_map<std::string, std::uint64_t>> sizes_;
};

// Makes the folder `path` (a systemPath) with every missing folder above it.
std::error_code makeFolderPath(const std::wstring& path) {
    const std::size_t root = rootOf(path).size();
    if (root == 0) return systemCode(ERROR_INVALID_NAME);
    for (std::size_t sep = path.find(L'\\', root);; sep = path.find(L'\\', sep + 1)) {
        const std::wstring prefix = path.substr(0, sep);
        if (prefix.size() > root && !::CreateDirectoryW(prefix.c_str(), nullptr) &&
            ::GetLastError() != ERROR_ALREADY_EXISTS)
            return lastError();
        if (sep == std::wstring::npos) return {};
    }
}

class WinFilePort final : public FilePort {
  public:
    FolderHandle openRoot(const std::string& path, bool createMissing, std::string& physical,
                          std::error_code& error) override {
        physical.clear();
        const std::optional<std::wstring> full = path.empty() ? std::nullopt : systemPath(path);
        if (!full) {
            error = std::make_error_code(std::errc::no_such_file_or_directory);
            return nullptr;
        }
        // Backup semantics open a folder; a link named as the path itself is followed: the user
        // chose it.
        const auto open = [&] {
            return UniqueHandle(
                ::CreateFileW(full->c_str(), kFolderAccess | SYNCHRONIZE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
        };
        UniqueHandle h = open();
        const DWORD err = h ? 0 : ::GetLastError();
        if ((err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND) && createMissing) {
            if ((error = makeFolderPath(*full))) return nullptr;
            h = open();
        }
        if (!h) {
            error = lastError();
            return nullptr;
        }
        HandleFacts facts;
        if ((error = checkFolder(h.get(), facts))) return nullptr;
        const std::wstring resolved = finalPath(h.get());
        const bool volumeTop = !resolved.empty() && rootOf(resolved).size() == resolved.size();
        physical = toUtf8(userPath(h.get()));
        return std::make_unique<WinFolder>(std::move(h), facts, volumeTop);
    }

    FolderHandle openFolder(PortFolder& dir, const std::string& name,
                            std::error_code& error) override {
        return openFolderIn(win(dir), name, error);
    }

    FolderHandle openListed(PortFolder& dir, const std::string& name,
                            std::vector<ListedEntry>& entries, std::error_code& error) override {
        entries.clear();
        FolderHandle folder = openFolderIn(win(dir), name, error);
        if (folder && (error = listFolder(win(*folder).handle(), false, entries))) {
            entries.clear();
            return nullptr;
        }
        return folder;
    }

    FolderHandle duplicate(PortFolder& dir, std::error_code& error) override {
        HANDLE copy;
        if (!::DuplicateHandle(::GetCurrentProcess(), win(dir).handle(), ::GetCurrentProcess(),
                               &copy, 0, FALSE, DUPLICATE_SAME_ACCESS)) {
            error = lastError();
            return nullptr;
        }
        error.clear();
        return std::make_unique<WinFolder>(UniqueHandle(copy), win(dir).opened(),
                                           win(dir).volumeTop());
    }

    // A folder made for the owner alone gets the permissions of its parent all the same, as
    // every new entry on Windows does; it is renamed into place only when complete.
    std::error_code makeFolder(PortFolder& dir, const std::string& name, bool ownerOnly) override {
        (void)ownerOnly;
        HANDLE h;
        const NTSTATUS status = openIn(win(dir), name, FILE_LIST_DIRECTORY, FILE_DIRECTORY_FILE, h,
                                       FILE_CREATE, FILE_ATTRIBUTE_NORMAL);
        if (!NT_SUCCESS(status)) return ntCode(status);
        ::CloseHandle(h);
        return {};
    }

    std::error_code facts(PortFolder& dir, const std::string& name, EntryFacts& facts) override {
        EntryId id;
        std::uint64_t mount;
        return placeOf(dir, name, facts, id, mount);
    }

    EntryId idOf(PortFolder& dir) override {
        return EntryId{win(dir).opened().volume, win(dir).opened().id};
    }

    std::error_code list(PortFolder& dir, std::vector<ListedEntry>& entries) override {
        return listFolder(win(dir).handle(), win(dir).volumeTop(), entries);
    }

    EntryKind kindOf(PortFolder& dir, const ListedEntry& entry) override {
        if (entry.kind != EntryKind::Missing) return entry.kind;
        EntryFacts facts;
        return this->facts(dir, entry.name, facts) ? EntryKind::Missing : facts.stamp.kind;
    }

    void measure(PortFolder& dir, const std::string& name, bool skipTempNames,
                 std::uint64_t& entries, std::uint64_t* bytes,
                 const std::function<bool()>& goOn) override {
        std::error_code error;
        FolderHandle top = openFolderIn(win(dir), name, error);
        std::vector<ListedEntry> listed;
        std::unordered_map<std::string, std::uint64_t> sizes;
        if (!top || listFolder(win(*top).handle(), false, listed, &sizes)) return;
        TreeMeasure measure(skipTempNames, entries, bytes, goOn, std::move(sizes));
        walkTree(name, win(*top), std::move(listed), measure);
    }

    bool walk(const std::string& path, FolderHandle top, std::vector<ListedEntry> entries,
              TreeVisitor& visitor) override {
        return top && walkTree(path, win(*top), std::move(entries), visitor);
    }

    std::unique_ptr<FolderTrail> trailFrom(FolderHandle start) override {
        return std::make_unique<WinTrail>(win(*start));
    }

    // A folder's read-only attribute keeps nobody from changing what it holds (Explorer uses it
    // for folders with a look of their own): nothing to lift.
    AccessGrant liftWriteAccess(PortFolder& dir) override {
        (void)dir;
        return {};
    }

    void restoreAccess(PortFolder& dir, const AccessGrant& grant) override {
        (void)dir;
        (void)grant;
    }

    FileHandle openSource(PortFolder& dir, const std::string& name, EntryFacts& facts,
                          std::error_code& error) override {
        facts = EntryFacts{};
        HANDLE h;
        const NTSTATUS status =
            openIn(win(dir), name, FILE_READ_DATA | FILE_READ_ATTRIBUTES, FILE_SEQUENTIAL_ONLY, h);
        FileHandle file = fileFrom(status, h, error);
        if (file) facts = factsFrom(win(*file).opened());
        return file;
    }

    std::error_code factsOf(PortFile& file, EntryFacts& facts) override {
        HandleFacts now;
        if (const DWORD err = handleFacts(win(file).handle(), now)) return systemCode(err);
        facts = factsFrom(now);
        return {};
    }

    // The new file gets the permissions of its folder, as every new entry on Windows does.
    FileHandle createFile(PortFolder& dir, const std::string& name,
                          std::error_code& error) override {
        HANDLE h;
        const NTSTATUS status =
            openIn(win(dir), name, FILE_GENERIC_READ | FILE_GENERIC_WRITE, FILE_NON_DIRECTORY_FILE,
                   h, FILE_CREATE, FILE_ATTRIBUTE_NORMAL);
        return fileFrom(status, h, error);
    }

    // The data in chunks through a buffer of the thread's own: CopyFile2 and CopyFileExW tell no
    // chunks as they go everywhere the program runs (wine).
    std::error_code copyData(PortFile& from, PortFile& to,
                             const std::function<bool(std::uint64_t)>& chunkDone) override {
        thread_local std::unique_ptr<char[]> buffer;
        if (!buffer) buffer = std::make_unique<char[]>(kCopyChunk);
        const auto at = [](std::uint64_t offset) {
            OVERLAPPED o{};
            o.Offset = static_cast<DWORD>(offset);
            o.OffsetHigh = static_cast<DWORD>(offset >> 32);
            return o;
        };
        for (std::uint64_t offset = 0;;) {
            DWORD n = 0;
            OVERLAPPED readAt = at(offset);
            if (!::ReadFile(win(from).handle(), buffer.get(), kCopyChunk, &n, &readAt)) {
                const DWORD err = ::GetLastError();
                return err == ERROR_HANDLE_EOF ? std::error_code() : systemCode(err);
            }
            if (n == 0) return {};
            for (DWORD written = 0; written < n;) {
                DWORD w = 0;
                OVERLAPPED writeAt = at(offset + written);
                if (!::WriteFile(win(to).handle(), buffer.get() + written, n - written, &w,
                                 &writeAt))
                    return lastError();
                written += w;
            }
            offset += n;
            if (!chunkDone(n)) return std::make_error_code(std::errc::operation_canceled);
        }
    }

    // The read-only, hidden, system, archive and not-indexed attributes and the creation,
    // last-access and last-write times; owners stay those Windows gives new entries.
    CopyError copyMetadata(PortFile& from, PortFile& to, const std::optional<NewEntryOwner>& madeAs,
                           std::error_code& timesError) override {
        (void)madeAs;
        return setMetadata(win(to).handle(), win(from).opened(), timesError);
    }

    CopyError copyMetadata(PortFolder& from, PortFolder& to,
                           const std::optional<NewEntryOwner>& madeAs,
                           std::error_code& timesError) override {
        (void)madeAs;
        timesError.clear();
        HANDLE h;
        const NTSTATUS status = reopen(win(to).handle(), FILE_WRITE_ATTRIBUTES, h);
        if (!NT_SUCCESS(status)) return ntCode(status);
        const UniqueHandle writable(h);
        return setMetadata(h, win(from).opened(), timesError);
    }

    // A symbolic link or junction gets its reparse data again: where Windows refuses to make it
    // (a symbolic link needs the privilege to make one or developer mode; FAT has none), the
    // refusal is the copy's failure, as on a Linux file system without links.
    CopyError copyLink(PortFolder& from, const std::string& name, PortFolder& to,
                       const std::string& toName, std::error_code& timesError) override {
        timesError.clear();
        HANDLE h;
        NTSTATUS status = openIn(win(from), name, FILE_READ_ATTRIBUTES, 0, h);
        if (!NT_SUCCESS(status)) return {ntCode(status), true};
        const UniqueHandle link(h);
        HandleFacts facts;
        if (const DWORD err = handleFacts(h, facts)) return {systemCode(err), true};
        if (pellow::kindOf(facts.attributes, facts.reparseTag) != EntryKind::Symlink)
            return {std::make_error_code(std::errc::invalid_argument), true};
        std::vector<unsigned char> data(MAXIMUM_REPARSE_DATA_BUFFER_SIZE);
        DWORD size = 0;
        if (!::DeviceIoControl(h, FSCTL_GET_REPARSE_POINT, nullptr, 0, data.data(),
                               static_cast<DWORD>(data.size()), &size, nullptr))
            return {lastError(), true};
        const bool folder = (facts.attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        HANDLE made;
        status = openIn(win(to), toName, GENERIC_WRITE | DELETE | FILE_WRITE_ATTRIBUTES,
                        folder ? FILE_DIRECTORY_FILE : FILE_NON_DIRECTORY_FILE, made, FILE_CREATE,
                        FILE_ATTRIBUTE_NORMAL);
        if (!NT_SUCCESS(status)) return ntCode(status);
        const UniqueHandle copy(made);
        DWORD unused = 0;
        if (!::DeviceIoControl(made, FSCTL_SET_REPARSE_POINT, data.data(), size, nullptr, 0,
                               &unused, nullptr)) {
            const std::error_code error = lastError();
            FILE_DISPOSITION_INFO gone{TRUE};
            ::SetFileInformationByHandle(made, FileDispositionInfo, &gone, sizeof gone);
            return error;
        }
        if (const CopyError error = setMetadata(made, facts, timesError)) timesError = error.code;
        return {};
    }

    std::optional<NewEntryOwner> newEntryOwner(PortFolder& dir) override {
        (void)dir;
        return std::nullopt;
    }

    std::error_code placeOf(PortFolder& dir, const std::string& name, EntryFacts& facts,
                            EntryId& id, std::uint64_t& mount) override {
        facts = EntryFacts{};
        // A volume mounted in a folder is reached through a reparse point, which no walk enters:
        // volumes are told apart by EntryId alone.
        mount = 0;
        HandleFacts found;
        if (name.empty()) {
            if (const DWORD err = handleFacts(win(dir).handle(), found)) return systemCode(err);
        } else {
            HANDLE h;
            const NTSTATUS status = openIn(win(dir), name, FILE_READ_ATTRIBUTES, 0, h);
            if (isNotFound(status)) return {};
            if (!NT_SUCCESS(status)) return ntCode(status);
            const DWORD err = handleFacts(h, found);
            ::CloseHandle(h);
            if (err != 0) return systemCode(err);
        }
        facts = factsFrom(found);
        id = EntryId{found.volume, found.id};
        return {};
    }

    std::error_code removeEntry(PortFolder& dir, const std::string& name) override {
        return removeIn(win(dir), name, false);
    }

    std::error_code removeFolder(PortFolder& dir, const std::string& name) override {
        return removeIn(win(dir), name, true);
    }

    // The recycle bin takes the entry itself: Windows adds no second link to a file there.
    std::error_code moveToTrash(PortFolder& dir, const std::string& name,
                                const std::string& physicalPath, TrashWay& way,
                                std::string& trashedAs) override {
        (void)physicalPath;  // the bin records where the entry was itself
        way = TrashWay::Move;
        trashedAs.clear();  // the bin does not tell where it keeps the entry
        return recycle(win(dir), name);
    }

    // The bin tells no entry's place, so nothing can be named to take back.
    std::error_code restoreFromTrash(const std::string& trashedAs, PortFolder& dir,
                                     const std::string& name,
                                     const std::string& physicalPath) override {
        (void)trashedAs;
        (void)dir;
        (void)name;
        (void)physicalPath;
        return std::make_error_code(std::errc::operation_not_supported);
    }

    std::error_code trashHolds(const std::string& trashedAs,
                               const std::string& physicalPath) override {
        (void)trashedAs;
        (void)physicalPath;
        return std::make_error_code(std::errc::operation_not_supported);
    }

    // Volumes mounted in folders, from the volume list: the first at or below the path.
    std::string mountWithin(const std::string& physicalPath) override {
        std::optional<std::wstring> path = toUtf16(physicalPath);
        if (!path || path->empty()) return {};
        for (wchar_t& c : *path)
            if (c == L'/') c = L'\\';
        while (path->size() > 3 && path->back() == L'\\') path->pop_back();
        // What follows the path in the mount point `mount` at or below it.
        const auto within = [&](std::wstring_view mount) -> std::optional<std::wstring_view> {
            if (mount.size() > 3 && mount.back() == L'\\') mount.remove_suffix(1);
            if (mount.size() < path->size() ||
                ::CompareStringOrdinal(mount.data(), static_cast<int>(path->size()), path->data(),
                                       static_cast<int>(path->size()), TRUE) != CSTR_EQUAL)
                return std::nullopt;
            if (mount.size() > path->size() && mount[path->size()] != L'\\' &&
                path->back() != L'\\')
                return std::nullopt;
            return mount.substr(path->size());
        };
        wchar_t volume[MAX_PATH];
        const HANDLE volumes = ::FindFirstVolumeW(volume, MAX_PATH);
        if (volumes == INVALID_HANDLE_VALUE) return {};
        std::string found;
        std::vector<wchar_t> names(1024);
        do {
            DWORD needed = 0;
            if (!::GetVolumePathNamesForVolumeNameW(volume, names.data(),
                                                    static_cast<DWORD>(names.size()), &needed)) {
                if (::GetLastError() != ERROR_MORE_DATA) continue;
                names.resize(needed);
                if (!::GetVolumePathNamesForVolumeNameW(volume, names.data(), needed, &needed))
                    continue;
            }
            for (const wchar_t* name = names.data(); *name && found.empty();
                 name += std::wcslen(name) + 1) {
                if (const auto rest = within(name)) found = physicalPath + toUtf8(*rest);
            }
        } while (found.empty() && ::FindNextVolumeW(volumes, volume, MAX_PATH));
        ::FindVolumeClose(volumes);
        return found;
    }

    // NTFS and the other local file systems keep what a renamed folder holds.
    bool folderRenameKeepsContent(PortFolder& dir) override {
        (void)dir;
        return true;
    }

    std::error_code placeNew(PortFolder& dir, const std::string& from,
                             const std::string& to) override {
        const long before = entryCount(win(dir), from);
        const NTSTATUS status = renameIn(win(dir), from, to, false);
        if (!NT_SUCCESS(status)) return ntCode(status);
        if (before > 0 && entryCount(win(dir), to) < before)
            return make_error_code(PortFault::FolderContentLost);
        return {};
    }

    // Over a read-only file too, as on Linux, where the old file's mode does not matter.
    std::error_code replace(PortFolder& dir, const std::string& from,
                            const std::string& to) override {
        NTSTATUS status = renameIn(win(dir), from, to, true);
        if (status != kAccessDenied) return ntCode(status);
        HANDLE h;
        if (!NT_SUCCESS(openIn(win(dir), to, FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                               FILE_NON_DIRECTORY_FILE, h)))
            return ntCode(status);
        const UniqueHandle old(h);
        HandleFacts facts;
        if (handleFacts(h, facts) != 0 || (facts.attributes & FILE_ATTRIBUTE_READONLY) == 0)
            return ntCode(status);
        FILE_BASIC_INFO attributes{};
        attributes.FileAttributes = facts.attributes & ~FILE_ATTRIBUTE_READONLY;
        if (attributes.FileAttributes == 0) attributes.FileAttributes = FILE_ATTRIBUTE_NORMAL;
        if (!::SetFileInformationByHandle(h, FileBasicInfo, &attributes, sizeof attributes))
            return ntCode(status);
        status = renameIn(win(dir), from, to, true);
        if (!NT_SUCCESS(status)) {
            attributes.FileAttributes = facts.attributes;
            ::SetFileInformationByHandle(h, FileBasicInfo, &attributes, sizeof attributes);
        }
        return ntCode(status);
    }

    std::string newTempName() override { return pellow::newTempName(); }

    // A temporary name holds the pid of the run that made it: one whose run has ended (or that is
    // older than a day, in case the pid was reused) is left over from a killed run.
    bool isLeftover(PortFolder& dir, const std::string& name) override {
        const int pid = tempNamePid(name);
        if (pid == 0) return false;
        const auto id = static_cast<DWORD>(pid);
        if (id != ::GetCurrentProcessId() && processGone(id)) return true;
        EntryFacts facts;
        return !this->facts(dir, name, facts) && facts.stamp.kind != EntryKind::Missing &&
               facts.changeNs < nanoseconds(nowTicks() - kStaleTempTicks);
    }

    std::int64_t stampOffset(PortFolder& dir) override { return stampOffsetSeen(win(dir)); }

    std::error_code syncData(PortFile& file) override {
        return flushResult(::FlushFileBuffers(win(file).handle()));
    }

    // FlushFileBuffers on a folder (NTFS since Windows 8) makes its entries durable; it takes a
    // handle that may write to the folder.
    std::error_code syncFolder(PortFolder& dir) override {
        HANDLE h;
        const NTSTATUS status = reopen(win(dir).handle(), FILE_ADD_FILE, h);
        if (!NT_SUCCESS(status)) return ntCode(status);
        const UniqueHandle writable(h);
        return flushResult(::FlushFileBuffers(h));
    }

    // FlushFileBuffers on the volume, which only an administrator may open so: anyone else gets
    // ERROR_ACCESS_DENIED. Hence fileSystemSyncSuffices is false and each file and folder is
    // made durable on its own.
    std::error_code syncFileSystem(PortFolder& dir) override {
        const std::wstring path = finalPath(win(dir).handle());
        const std::wstring_view root = rootOf(path);
        if (root.empty()) return lastError();
        std::wstring volume(root.substr(0, root.size() - 1));  // "\\?\C:", no final separator
        volume[2] = L'.';                                      // "\\.\C:"
        const UniqueHandle h(::CreateFileW(volume.c_str(), GENERIC_WRITE,
                                           FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                           OPEN_EXISTING, 0, nullptr));
        if (!h) return lastError();
        return flushResult(::FlushFileBuffers(h.get()));
    }

    bool fileSystemSyncSuffices(PortFolder& dir) override {
        (void)dir;
        return false;
    }

    std::uint64_t fileSystemOf(PortFile& file) override { return win(file).opened().volume; }
};

}  // namespace

FilePort& systemFilePort() {
    static WinFilePort port;
    return port;
}

}  // namespace pellow
