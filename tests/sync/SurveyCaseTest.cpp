#include <fcntl.h>
#include <grp.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <filesystem>
#include <thread>

#include "AsNobody.h"
#include "ErrorReason.h"
#include "TestTree.h"
#include "core/Wording.h"
#include "core/settings/CurrentSetting.h"
#include "core/sync/Survey.h"

namespace pellow {
namespace {

using namespace pellow::test;

constexpr std::uint32_t kFolders = optFolder | optGoSub;
constexpr std::uint32_t kAllFour = optCopyToB | optUpdateB | optCopyToA | optUpdateA;

// Which folder texts the survey gets.
enum class Roots { Both, SameFolder, AMissing, BMissing, BEmptyText, NoFinalSlash };

struct SurveyCase {
    const char* name;
    std::vector<Node> a;
    std::vector<Node> b;
    std::uint32_t word;
    std::string expected;  // summary() of the tree
    Roots roots = Roots::Both;
    friend void PrintTo(const SurveyCase& c, std::ostream* os) { *os << c.name; }
};

Node readOnly(Node n) {
    n.readOnly = true;
    return n;
}

Node fifo(std::string path) {
    return Node{.path = std::move(path), .kind = NodeKind::Fifo};
}

class RecordingObserver : public SurveyObserver {
  public:
    void entryError(const FileError& error) override { errors.push_back(test::described(error)); }
    std::vector<std::string> errors;
};

// The folders of one case: A and B below a temporary folder, made from the case's nodes.
struct CaseFolders {
    TempFolder tmp;
    std::string a, b;

    CaseFolders(const std::vector<Node>& nodesA, const std::vector<Node>& nodesB, Roots roots) {
        a = tmp.path() + "A/";
        b = tmp.path() + "B/";
        ::mkdir(a.c_str(), 0755);
        ::mkdir(b.c_str(), 0755);
        build(a, nodesA);
        build(b, nodesB);
        switch (roots) {
            case Roots::Both:
                break;
            case Roots::SameFolder:
                b = a;
                break;
            case Roots::AMissing:
                a = tmp.path() + "gone/";
                break;
            case Roots::BMissing:
                b = tmp.path() + "gone/";
                break;
            case Roots::BEmptyText:
                b.clear();
                break;
            case Roots::NoFinalSlash:
                a.pop_back();
                b.pop_back();
                break;
        }
    }

    // The word passes through the setting's rules, as a loaded setting's does.
    SyncSettings setting(std::uint32_t word) const {
        CurrentSetting s;
        s.setFolderA(a);
        s.setFolderB(b);
        s.setOptions(static_cast<std::int32_t>(word));
        return s.syncSettings();
    }
};

class SurveyCaseTest : public testing::TestWithParam<SurveyCase> {};

TEST_P(SurveyCaseTest, ListsExactlyTheExpectedItems) {
    const SurveyCase& c = GetParam();
    CaseFolders folders(c.a, c.b, c.roots);
    const SyncSettings setting = folders.setting(c.word);
    for (unsigned workers : {0u, 2u}) {
        SCOPED_TRACE("workers " + std::to_string(workers));
        DiffTree tree;
        RecordingObserver observer;
        const SurveyResult r = runSurvey(setting, tree, observer, workers);
        EXPECT_EQ(summary(tree.categories()), c.expected);
        EXPECT_EQ(r.folderAMissing, c.roots == Roots::AMissing);
        EXPECT_EQ(r.folderBMissing, c.roots == Roots::BMissing || c.roots == Roots::BEmptyText);
        EXPECT_EQ(r.foldersOverlap, c.roots == Roots::SameFolder);
        EXPECT_TRUE(observer.errors.empty()) << observer.errors.front();
        EXPECT_EQ(tree.folderA(), folders.a);
        EXPECT_EQ(tree.folderB(), folders.b);
    }
}

const std::int64_t k2050 = 2524608000;  // 2050-01-01
const std::int64_t k2000 = 946684800;   // 2000-01-01

INSTANTIATE_TEST_SUITE_P(
    Cases, SurveyCaseTest,
    testing::Values(
        SurveyCase{"SameFolderOnBothSides",
                   {file("x"), file("d/y")},
                   {},
                   kAllFour | kFolders,
                   "",
                   Roots::SameFolder},
        SurveyCase{"BothEmpty", {}, {}, kAllFour | kFolders, ""},
        SurveyCase{"BMissingCopiesStillList",
                   {file("x"), file("d/y")},
                   {},
                   optCopyToB | optUpdateB | kFolders,
                   "CopyToB: d/, x",
                   Roots::BMissing},
        SurveyCase{"BMissingDeletesNothingFromA",
                   {file("x"), file("d/y")},
                   {},
                   optDeleteA | kFolders,
                   "",
                   Roots::BMissing},
        SurveyCase{"AMissingDeletesNothingFromB",
                   {},
                   {file("x")},
                   optDeleteB | kFolders,
                   "",
                   Roots::AMissing},
        SurveyCase{"AMissingCopiesToA",
                   {},
                   {file("x"), file("d/y")},
                   optCopyToA | kFolders,
                   "CopyToA: d/, x",
                   Roots::AMissing},
        // An empty text would be the working folder if taken as a path: it must be missing.
        SurveyCase{"EmptyTextIsAMissingFolder",
                   {file("x")},
                   {},
                   optDeleteA | optCopyToA | kFolders,
                   "",
                   Roots::BEmptyText},
        SurveyCase{"FolderTextWithoutFinalSlash",
                   {file("x"), file("d/y")},
                   {file("d/z")},
                   optCopyToB | optCopyToA | kFolders,
                   "CopyToB: d/y, x | CopyToA: d/z",
                   Roots::NoFinalSlash},
        SurveyCase{"FileInAFolderInB",
                   {file("x")},
                   {file("x/in")},
                   optCopyToB | optCopyToA | kFolders,
                   "CopyToB: x | CopyToA: x/"},
        SurveyCase{"FileInAFolderInBWithoutFolders",
                   {file("x")},
                   {file("x/in")},
                   optCopyToB | optCopyToA,
                   "CopyToB: x"},
        SurveyCase{"FoldersOffComparesTopFilesOnly",
                   {file("t"), file("d/deep")},
                   {file("d/x")},
                   optCopyToB | optCopyToA | optGoSub,
                   "CopyToB: t"},
        SurveyCase{"GoSubOffListsOneSidedFoldersOnly",
                   {file("d/new"), file("e/x")},
                   {folder("d")},
                   optCopyToB | optFolder,
                   "CopyToB: e/"},
        SurveyCase{"HiddenFolderInAOnly",
                   {file(".h/x"), file("v")},
                   {},
                   optCopyToB | kFolders | optHidden,
                   "CopyToB: v"},
        SurveyCase{"HiddenFolderOnBothSidesNotEntered",
                   {file(".h/x", kT0 + 10)},
                   {file(".h/x")},
                   kAllFour | kFolders | optHidden,
                   ""},
        // Pass 1 leaves A's read-only folder out; pass 2 still enters B's and compares inside.
        SurveyCase{"ReadOnlyFolderInAEnteredByPass2Only",
                   {file("ro/f", kT0 + 10), readOnly(folder("ro"))},
                   {file("ro/f"), file("ro/g")},
                   kAllFour | kFolders | optReadonly,
                   "CopyToA: ro/g"},
        SurveyCase{"ReadOnlyFolderInBEnteredByPass1Only",
                   {file("ro/f", kT0 + 10), file("ro/h")},
                   {file("ro/f"), file("ro/g"), readOnly(folder("ro"))},
                   kAllFour | kFolders | optReadonly,
                   "CopyToB: ro/h | UpdateB: ro/f"},
        SurveyCase{"ReadOnlyFileInALeftOut",
                   {readOnly(file("r", kT0 + 10)), readOnly(file("only"))},
                   {file("r")},
                   kAllFour | kFolders | optReadonly,
                   ""},
        SurveyCase{"ReadOnlyFileInAWithoutFilter",
                   {readOnly(file("r", kT0 + 10)), readOnly(file("only"))},
                   {file("r")},
                   kAllFour | kFolders,
                   "CopyToB: only | UpdateB: r"},
        SurveyCase{
            "TimesWithinOneTwoSecondStep", {file("f", kT0 + 1)}, {file("f", kT0)}, kAllFour, ""},
        SurveyCase{"NextTwoSecondStepIsNewer",
                   {file("f", kT0 + 2)},
                   {file("f", kT0 + 1)},
                   kAllFour,
                   "UpdateB: f"},
        SurveyCase{"Year2050AgainstYear2000",
                   {file("f", k2050)},
                   {file("f", k2000)},
                   optUpdateB | optUpdateA,
                   "UpdateB: f"},
        SurveyCase{"NewerInBWithoutUpdateA", {file("f")}, {file("f", kT0 + 10)}, optUpdateB, ""},
        SurveyCase{
            "NewerInB", {file("f")}, {file("f", kT0 + 10)}, optUpdateB | optUpdateA, "UpdateA: f"},
        SurveyCase{"TimesBefore1980CompareEqual",
                   {file("f", 157766400)},
                   {file("f", 86400)},
                   kAllFour,
                   ""},
        SurveyCase{"TogglesAllUp", {file("x"), file("d/y")}, {file("z")}, kFolders, ""},
        SurveyCase{"OnlyDeleteA",
                   {file("x"), file("d/y"), file("kept")},
                   {file("z"), file("kept")},
                   optDeleteA | kFolders,
                   "DeleteA: d/, x"},
        SurveyCase{"LinkToFolderIsAFileAndNotEntered",
                   {file("real/in"), link("l", "real")},
                   {file("l/in2"), folder("real")},
                   optCopyToB | optCopyToA | kFolders,
                   "CopyToB: l, real/in | CopyToA: l/"},
        SurveyCase{"LinksComparedByTheirOwnTime",
                   {link("l", "x", kT0 + 10)},
                   {link("l", "y")},
                   optUpdateB | optUpdateA,
                   "UpdateB: l"},
        SurveyCase{"TempNamesNeverListed",
                   {file(".pellow3-tmp-7-0123456789abcdef.partial"),
                    file(".pellow3-tmp-8-0123456789abcdef.partial/x"), file("x")},
                   {file(".pellow3-tmp-9-0123456789abcdef.partial"), file("x")},
                   optCopyToB | optCopyToA | kFolders,
                   ""},
        SurveyCase{"TempNamesNeverDeleted",
                   {file(".pellow3-tmp-7-0123456789abcdef.partial")},
                   {file(".pellow3-tmp-9-0123456789abcdef.partial")},
                   optDeleteA | optDeleteB | kFolders,
                   ""},
        SurveyCase{"NamesThatOnlyLookTemporaryAreListed",
                   {file(".pellow3-tmp-a"), file(".pellow3-tmp-7-0123456789abcdef")},
                   {file(".pellow3-tmp-9-0123456789ABCDEF.partial"), file(".pellow3-tmp-a")},
                   optCopyToB | optDeleteB | kFolders,
                   "CopyToB: .pellow3-tmp-7-0123456789abcdef | "
                   "DeleteB: .pellow3-tmp-9-0123456789ABCDEF.partial"},
        SurveyCase{"FifoIsASystemFile", {fifo("p")}, {}, optCopyToB, "CopyToB: p"},
        SurveyCase{"FifoLeftOutWithSystem", {fifo("p")}, {}, optCopyToB | optSystem, ""},
        SurveyCase{"DepthFirstOrder",
                   {file("a/x"), file("a/y/z"), file("b"), file("c/w")},
                   {folder("a/y"), folder("c"), file("d")},
                   optCopyToB | optDeleteB | kFolders,
                   "CopyToB: a/x, a/y/z, b, c/w | DeleteB: d"},
        SurveyCase{"NamesSortedBytewise",
                   {file("z"), file("é"), file("A"), file(".h")},
                   {},
                   optCopyToB,
                   "CopyToB: .h, A, z, é"}),
    [](const testing::TestParamInfo<SurveyCase>& testCase) {
        return std::string(testCase.param.name);
    });

TEST(Survey, CategoryTextsUseTheFolderTextsAsTheSettingHoldsThem) {
    CaseFolders f({file("x", kT0 + 10), file("onlyA"), file("y")},
                  {file("x"), file("onlyB"), file("y", kT0 + 10)}, Roots::Both);
    f.a.pop_back();  // "…/A" without its final "/"
    DiffTree tree;
    SurveyObserver quiet;
    runSurvey(f.setting(kAllFour), tree, quiet);
    std::vector<std::pair<Toggle, std::string>> got;
    for (const auto& c : tree.categories())
        got.emplace_back(c.operation, categoryText(tree, c.operation));
    const std::vector<std::pair<Toggle, std::string>> expected = {
        {Toggle::CopyToB, f.b + "へコピーするファイル"},
        {Toggle::UpdateB, f.b + "へ上書きするファイル"},
        {Toggle::CopyToA, f.a + "へコピーするファイル"},
        {Toggle::UpdateA, f.a + "へ上書きするファイル"}};
    EXPECT_EQ(got, expected);

    runSurvey(f.setting(optDeleteA | optDeleteB), tree, quiet);
    got.clear();
    for (const auto& c : tree.categories())
        got.emplace_back(c.operation, categoryText(tree, c.operation));
    const std::vector<std::pair<Toggle, std::string>> deletes = {
        {Toggle::DeleteA, f.a + "の削除するファイル"},
        {Toggle::DeleteB, f.b + "の削除するファイル"}};
    EXPECT_EQ(got, deletes);
}

TEST(Survey, ItemsKeepWhatTheSurveySawOnBothSides) {
    CaseFolders f({file("new", kT0 + 10, "12345"), file("only")}, {file("new"), folder("kind")},
                  Roots::Both);
    build(f.a, {file("kind")});
    DiffTree tree;
    SurveyObserver quiet;
    runSurvey(f.setting(optCopyToB | optUpdateB | kFolders), tree, quiet);
    ASSERT_EQ(summary(tree.categories()), "CopyToB: kind, only | UpdateB: new");
    const auto& copy = tree.categories()[0].items;
    EXPECT_EQ(copy[0].source.kind, EntryKind::File);
    EXPECT_EQ(copy[0].target.kind, EntryKind::Folder);
    EXPECT_EQ(copy[1].target.kind, EntryKind::Missing);
    const DiffItem& newer = tree.categories()[1].items[0];
    EXPECT_EQ(newer.source.mtimeNs, (kT0 + 10) * 1'000'000'000);
    EXPECT_EQ(newer.target.mtimeNs, kT0 * 1'000'000'000);
    EXPECT_EQ(newer.source.size, 5u);
    EXPECT_EQ(newer.target.size, 0u);
    EXPECT_EQ(newer.target.kind, EntryKind::File);
}

// A folder listed as one item to copy or delete carries everything inside it: the survey counts
// what it holds, at every depth and never through a link, so that the totals tell the truth.
TEST(Survey, FolderItemsCarryWhatTheyHold) {
    struct Case {
        const char* name;
        std::uint32_t word;
        std::string expected;
        std::size_t category, item;  // the folder item
        FolderContent content;
    };
    const Case cases[] = {
        {"copied", optCopyToB | kFolders, "CopyToB: new/, top", 0, 0, {4, 8}},
        {"deleted", optDeleteA | kFolders, "DeleteA: new/, top", 0, 0, {4, 8}},
        {"a folder where the other side has a file",
         optCopyToA | kFolders,
         "CopyToA: top/",
         0,
         0,
         {1, 2}},
        {"a folder on both sides is entered, not measured",
         optCopyToB | optCopyToA | kFolders,
         "CopyToB: new/, top | CopyToA: top/",
         1,
         0,
         {1, 2}},
    };
    CaseFolders f({file("new/a", kT0, "abc"), file("new/sub/b", kT0, "bcdef"),
                   link("new/l", "/etc/passwd"), file("top", kT0, "t")},
                  {folder("top"), file("top/x", kT0, "xy")}, Roots::Both);
    for (const Case& c : cases) {
        for (unsigned workers : {0u, 2u}) {
            SCOPED_TRACE(std::string(c.name) + ", workers " + std::to_string(workers));
            DiffTree tree;
            SurveyObserver quiet;
            runSurvey(f.setting(c.word), tree, quiet, workers);
            ASSERT_EQ(summary(tree.categories()), c.expected);
            const DiffCategory& category = tree.categories()[c.category];
            EXPECT_EQ(category.items[c.item].content, c.content);
            // The totals of the category count the folder with all it holds, files by their size.
            const CategoryTotals all = totalsOf(category);
            std::uint64_t files = 0;
            for (const DiffItem& item : category.items)
                if (!item.isFolder) files += item.source.size;
            EXPECT_EQ(all.items, category.items.size());
            EXPECT_EQ(all.entries, category.items.size() + c.content.entries);
            EXPECT_EQ(all.bytes, files + c.content.bytes);
            tree.toggleExcluded(c.category, c.item);
            const CategoryTotals left = totalsOf(category);
            EXPECT_EQ(left.excluded, 1u);
            EXPECT_EQ(left.items, all.items - 1);
            EXPECT_EQ(left.entries, all.entries - 1 - c.content.entries);
            EXPECT_EQ(left.bytes, files);
        }
    }
}

// A folder that cannot be read, or whose entries cannot be looked at, on either side: each failure
// is reported, the walk goes on, and nothing in there is taken as missing from the other side.
struct UnreadableCase {
    const char* name;
    bool lockedInA;
    int mode;                         // of the locked folder "sub"
    std::vector<std::string> errors;  // "A:" or "B:" and the path below that folder
    friend void PrintTo(const UnreadableCase& c, std::ostream* os) { *os << c.name; }
};

class UnreadableFolderTest : public testing::TestWithParam<UnreadableCase> {};

TEST_P(UnreadableFolderTest, IsReportedAndListsNothingInside) {
    const UnreadableCase& c = GetParam();
    Node locked = folder("sub");
    locked.folderMode = c.mode;
    std::vector<Node> a = {file("a1"), file("sub/f"), file("sub/onlyA"), file("z")};
    std::vector<Node> b = {file("sub/f"), file("sub/onlyB")};
    (c.lockedInA ? a : b).push_back(locked);
    CaseFolders f(a, b, Roots::Both);
    const SyncSettings setting =
        f.setting(optCopyToB | optDeleteB | optUpdateB | optUpdateA | kFolders);

    // Root reads any folder, so the survey runs in a child process as an unprivileged user.
    const std::string text = asNobody([&] {
        std::string found;
        for (unsigned workers : {0u, 2u}) {
            DiffTree tree;
            RecordingObserver observer;
            const SurveyResult r = runSurvey(setting, tree, observer, workers);
            if (r.folderAMissing || r.folderBMissing) return std::string("a root is unreadable");
            found += summary(tree.categories()) + "\n" + std::to_string(r.unreadableEntries) + "\n";
            for (const auto& e : observer.errors) found += e + "\n";
        }
        return found;
    });

    std::string once = "CopyToB: a1, z\n" + std::to_string(c.errors.size()) + "\n";
    for (const auto& e : c.errors)
        once += (e[0] == 'A' ? f.a : f.b) + e.substr(2) + ": System EACCES\n";
    EXPECT_EQ(text, once + once);
}

INSTANTIATE_TEST_SUITE_P(
    Sides, UnreadableFolderTest,
    testing::Values(
        UnreadableCase{"LockedInA", true, 0, {"A:sub"}},
        UnreadableCase{"LockedInB", false, 0, {"B:sub"}},
        // Listable but not searchable: every entry fails its stat, every lookup fails too.
        UnreadableCase{
            "EntriesUnreadableInA", true, 0444, {"A:sub/f", "A:sub/onlyA", "A:sub/onlyB"}},
        UnreadableCase{
            "EntriesUnreadableInB", false, 0444, {"B:sub/f", "B:sub/onlyA", "B:sub/onlyB"}}),
    [](const testing::TestParamInfo<UnreadableCase>& testCase) {
        return std::string(testCase.param.name);
    });

// Sets the soft limit of open descriptors for the scope of a test.
class DescriptorLimit {
  public:
    explicit DescriptorLimit(rlim_t soft) {
        ::getrlimit(RLIMIT_NOFILE, &saved_);
        rlimit lowered = saved_;
        lowered.rlim_cur = std::min<rlim_t>(soft, saved_.rlim_cur);
        ::setrlimit(RLIMIT_NOFILE, &lowered);
    }
    ~DescriptorLimit() { ::setrlimit(RLIMIT_NOFILE, &saved_); }

  private:
    rlimit saved_{};
};

TEST(Survey, TreeDeeperThanPathMax) {
    const std::string name(40, 'd');
    const int depth = PATH_MAX / static_cast<int>(name.size() + 1) + 20;
    TempFolder tmp;
    const std::string a = tmp.path() + "A/", b = tmp.path() + "B/";
    ::mkdir(a.c_str(), 0755);
    ::mkdir(b.c_str(), 0755);
    for (const auto& [root, leaf] : {std::pair{a, "leafA"}, std::pair{b, "leafB"}}) {
        const int fd = buildChain(root, name, depth);
        ASSERT_GE(fd, 0) << std::strerror(errno);
        const int leafFd = ::openat(fd, leaf, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        ASSERT_GE(leafFd, 0) << std::strerror(errno);
        ::close(leafFd);
        ::close(fd);
    }
    std::string deep;
    for (int i = 0; i < depth; ++i) deep += name + "/";
    ASSERT_GT(deep.size(), static_cast<std::size_t>(PATH_MAX));

    const SyncSettings setting{a, b, optCopyToB | optCopyToA | kFolders};
    // Fewer descriptors than levels: the walk must not hold one per level.
    DescriptorLimit limit(64);
    for (unsigned workers : {0u, 2u}) {
        DiffTree tree;
        RecordingObserver observer;
        runSurvey(setting, tree, observer, workers);
        EXPECT_TRUE(observer.errors.empty()) << observer.errors.front();
        EXPECT_EQ(summary(tree.categories()),
                  "CopyToB: " + deep + "leafA | CopyToA: " + deep + "leafB")
            << "workers " << workers;
    }
}

// Asks to stop at the first pump and keeps what it was told there. An error makes it slow, so
// that the walk is sure to pump soon after one.
class StoppingObserver : public SurveyObserver {
  public:
    void pump(const SurveyProgress& progress) override { pumps.push_back(progress); }
    bool stopRequested() override { return true; }
    void entryError(const FileError&) override {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::vector<SurveyProgress> pumps;
};

TEST(Survey, ReportsHowFarItHasComeAndStopsWhenAsked) {
    constexpr int kSubfolders = 10, kFiles = 100;
    TempFolder tmp;
    ::chmod(tmp.path().c_str(), 0755);
    const std::string a = tmp.path() + "/A/", b = tmp.path() + "/B/";
    // Walked first, and closed to the user the survey runs as.
    std::filesystem::create_directories(a + "0-closed");
    std::filesystem::create_directories(b + "0-closed");
    ::chmod((a + "0-closed").c_str(), 0700);
    for (int f = 0; f < kSubfolders; ++f) {
        const std::string sub = std::string("d").append(std::to_string(f)).append("/");
        std::filesystem::create_directories(a + sub);
        std::filesystem::create_directories(b + sub);
        for (int i = 0; i < kFiles; ++i)
            ::close(::open((a + sub + std::to_string(i)).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC,
                           0644));
    }
    const SyncSettings setting{a, b, optCopyToB | kFolders};
    for (unsigned workers : {0u, 2u}) {
        SCOPED_TRACE(workers);
        DiffTree tree;
        StoppingObserver observer;
        ASSERT_EQ(::seteuid(65534), 0);
        const SurveyResult result = runSurvey(setting, tree, observer, workers);
        ASSERT_EQ(::seteuid(0), 0);
        EXPECT_EQ(result.unreadableEntries, 1u);
        EXPECT_TRUE(result.stopped);
        ASSERT_EQ(observer.pumps.size(), 1u) << "no pump after the stop";
        EXPECT_GT(observer.pumps[0].entriesExamined, 0u);
        // The folder being read when the report came: A itself on a slow machine, where the
        // report may come before its listing is done.
        EXPECT_TRUE(observer.pumps[0].folder.starts_with(a)) << observer.pumps[0].folder;
        const std::size_t listed = tree.empty() ? 0 : tree.categories()[0].items.size();
        EXPECT_LT(listed, std::size_t{kSubfolders} * kFiles);
    }
}

}  // namespace
}  // namespace pellow
