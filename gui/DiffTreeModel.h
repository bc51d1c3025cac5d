#pragma once
// The difference tree as a two-level item model for the main window's tree view: categories at
// the top, their items below. The core DiffTree holds the data; the model announces what changed
// in it when told to (sync), so a survey can fill the tree while the view shows it. A category is
// known by its image, which stands at most once in a tree.

#include <QAbstractItemModel>
#include <vector>

#include "core/sync/DiffTree.h"

namespace pellow {

class DiffTreeModel : public QAbstractItemModel {
    Q_OBJECT
  public:
    enum Role {
        ImageIndexRole = Qt::UserRole,  // int: the node's image (imgFile .. imgDeleteB)
        StateIndexRole,                 // int: -1, or imgExcluded for an excluded item
    };

    explicit DiffTreeModel(DiffTree& tree, QObject* parent = nullptr);

    DiffTree& tree() { return tree_; }

    // Empties the core tree and the view.
    void clear();
    // Announces what the core tree gained or lost since the last call: categories removed by
    // pruning, items appended to shown categories and categories appended at the end. Any other
    // change makes the view reload everything.
    void sync();
    // Flips the exclusion mark of an item node; a category node or an invalid index is left alone.
    void toggleExcluded(const QModelIndex& index);
    // True for an item node (level 1), false for a category or an invalid index.
    bool isItem(const QModelIndex& index) const;

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

  private:
    // What the view has been told about one category.
    struct Shown {
        int imageIndex;
        int itemCount;
    };

    bool removePruned();
    void reload();
    // The core category with this image, or nullptr when the core tree no longer has it.
    const DiffCategory* coreCategory(int imageIndex) const;
    int shownRow(int imageIndex) const;

    DiffTree& tree_;
    std::vector<Shown> shown_;
};

}  // namespace pellow
