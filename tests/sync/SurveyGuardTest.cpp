// The survey on real set-ups that must never make a run lose a file: folders that overlap (also
// through a symbolic link, a bind mount or two FUSE mounts of one folder), deletions that would
// empty a folder beside one that shares nothing with it (an unplugged drive) or remove most of
// one, a case-insensitive destination (also for letters outside ASCII), the trash of a drive,
// and the change to or from daylight saving time.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

#include "TestMount.h"
#include "TestTree.h"
#include "core/Wording.h"
#include "core/settings/CurrentSetting.h"
#include "core/sync/Survey.h"
#include "shell/TempNames.h"

namespace pellow {
namespace {

using namespace pellow::test;

constexpr std::uint32_t kFolders = optFolder | optGoSub;
constexpr std::uint32_t kMirrorToB = optCopyToB | optUpdateB | optDeleteB | kFolders;  // 4359
constexpr std::uint32_t kMirrorToA = optCopyToA | optUpdateA | optDeleteA | kFolders;
constexpr std::uint32_t kTwoWay = optCopyToB | optUpdateB | optCopyToA | optUpdateA | kFolders;

struct Surveyed {
    SurveyResult result;
    std::string items;     // summary() of the tree
    std::string withheld;  // and of the categories held back, the last made first
};

Surveyed survey(const std::string& a, const std::string& b, std::uint32_t word) {
    CurrentSetting s;
    s.setFolderA(a);
    s.setFolderB(b);
    s.setOptions(static_cast<std::int32_t>(word));
    DiffTree tree;
    SurveyObserver quiet;
    Surveyed out;
    out.result = runSurvey(s.syncSettings(), tree, quiet);
    out.items = summary(tree.categories());
    out.withheld = summary(tree.withheld());
    // The same with every folder read on the walking thread.
    DiffTree alone;
    const SurveyResult again = runSurvey(s.syncSettings(), alone, quiet, 0);
    EXPECT_EQ(summary(alone.categories()), out.items);
    EXPECT_EQ(again.foldersRefused(), out.result.foldersRefused());
    return out;
}

void makeFolder(const std::string& path) {
    ASSERT_TRUE(::mkdir(path.c_str(), 0755) == 0 || errno == EEXIST) << path;
}

// Writes a file and sets its modification time (no mode: FAT through FUSE keeps none).
void writeFile(const std::string& path, std::int64_t mtime, const std::string& content = "x") {
    std::ofstream(path, std::ios::binary) << content;
    const struct timespec times[2] = {{mtime, 0}, {mtime, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// The place of B (or A) in one overlap case, under the temporary folder w.
struct OverlapCase {
    const char* name;
    const char* a;       // folder A below w
    const char* b;       // folder B below w
    const char* link;    // when set: a symbolic link "link" below w pointing to this folder
    const char* bindOf;  // when set: "mnt" below w is a bind mount of this folder
    std::uint32_t word;
    bool overlaps;
    friend void PrintTo(const OverlapCase& c, std::ostream* os) { *os << c.name; }
};

class OverlapTest : public testing::TestWithParam<OverlapCase> {};

TEST_P(OverlapTest, OverlappingFoldersListNothing) {
    const OverlapCase& c = GetParam();
    TempFolder w;
    // A tree with content everywhere, so any listing would show.
    for (const char* folder : {"A", "A/backup", "A/deep", "A/deep/er", "C", "C/src", "AB", "D"})
        makeFolder(w.path() + folder);
    for (const char* file : {"A/a.txt", "A/backup/old.txt", "A/deep/er/b.txt", "C/c.txt",
                             "C/src/s.txt", "AB/x.txt", "D/d.txt"})
        writeFile(w.path() + file, kT0 + 10);
    if (c.link) {
        ASSERT_EQ(::symlink((w.path() + c.link).c_str(), (w.path() + "link").c_str()), 0);
    }
    std::optional<TestMount> bind;
    if (c.bindOf) bind.emplace(TestMount::bind(w.path() + c.bindOf, w.path() + "mnt"));

    const Surveyed s = survey(w.path() + c.a, w.path() + c.b, c.word);
    EXPECT_EQ(s.result.foldersOverlap, c.overlaps);
    if (c.overlaps) {
        EXPECT_EQ(s.items, "");
        EXPECT_NE(missingFoldersText(s.result, "A/", "B/"), "");
    } else {
        EXPECT_NE(s.items, "");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Places, OverlapTest,
    testing::Values(
        OverlapCase{"SameText", "A/", "A/", nullptr, nullptr, kMirrorToB, true},
        OverlapCase{"SameFolderOtherText", "A/", "A/deep/../", nullptr, nullptr, kMirrorToB, true},
        OverlapCase{"BInsideAMirrorToA", "A/", "A/backup/", nullptr, nullptr, kMirrorToA, true},
        OverlapCase{"BInsideAMirrorToB", "A/", "A/backup/", nullptr, nullptr, kMirrorToB, true},
        OverlapCase{"AInsideB", "C/src/", "C/", nullptr, nullptr, kMirrorToB, true},
        OverlapCase{"BDeepInsideA", "A/", "A/deep/er", nullptr, nullptr, kTwoWay, true},
        OverlapCase{"BThroughALinkIntoA", "A/", "link/", "A/backup", nullptr, kMirrorToA, true},
        OverlapCase{"AThroughALinkAboveB", "link/", "C/src/", "C", nullptr, kMirrorToB, true},
        OverlapCase{"BABindMountOfA", "A/", "mnt/", nullptr, "A", kMirrorToB, true},
        OverlapCase{"BABindMountInsideA", "A/", "mnt/", nullptr, "A/backup", kMirrorToA, true},
        OverlapCase{"BABindMountDeepInsideA", "A", "mnt", nullptr, "A/deep/er", kMirrorToA, true},
        OverlapCase{"AABindMountAboveB", "mnt/", "C/src/", nullptr, "C", kMirrorToB, true},
        OverlapCase{"NamesSharingABeginning", "A/", "AB/", nullptr, nullptr, kTwoWay, false},
        OverlapCase{"BindMountOfASibling", "A/", "mnt/", nullptr, "D", kTwoWay, false}),
    [](const testing::TestParamInfo<OverlapCase>& testCase) {
        return std::string(testCase.param.name);
    });

// A filesystem mounted inside A is still inside A.
TEST(Overlap, MountInsideAIsInsideA) {
    TempFolder w;
    makeFolder(w.path() + "A");
    TestMount drive = TestMount::tmpfs(w.path() + "A/drive", "size=1m");
    writeFile(drive / "f", kT0);
    writeFile(w.path() + "A/g", kT0);
    const Surveyed s = survey(w.path() + "A/", drive.path() + "/", kMirrorToA);
    EXPECT_TRUE(s.result.foldersOverlap);
    EXPECT_EQ(s.items, "");
}

// Entries below root (any depth) with a temporary name: a probe left behind.
std::vector<std::string> temporaries(const std::string& root) {
    std::vector<std::string> found;
    for (const auto& e : std::filesystem::recursive_directory_iterator(root))
        if (isTempName(e.path().filename().string())) found.push_back(e.path());
    return found;
}

// One folder C seen through two FUSE mounts (bindfs, as two sshfs mounts of one server folder):
// device numbers differ, so only a probe tells that the roots are one folder or nest.
struct ShareOverlapCase {
    const char* name;
    const char* a;  // below w: "m1" and "m2" show C, "ro" shows C read-only, C and D are local
    const char* b;
    std::uint32_t word;
    bool overlaps;
    friend void PrintTo(const ShareOverlapCase& c, std::ostream* os) { *os << c.name; }
};

class ShareOverlapTest : public testing::TestWithParam<ShareOverlapCase> {};

TEST_P(ShareOverlapTest, OneFolderThroughTwoMountsListsNothing) {
    const ShareOverlapCase& c = GetParam();
    TempFolder w;
    for (const char* folder :
         {"C", "C/backup", "C/src", "C/other", "C/a", "C/a/b", "D", "D/backup", "D/a", "D/a/b"})
        makeFolder(w.path() + folder);
    for (const char* f : {"C/c.txt", "C/backup/old.txt", "C/src/s.txt", "C/other/o.txt",
                          "C/a/b/ab.txt", "D/d.txt", "D/backup/db.txt", "D/a/b/dab.txt"})
        writeFile(w.path() + f, kT0 + 10);
    const TestMount m1 = TestMount::bindfs(w.path() + "C", w.path() + "m1");
    const TestMount m2 = TestMount::bindfs(w.path() + "C", w.path() + "m2");
    const TestMount ro = TestMount::bindfs(w.path() + "C", w.path() + "ro", true);

    const Surveyed s = survey(w.path() + c.a, w.path() + c.b, c.word);
    EXPECT_EQ(s.result.foldersOverlap, c.overlaps);
    if (c.overlaps)
        EXPECT_EQ(s.items + s.withheld, "");
    else  // listed, or held back because the two folders share no name
        EXPECT_NE(s.items + s.withheld, "");
    EXPECT_EQ(temporaries(w.path() + "C"), std::vector<std::string>{});
    EXPECT_EQ(temporaries(w.path() + "D"), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Places, ShareOverlapTest,
    testing::Values(
        ShareOverlapCase{"BInsideAMirrorToA", "m1/", "m2/backup/", kMirrorToA, true},
        ShareOverlapCase{"AInsideBMirrorToB", "m1/src/", "m2/", kMirrorToB, true},
        ShareOverlapCase{"SameFolder", "m1/", "m2/", kTwoWay, true},
        // A cannot take a probe: B's probe, found at A, still tells.
        ShareOverlapCase{"ReadOnlyViewOfTheSameFolder", "ro/", "m2/", kMirrorToB, true},
        // A cannot take a probe and B lies inside it: B's probe, found below A under the last
        // names of B's path, tells.
        ShareOverlapCase{"BInsideReadOnlyA", "ro/", "m2/backup/", kMirrorToB, true},
        ShareOverlapCase{"BDeepInsideReadOnlyA", "ro/", "m2/a/b/", kMirrorToB, true},
        ShareOverlapCase{"AInsideReadOnlyB", "m2/backup/", "ro/", kMirrorToA, true},
        ShareOverlapCase{"LocalBInsideReadOnlyA", "ro/", "C/backup/", kMirrorToB, true},
        // The same last names below A, but another folder: no probe there.
        ShareOverlapCase{"ReadOnlyAAndAnotherBackup", "ro/", "D/backup/", kMirrorToB, false},
        ShareOverlapCase{"ReadOnlyAAndAnotherDeepFolder", "ro/", "D/a/b/", kMirrorToB, false},
        ShareOverlapCase{"ShareInsideLocal", "C/", "m2/backup/", kMirrorToA, true},
        ShareOverlapCase{"LocalInsideShare", "C/src/", "m1/", kMirrorToB, true},
        ShareOverlapCase{"Siblings", "m1/src/", "m2/backup/", kMirrorToB, false},
        ShareOverlapCase{"ReadOnlySourceLocalTarget", "ro/", "D/", kMirrorToB, false}),
    [](const testing::TestParamInfo<ShareOverlapCase>& testCase) {
        return std::string(testCase.param.name);
    });

// On local file systems device and inode numbers tell: the survey writes nothing there, not even a
// probe, which would change the folder's time.
TEST(Overlap, LocalFoldersAreOnlyRead) {
    TempFolder w;
    for (const char* folder : {"A", "B"}) makeFolder(w.path() + folder);
    writeFile(w.path() + "A/a.txt", kT0);
    const struct timespec times[2] = {{kT0, 0}, {kT0, 0}};
    for (const char* folder : {"A", "B"})
        ASSERT_EQ(::utimensat(AT_FDCWD, (w.path() + folder).c_str(), times, 0), 0);
    EXPECT_EQ(survey(w.path() + "A/", w.path() + "B/", kTwoWay).items, "CopyToB: a.txt");
    for (const char* folder : {"A", "B"}) {
        struct stat st;
        ASSERT_EQ(::stat((w.path() + folder).c_str(), &st), 0);
        EXPECT_EQ(st.st_mtim.tv_sec, kT0) << folder;
    }
}

// `count` files "<prefix>01", "<prefix>02", ... below the tree's root.
std::vector<Node> numbered(const std::string& prefix, int count) {
    std::vector<Node> nodes;
    for (int i = 1; i <= count; ++i)
        nodes.push_back(file(prefix + (i < 10 ? "0" : "") + std::to_string(i)));
    return nodes;
}

std::vector<Node> operator+(std::vector<Node> a, const std::vector<Node>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

using Why = HeldDeletions::Why;

// Deletions that would empty a folder beside one that shares nothing with it (a drive that is
// not plugged in, its mount point empty or holding a stray entry), or remove most of a folder,
// are held back; ordinary deletions are listed.
struct HeldCase {
    const char* name;
    std::vector<Node> a;
    std::vector<Node> b;
    std::uint32_t word;
    std::string expected;
    std::string withheld = {};
    int heldSide = -1;  // 0: deletions from A held back, 1: from B, -1: none
    Why why = Why::None;
    std::size_t items = 0;    // of the held deletions
    std::size_t entries = 0;  // of the folder they delete from
    friend void PrintTo(const HeldCase& c, std::ostream* os) { *os << c.name; }
};

class HeldDeletionTest : public testing::TestWithParam<HeldCase> {};

TEST_P(HeldDeletionTest, ListsOnlyWhatIsSafeToDelete) {
    const HeldCase& c = GetParam();
    TempFolder w;
    makeFolder(w.path() + "A");
    // A is the mount point of a drive that is not plugged in: a folder of the root file system.
    TestMount drive = TestMount::tmpfs(w.path() + "A", "size=1m");
    drive.unmount();
    makeFolder(w.path() + "B");
    build(w.path() + "A/", c.a);
    build(w.path() + "B/", c.b);
    const Surveyed s = survey(w.path() + "A/", w.path() + "B/", c.word);
    EXPECT_EQ(s.items, c.expected);
    EXPECT_EQ(s.withheld, c.withheld);
    for (int side : {0, 1}) {
        SCOPED_TRACE(side);
        const HeldDeletions& held = s.result.held[static_cast<std::size_t>(side)];
        EXPECT_EQ(held.why, side == c.heldSide ? c.why : Why::None);
        if (side != c.heldSide) continue;
        EXPECT_EQ(held.items, c.items);
        EXPECT_EQ(held.entries, c.entries);
        EXPECT_EQ(held.copiesHeld, c.withheld.find("CopyTo") != std::string::npos);
    }
    EXPECT_EQ(s.result.foldersRefused(), c.heldSide >= 0);
    EXPECT_EQ(missingFoldersText(s.result, "A/", "B/").empty(), c.heldSide < 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HeldDeletionTest,
    testing::Values(
        HeldCase{"MirrorToBFromEmptyA",
                 {},
                 {file("x"), file("d/y")},
                 kMirrorToB,
                 "",
                 "DeleteB: d/, x",
                 1,
                 Why::NothingInCommon,
                 2,
                 2},
        HeldCase{"MirrorToAFromEmptyB", {}, {file("x")}, kMirrorToA, "CopyToA: x"},
        HeldCase{"MirrorToAIntoEmptyB",
                 {file("x"), file("d/y")},
                 {},
                 kMirrorToA,
                 "",
                 "DeleteA: d/, x",
                 0,
                 Why::NothingInCommon,
                 2,
                 2},
        // A file manager's hidden file at the mount point, also where hidden files are left out.
        HeldCase{"StrayHiddenFileWithHiddenLeftOut",
                 {file(".directory")},
                 {file("x"), file("d/y")},
                 kMirrorToB | optHidden,
                 "",
                 "DeleteB: d/, x",
                 1,
                 Why::NothingInCommon,
                 2,
                 2},
        // A stray entry is not copied either: B would share its name with A the next time.
        HeldCase{"StrayHiddenFile",
                 {file(".directory")},
                 {file("x"), file("d/y")},
                 kMirrorToB,
                 "",
                 "DeleteB: d/, x | CopyToB: .directory",
                 1,
                 Why::NothingInCommon,
                 2,
                 2},
        HeldCase{"MarkerFile",
                 {file("NOT_MOUNTED")},
                 {file("x"), file("d/y")},
                 kMirrorToB,
                 "",
                 "DeleteB: d/, x | CopyToB: NOT_MOUNTED",
                 1,
                 Why::NothingInCommon,
                 2,
                 2},
        HeldCase{"StrayFile",
                 {file("stray.txt")},
                 {file("notes.txt"), file("docs/a"), file("photos/b")},
                 kMirrorToB,
                 "",
                 "DeleteB: docs/, notes.txt, photos/ | CopyToB: stray.txt",
                 1,
                 Why::NothingInCommon,
                 3,
                 3},
        // A name both hold, but one the setting leaves out, is nothing in common.
        HeldCase{"OnlyALeftOutNameInCommon",
                 {file(".directory")},
                 {file(".directory"), file("x")},
                 kMirrorToB | optHidden,
                 "",
                 "DeleteB: x",
                 1,
                 Why::NothingInCommon,
                 1,
                 1},
        // B's own entries that the setting leaves out stay; the rest still goes.
        HeldCase{"LeftOutEntriesOfBDoNotCount",
                 {},
                 {file(".hidden"), file("x")},
                 kMirrorToB | optHidden,
                 "",
                 "DeleteB: x",
                 1,
                 Why::NothingInCommon,
                 1,
                 1},
        HeldCase{"GenuineSmallDeletion",
                 {file("keep")},
                 {file("keep"), file("x")},
                 kMirrorToB,
                 "DeleteB: x"},
        HeldCase{"GenuineDeletionOfAllButOne",
                 {file("keep")},
                 {file("keep"), file("x"), file("y"), file("z")},
                 kMirrorToB,
                 "DeleteB: x, y, z"},
        HeldCase{"BothEmpty", {}, {}, kMirrorToB, ""},
        HeldCase{"CopiesIntoTheEmptySideStillListed",
                 {},
                 {file("x")},
                 optCopyToA | kFolders,
                 "CopyToA: x"},
        // More than half of a folder, at 9 and at 10 deletions.
        HeldCase{"NineOfTenDeletionsListed",
                 {file("keep")},
                 std::vector{file("keep")} + numbered("f", 9),
                 kMirrorToB,
                 "DeleteB: f01, f02, f03, f04, f05, f06, f07, f08, f09"},
        HeldCase{"TenOfElevenDeletionsHeld",
                 {file("keep"), file("new")},
                 std::vector{file("keep")} + numbered("f", 10),
                 kMirrorToB,
                 "CopyToB: new",
                 "DeleteB: f01, f02, f03, f04, f05, f06, f07, f08, f09, f10",
                 1,
                 Why::MostOfTheFolder,
                 10,
                 11},
        HeldCase{"TenOfElevenDeletionsFromAHeld",
                 numbered("f", 10) + std::vector{file("keep")},
                 {file("keep")},
                 kMirrorToA,
                 "",
                 "DeleteA: f01, f02, f03, f04, f05, f06, f07, f08, f09, f10",
                 0,
                 Why::MostOfTheFolder,
                 10,
                 11},
        // Entries are counted through the whole walk, each folder's entries one level down.
        HeldCase{"TenOfTwentyOneListed", numbered("sub/k", 10),
                 numbered("sub/k", 10) + numbered("f", 10), kMirrorToB,
                 "DeleteB: f01, f02, f03, f04, f05, f06, f07, f08, f09, f10"},
        HeldCase{"TenOfTwelveInASubfolderHeld",
                 {file("sub/keep")},
                 std::vector{file("sub/keep")} + numbered("sub/f", 10),
                 kMirrorToB,
                 "",
                 "DeleteB: sub/f01, sub/f02, sub/f03, sub/f04, sub/f05, sub/f06, sub/f07, "
                 "sub/f08, sub/f09, sub/f10",
                 1,
                 Why::MostOfTheFolder,
                 10,
                 12},
        // A folder deleted whole counts once, as it is one item.
        HeldCase{"AFolderCountsOnce",
                 {file("keep")},
                 std::vector{file("keep")} + numbered("old/f", 20),
                 kMirrorToB,
                 "DeleteB: old/"}),
    [](const testing::TestParamInfo<HeldCase>& testCase) {
        return std::string(testCase.param.name);
    });

TEST(HeldDeletionText, NamesBothFoldersAndTheNumbers) {
    SurveyResult result;
    result.held[1] = {Why::NothingInCommon, 3, 4, false};
    EXPECT_EQ(heldDeletionsText(result, 1, "/m/usb/", "/home/b/"),
              "フォルダＡ (/m/usb/) にはフォルダＢと同じ名前の項目がひとつもありません。"
              "ドライブがつながっていないのかもしれません。フォルダＢ (/home/b/) の 4 項目のうち "
              "3 項目を削除することになります。削除を保留しました");
    EXPECT_EQ(heldDeletionsText(result, 0, "/m/usb/", "/home/b/"), "");
    result.held[1].copiesHeld = true;
    EXPECT_TRUE(heldDeletionsText(result, 1, "/m/usb/", "/home/b/")
                    .ends_with("フォルダＡからのコピーとともに、削除を保留しました"));
    result.held[0] = {Why::MostOfTheFolder, 12, 20, false};
    EXPECT_EQ(heldDeletionsText(result, 0, "/a/", "/b/"),
              "フォルダＡ (/a/) の 20 項目のうち 12 項目を削除することになります。"
              "半分を超えるため、削除を保留しました");
    // The run without a window says which setting to look at in the window.
    const std::string text = missingFoldersText(result, "/a/", "/b/", "Backup");
    EXPECT_TRUE(
        text.ends_with("。設定「Backup」をウィンドウで調査して、削除の対象を確かめてから"
                       "更新してください"))
        << text;
    EXPECT_NE(text.find(" / フォルダＡ (/a/) にはフォルダＢと同じ名前の"), std::string::npos)
        << text;
}

// A case-insensitive B (FAT): a name B holds in other letters is the same entry, never missing.
struct FoldCase {
    const char* name;
    std::uint32_t word;
    std::string expected;
    friend void PrintTo(const FoldCase& c, std::ostream* os) { *os << c.name; }
};

class CaseFoldingTest : public testing::TestWithParam<FoldCase> {};

TEST_P(CaseFoldingTest, NothingIsDeletedOrOverwrittenForLetterCaseAlone) {
    const FoldCase& c = GetParam();
    TempFolder w;
    TestMount fat = TestMount::fat(w.path() + "fat.img", w.path() + "B");
    makeFolder(w.path() + "A");
    makeFolder(w.path() + "A/Docs");
    makeFolder(fat / "DOCS");
    writeFile(w.path() + "A/notes.txt", kT0);
    writeFile(fat / "Notes.TXT", kT0 + 600, "newer");  // B's is newer
    writeFile(w.path() + "A/Docs/same.txt", kT0);
    writeFile(fat / "DOCS/SAME.TXT", kT0);
    writeFile(w.path() + "A/Docs/old.txt", kT0 + 600);  // A's is newer
    writeFile(fat / "DOCS/OLD.txt", kT0);
    writeFile(fat / "DOCS/onlyB.txt", kT0);
    const Surveyed s = survey(w.path() + "A/", w.path() + "B/", c.word);
    EXPECT_EQ(s.items, c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Words, CaseFoldingTest,
    testing::Values(
        FoldCase{"MirrorToB", kMirrorToB, "UpdateB: Docs/old.txt | DeleteB: Docs/onlyB.txt"},
        FoldCase{"MirrorToA", kMirrorToA, "CopyToA: Docs/onlyB.txt | UpdateA: notes.txt"},
        FoldCase{"TwoWay", kTwoWay,
                 "UpdateB: Docs/old.txt | CopyToA: Docs/onlyB.txt | UpdateA: notes.txt"}),
    [](const testing::TestParamInfo<FoldCase>& testCase) {
        return std::string(testCase.param.name);
    });

// B on a case-insensitive file system that numbers each spelling apart (an SMB share through a
// desktop's FUSE mount): a name B holds in other letters of any script is the same entry. The
// item, where there is one, is the update of the older copy under A's spelling.
struct UnicodeCase {
    const char* name;
    const char* a;  // A's file
    const char* b;  // B's file, the same name in other letters
    bool aNewer;
    friend void PrintTo(const UnicodeCase& c, std::ostream* os) { *os << c.name; }
};

class UnicodeCaseTest : public testing::TestWithParam<UnicodeCase> {};

TEST_P(UnicodeCaseTest, TheOnlyCopyIsNeverMissing) {
    const UnicodeCase& c = GetParam();
    TempFolder w;
    makeFolder(w.path() + "A");
    makeFolder(w.path() + "shared");
    build(w.path() + "A/", {file(c.a, c.aNewer ? kT0 + 600 : kT0, "A")});
    build(w.path() + "shared/", {file(c.b, c.aNewer ? kT0 : kT0 + 600, "B")});
    const TestMount share =
        TestMount::caseFolding(CASEFOLDFS_PATH, w.path() + "shared", w.path() + "B");
    const std::string updateB = c.aNewer ? std::string("UpdateB: ") + c.a : "";
    const std::string updateA = c.aNewer ? "" : std::string("UpdateA: ") + c.a;
    const std::string a = w.path() + "A/", b = w.path() + "B/";
    EXPECT_EQ(survey(a, b, kMirrorToB).items, updateB);
    EXPECT_EQ(survey(a, b, kMirrorToA).items, updateA);
    EXPECT_EQ(survey(a, b, kTwoWay).items, updateB + updateA);
}

INSTANTIATE_TEST_SUITE_P(
    Names, UnicodeCaseTest,
    testing::Values(UnicodeCase{"UmlautANewer", "Äpfel.txt", "äpfel.txt", true},
                    UnicodeCase{"UmlautBNewer", "Äpfel.txt", "äpfel.txt", false},
                    UnicodeCase{"AccentsANewer", "Résumé.doc", "RÉSUMÉ.DOC", true},
                    UnicodeCase{"AccentsBNewer", "Résumé.doc", "RÉSUMÉ.DOC", false},
                    UnicodeCase{"CyrillicANewer", "Отчёт.txt", "ОТЧЁТ.txt", true},
                    UnicodeCase{"CyrillicBNewer", "Отчёт.txt", "ОТЧЁТ.txt", false},
                    UnicodeCase{"CyrillicFolder", "Папка/Отчёт.txt", "ПАПКА/Отчёт.txt", true},
                    // The file system folds "ı" like "i" (as Windows does), Unicode folding does
                    // not: the entry it found is told by its kind, size and time.
                    UnicodeCase{"OtherLetterTableANewer", "bakır.txt", "BAKIR.txt", true},
                    UnicodeCase{"OtherLetterTableBNewer", "bakır.txt", "BAKIR.txt", false}),
    [](const testing::TestParamInfo<UnicodeCase>& testCase) {
        return std::string(testCase.param.name);
    });

// The trash folders at the top of a drive are not sync content; deeper down they are.
TEST(DriveTrash, TrashFoldersAtTheTopOfAMountAreNeverListed) {
    TempFolder w;
    TestMount drive = TestMount::tmpfs(w.path() + "B", "size=4m");
    makeFolder(w.path() + "A");
    for (const char* folder :
         {".Trash", ".Trash-0", ".Trash-1000", ".Trash-0/files", "sub", "sub/.Trash-0", ".Trash-x"})
        makeFolder(drive / folder);
    writeFile(drive / ".Trash-0/files/gone.txt", kT0);
    writeFile(drive / "sub/.Trash-0/mine.txt", kT0);
    writeFile(drive / "old.txt", kT0);
    writeFile(w.path() + "A/keep.txt", kT0);
    // A name in common, so that the deletions are not held back as an unplugged drive's.
    for (const std::string& folder : {w.path() + "A/", drive / "", drive / "sub/"})
        writeFile(folder + "common.txt", kT0);

    EXPECT_EQ(survey(w.path() + "A/", drive.path(), kMirrorToB).items,
              "CopyToB: keep.txt | DeleteB: .Trash-x/, old.txt, sub/");
    EXPECT_EQ(survey(w.path() + "A/", drive.path(), kTwoWay).items,
              "CopyToB: keep.txt | CopyToA: .Trash-x/, old.txt, sub/");
    // Deeper down, in a folder that is not the top of a mount, it is an ordinary entry.
    EXPECT_EQ(survey(w.path() + "A/", drive / "sub", kMirrorToB).items,
              "CopyToB: keep.txt | DeleteB: .Trash-0/");
    // A folder of that name beside the drive's trash is left alone too: copying it would put it
    // into that trash.
    makeFolder(w.path() + "A/.Trash-0");
    writeFile(w.path() + "A/.Trash-0/mine.txt", kT0);
    EXPECT_EQ(survey(w.path() + "A/", drive.path(), kMirrorToB).items,
              "CopyToB: keep.txt | DeleteB: .Trash-x/, old.txt, sub/");
    EXPECT_EQ(survey(drive.path(), w.path() + "A/", kMirrorToB).items,
              "CopyToB: .Trash-x/, old.txt, sub/ | DeleteB: keep.txt");
    // Nor is it copied into a folder that does not exist yet.
    EXPECT_EQ(survey(drive.path(), w.path() + "new/", optCopyToB | kFolders).items,
              "CopyToB: .Trash-x/, common.txt, old.txt, sub/");
}

// Sets TZ for the scope of a test.
class TimeZone {
  public:
    explicit TimeZone(const char* tz) {
        if (const char* old = std::getenv("TZ")) saved_ = old;
        ::setenv("TZ", tz, 1);
        ::tzset();
    }
    ~TimeZone() {
        if (saved_)
            ::setenv("TZ", saved_->c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }

  private:
    std::optional<std::string> saved_;
};

// 2023-11-05 in New York: 01:50 EDT (05:50 UTC), then 01:10 EST (06:10 UTC) is twenty minutes
// later although its local time reads earlier.
TEST(DaylightSaving, TheLaterFileIsNewerAcrossTheChange) {
    TimeZone newYork("America/New_York");
    TempFolder w;
    makeFolder(w.path() + "A");
    makeFolder(w.path() + "B");
    writeFile(w.path() + "A/f", 1699163400, "older");
    writeFile(w.path() + "B/f", 1699164600, "newer");
    writeFile(w.path() + "A/g", 1699164600, "newer");
    writeFile(w.path() + "B/g", 1699163400, "older");
    EXPECT_EQ(survey(w.path() + "A/", w.path() + "B/", kTwoWay).items, "UpdateB: g | UpdateA: f");
    EXPECT_EQ(survey(w.path() + "A/", w.path() + "B/", kMirrorToB).items, "UpdateB: g");
}

}  // namespace
}  // namespace pellow
