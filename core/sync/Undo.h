#pragma once
// Undoing a run from its journal: what the run put in place goes to the trash, and what it sent
// to the trash comes back to where it was. Only what is still as the run left it is touched; the
// rest is left alone and listed, and nothing is ever deleted for good unless the user says so at
// the trash's refusal, as in any run.

#include <cstddef>
#include <vector>

#include "core/sync/FileOperation.h"
#include "core/sync/RunJournal.h"
#include "core/sync/SyncRun.h"

namespace pellow {

// What the undo makes of one record of the journal.
enum class UndoVerdict : std::uint8_t {
    Undo,             // to be undone
    ChangedSinceRun,  // what the run put there changed since (or is gone): left alone
    PlaceTaken,       // something else has the place the trash would give back: left alone
    GoneFromTrash,    // the trash no longer holds what the run sent there
    OutsideFolders,   // the path lies in neither folder of the run: never touched
    CannotComeBack,   // deleted or replaced for good, a folder merged into another, or the
                      // trash did not say where it keeps the entry
};

struct UndoEntry {
    ItemRecord record;  // as the journal has it
    UndoVerdict verdict = UndoVerdict::Undo;
};

struct UndoPlan {
    JournalSummary undone;  // the run undone
    std::string journalPath;
    std::int64_t checkedAtNs = 0;  // when the entries were checked (this machine's clock)
    // Every record that changed something, newest first: the order of the undo.
    std::vector<UndoEntry> entries;

    std::size_t count(UndoVerdict verdict) const;
};

// Plans the undo of `journal`, checking each record against what is there now: a file or link
// the run put in place must have the size, time and status-change time recorded; a folder must
// hold nothing changed after it was put in place.
UndoPlan planUndo(const Journal& journal, FilePort& port);
UndoPlan planUndo(const Journal& journal);

// Carries out the plan's Undo entries: first one request per folder moving what the run put in
// place to the trash, then one bringing back from the trash what the run sent there. A place that
// is not free by then fails the item (the trash never replaces anything). Every item is told to
// the observer, as in a run; a cancelled request ends the undo.
SyncRunResult runUndo(const UndoPlan& plan, SyncRunObserver& observer,
                      const FileOperationRunner& run);
SyncRunResult runUndo(const UndoPlan& plan, SyncRunObserver& observer);

}  // namespace pellow
