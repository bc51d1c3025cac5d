#pragma once
// The difference tree: categories (one per update operation) holding the entries a survey found.
// The survey fills it, the user marks items to leave out, the run carries out the rest.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "core/settings/Options.h"
#include "shell/EntryStamp.h"

namespace pellow {

struct DiffItem {
    // Path relative to the pass's source folder, raw bytes, names joined by "/", no trailing "/".
    std::string text;
    bool isFolder = false;
    bool excluded = false;
    EntryStamp source;      // what the survey saw on the source side
    EntryStamp target;      // and on the other side (kind Missing when absent)
    FolderContent content;  // a folder item: what it holds, which travels with it
};

struct DiffCategory {
    Toggle operation;  // the update operation that lists these items: the category's identity
    // A deque grows without moving what it holds: a million items never stall the survey.
    std::deque<DiffItem> items;
};

// What the items of a category amount to, folders with all they hold.
struct CategoryTotals {
    std::size_t items = 0;      // items taking part
    std::size_t excluded = 0;   // items the user left out
    std::uint64_t entries = 0;  // the items taking part and all their folders hold
    std::uint64_t bytes = 0;    // the sizes of the files among those entries
};

// Adds up a category's items.
CategoryTotals totalsOf(const DiffCategory& category);

class DiffTree {
  public:
    // The folders the survey that filled this tree walked; a run acts on these, nothing else.
    const std::string& folderA() const { return folderA_; }
    const std::string& folderB() const { return folderB_; }
    // When that survey began (nanoseconds since the epoch): what changed later is never deleted.
    std::int64_t surveyStartNs() const { return surveyStartNs_; }

    const std::vector<DiffCategory>& categories() const { return categories_; }

    void clear();
    // Empties the tree and records the folders a survey that began at startNs walks.
    void start(std::string folderA, std::string folderB, std::int64_t startNs);
    // Appends a category and returns its position.
    std::size_t addCategory(Toggle operation);
    // Appends an item to a category; throws std::out_of_range for a category that does not exist.
    void addItem(std::size_t category, DiffItem item);
    // Removes every category without items, keeping the order of the others.
    void pruneEmpty();
    bool empty() const { return categories_.empty(); }
    // Categories plus items, as the tree control counts its nodes.
    std::size_t nodeCount() const;
    // Flips the exclusion mark of one item.
    void toggleExcluded(std::size_t category, std::size_t item);

    // Takes a category out of the tree and keeps it aside: a run never sees it (deletions held
    // back until a person agrees, as when the other folder is an unplugged drive's mount point).
    void withhold(std::size_t category);
    const std::vector<DiffCategory>& withheld() const { return withheld_; }
    // Puts the categories kept aside back in their places: the user chose to go on.
    void restoreWithheld();

  private:
    std::string folderA_;
    std::string folderB_;
    std::int64_t surveyStartNs_ = 0;
    std::vector<DiffCategory> categories_;
    std::vector<DiffCategory> withheld_;
};

}  // namespace pellow
