#pragma once
// Folder descriptors for walks without a depth or path length limit: listing a folder, a chain of
// open folders that holds few descriptors, and the one tree walk that counting, copying and
// removing share.

#include "shell/posix/Private.h"

#include <dirent.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "shell/FilePort.h"
#include "shell/posix/UniqueFd.h"

namespace pellow {

struct FolderEntry {
    std::string name;
    unsigned char type =
        DT_UNKNOWN;  // DT_REG, DT_DIR, DT_LNK...; DT_UNKNOWN if the file system is silent
};

// Adds the entries of the open folder `fd` from its reading position on (all of them for a
// descriptor not read before), except "." and "..". Returns 0 or an errno value; the entries read
// before a failure are added too.
int listFolder(int fd, std::vector<FolderEntry>& entries);

// The entry's type (DT_REG, DT_DIR, DT_LNK, other DT_ values for special files), asked of the file
// system where the listing did not say; DT_UNKNOWN when that fails too.
unsigned char entryType(int dirFd, const FolderEntry& entry);

// Opens the folder `name` below `dirFd` for reading, never through a link. Returns the
// descriptor, or -1 with errno set (ENOTDIR also for a link).
int openFolderAt(int dirFd, const char* name);

// Makes the folder `path` with every missing folder above it (mode `mode`, less the umask), each
// new one durable in its parent. Returns 0 or an errno value.
int makeFolderPath(const std::string& path, mode_t mode);

// Makes the folder `name` below `dirFd` unless it is there, durable in `dirFd` when new. Returns 0
// (also when it was there) or an errno value.
int makeFolderAt(int dirFd, const char* name, mode_t mode);

// Where an open entry lives: its device, inode and mount (the mount id is 0 where the kernel gives
// none), with its mode, size and times.
struct EntryPlace {
    dev_t dev = 0;
    ino_t ino = 0;
    std::uint64_t mount = 0;
    mode_t mode = 0;
    uid_t uid = 0;
    std::uint64_t size = 0;
    std::int64_t ctimeNs = 0;
    std::int64_t mtimeNs = 0;

    bool sameMount(const EntryPlace& o) const { return dev == o.dev && mount == o.mount; }
    bool sameInode(const EntryPlace& o) const { return dev == o.dev && ino == o.ino; }
    // Whether this folder is the top of its mount, given the place of its "..": that leads to
    // another mount, or nowhere (the root).
    bool isMountTop(const EntryPlace& parent) const {
        return parent.sameInode(*this) || !parent.sameMount(*this);
    }
};

// The place of `name` below `dirFd` (empty `name`: of `dirFd` itself), never through a link.
// Returns 0 or an errno value.
int placeOf(int dirFd, const char* name, EntryPlace& place);

// One line of /proc/self/mountinfo: the folder `root` of a file system, shown at `point`.
struct MountLine {
    std::uint64_t id = 0;
    dev_t dev = 0;
    std::string root;
    std::string point;
};

// The mount table as this process sees it; empty when it cannot be read.
std::vector<MountLine> readMounts();

// The first mount point at or below the absolute path `path` (as this process sees paths); empty
// when there is none or the mount table cannot be read.
std::string mountPointWithin(const std::string& path);

// The absolute path of the open entry `fd` as this process sees it (/proc/self/fd); empty when the
// system tells none (no /proc, longer than PATH_MAX).
std::string pathOfOpen(int fd);

// Gives the owner write permission to the folder `dirFd` where this process owns it but cannot
// write it, and tells the mode to put back (fchmod) once the folder is done with. Does nothing for
// a writable folder or for root, who writes anyway; false then.
bool liftWriteAccess(int dirFd, mode_t& restore);

// Renames `from` in `fromDir` to `to` in `toDir` unless `to` exists (EEXIST then), also on file
// systems without RENAME_NOREPLACE (checked just before there). Returns 0 or an errno value.
int renameNoReplace(int fromDir, const char* from, int toDir, const char* to);

// renameNoReplace for an entry that may be a folder: a folder must hold as many entries afterwards
// as before. Returns 0, an errno value, or EUCLEAN (a damaged file system's own code) when the
// renamed folder lost entries: some file systems do so (FAT through fusefat).
int renameChecked(int fromDir, const char* from, int toDir, const char* to);

// Whether a folder renamed on the file system of `dirFd` keeps what it holds, tried with a folder
// under a temporary name holding a file, renamed, checked and removed. True when the trial cannot
// be made (the renames that follow are checked all the same).
bool folderRenameKeepsContent(int dirFd);

// The folders from a walk's start down to the current one. At most a fixed number of them stay
// open: upper ones are closed on the way down and reopened through ".." on the way back, checked
// by device and inode, so a tree of any depth needs a bounded number of descriptors.
class FolderChain {
  public:
    explicit FolderChain(UniqueFd start);

    int top() const { return links_.back().fd.get(); }
    std::size_t depth() const { return links_.size() - 1; }

    // Enters `fd`, an open folder just below top().
    void push(UniqueFd fd);
    // Goes back to the parent of top(). Returns 0 or an errno value; ESTALE when the folder
    // reached through ".." is no longer the one that was entered from (moved meanwhile).
    int pop();

  private:
    struct Link {
        UniqueFd fd;
        dev_t dev = 0;
        ino_t ino = 0;
    };
    std::vector<Link> links_;
};

// A folder a walk enters: open, and listed once.
struct OpenFolder {
    UniqueFd fd;
    std::vector<FolderEntry> entries;
};

// Opens the folder `name` below `dirFd` (never through a link) and lists it into `folder`.
// Returns 0 or an errno value; `folder` stays empty then.
int openFolder(int dirFd, const std::string& name, OpenFolder& folder);

// What a tree walk does at each entry (WalkStep: shell/FilePort.h). The visitor makes every
// decision: which folders to open (and so enter), what to do with each entry, when to stop.
class FolderVisitor {
  public:
    virtual ~FolderVisitor() = default;
    // An entry of the open folder `dirFd`, at `path`. To enter a folder, open it into `folder`
    // (openFolder, or openFolderAt and listFolder); leaving `folder` empty passes over it.
    virtual WalkStep visit(int dirFd, const FolderEntry& entry, const std::string& path,
                           OpenFolder& folder) = 0;
    // Every entry of the folder `dirFd` at `path` has been visited; it is still open.
    virtual WalkStep finish(int dirFd, const std::string& path) {
        (void)dirFd;
        (void)path;
        return WalkStep::Continue;
    }
    // The walk is back in `parentFd` from the folder `name` at `path`. `err` is not 0 when the
    // way back failed (ESTALE: a folder was moved meanwhile, so going on could read or write
    // elsewhere); `parentFd` is -1 then and the walk ends.
    virtual WalkStep left(int parentFd, const std::string& name, const std::string& path, int err) {
        (void)parentFd;
        (void)name;
        (void)path;
        (void)err;
        return WalkStep::Continue;
    }
    // The visitor stopped the walk: each folder still entered is handed back with its path,
    // innermost first and still open, so that what was changed in it can be put back. Ends early
    // where the way back fails.
    virtual void abandoned(int dirFd, const std::string& path) {
        (void)dirFd;
        (void)path;
    }
};

// Walks the folder `name` below `parentFd`, opened into `top` by the caller, depth first: every
// entry is visited in the order of its folder's listing, a folder the visitor opens is walked
// before the next entry, and every folder entered is finished and left, `top` last (back into
// `parentFd`). Holds a bounded number of descriptors whatever the depth (FolderChain). Returns
// true when the walk went through, false when the visitor stopped it (the folders still entered
// handed back to `abandoned`) or the way back failed.
bool walkTree(int parentFd, const std::string& name, const std::string& path, OpenFolder top,
              FolderVisitor& visitor);

// Counts what the folder `name` below `parentFd`, opened into `top` by the caller, holds at every
// depth, never through a link: each entry into `entries` and, when `bytes` is given, the sizes of
// regular files into it. Temporary names are passed over when `skipTempNames`. `goOn` is asked
// after each folder entered; false ends the count there. What cannot be read counts as empty.
void measureTree(int parentFd, const std::string& name, OpenFolder top, bool skipTempNames,
                 std::uint64_t& entries, std::uint64_t* bytes, const std::function<bool()>& goOn);

}  // namespace pellow
