/*
 * The tests change a plain DiffTree and then call sync on the DiffTreeModel above it, which has to
 * turn whatever changed since the last sync into Qt row signals. Signal spies count those
 * announcements, so a test can tell a batched insertion, a removal and a full reload apart. The
 * tree does not notify the model, so rows and indexes are read only after a sync. Exclusion marks
 * go the other way: toggleExcluded on the model writes them into the tree.
 */
#include "gui/DiffTreeModel.h"
#include "gui/ImageList.h"

#include <QAbstractItemModelTester>
#include <QPixmap>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace pellow {
namespace {

DiffItem item(std::string text, bool folder = false) {
    DiffItem i;
    i.text = std::move(text);
    i.isFolder = folder;
    return i;
}

// A model over a tree that the test fills by hand, as a survey would, checked by Qt's tester.
class DiffTreeModelTest : public ::testing::Test {
  protected:
    // The two folder names reach the captions: a category that copies to B is expected to start
    // with "/b/".
    DiffTreeModelTest() { tree.start("/a/", "/b/", 0); }

    // The order of these members matters: the model refers to the tree, and the tester and the
    // spies attach to the model, so each must be built after what it watches and destroyed before
    // it.
    DiffTree tree;
    DiffTreeModel model{tree};
    // In Fatal mode an inconsistent index or row signal ends the test program at once, even where
    // no expectation looks at it.
    QAbstractItemModelTester tester{&model, QAbstractItemModelTester::FailureReportingMode::Fatal};
    // A spy counts emissions, not rows, so three items announced together add one to inserts.
    QSignalSpy resets{&model, &QAbstractItemModel::modelReset};
    QSignalSpy inserts{&model, &QAbstractItemModel::rowsInserted};
    QSignalSpy removals{&model, &QAbstractItemModel::rowsRemoved};

    // The category is its position in the tree, in the order of the addCategory calls, not a
    // Toggle value. The view learns of the items at the next sync.
    void addItems(std::size_t category, std::initializer_list<DiffItem> items) {
        for (const auto& i : items) tree.addItem(category, i);
    }
    QModelIndex category(int row) { return model.index(row, 0); }
    QString text(const QModelIndex& index) { return index.data(Qt::DisplayRole).toString(); }
};

TEST_F(DiffTreeModelTest, FeedingAnnouncesCategoriesAndItemsInBatchesWithoutReset) {
    tree.addCategory(Toggle::CopyToB);
    tree.addCategory(Toggle::UpdateB);
    model.sync();
    ASSERT_EQ(model.rowCount(), 2);
    EXPECT_EQ(inserts.count(), 1);  // both categories in one batch

    addItems(0, {item("a.txt"), item("sub", true), item("c.txt")});
    model.sync();
    EXPECT_EQ(inserts.count(), 2);  // three items in one batch
    // One sync now has to cover growth in two known categories and a new category that already
    // holds an item.
    addItems(1, {item("old.txt")});
    addItems(0, {item("d.txt")});
    tree.addCategory(Toggle::CopyToA);
    addItems(2, {item("new.txt")});
    model.sync();
    EXPECT_EQ(resets.count(), 0);

    ASSERT_EQ(model.rowCount(), 3);
    EXPECT_EQ(text(category(0)), QStringLiteral("/b/へコピーするファイル"));
    EXPECT_EQ(category(0).data(DiffTreeModel::ImageIndexRole).toInt(), imgCopyToB);
    EXPECT_EQ(category(0).data(DiffTreeModel::StateIndexRole).toInt(), -1);
    ASSERT_EQ(model.rowCount(category(0)), 4);
    // Items that arrive later are appended, so d.txt follows the first three as row 3.
    EXPECT_EQ(text(model.index(3, 0, category(0))), QStringLiteral("d.txt"));
    EXPECT_EQ(model.index(1, 0, category(0)).data(DiffTreeModel::ImageIndexRole).toInt(),
              imgFolder);
    EXPECT_EQ(model.index(0, 0, category(0)).data(DiffTreeModel::ImageIndexRole).toInt(), imgFile);
    EXPECT_EQ(model.rowCount(category(2)), 1);
}

// Rows 0 and 2 are empty and not adjacent, so they leave in two separate removals, and the old
// rows 1 and 3 become 0 and 1.
TEST_F(DiffTreeModelTest, PruningRemovesEmptyCategoriesAndKeepsMarksAndOrder) {
    tree.addCategory(Toggle::CopyToB);
    tree.addCategory(Toggle::UpdateB);
    tree.addCategory(Toggle::CopyToA);
    tree.addCategory(Toggle::UpdateA);
    addItems(1, {item("x"), item("y")});
    addItems(3, {item("z")});
    model.sync();
    const QModelIndex y = model.index(1, 0, category(1));
    model.toggleExcluded(y);
    // Qt moves a persistent index along when rows are removed. A plain one such as y is stale
    // after that, so the mark is looked up through a fresh index below.
    QPersistentModelIndex z = model.index(0, 0, category(3));

    tree.pruneEmpty();
    model.sync();
    EXPECT_EQ(resets.count(), 0);
    EXPECT_EQ(removals.count(), 2);
    ASSERT_EQ(model.rowCount(), 2);
    EXPECT_EQ(text(category(0)), QStringLiteral("/b/へ上書きするファイル"));
    EXPECT_EQ(text(category(1)), QStringLiteral("/a/へ上書きするファイル"));
    EXPECT_EQ(model.index(1, 0, category(0)).data(DiffTreeModel::StateIndexRole).toInt(),
              imgExcluded);
    // An index kept across the removal still names its own item under its own category.
    ASSERT_TRUE(z.isValid());
    EXPECT_EQ(text(z), QStringLiteral("z"));
    EXPECT_EQ(z.parent(), category(1));
}

TEST_F(DiffTreeModelTest, ToggleMarksItemsOnlyAndShowsTheStateImageBeforeTheNodeImage) {
    tree.addCategory(Toggle::DeleteA);
    addItems(0, {item("f"), item("d", true)});
    model.sync();
    // Created after the sync, so it counts only what the toggles cause.
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);

    model.toggleExcluded(category(0));
    model.toggleExcluded(QModelIndex());
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(category(0).data(DiffTreeModel::StateIndexRole).toInt(), -1);

    const QModelIndex f = model.index(0, 0, category(0));
    // Measured in device-independent pixels, so the expected sizes hold at any screen scale.
    const QSize plain =
        f.data(Qt::DecorationRole).value<QPixmap>().deviceIndependentSize().toSize();
    model.toggleExcluded(f);
    EXPECT_EQ(changed.count(), 1);
    EXPECT_TRUE(tree.categories()[0].items[0].excluded);
    EXPECT_EQ(f.data(DiffTreeModel::StateIndexRole).toInt(), imgExcluded);
    EXPECT_EQ(text(f), QStringLiteral("f"));
    const QSize marked =
        f.data(Qt::DecorationRole).value<QPixmap>().deviceIndependentSize().toSize();
    EXPECT_EQ(plain, QSize(16, 16));
    // The state image stands beside the node image: 16 + 16 wide, still 16 high.
    EXPECT_EQ(marked, QSize(32, 16));

    model.toggleExcluded(f);
    EXPECT_FALSE(tree.categories()[0].items[0].excluded);
    EXPECT_EQ(f.data(DiffTreeModel::StateIndexRole).toInt(), -1);
}

TEST_F(DiffTreeModelTest, ItemsAreNotEditableAndRawBytesDisplayLossily) {
    tree.addCategory(Toggle::CopyToB);
    // The byte 0xff is never valid in UTF-8. The display may replace it, but the tree must keep
    // all 9 bytes as they were.
    addItems(0, {item(std::string("bad\xff name", 9))});
    model.sync();
    const QModelIndex bad = model.index(0, 0, category(0));
    EXPECT_FALSE(model.flags(bad) & Qt::ItemIsEditable);
    EXPECT_FALSE(model.flags(category(0)) & Qt::ItemIsEditable);
    EXPECT_TRUE(text(bad).startsWith(QStringLiteral("bad")));
    EXPECT_EQ(tree.categories()[0].items[0].text, std::string("bad\xff name", 9));
}

TEST_F(DiffTreeModelTest, ClearEmptiesTreeAndViewAndAForeignChangeReloads) {
    tree.addCategory(Toggle::CopyToB);
    addItems(0, {item("a")});
    model.sync();
    model.clear();
    EXPECT_TRUE(tree.empty());
    EXPECT_EQ(model.rowCount(), 0);

    tree.addCategory(Toggle::CopyToB);
    addItems(0, {item("a"), item("b")});
    model.sync();
    // One item fewer, which a survey never leaves: reload.
    tree.clear();
    tree.addCategory(Toggle::CopyToB);
    addItems(0, {item("a")});
    // Counted relative to this point, because the earlier clear may have caused a reset of its
    // own.
    const int before = resets.count();
    model.sync();
    EXPECT_EQ(resets.count(), before + 1);
    EXPECT_EQ(model.rowCount(category(0)), 1);
}

TEST_F(DiffTreeModelTest, ToolTipsGiveEachSideOfAnItemAndTheSizeOfACategory) {
    // The tips show local time, so the zone is fixed to make the expected texts hold on any
    // machine.
    qputenv("TZ", "UTC");
    constexpr std::int64_t may2024 = 1714566896LL * 1000000000;  // 2024/05/01 12:34:56 UTC
    // 1,610,612,736 is 1.5 × 1024³, which shows that the units are powers of 1024.
    const EntryStamp big{EntryKind::File, 1610612736, may2024};
    const EntryStamp small{EntryKind::File, 66, may2024 - 3600LL * 1000000000};
    const EntryStamp folder{EntryKind::Folder, 4096, may2024};
    tree.addCategory(Toggle::UpdateB);  // found in A
    tree.addCategory(Toggle::CopyToA);  // found in B
    addItems(0, {DiffItem{.text = "big", .source = big, .target = small}});
    // The source is the side an item is found on, here B, so the tips give A as having none. The
    // category's total is 66 + 2,726,297 = 2,726,363 bytes over 2 + 57 = 59 entries; the folder's
    // own 4096 is not added.
    addItems(1, {DiffItem{.text = "new", .source = small},
                 DiffItem{.text = "dir",
                          .isFolder = true,
                          .source = folder,
                          .content = {.entries = 57, .bytes = 2726297}}});
    tree.addCategory(Toggle::DeleteB);
    addItems(2,
             {DiffItem{.text = "kept", .source = small}, DiffItem{.text = "gone", .source = big}});
    model.sync();
    // Leaves out the 66-byte item, so the category's tip counts only the 1.5 GB one and mentions
    // the exclusion on a line of its own.
    model.toggleExcluded(model.index(0, 0, category(2)));

    struct Case {
        const char* name;
        QModelIndex index;
        QString tip;
    };
    // These plain indexes stay valid because no row is added or removed after the sync above.
    const Case cases[] = {
        {"overwrite in B", model.index(0, 0, category(0)),
         QStringLiteral("A: 1.5 GB (1,610,612,736 バイト)  2024/05/01 12:34:56\n"
                        "B: 66 バイト  2024/05/01 11:34:56")},
        {"copy to A", model.index(0, 0, category(1)),
         QStringLiteral("A: なし\nB: 66 バイト  2024/05/01 11:34:56")},
        {"folder, with what it holds", model.index(1, 0, category(1)),
         QStringLiteral("A: なし\nB: フォルダ  2024/05/01 12:34:56\n"
                        "中身: 57 件  合計 2.6 MB (2,726,297 バイト)")},
        {"category of one", category(0),
         QStringLiteral("1 件  合計 1.5 GB (1,610,612,736 バイト)")},
        {"category with a folder: its contents count", category(1),
         QStringLiteral("2 件（フォルダの中身を含めると 59 件）  合計 2.6 MB (2,726,363 バイト)")},
        {"category with an item left out", category(2),
         QStringLiteral("1 件  合計 1.5 GB (1,610,612,736 バイト)\n除外した 1 件は含みません")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.index.data(Qt::ToolTipRole).toString(), c.tip);
    }
    qunsetenv("TZ");
}

}  // namespace
}  // namespace pellow
