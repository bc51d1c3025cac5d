/*
 * Keeps a survey's findings as categories of items, with a second list for categories set aside.
 * After start, categories are appended and then filled by the position addCategory returned. Those
 * positions hold only until pruneEmpty, withhold or restoreWithheld removes or reorders
 * categories.
 */
#include "core/sync/DiffTree.h"

#include <algorithm>

namespace pellow {

CategoryTotals totalsOf(const DiffCategory& category) {
    CategoryTotals totals;
    for (const DiffItem& item : category.items) {
        if (item.excluded) {
            ++totals.excluded;
            continue;
        }
        ++totals.items;
        // The item itself counts as one entry: a folder whose content has 4 entries and 900 bytes
        // adds 5 entries and 900 bytes.
        totals.entries += 1 + item.content.entries;
        totals.bytes += item.isFolder ? item.content.bytes : item.source.size;
    }
    return totals;
}

void DiffTree::clear() {
    categories_.clear();
    withheld_.clear();
    folderA_.clear();
    folderB_.clear();
    surveyStartNs_ = 0;
}

void DiffTree::start(std::string folderA, std::string folderB, std::int64_t startNs) {
    clear();
    folderA_ = std::move(folderA);
    folderB_ = std::move(folderB);
    surveyStartNs_ = startNs;
}

std::size_t DiffTree::addCategory(Toggle operation) {
    categories_.push_back(DiffCategory{operation, {}});
    return categories_.size() - 1;
}

void DiffTree::addItem(std::size_t category, DiffItem item) {
    categories_.at(category).items.push_back(std::move(item));
}

void DiffTree::pruneEmpty() {
    std::erase_if(categories_, [](const DiffCategory& c) { return c.items.empty(); });
}

std::size_t DiffTree::nodeCount() const {
    std::size_t n = categories_.size();
    for (const auto& c : categories_) n += c.items.size();
    return n;
}

void DiffTree::toggleExcluded(std::size_t category, std::size_t item) {
    auto& it = categories_.at(category).items.at(item);
    it.excluded = !it.excluded;
}

void DiffTree::withhold(std::size_t category) {
    // Moved out before the erase closes the gap. Later categories move down one place, so after
    // withholding position 1, the former 2 is 1.
    withheld_.push_back(std::move(categories_.at(category)));
    categories_.erase(categories_.begin() + static_cast<std::ptrdiff_t>(category));
}

void DiffTree::restoreWithheld() {
    // The order in which a survey makes the categories, which a run follows.
    auto rank = [](const DiffCategory& c) {
        constexpr Toggle order[] = {Toggle::CopyToB, Toggle::UpdateB, Toggle::DeleteA,
                                    Toggle::CopyToA, Toggle::UpdateA, Toggle::DeleteB};
        return std::find(std::begin(order), std::end(order), c.operation) - std::begin(order);
    };
    for (auto& c : withheld_) categories_.push_back(std::move(c));
    withheld_.clear();
    // Restored categories were appended at the end, so sorting puts them in place: CopyToB,
    // CopyToA and a restored DeleteA rank 0, 3, 2 and end as CopyToB, DeleteA, CopyToA. Categories
    // of equal rank keep their order.
    std::stable_sort(
        categories_.begin(), categories_.end(),
        [&](const DiffCategory& a, const DiffCategory& b) { return rank(a) < rank(b); });
}

}  // namespace pellow
