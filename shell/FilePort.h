#pragma once
// The mechanisms the file operation is built from: open folders and files below an open folder,
// read an entry's facts, copy a file's data and metadata, place a new entry or replace one,
// remove, put into the trash, make changes durable. Each call does one thing the platform's
// system calls do and decides nothing: what to copy, when to ask the user, in which order entries
// become durable, whether an entry still is what the survey saw and what a removal keeps is the
// file operation's business (core/sync/FileOperation.h, core/sync/TreeRemoval.h).
//
// Failures are std::error_code values. Where the file operation tells codes apart, they are the
// portable std::errc values (no_such_file_or_directory, file_exists, is_a_directory,
// not_a_directory, operation_canceled) or PortFault; any other code is only shown to the user.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <tuple>
#include <vector>

#include "shell/EntryStamp.h"

namespace pellow {

// Codes of the port's own, beside the system's.
enum class PortFault {
    FolderContentLost = 1,  // a folder arrived at its new name without what it held
};
const std::error_category& portFaultCategory() noexcept;
inline std::error_code make_error_code(PortFault fault) noexcept {
    return {static_cast<int>(fault), portFaultCategory()};
}

}  // namespace pellow

template <>
struct std::is_error_code_enum<pellow::PortFault> : std::true_type {};

namespace pellow {

// An open folder or file of the port: the platform's handle behind it, closed when it goes.
class PortFolder {
  public:
    virtual ~PortFolder() = default;
};
class PortFile {
  public:
    virtual ~PortFile() = default;
};
using FolderHandle = std::unique_ptr<PortFolder>;
using FileHandle = std::unique_ptr<PortFile>;

// Which file system an entry lies on, and which entry it is there, whatever name reached it.
struct EntryId {
    std::uint64_t fileSystem = 0;
    std::uint64_t entry = 0;
    friend bool operator==(const EntryId&, const EntryId&) = default;
    friend bool operator<(const EntryId& a, const EntryId& b) {
        return std::tie(a.fileSystem, a.entry) < std::tie(b.fileSystem, b.entry);
    }
};

// What the port tells of an entry, never through a link.
struct EntryFacts {
    EntryStamp stamp;           // kind Missing: nothing has the name
    std::int64_t changeNs = 0;  // when the entry's data or facts last changed (status change)
};

// An entry of a folder's listing, with its kind where the listing tells it.
struct ListedEntry {
    std::string name;
    // Missing where the listing does not tell; EntryKind::Special for anything not a file,
    // folder or link.
    EntryKind kind = EntryKind::Missing;
};

// Why a copy of an entry's metadata or of a link failed, and the side the failure concerns:
// reading the source, or making the copy (what a bare code stands for).
struct CopyError {
    std::error_code code;
    bool atSource = false;

    CopyError() = default;
    CopyError(std::error_code error, bool source = false) : code(error), atSource(source) {}
    explicit operator bool() const { return static_cast<bool>(code); }
};

// Who owns what is made in a folder, where the platform can tell ahead: a copy then changes the
// owner only where the source's differs. Opaque to the file operation.
struct NewEntryOwner {
    std::uint32_t user = 0;
    std::uint32_t group = 0;
};

// The permission a folder had before the port made it writable for the process (restoreAccess).
struct AccessGrant {
    bool lifted = false;
    std::uint32_t before = 0;
};

// The folders from a walk's start down to the current one, where a platform limits how many can
// be open: upper ones may be closed on the way down and reopened on the way back, checked to be
// the same folders.
class FolderTrail {
  public:
    virtual ~FolderTrail() = default;
    virtual PortFolder& top() = 0;
    virtual std::size_t depth() const = 0;
    // Enters `folder`, an open folder just below top().
    virtual void push(FolderHandle folder) = 0;
    // Goes back to the parent of top(); fails (with the system's code for a stale handle, which
    // std::errc has no name for) when the folder reached is no longer the one that was entered
    // from (moved meanwhile).
    virtual std::error_code pop() = 0;
};

// What a tree walk does at each entry; the visitor decides which folders to enter and when to
// stop.
enum class WalkStep { Continue, Stop };
class TreeVisitor {
  public:
    virtual ~TreeVisitor() = default;
    // An entry of the folder `dir`, at `path`. To enter a folder, open it into `folder`
    // (openListed); leaving it empty passes over it.
    virtual WalkStep visit(PortFolder& dir, const ListedEntry& entry, const std::string& path,
                           FolderHandle& folder, std::vector<ListedEntry>& entries) = 0;
    // Every entry of the folder `dir` at `path` was visited; it is still open.
    virtual WalkStep finish(PortFolder& dir, const std::string& path) {
        (void)dir;
        (void)path;
        return WalkStep::Continue;
    }
    // Back from the folder at `path`; `error` set when the way back failed (a folder was moved
    // meanwhile, so going on could read or write elsewhere): the walk ends.
    virtual WalkStep left(const std::string& path, std::error_code error) {
        (void)path;
        (void)error;
        return WalkStep::Continue;
    }
    // The walk stopped while the folder `dir` at `path` was entered: it is left without finish()
    // or left(), innermost first.
    virtual void abandoned(PortFolder& dir, const std::string& path) {
        (void)dir;
        (void)path;
    }
};

// Where the trash keeps an entry.
enum class TrashWay {
    Move,  // the entry leaves its folder
    Link,  // the trash gets a second link and the entry stays (an old file about to be replaced)
};

class FilePort {
  public:
    virtual ~FilePort() = default;

    // Folders and facts.
    // Opens the folder at `path` (a link named as the path itself is followed: the user chose
    // it), made with the folders above it when missing and `createMissing`. `physical` gets its
    // absolute path as the system sees it, with links resolved.
    virtual FolderHandle openRoot(const std::string& path, bool createMissing,
                                  std::string& physical, std::error_code& error) = 0;
    // Opens the folder `name` below `dir`, never through a link (not_a_directory then).
    virtual FolderHandle openFolder(PortFolder& dir, const std::string& name,
                                    std::error_code& error) = 0;
    // openFolder, and lists it into `entries`.
    virtual FolderHandle openListed(PortFolder& dir, const std::string& name,
                                    std::vector<ListedEntry>& entries, std::error_code& error) = 0;
    // Another handle to the same folder.
    virtual FolderHandle duplicate(PortFolder& dir, std::error_code& error) = 0;
    // Makes the folder `name` below `dir`: for everyone, or for the owner alone (a folder
    // built under a temporary name). file_exists when the name is taken.
    virtual std::error_code makeFolder(PortFolder& dir, const std::string& name,
                                       bool ownerOnly) = 0;
    // The facts of `name` below `dir`; kind Missing when nothing has the name.
    virtual std::error_code facts(PortFolder& dir, const std::string& name, EntryFacts& facts) = 0;
    // The facts of `name` below `dir` (an empty name: of `dir` itself), never through a link, and
    // the mount it lies on: entries of one mount give the same `mount`; a file system or a bind
    // mount mounted within gives another value (0 where the platform tells no mounts apart: then
    // only EntryId::fileSystem tells file systems apart). kind Missing when nothing has the name.
    virtual std::error_code placeOf(PortFolder& dir, const std::string& name, EntryFacts& facts,
                                    EntryId& id, std::uint64_t& mount) = 0;
    virtual EntryId idOf(PortFolder& dir) = 0;
    // Every entry of `dir` but "." and "..".
    virtual std::error_code list(PortFolder& dir, std::vector<ListedEntry>& entries) = 0;
    // The kind of a listed entry, asked of the file system where the listing did not tell;
    // Missing when that fails.
    virtual EntryKind kindOf(PortFolder& dir, const ListedEntry& entry) = 0;
    // Counts what the folder `name` below `dir` holds at every depth, never through a link, into
    // `entries` and, where given, the sizes of regular files into `bytes`; temporary names are
    // passed over when `skipTempNames`. `goOn` is asked after each folder; false ends the count.
    // What cannot be read counts as empty.
    virtual void measure(PortFolder& dir, const std::string& name, bool skipTempNames,
                         std::uint64_t& entries, std::uint64_t* bytes,
                         const std::function<bool()>& goOn) = 0;
    // Walks the folder at `path`, opened into `top` with its `entries` (openListed), depth
    // first: entries in listing order, a folder the visitor opens walked before the next entry,
    // every folder entered finished and left, `top` last. Holds a bounded number of handles
    // whatever the depth. True when it went through, false when the visitor stopped it (the
    // folders still entered handed to TreeVisitor::abandoned) or the way back failed.
    virtual bool walk(const std::string& path, FolderHandle top, std::vector<ListedEntry> entries,
                      TreeVisitor& visitor) = 0;
    // A trail starting at `start`.
    virtual std::unique_ptr<FolderTrail> trailFrom(FolderHandle start) = 0;
    // Makes `dir` writable for this process where it owns it but may not write it (restored with
    // restoreAccess); nothing where it may write anyway.
    virtual AccessGrant liftWriteAccess(PortFolder& dir) = 0;
    virtual void restoreAccess(PortFolder& dir, const AccessGrant& grant) = 0;

    // Copying.
    // Opens the regular file `name` for reading, never through a link, never waiting on a pipe;
    // `facts` gets its facts as opened (any kind: the caller refuses what is no file).
    virtual FileHandle openSource(PortFolder& dir, const std::string& name, EntryFacts& facts,
                                  std::error_code& error) = 0;
    // The facts of an open file, now.
    virtual std::error_code factsOf(PortFile& file, EntryFacts& facts) = 0;
    // Makes the new, empty file `name` below `dir`, readable and writable by the owner alone.
    virtual FileHandle createFile(PortFolder& dir, const std::string& name,
                                  std::error_code& error) = 0;
    // Copies the data of the source `from` into the empty file `to`. `chunkDone` is told the size
    // of each chunk copied; false stops the copy with operation_canceled.
    virtual std::error_code copyData(PortFile& from, PortFile& to,
                                     const std::function<bool(std::uint64_t)>& chunkDone) = 0;
    // Gives the new file or folder `to` the owner, extended attributes, permissions and times of
    // the source `from` as it was opened. `madeAs`: who owns what was made where `to` was, where
    // known. What the file system cannot store is passed over; `timesError` gets why the times
    // could not be set (the copy stands all the same).
    virtual CopyError copyMetadata(PortFile& from, PortFile& to,
                                   const std::optional<NewEntryOwner>& madeAs,
                                   std::error_code& timesError) = 0;
    virtual CopyError copyMetadata(PortFolder& from, PortFolder& to,
                                   const std::optional<NewEntryOwner>& madeAs,
                                   std::error_code& timesError) = 0;
    // Makes the new link `toName` below `to` with the target, owner and times of the link
    // `name` below `from`; invalid_argument when that is no link (any more).
    virtual CopyError copyLink(PortFolder& from, const std::string& name, PortFolder& to,
                               const std::string& toName, std::error_code& timesError) = 0;
    // Who will own what is made in `dir` now, where the platform can tell.
    virtual std::optional<NewEntryOwner> newEntryOwner(PortFolder& dir) = 0;

    // Placing, removing, the trash.
    // Renames `from` to `to` in `dir` unless `to` exists (file_exists). Where `from` is a folder,
    // FolderContentLost when it arrived without what it held.
    virtual std::error_code placeNew(PortFolder& dir, const std::string& from,
                                     const std::string& to) = 0;
    // Renames `from` over the entry `to` in `dir`, in one step.
    virtual std::error_code replace(PortFolder& dir, const std::string& from,
                                    const std::string& to) = 0;
    // Removes the entry `name` below `dir`, which is no folder: a file, a link itself (never what
    // it leads to) or a special file. no_such_file_or_directory when nothing has the name.
    virtual std::error_code removeEntry(PortFolder& dir, const std::string& name) = 0;
    // Removes the empty folder `name` below `dir`; directory_not_empty when it holds something,
    // no_such_file_or_directory when nothing has the name.
    virtual std::error_code removeFolder(PortFolder& dir, const std::string& name) = 0;
    // Puts `name` below `dir` into the trash, recording `physicalPath` (its absolute path) for a
    // restore. With Link, the entry stays and the trash gets a second link where the file system
    // allows, else takes the entry itself: `way` says which was done. `trashedAs` gets the
    // absolute path of the entry in the trash, empty where the platform does not tell.
    // FolderContentLost when a folder arrived in the trash without what it held.
    virtual std::error_code moveToTrash(PortFolder& dir, const std::string& name,
                                        const std::string& physicalPath, TrashWay& way,
                                        std::string& trashedAs) = 0;
    // Puts the trash entry at `trashedAs` back as `name` below `dir` in one rename that never
    // replaces, and then drops the trash's record of it: only when that record says the entry
    // came from `physicalPath` (invalid_argument otherwise, and for a path that is no entry of a
    // trash). file_exists when the name is taken, no_such_file_or_directory when the trash no
    // longer holds the entry, operation_not_supported where the platform cannot restore.
    virtual std::error_code restoreFromTrash(const std::string& trashedAs, PortFolder& dir,
                                             const std::string& name,
                                             const std::string& physicalPath) = 0;
    // No error when restoreFromTrash could take the entry at `trashedAs` back to
    // `physicalPath` as far as the trash goes (the place is not looked at); else what it would
    // fail with.
    virtual std::error_code trashHolds(const std::string& trashedAs,
                                       const std::string& physicalPath) = 0;
    // The first mount point at or below the absolute path `physicalPath`; empty when none.
    virtual std::string mountWithin(const std::string& physicalPath) = 0;
    // Whether a folder renamed on the file system of `dir` keeps what it holds (tried once).
    virtual bool folderRenameKeepsContent(PortFolder& dir) = 0;

    // Temporaries.
    // A fresh temporary name (shell/TempNames.h) for this process.
    virtual std::string newTempName() = 0;
    // Whether the entry `name` of `dir` is a temporary left over by a run that is gone.
    virtual bool isLeftover(PortFolder& dir, const std::string& name) = 0;
    // How far the times the file system of `dir` gives new entries may lie from this machine's
    // clock (nanoseconds, negative: behind), including its time steps.
    virtual std::int64_t stampOffset(PortFolder& dir) = 0;

    // Durability.
    // Makes the data of the file durable.
    virtual std::error_code syncData(PortFile& file) = 0;
    // Makes the entries of the folder durable in it.
    virtual std::error_code syncFolder(PortFolder& dir) = 0;
    // Makes everything written to the file system of `dir` durable.
    virtual std::error_code syncFileSystem(PortFolder& dir) = 0;
    // Whether syncFileSystem makes the data of files and the entries of folders there durable
    // (else only syncData and syncFolder do).
    virtual bool fileSystemSyncSuffices(PortFolder& dir) = 0;
    // The file system of the open file.
    virtual std::uint64_t fileSystemOf(PortFile& file) = 0;
};

// The port of this platform.
FilePort& systemFilePort();

}  // namespace pellow
