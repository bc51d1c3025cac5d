#pragma once
// The synchronisation run: carries out the items of a surveyed DiffTree that the user did not
// exclude, one copy or delete request per category, in tree order.

#include <functional>

#include "core/sync/DiffTree.h"
#include "core/sync/FileOperation.h"

namespace pellow {

struct SyncSettings;

class SyncRunObserver : public FileOperationObserver {
  public:
    // A category's request is about to start (its text belongs in the status bar).
    virtual void categoryStarted(const DiffCategory& category) { (void)category; }
};

// Counts of request items over the whole run.
struct SyncRunResult {
    std::size_t copied = 0;   // copied or overwritten in full
    std::size_t deleted = 0;  // deleted in full
    std::size_t failed = 0;
    std::size_t skipped = 0;
    bool cancelled = false;  // the user cancelled a category's request, which ended the run
};

// Carries out one request; the real layer unless a test puts a fake in its place.
using FileOperationRunner =
    std::function<FileOperationSummary(const FileRequest&, FileOperationObserver&)>;

// The request for one category: its included items in item order, on the folders the survey
// walked.
FileRequest requestFor(const DiffTree& tree, const DiffCategory& category,
                       const SyncSettings& setting);

// What a per-file error of a category's run is about: the entry the error's path names, on both
// sides of a copy.
struct ErrorSubject {
    FileOp op = FileOp::Copy;
    bool overwrite = false;   // a copy that replaces an older file
    std::string source;       // the entry copied or deleted
    std::string destination;  // where a copy goes; empty for a deletion
};

// The subject of an error at path (below either folder of the operation's category, as the file
// operation names it) in a run of tree. A path below neither folder is taken as the source.
ErrorSubject errorSubject(const DiffTree& tree, Toggle operation, const std::string& path);

// Runs every category of tree in order. The trash and silent options are read from setting for
// each category. A category whose items are all excluded makes no request; a cancelled request
// ends the run: the later categories make none, and their items count as skipped.
SyncRunResult runSync(const DiffTree& tree, const SyncSettings& setting, SyncRunObserver& observer,
                      const FileOperationRunner& run = runFileOperation);

}  // namespace pellow
