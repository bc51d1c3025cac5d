#include "core/sync/DiffTree.h"

#include <algorithm>

namespace pellow {

void DiffTree::clear() {
    categories_.clear();
    folderA.clear();
    folderB.clear();
    surveyStartNs = 0;
}

std::size_t DiffTree::addCategory(Toggle operation, std::string text) {
    categories_.push_back(DiffCategory{operation, std::move(text), {}});
    return categories_.size() - 1;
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

}  // namespace pellow
