#pragma once
// The file operation: copies, deletes or restores from the trash a list of entries, fail-safe, in
// list order, reporting to an observer. Takes the place of the desktop shell's copy and delete with
// their progress window. Its rules live here; the platform's mechanisms come through a FilePort
// (shell/FilePort.h).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "shell/EntryStamp.h"
#include "shell/FileError.h"
#include "shell/FilePort.h"

namespace pellow {

enum class FileOp {
    Copy,
    Delete,
    Restore,  // puts entries back from the trash where they were deleted from
};

// The answer to a per-file error.
enum class ErrorAnswer { Retry, Skip, SkipAll, Cancel };

struct FileProgress {
    FileOp op;
    std::uint64_t entriesDone = 0;
    std::uint64_t entriesTotal = 0;
    std::uint64_t bytesDone = 0;
    std::uint64_t bytesTotal = 0;
    std::string currentPath;  // full path of the entry being worked on
};

// What became of one request item, for the run's journal.
enum class ItemAction : std::uint8_t {
    CopiedNew,  // the copy is in place where nothing had the name
    Overwrote,  // the copy replaced an older entry: in the trash at `trashedAs`, or gone for good
                // where `trashedAs` is empty
    Merged,     // a folder copied into the folder already there
    Trashed,    // moved to the trash, to `trashedAs` (empty where the trash does not tell)
    Deleted,    // deleted for good
    Restored,   // put back from the trash, where it lay at `trashedAs`
    Failed,     // not done, or only in part: `error` says why
    Skipped,    // not reached: the request was cancelled
};

struct ItemRecord {
    ItemAction action = ItemAction::Failed;
    // The entry concerned: a copy's destination, the deleted or restored entry.
    std::string path;
    std::string source;  // a copy's source; empty otherwise
    // What a copy or a restore put at `path`, read right after (kind Missing otherwise).
    EntryFacts installed;
    std::string trashedAs;  // the entry's path in the trash
    FileError error;        // Failed: the first failure of the item
};

class FileOperationObserver {
  public:
    virtual ~FileOperationObserver() = default;
    // Called often enough for a smooth bar (every ~50 ms at most) and at the end of each entry.
    virtual void progress(const FileProgress& p) { (void)p; }
    // Checked between entries and during large files.
    virtual bool cancelRequested() { return false; }
    // An entry could not be copied or deleted.
    virtual ErrorAnswer fileError(const FileError& error) {
        (void)error;
        return ErrorAnswer::Skip;
    }
    // An entry could not be copied or deleted after SkipAll was answered: told, not asked.
    virtual void errorPassedOver(const FileError& error) { (void)error; }
    // The trash cannot take the entry (reason TrashRefused, or OldFileTrashRefused for an old
    // file that a copy replaces; the code says why); true deletes it permanently (the old file is
    // then overwritten).
    virtual bool confirmPermanentDelete(const FileError& refusal) {
        (void)refusal;
        return false;
    }
    // An item's outcome is final (a copy's once it is in place): told once per item, in the
    // order they end. Items not reached come last, as Skipped.
    virtual void itemEnded(const ItemRecord& record) { (void)record; }
};

struct FileRequestItem {
    std::string relativePath;  // below sourceRoot (and destinationRoot for a copy), "/"-joined
    // What the survey saw; an entry that no longer matches is skipped with a per-file error.
    std::optional<EntryStamp> expectedSource;
    std::optional<EntryStamp> expectedDestination;  // Copy only; kind Missing = must not exist
    // Restore only: the entry in the trash (FilePort::moveToTrash) that goes back to the item's
    // path below sourceRoot; the trash must have recorded that path for it.
    std::string trashedAs;
};

struct FileRequest {
    FileOp op = FileOp::Copy;
    // Folder text, with or without a final "/"; for Restore the folder the entries go back to,
    // whose folders on the way must be there.
    std::string sourceRoot;
    std::string destinationRoot;  // Copy only
    std::vector<FileRequestItem> items;
    bool allowUndo = false;  // deleted and replaced entries go to the trash
    bool silent = false;     // the caller shows no progress (the layer does not look at it)
    // Delete: when the survey began (nanoseconds since the epoch, this machine's clock). Entries
    // created or changed since then are never deleted for good, also inside a folder; a folder
    // that changed since then stays whole. 0: no limit.
    std::int64_t surveyStartNs = 0;
};

// Counts of request items.
struct FileOperationSummary {
    std::size_t done = 0;    // carried out in full
    std::size_t failed = 0;  // not, or only in part: an error was passed over or a deletion refused
    std::size_t skipped = 0;  // not attempted or broken off because the request was cancelled
    bool cancelled = false;
};

// Carries out the request through `port`. Never throws for a per-file failure: those go to the
// observer.
FileOperationSummary runFileOperation(const FileRequest& request, FileOperationObserver& observer,
                                      FilePort& port);
// ... through the platform's own port.
FileOperationSummary runFileOperation(const FileRequest& request, FileOperationObserver& observer);

}  // namespace pellow
