#pragma once
// One file operation request being carried out: the state shared by copying, deleting and
// restoring.
// Internal to the file operation; callers use runFileOperation.

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/sync/FileOperation.h"
#include "core/sync/TreeRemoval.h"
#include "shell/FilePort.h"

namespace pellow {

// A per-file failure with the code `error` (FolderContentLost has a reason of its own).
FileError systemFailure(std::string path, std::error_code error);

// Whether `actual` is still the entry the survey saw: the same kind and, but for folders, the
// same size and modification time.
bool sameEntry(const EntryStamp& expected, const EntryStamp& actual);

class FileOperationRun : private RemovalObserver {
  public:
    FileOperationRun(const FileRequest& request, FileOperationObserver& observer, FilePort& port);
    FileOperationSummary run();

  private:
    // The result of one attempt at an item or entry.
    struct Result {
        enum Kind {
            Ok,
            Error,      // to be put to the user
            Refused,    // the user already said no (permanent deletion): failed without a question,
                        // `error` saying why it was asked
            Cancelled,  // the request is cancelled
        };
        Kind kind = Ok;
        FileError error;

        bool ok() const { return kind == Ok; }
        static Result failure(std::string path, FailReason reason) {
            return {Error, FileError(std::move(path), reason)};
        }
        static Result systemError(std::string path, std::error_code error) {
            return {Error, systemFailure(std::move(path), error)};
        }
        static Result refused(FileError why) { return {Refused, std::move(why)}; }
        static Result cancelled() { return {Cancelled, {}}; }
    };

    enum class Outcome { Done, Failed, Cancelled };

    // A request's source or destination folder, opened once.
    struct Root {
        std::string display;   // the folder text without its final "/"
        std::string physical;  // its absolute path with links resolved, recorded in the trash
        bool createMissing = false;
        FolderHandle folder;
        // The folder of the last item below the root, kept for the next item in the same folder.
        std::string cachedRel;
        FolderHandle cached;

        std::string pathOf(const std::string& rel) const;
        std::string physicalOf(const std::string& rel) const;
    };

    struct Item {
        std::vector<std::string> names;  // the relative path's components
        std::string rel;                 // ... joined by "/"
    };

    // Gives a folder the process owns but may not write write permission while it lives.
    class WriteAccess {
      public:
        WriteAccess(FilePort& port, PortFolder& dir)
            : port_(port), dir_(dir), grant_(port.liftWriteAccess(dir)) {}
        ~WriteAccess() {
            if (grant_.lifted) port_.restoreAccess(dir_, grant_);
        }
        WriteAccess(const WriteAccess&) = delete;
        WriteAccess& operator=(const WriteAccess&) = delete;

      private:
        FilePort& port_;
        PortFolder& dir_;
        AccessGrant grant_;
    };

    // Observer plumbing.
    // Whether the request is cancelled (asks the observer until it is).
    bool stopNow();
    // Puts a per-file error to the observer; once SkipAll was answered, only tells it.
    ErrorAnswer ask(const FileError& error);
    // Runs `attempt` (giving a Result) again while the user answers its errors with Retry; an
    // error passed over or refused is noted for the item (noteFailure).
    template <class Attempt>
    Outcome settle(Attempt attempt);
    // Names the entry being worked on and reports progress if it is time to.
    void beginEntry(std::string path);
    // Reports progress: when forced, or when the last report is ~50 ms old.
    void tick(bool force);

    // What became of each item, told to the observer once the item has ended.
    // The item an error now concerns: the one whose batch entry is being settled, else the one
    // being worked on (kNoItem: none).
    std::size_t errorItem() const { return batchItem_ != kNoItem ? batchItem_ : item_; }
    // Keeps the first failure passed over for the item errorItem().
    void noteFailure(const FileError& error);
    // Something of the item `item` now lies changed: it can no longer count as not reached.
    void notePartly(std::size_t item);
    // Tells the record of `item` (once): its own attempt and its batch entries have ended.
    void tellItem(std::size_t item);

    // Roots and item folders.
    // Opens the root once (the destination made if missing) and learns its physical path.
    std::error_code openRoot(Root& root);
    // The folder holding the item, walked from the root component by component without
    // following links (missing ones made in the destination); failedRel names the failing one.
    std::error_code openItemFolder(Root& root, const Item& item, PortFolder*& dir,
                                   std::string& failedRel);
    // Splits the relative path; false for an empty one or one with "." or "..".
    bool parseItem(const FileRequestItem& item, Item& parsed) const;

    // The totals, before starting: a quick walk, passing over what cannot be read.
    void countItem(const FileRequestItem& request);

    // Copying (FileCopyRun.cpp). Each returns Ok, or what failed; nothing half-done stays.
    Result copyItem(const FileRequestItem& request, const Item& item);
    // Copies a file or link to a temporary name beside its destination and queues its install.
    Result copyReplacing(PortFolder& srcDir, PortFolder& dstDir, const std::string& name,
                         const std::string& rel, bool link,
                         const std::optional<EntryStamp>& expectedSource,
                         const std::optional<EntryStamp>& expectedDestination);
    // Writes a new file `dstName` with the data and metadata of the source file, and gives it
    // back still open in `written`, for making it durable; refuses a source that is no regular
    // file, differs from `expected` or changes while it is copied. `madeAs`: who owns a file made
    // in dstDir, where known.
    Result copyFile(PortFolder& srcDir, const std::string& name, PortFolder& dstDir,
                    const std::string& dstName, const std::string& rel,
                    const std::optional<EntryStamp>& expected, FileHandle& written,
                    const std::optional<NewEntryOwner>& madeAs);
    // Makes a new link `dstName` with the source link's target, owner and times.
    Result copyLink(PortFolder& srcDir, const std::string& name, PortFolder& dstDir,
                    const std::string& dstName, const std::string& rel);
    // Gives the new file or folder `to` the metadata of `from`, as cp -a does; times the file
    // system refuses are reported once per request, any other failure fails the entry.
    template <class Entry>
    Result copyMetadata(Entry& from, Entry& to, const std::string& rel,
                        const std::optional<NewEntryOwner>& madeAs);
    // The failure of a copy at `rel`, named by the path of the side it concerns.
    Result copyFailure(const std::string& rel, const CopyError& error) const;
    // Reports once per request that the times of the entry at `rel` could not be set.
    void timesNotSet(const std::string& rel, std::error_code error);
    // What install did to the old entry, across the attempts at one file.
    struct Placed {
        ItemAction action = ItemAction::CopiedNew;  // Overwrote once an old entry was met
        std::string trashedAs;                      // where the trash took the old entry
        bool oldMoved = false;                      // the trash took the old entry itself
    };
    // Renames the finished temporary over `name`, after checking `name` against `expected`; the
    // old entry goes to the trash first when undo is allowed (or, with a yes, is replaced).
    Result install(PortFolder& dir, const std::string& tempName, const std::string& name,
                   const std::string& rel, const std::optional<EntryStamp>& expected,
                   Placed& placed);
    // Durability: a written file waits in the batch until its data is on disk, and only then is
    // it renamed into place (or the new folder holding it is). Batching keeps this to one flush
    // of the file system per batch instead of one per file. Folders whose entries changed are
    // made durable with the batch, and at the end of the request.
    // Adds a written file to the batch; `dir` set when it waits for its rename from `temp`.
    void addToBatch(FileHandle file, FolderHandle dir, std::string temp, const std::string& name,
                    const std::string& rel, const std::optional<EntryStamp>& expected);
    // Makes the data of every file in the batch durable, then installs those waiting for it, in
    // the order they were written; what fails is put to the user and counted for its item.
    void flushBatch();
    struct Written;
    // flushBatch for one entry; `syncFailed`: the file systems whose sync failed.
    void flushEntry(Written& w, const std::set<std::uint64_t>& syncFailed, bool cancelledBefore);
    // Counts a failed or cancelled entry of the batch for the item it belongs to.
    void batchEntryEnded(std::size_t item, Outcome outcome);
    // Notes that entries of the folder `dir` were made, renamed or removed.
    void changed(PortFolder& dir);
    // Makes what was noted durable: one sync per file system where that does so, else a sync of
    // each changed folder. Returns the last failure; what failed stays noted, its file system
    // added to `failed`.
    std::error_code syncChanges(std::set<std::uint64_t>* failed = nullptr);
    // Whether syncing the file system `fileSystem` (that of `dir`) makes what is written there
    // durable; asked once per file system.
    bool fileSystemSyncSuffices(PortFolder& dir, std::uint64_t fileSystem);
    // Ends the request with everything it did durable; if that fails, no item counts as done.
    void endDurably();
    // Whether renaming a folder on the file system of `dir` keeps what the folder holds: tried
    // once per file system, false once a rename there lost content.
    bool renameKeepsContent(PortFolder& dir);
    // A folder renamed on the file system of `dir` lost what it held.
    void renameLostContent(PortFolder& dir);

    // Copies the folder `name` with everything inside it: built under a temporary name and
    // renamed into place when complete, or merged into an existing folder if `mayMerge`.
    Result copyTree(PortFolder& srcParent, PortFolder& dstParent, const std::string& name,
                    const std::string& rel, bool mayMerge);
    // The folder item `name` below `dir` is copied: its facts are read now, or, while files
    // merged into it wait in the batch, once the last of them is in place.
    void folderCopied(PortFolder& dir, const std::string& name);
    class TreeCopy;
    // Removes leftovers of killed runs from a folder about to receive a temporary (once per
    // folder and request).
    void clearStaleTemps(PortFolder& dir);

    // Deletes the item, into the trash when undo is allowed.
    Result deleteItem(const FileRequestItem& request, const Item& item);
    // Puts the item back from the trash into its folder, which must be there.
    Result restoreItem(const FileRequestItem& request, const Item& item);
    // The time after which entries below `dir` count as changed since the survey, in the clock
    // of their file system (0: no limit).
    std::int64_t changeLimitFor(PortFolder& dir);

    // RemovalObserver, for permanent deletion.
    bool stopRequested() override { return stopNow(); }
    void removed(const std::string& path) override;
    Recovery failed(const std::string& path, std::error_code error) override;
    Recovery kept(const std::string& path, KeptReason reason) override;

    const FileRequest& request_;
    FileOperationObserver& observer_;
    FilePort& port_;
    Root source_;
    Root destination_;
    FileProgress progress_;
    std::chrono::steady_clock::time_point lastProgress_{};
    bool skipAll_ = false;
    bool cancelled_ = false;
    bool entryFailed_ = false;  // an entry inside the current item failed and was passed over
    bool timesReported_ = false;
    static constexpr std::size_t kNoItem = static_cast<std::size_t>(-1);
    std::size_t item_ = kNoItem;         // the request item being worked on
    std::vector<Outcome> itemOutcomes_;  // per request item; Cancelled until it is reached
    std::size_t batchItem_ = kNoItem;    // the item of the batch entry being settled

    // Per request item: its record as far as known, until it is told.
    struct ItemEnd {
        ItemRecord record;        // action: what it did if it ends done
        std::string rel;          // its relative path, as parsed
        bool settled = false;     // its own attempt ended
        std::size_t pending = 0;  // its files in the batch
        bool partly = false;      // something of it lies changed
        bool told = false;
        FolderHandle parent;  // holds a merged folder whose files wait in the batch
    };
    std::vector<ItemEnd> ends_;

    // A file written in full whose data is not yet known to be durable.
    struct Written {
        FileHandle file;  // open for its syncData, where a file system sync does not
        std::optional<std::uint64_t> fileSystem;  // of a file a file system sync makes durable
        FolderHandle dir;  // the folder holding `temp`, when the file waits for its rename
        std::string temp;
        std::string name;
        std::string rel;
        std::optional<EntryStamp> expected;  // of the destination, checked before the rename
        std::size_t item = kNoItem;
    };
    std::vector<Written> batch_;
    std::size_t batchHandles_ = 0;  // handles the batch holds open
    // Per file system with changes not yet durable whose sync makes them so: a folder on it.
    std::map<std::uint64_t, FolderHandle> fileSystemsToSync_;
    // Elsewhere, each folder with changes not yet durable.
    std::map<EntryId, FolderHandle> changedFolders_;
    std::map<std::uint64_t, bool> syncSuffices_;  // per file system met: whether its sync does
    std::map<std::uint64_t, bool>
        renameKeeps_;  // per file system met: whether renames keep content
    // A file inside a new folder could not be made durable: the folder must not be installed.
    bool newFolderFileFailed_ = false;
    std::set<EntryId> cleared_;                           // folders freed of stale temporaries
    std::map<std::uint64_t, std::int64_t> clockOffsets_;  // per file system: its clock less ours
};

template <class Attempt>
FileOperationRun::Outcome FileOperationRun::settle(Attempt attempt) {
    for (;;) {
        const Result result = attempt();
        switch (result.kind) {
            case Result::Ok:
                return Outcome::Done;
            case Result::Refused:
                noteFailure(result.error);
                return Outcome::Failed;
            case Result::Cancelled:
                cancelled_ = true;
                return Outcome::Cancelled;
            case Result::Error:
                break;
        }
        const ErrorAnswer answer = ask(result.error);
        if (answer == ErrorAnswer::Retry) continue;
        noteFailure(result.error);
        return answer == ErrorAnswer::Cancel ? Outcome::Cancelled : Outcome::Failed;
    }
}

}  // namespace pellow
