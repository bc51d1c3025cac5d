/*
 * Turns a surveyed DiffTree into file operations and adds up their outcome. Each category becomes
 * one request: its toggle fixes the operation and the folders, and its items that are not excluded
 * supply the entries. Requests run one after another in the tree's order, and two things pass from
 * one category to the next: the paths handed over for deletion and whether the run was cancelled.
 * The same mapping from toggle to folders also serves to place a failing path on both sides of its
 * operation.
 */
#include "core/sync/SyncRun.h"

#include <algorithm>
#include <map>
#include <optional>
#include <set>

#include "core/settings/SyncSettings.h"
#include "shell/PathText.h"

namespace pellow {
namespace {

// The operation of a category's requests and the folders they work on.
FileRequest requestShape(const DiffTree& tree, Toggle operation) {
    FileRequest request;
    switch (operation) {
        case Toggle::CopyToA:
        case Toggle::UpdateA:
            request.op = FileOp::Copy;
            request.sourceRoot = tree.folderB();
            request.destinationRoot = tree.folderA();
            break;
        case Toggle::CopyToB:
        case Toggle::UpdateB:
            request.op = FileOp::Copy;
            request.sourceRoot = tree.folderA();
            request.destinationRoot = tree.folderB();
            break;
        // A deletion works on one folder only, so destinationRoot stays unset; the callers look at
        // op before they use it.
        case Toggle::DeleteA:
            request.op = FileOp::Delete;
            request.sourceRoot = tree.folderA();
            break;
        case Toggle::DeleteB:
            request.op = FileOp::Delete;
            request.sourceRoot = tree.folderB();
            break;
    }
    return request;
}

}  // namespace

ErrorSubject errorSubject(const DiffTree& tree, Toggle operation, const std::string& path) {
    const FileRequest shape = requestShape(tree, operation);
    ErrorSubject subject{
        shape.op, operation == Toggle::UpdateA || operation == Toggle::UpdateB, path, {}};
    // An error may name an entry on either side of a copy, so the source folder is tried first and
    // then the destination. With a copy from /a to /b, the path /b/x/y.txt gives x/y.txt, hence
    // source /a/x/y.txt and destination /b/x/y.txt. A path below neither folder comes back with
    // both left empty.
    std::optional<std::string> rel = relativeBelow(shape.sourceRoot, path);
    if (!rel && shape.op == FileOp::Copy) rel = relativeBelow(shape.destinationRoot, path);
    if (!rel) return subject;
    subject.source = joinPath(withoutTrailingSeparators(shape.sourceRoot), *rel);
    if (shape.op == FileOp::Copy)
        subject.destination = joinPath(withoutTrailingSeparators(shape.destinationRoot), *rel);
    return subject;
}

FileRequest requestFor(const DiffTree& tree, const DiffCategory& category,
                       const SyncSettings& setting) {
    FileRequest request = requestShape(tree, category.operation);
    request.surveyStartNs = tree.surveyStartNs();
    request.allowUndo = setting.isChecked(Check::Undo);
    request.silent = setting.isChecked(Check::Silent);
    for (const auto& item : category.items) {
        if (item.excluded) continue;
        FileRequestItem r{item.text, item.source, std::nullopt};
        // For a name the survey did not find in the destination, target is an empty stamp; a
        // deletion carries no expectation at all.
        if (request.op == FileOp::Copy) r.expectedDestination = item.target;
        request.items.push_back(std::move(r));
    }
    return request;
}

SyncRunResult runSync(const DiffTree& tree, const SyncSettings& setting, SyncRunObserver& observer,
                      const FileOperationRunner& run) {
    SyncRunResult result;
    // Per folder, the entries this run deleted earlier: a copy onto one of them finds it gone, not
    // changed by someone else (a folder in A replaced by B's file of the same name).
    std::map<std::string, std::set<std::string>> deleted;
    for (const auto& category : tree.categories()) {
        // If a cancel leaves a later category of five items, two of them excluded, skipped grows
        // by three.
        if (result.cancelled) {
            // A cancel is the user's decision about the whole run: nothing later is attempted.
            result.skipped += static_cast<std::size_t>(
                std::count_if(category.items.begin(), category.items.end(),
                              [](const DiffItem& item) { return !item.excluded; }));
            continue;
        }
        observer.categoryStarted(category);
        auto request = requestFor(tree, category, setting);
        if (request.items.empty()) continue;
        // Both roots come from the tree's own folder texts, so DeleteA's sourceRoot and CopyToA's
        // destinationRoot are the same key. Only deletions placed earlier in the tree count; the
        // survey adds DeleteA before CopyToA.
        if (request.op == FileOp::Delete) {
            for (const auto& item : request.items)
                deleted[request.sourceRoot].insert(item.relativePath);
        } else if (const auto gone = deleted.find(request.destinationRoot); gone != deleted.end()) {
            for (auto& item : request.items)
                if (gone->second.contains(item.relativePath))
                    item.expectedDestination = EntryStamp{};
        }
        const auto summary = run(request, observer);
        (request.op == FileOp::Copy ? result.copied : result.deleted) += summary.done;
        result.failed += summary.failed;
        result.skipped += summary.skipped;
        result.cancelled = result.cancelled || summary.cancelled;
    }
    return result;
}

SyncRunResult runSync(const DiffTree& tree, const SyncSettings& setting,
                      SyncRunObserver& observer) {
    return runSync(tree, setting, observer,
                   [](const FileRequest& request, FileOperationObserver& fileObserver) {
                       return runFileOperation(request, fileObserver);
                   });
}

}  // namespace pellow
