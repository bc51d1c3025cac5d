/*
 * Serves the difference tree to a Qt view from two sources: row counts come from shown_, the
 * record of what the view was last told, while texts, pictures and tooltips are read from the core
 * tree. The core tree may change first; sync then compares it with shown_ and announces the
 * difference as row removals and insertions, or resets the model when the difference does not fit
 * that pattern. Until then nodes are matched by category image instead of by row, so a request for
 * a category that is already gone comes back empty.
 */
#include "gui/DiffTreeModel.h"

#include "core/Wording.h"
#include "gui/ImageList.h"
#include "gui/Texts.h"

namespace pellow {
namespace {
// Whether a category's items were found in folder A (else in folder B).
bool foundInA(Toggle operation) {
    return operation == Toggle::CopyToB || operation == Toggle::UpdateB ||
           operation == Toggle::DeleteA;
}

// One side of an item's tooltip: what the survey saw there.
QString sideText(const char* side, const EntryStamp& stamp) {
    QString kind;
    switch (stamp.kind) {
        case EntryKind::Missing:
            return QStringLiteral("%1: なし").arg(QLatin1String(side));
        case EntryKind::File:
            kind = sizeText(stamp.size);
            break;
        case EntryKind::Folder:
            kind = QStringLiteral("フォルダ");
            break;
        case EntryKind::Symlink:
            kind = QStringLiteral("シンボリックリンク");
            break;
        case EntryKind::Special:
            kind = QStringLiteral("特殊ファイル");
            break;
    }
    // The three texts go in with one arg call, so a percent sign inside one of them is not taken
    // for a place marker.
    return QStringLiteral("%1: %2  %3").arg(QLatin1String(side), kind, timeText(stamp.mtimeNs));
}

// An item's source is the side it was found on and its target the other side, so the two swap with
// the operation: for CopyToB side A shows the source, for an operation found in B side A shows the
// target.
QString itemToolTip(Toggle operation, const DiffItem& item) {
    const bool inA = foundInA(operation);
    QString text = sideText("A", inA ? item.source : item.target) + u'\n' +
                   sideText("B", inA ? item.target : item.source);
    if (item.isFolder) {
        text += QStringLiteral("\n中身: %L1 件  合計 %2")
                    .arg(item.content.entries)
                    .arg(sizeText(item.content.bytes));
    }
    return text;
}

// The items taking part, with all their folders hold, and the size of the files among them.
QString categoryToolTip(const DiffCategory& category) {
    const CategoryTotals totals = totalsOf(category);
    QString text = QStringLiteral("%L1 件").arg(totals.items);
    if (totals.entries > totals.items)
        text += QStringLiteral("（フォルダの中身を含めると %L1 件）").arg(totals.entries);
    text += QStringLiteral("  合計 %1").arg(sizeText(totals.bytes));
    if (totals.excluded > 0)
        text += QStringLiteral("\n除外した %L1 件は含みません").arg(totals.excluded);
    return text;
}

// Internal id of a category node; an item node carries its category's image index (2 to 7),
// which stays valid when rows above it are removed.
constexpr quintptr kCategoryId = 0;
}  // namespace

DiffTreeModel::DiffTreeModel(DiffTree& tree, QObject* parent)
    : QAbstractItemModel(parent), tree_(tree) {
    reload();
}

void DiffTreeModel::clear() {
    beginResetModel();
    tree_.clear();
    shown_.clear();
    endResetModel();
}

// A reset makes a view drop its selection and expanded nodes, so after construction this is the
// fallback for changes that sync cannot express as row removals and insertions.
void DiffTreeModel::reload() {
    beginResetModel();
    shown_.clear();
    for (const auto& c : tree_.categories())
        shown_.push_back({categoryImage(c.operation), static_cast<int>(c.items.size())});
    endResetModel();
}

const DiffCategory* DiffTreeModel::coreCategory(int imageIndex) const {
    for (const auto& c : tree_.categories())
        if (categoryImage(c.operation) == imageIndex) return &c;
    return nullptr;
}

int DiffTreeModel::shownRow(int imageIndex) const {
    for (std::size_t row = 0; row < shown_.size(); ++row)
        if (shown_[row].imageIndex == imageIndex) return static_cast<int>(row);
    return -1;
}

// Pruning only removes categories and keeps the order of the rest. Returns false when the core
// tree is not such a subsequence of what is shown.
bool DiffTreeModel::removePruned() {
    const auto& cats = tree_.categories();
    // With at least as many categories as shown, no row is removed here. If one category went and
    // another came, the count is the same and the row-by-row comparison in sync finds the
    // mismatch.
    if (cats.size() >= shown_.size()) return true;
    std::vector<bool> keep(shown_.size(), false);
    std::size_t next = 0;
    // Walks both lists once, in order. With images 2, 3, 5 shown and 2, 5 in the core, rows 0 and
    // 2 are kept and next ends at 2. With 5, 2 in the core next ends at 1, and false is returned
    // before any row has been removed.
    for (std::size_t row = 0; row < shown_.size() && next < cats.size(); ++row) {
        if (shown_[row].imageIndex == categoryImage(cats[next].operation)) {
            keep[row] = true;
            ++next;
        }
    }
    if (next != cats.size()) return false;
    // Goes from the bottom up, so a removal does not shift the rows still to be visited and keep
    // still matches shown_.
    for (int row = static_cast<int>(shown_.size()) - 1; row >= 0; --row) {
        if (keep[row]) continue;
        beginRemoveRows({}, row, row);
        shown_.erase(shown_.begin() + row);
        endRemoveRows();
    }
    return true;
}

void DiffTreeModel::sync() {
    if (!removePruned()) return reload();
    const auto& cats = tree_.categories();
    // Once removePruned has succeeded, shown_ is no longer than cats, so cats[row] stays in range.
    for (std::size_t row = 0; row < shown_.size(); ++row) {
        const int have = static_cast<int>(cats[row].items.size());
        Shown& s = shown_[row];
        if (s.imageIndex != categoryImage(cats[row].operation) || have < s.itemCount)
            return reload();
        if (have == s.itemCount) continue;
        // With 3 items shown and 5 in the core, rows 3 to 4 are announced. The count changes
        // between begin and end because Qt expects rowCount to give the old number before the
        // insertion and the new one after it.
        beginInsertRows(createIndex(static_cast<int>(row), 0, kCategoryId), s.itemCount, have - 1);
        s.itemCount = have;
        endInsertRows();
    }
    if (cats.size() > shown_.size()) {
        beginInsertRows({}, static_cast<int>(shown_.size()), static_cast<int>(cats.size()) - 1);
        for (std::size_t row = shown_.size(); row < cats.size(); ++row)
            shown_.push_back(
                {categoryImage(cats[row].operation), static_cast<int>(cats[row].items.size())});
        endInsertRows();
    }
}

bool DiffTreeModel::isItem(const QModelIndex& index) const {
    return index.isValid() && index.model() == this && index.internalId() != kCategoryId;
}

void DiffTreeModel::toggleExcluded(const QModelIndex& index) {
    if (!isItem(index)) return;
    const DiffCategory* category = coreCategory(static_cast<int>(index.internalId()));
    if (!category) return;
    // The category pointer points into the core's own vector, so the subtraction gives its
    // position there, which can differ from the shown row until the next sync.
    tree_.toggleExcluded(static_cast<std::size_t>(category - tree_.categories().data()),
                         static_cast<std::size_t>(index.row()));
    Q_EMIT dataChanged(index, index, {Qt::DecorationRole, Qt::AccessibleTextRole, StateIndexRole});
}

QModelIndex DiffTreeModel::index(int row, int column, const QModelIndex& parent) const {
    // Rejects rows beyond the shown counts and children of an item, so a valid parent below is a
    // category and its row is a valid place in shown_.
    if (!hasIndex(row, column, parent)) return {};
    if (!parent.isValid()) return createIndex(row, column, kCategoryId);
    return createIndex(row, column, static_cast<quintptr>(shown_[parent.row()].imageIndex));
}

QModelIndex DiffTreeModel::parent(const QModelIndex& child) const {
    if (!isItem(child)) return {};
    const int row = shownRow(static_cast<int>(child.internalId()));
    return row < 0 ? QModelIndex() : createIndex(row, 0, kCategoryId);
}

int DiffTreeModel::rowCount(const QModelIndex& parent) const {
    if (!parent.isValid()) return static_cast<int>(shown_.size());
    if (parent.column() != 0 || isItem(parent)) return 0;
    return shown_[parent.row()].itemCount;
}

int DiffTreeModel::columnCount(const QModelIndex&) const {
    return 1;
}

QVariant DiffTreeModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid()) return {};
    int image;
    int state = -1;
    std::string caption;
    // Points at the item's own text or at caption, which is declared out here so that it still
    // exists in the switch below.
    const std::string* text = &caption;
    if (isItem(index)) {
        const DiffCategory* category = coreCategory(static_cast<int>(index.internalId()));
        // The core may already hold fewer items than the view was told of; such a row gives no
        // data.
        if (!category || index.row() >= static_cast<int>(category->items.size())) return {};
        const DiffItem& item = category->items[index.row()];
        if (role == Qt::ToolTipRole) return itemToolTip(category->operation, item);
        image = item.isFolder ? imgFolder : imgFile;
        state = item.excluded ? imgExcluded : -1;
        text = &item.text;
    } else {
        const DiffCategory* category = coreCategory(shown_[index.row()].imageIndex);
        if (!category) return {};
        if (role == Qt::ToolTipRole) return categoryToolTip(*category);
        image = categoryImage(category->operation);
        caption = categoryText(tree_, category->operation);
    }
    switch (role) {
        case Qt::DisplayRole:
            return QString::fromUtf8(text->data(), static_cast<qsizetype>(text->size()));
        case Qt::AccessibleTextRole:
            // The mark of an excluded item is a picture: a screen reader is told in words.
            if (state != imgExcluded) return {};
            return QString::fromUtf8(text->data(), static_cast<qsizetype>(text->size())) +
                   QStringLiteral(" (更新の対象外)");
        case Qt::DecorationRole:
            return nodePixmap(image, state);
        case ImageIndexRole:
            return image;
        case StateIndexRole:
            return state;
        default:
            return {};
    }
}

Qt::ItemFlags DiffTreeModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    if (isItem(index)) f |= Qt::ItemNeverHasChildren;
    return f;
}

}  // namespace pellow
