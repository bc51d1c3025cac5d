#pragma once
// An in-memory file system behind the file port, so that the file operation's rules can be driven
// through every fault without a disk: folders, files, links and special files; a trash; a clock
// that counts; durability; faults on demand; a log of the calls.
//
// Paths are absolute, "/"-joined, from the fake's own root "/". Handles refer to entries, not to
// names: a folder renamed while open stays the same folder, and one removed while open takes no
// new entries (no_such_file_or_directory).
//
// Durability. Every change is volatile until the call that makes it durable:
//  - the data of a file (and its times) is durable after syncData of that file, or after
//    syncFileSystem of its file system where fsSyncSuffices;
//  - which names a folder holds, and which entry each name stands for (what creating, renaming,
//    removing or moving to the trash changed), is durable after syncFolder of that folder, or after
//    syncFileSystem where fsSyncSuffices.
// powerCut() gives the file system a crash would leave: each folder with the names it held when
// last made durable, each file with its data as last made durable (a file never synced is empty).
// So a file renamed into place before its data was synced, and the rename made durable, is empty
// after a cut; one whose rename was not made durable shows the old entry. What the helpers below
// build (addFile...) counts as durable at once: it was there before; so do the folders openRoot
// makes. The trash is not cut: it keeps what it was given.
//
// Faults. A rule fails calls of one operation (the FilePort method's name: "copyData",
// "syncData", "placeNew", "moveToTrash", "createFile", "facts", "removeEntry", "removeFolder", ...)
// at one path or any: the first `skip` matching calls go through, the next `times` ones (0: all)
// fail with `code`. The way back out of a folder (walk, FolderTrail::pop) is a "pop" call. A call
// with two paths (copyData: source and destination; placeNew and replace: from and to; moveToTrash:
// the entry and the path it records) matches a rule at either.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "shell/FilePort.h"

namespace pellow::test {

class FakeFilePort : public FilePort {
  public:
    struct Node;
    using NodePtr = std::shared_ptr<Node>;

    struct Call {
        std::string op;    // the FilePort method
        std::string path;  // the entry it concerns
        std::string to;    // the second path of a call with two, else empty
    };

    struct FaultRule {
        std::string op;
        std::string path;  // empty: any
        std::error_code code;
        int skip = 0;   // matching calls that go through first
        int times = 0;  // failures after those; 0: every later call fails
    };

    // An entry the trash took: as it was when taken. The trash keeps the entry itself until it is
    // restored or dropTrashed, and its record (physicalPath) until it is restored.
    struct TrashRecord {
        std::string name;
        std::string physicalPath;  // as the caller recorded it
        std::string trashedAs;     // where the trash keeps it: "/.Trash/files/<name>.<number>"
        TrashWay way = TrashWay::Move;
        EntryKind kind = EntryKind::Missing;
        std::string content;              // a file's data, a link's target
        std::vector<std::string> inside;  // a folder's entries at every depth, "/"-joined, sorted
        NodePtr entry;                    // null once restored or dropped
        bool recorded = true;             // false once restored
    };

    // How folder renames (placeNew, replace, moveToTrash) treat what a folder holds.
    enum class FolderRenames {
        Keep,
        LoseTold,    // they empty it, and folderRenameKeepsContent says so
        LoseUntold,  // they empty it, but folderRenameKeepsContent says they keep it
    };

    FakeFilePort();

    // Switches.
    std::error_code trashRefuses;  // set: the trash takes nothing, failing with this code
    bool trashLinks = true;        // false: a Link request is carried out as a Move
    bool fsSyncSuffices =
        true;  // what fileSystemSyncSuffices answers, and what syncFileSystem does
    FolderRenames folderRenames = FolderRenames::Keep;
    // Set: copyData changes a source at this path ("" any) after its first chunk, as a program
    // writing to it would.
    std::optional<std::string> changeSourceWhileCopied;
    std::error_code timesRefused;    // set: copies keep their own times, timesError gets this
    std::size_t chunkSize = 4;       // bytes per copyData chunk
    bool listingTellsKinds = true;   // false: listings give kind Missing, kindOf tells
    std::int64_t stampOffsetNs = 0;  // what stampOffset answers

    void fail(FaultRule rule);
    // Runs `action` whenever `op` ("" any) is called at `path` ("" any), before the call acts:
    // another program changing entries meanwhile, or a check of the state at that moment.
    void onCall(std::string op, std::string path, std::function<void()> action);
    // How many calls the rules failed so far.
    std::size_t faultsFired() const { return fired_; }
    const std::vector<Call>& calls() const { return calls_; }
    // The index in calls() of the first call of `op` whose path or second path is `path`; -1 when
    // there is none.
    std::ptrdiff_t firstCall(const std::string& op, const std::string& path) const;
    std::ptrdiff_t lastCall(const std::string& op, const std::string& path) const;

    // Building a tree (durable at once; missing folders above are made).
    void addFolder(const std::string& path);
    // A new file, or new data for the file there (the same file, as an editor writing in place).
    void addFile(const std::string& path, const std::string& content,
                 std::optional<std::int64_t> mtimeNs = std::nullopt);
    void addLink(const std::string& path, const std::string& target);
    void addSpecial(const std::string& path);
    // Removes the entry at `path` with what it holds.
    void removeEntry(const std::string& path);
    // The entry's status changes and nothing else, as a change of its mode or owner does: its
    // change time moves on.
    void changeStatus(const std::string& path);
    // Another file system is mounted at the folder `path`; with `bind`, the same file system seen
    // again there (a bind mount: another mount, the same EntryId::fileSystem).
    void mountAt(const std::string& path, bool bind = false);
    // The folder at `path` may not be written until liftWriteAccess.
    void setWritable(const std::string& path, bool writable);
    // The trash loses the entry at `trashedAs` (emptied by the user) but keeps its record.
    void dropTrashed(const std::string& trashedAs);

    // Looking at it.
    EntryStamp stampAt(const std::string& path) const;
    bool exists(const std::string& path) const;
    // Whether the folder at `path` may be written (setWritable).
    bool isWritable(const std::string& path) const;
    // A file's data; nullopt for anything else.
    std::optional<std::string> contentOf(const std::string& path) const;
    std::vector<std::string> namesIn(const std::string& path) const;
    // Paths of the entries with a temporary name at `path` and below.
    std::vector<std::string> tempNamesBelow(const std::string& path) const;
    // Every entry at `path` and below, by path: "folder", "file <data> <mtime>", "link <target>",
    // "special"; for comparing whole trees.
    std::map<std::string, std::string> tree(const std::string& path = "/") const;
    const std::vector<TrashRecord>& trash() const { return trash_; }
    // The clock: what the next change will be stamped with, less one step.
    std::int64_t now() const { return clock_; }
    // The process id in the temporary names this port makes; other ids are runs that are gone.
    int pid() const { return kPid; }

    // The file system a power cut now would leave (see above), as a port of its own.
    FakeFilePort powerCut() const;

    // FilePort.
    std::unique_ptr<PortFolder> openRoot(const std::string& path, bool createMissing,
                                         std::string& physical, std::error_code& error) override;
    std::unique_ptr<PortFolder> openFolder(PortFolder& dir, const std::string& name,
                                           std::error_code& error) override;
    std::unique_ptr<PortFolder> openListed(PortFolder& dir, const std::string& name,
                                           std::vector<ListedEntry>& entries,
                                           std::error_code& error) override;
    std::unique_ptr<PortFolder> duplicate(PortFolder& dir, std::error_code& error) override;
    std::error_code makeFolder(PortFolder& dir, const std::string& name, bool ownerOnly) override;
    std::error_code facts(PortFolder& dir, const std::string& name, EntryFacts& facts) override;
    std::error_code placeOf(PortFolder& dir, const std::string& name, EntryFacts& facts,
                            EntryId& id, std::uint64_t& mount) override;
    EntryId idOf(PortFolder& dir) override;
    std::error_code list(PortFolder& dir, std::vector<ListedEntry>& entries) override;
    EntryKind kindOf(PortFolder& dir, const ListedEntry& entry) override;
    void measure(PortFolder& dir, const std::string& name, bool skipTempNames,
                 std::uint64_t& entries, std::uint64_t* bytes,
                 const std::function<bool()>& goOn) override;
    bool walk(const std::string& path, std::unique_ptr<PortFolder> top,
              std::vector<ListedEntry> entries, TreeVisitor& visitor) override;
    std::unique_ptr<FolderTrail> trailFrom(std::unique_ptr<PortFolder> start) override;
    AccessGrant liftWriteAccess(PortFolder& dir) override;
    void restoreAccess(PortFolder& dir, const AccessGrant& grant) override;
    std::unique_ptr<PortFile> openSource(PortFolder& dir, const std::string& name,
                                         EntryFacts& facts, std::error_code& error) override;
    std::error_code factsOf(PortFile& file, EntryFacts& facts) override;
    std::unique_ptr<PortFile> createFile(PortFolder& dir, const std::string& name,
                                         std::error_code& error) override;
    std::error_code copyData(PortFile& from, PortFile& to,
                             const std::function<bool(std::uint64_t)>& chunkDone) override;
    CopyError copyMetadata(PortFile& from, PortFile& to, const std::optional<NewEntryOwner>& madeAs,
                           std::error_code& timesError) override;
    CopyError copyMetadata(PortFolder& from, PortFolder& to,
                           const std::optional<NewEntryOwner>& madeAs,
                           std::error_code& timesError) override;
    CopyError copyLink(PortFolder& from, const std::string& name, PortFolder& to,
                       const std::string& toName, std::error_code& timesError) override;
    std::optional<NewEntryOwner> newEntryOwner(PortFolder& dir) override;
    std::error_code placeNew(PortFolder& dir, const std::string& from,
                             const std::string& to) override;
    std::error_code replace(PortFolder& dir, const std::string& from,
                            const std::string& to) override;
    std::error_code removeEntry(PortFolder& dir, const std::string& name) override;
    std::error_code removeFolder(PortFolder& dir, const std::string& name) override;
    std::error_code moveToTrash(PortFolder& dir, const std::string& name,
                                const std::string& physicalPath, TrashWay& way,
                                std::string& trashedAs) override;
    std::error_code restoreFromTrash(const std::string& trashedAs, PortFolder& dir,
                                     const std::string& name,
                                     const std::string& physicalPath) override;
    std::error_code trashHolds(const std::string& trashedAs,
                               const std::string& physicalPath) override;
    std::string mountWithin(const std::string& physicalPath) override;
    bool folderRenameKeepsContent(PortFolder& dir) override;
    std::string newTempName() override;
    bool isLeftover(PortFolder& dir, const std::string& name) override;
    std::int64_t stampOffset(PortFolder& dir) override;
    std::error_code syncData(PortFile& file) override;
    std::error_code syncFolder(PortFolder& dir) override;
    std::error_code syncFileSystem(PortFolder& dir) override;
    bool fileSystemSyncSuffices(PortFolder& dir) override;
    std::uint64_t fileSystemOf(PortFile& file) override;

  private:
    class Trail;
    // How the walk of one folder ended.
    enum class WalkEnd { Through, Stopped, WayBackFailed };

    static constexpr int kPid = 4242;

    // Logs the call, runs the actions waiting for it, and gives the fault a rule makes of it.
    std::error_code call(const char* op, const std::string& path, const std::string& to = {});
    std::int64_t tick();
    NodePtr newNode(EntryKind kind, const Node& parent);
    // Puts `node` under `name` in `parent` (volatile) and stamps the folder as changed.
    void attach(Node& parent, const NodePtr& node, const std::string& name);
    void detach(Node& parent, const std::string& name);
    void touch(Node& node);
    NodePtr lookup(const std::string& path) const;
    // The folder at `path`, made with the folders above it where missing (durable).
    NodePtr folderAt(const std::string& path);
    // A new entry at `path` for the helpers, replacing what was there (durable).
    NodePtr place(const std::string& path, EntryKind kind);
    std::error_code rename(Node& dir, const std::string& from, const std::string& to,
                           bool overwrite);
    // Empties a folder arriving at a new name, where folder renames do so.
    bool loseContent(Node& node);
    WalkEnd walkFolder(const NodePtr& dir, const std::string& path,
                       std::vector<ListedEntry> entries, TreeVisitor& visitor);
    void makeDurable(Node& node, std::uint64_t fileSystem);
    // The trash's record of the entry at `trashedAs`, where it still has one.
    std::vector<TrashRecord>::iterator trashRecord(const std::string& trashedAs);
    // No error when the record holds its entry and names `physicalPath`: what a restore refuses.
    std::error_code heldAs(std::vector<TrashRecord>::iterator record,
                           const std::string& physicalPath) const;

    NodePtr root_;
    std::int64_t clock_;
    std::uint64_t nextId_ = 1;
    std::uint64_t nextFileSystem_ = 2;
    std::uint64_t nextMount_ = 2;
    std::uint64_t nextTemp_ = 0;
    std::vector<TrashRecord> trash_;
    std::vector<std::string> mounts_;
    std::vector<FaultRule> rules_;
    std::vector<int> ruleSeen_;
    std::size_t fired_ = 0;
    struct Action {
        std::string op;
        std::string path;
        std::function<void()> action;
    };
    std::vector<Action> actions_;
    std::vector<Call> calls_;
};

}  // namespace pellow::test
