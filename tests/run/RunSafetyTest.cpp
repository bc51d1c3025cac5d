// A survey, then what happens before the click on Synchronise, then the run, on real folders and
// real mounts: every file ends where it was, where it was copied, or in the trash.

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <thread>

#include "AsNobody.h"
#include "ErrorReason.h"
#include "FileTestSupport.h"
#include "TestMount.h"
#include "core/settings/Options.h"
#include "core/settings/SyncSettings.h"
#include "core/sync/Survey.h"
#include "core/sync/SyncRun.h"

namespace pellow {
namespace {

using namespace test;

constexpr unsigned kSubFolders = optGoSub | optFolder;
constexpr unsigned kMirrorToB = optCopyToB | optUpdateB | optDeleteB | kSubFolders;
constexpr unsigned kMirrorToA = optCopyToA | optUpdateA | optDeleteA | kSubFolders;
constexpr char kChanged[] = "ChangedSinceSurvey";
constexpr char kFolderChanged[] = "FolderChangedSinceSurvey";
constexpr char kOtherFileSystem[] = "OtherFileSystem";

// Surveys folders a and b with `options`, lets `between` change them, then runs the survey's tree.
SyncRunResult surveyAndRun(const std::string& a, const std::string& b, unsigned options,
                           RunErrorRecorder& recorder, const std::function<void()>& between = {}) {
    const SyncSettings setting{a + "/", b + "/", options};
    DiffTree tree;
    SurveyObserver quiet;
    runSurvey(setting, tree, quiet);
    if (between) between();
    return runSync(tree, setting, recorder);
}

class RunSafetyTest : public testing::Test {
  protected:
    void SetUp() override {
        makeFolder(a);
        makeFolder(b);
    }
    SyncRunResult run(unsigned options, const std::function<void()>& between = {}) {
        return surveyAndRun(a, b, options, recorder, between);
    }
    std::vector<std::string> trashed() {
        return exists(home.trash() + "/files") ? namesIn(home.trash() + "/files")
                                               : std::vector<std::string>{};
    }

    TempFolder tmp;
    HomeInside home{tmp.path()};
    const std::string a = tmp / "A";
    const std::string b = tmp / "B";
    RunErrorRecorder recorder;
};

// ---- Names that look like our temporaries ---------------------------------------------------

TEST_F(RunSafetyTest, UserEntriesNamedLikeOurTemporariesAreListedCopiedAndKept) {
    const std::string inA = ".pellow3-tmp-99999999-0123456789abcdef";  // a dead pid
    const std::string inB = ".pellow3-tmp-1-0";
    writeFile(a + "/" + inA, "the user's file in A");
    writeFile(b + "/" + inB, "the user's file in B");
    writeFile(b + "/sub/" + inA, "the user's file deeper in B");
    writeFile(a + "/sub/new.txt", "new");

    const auto result = run(optCopyToB | optUpdateB | optUndo | kSubFolders);
    EXPECT_EQ(result.failed, 0u);
    EXPECT_EQ(recorder.errors, std::vector<std::string>{});
    EXPECT_EQ(readFile(b + "/" + inA), "the user's file in A");
    EXPECT_EQ(readFile(b + "/" + inB), "the user's file in B");
    EXPECT_EQ(readFile(b + "/sub/" + inA), "the user's file deeper in B");
    EXPECT_EQ(readFile(b + "/sub/new.txt"), "new");
    EXPECT_EQ(trashed(), std::vector<std::string>{});
}

// ---- A folder item that changed after the survey --------------------------------------------

// The files below `folder`, relative to it, sorted.
std::vector<std::string> filesBelow(const std::string& folder) {
    std::vector<std::string> files;
    for (const auto& e : std::filesystem::recursive_directory_iterator(folder))
        if (e.is_regular_file()) files.push_back(std::filesystem::relative(e.path(), folder));
    std::sort(files.begin(), files.end());
    return files;
}

constexpr std::int64_t kOldTime = 1'500'000'000'000'000'000;

struct LateCase {
    const char* name;
    bool fat;  // B is a FAT stick, whose change time is its modification time
    // What the user does to B after the survey (`elsewhere` is a folder beside B, on the same file
    // system unless B is FAT).
    std::function<void(const std::string& b, const std::string& elsewhere)> change;
    std::vector<std::string> left;  // the files left below B/oldproj
    std::string error;              // the one error: path below B, text
    friend void PrintTo(const LateCase& c, std::ostream* os) { *os << c.name; }
};

class LateArrivalTest : public RunSafetyTest, public testing::WithParamInterface<LateCase> {};

// A folder that gained an entry after the survey may hold entries the survey never saw, with any
// times: it stays whole. A file changed in place stays alone.
TEST_P(LateArrivalTest, IsKeptAndReported) {
    const LateCase& c = GetParam();
    std::optional<TestMount> fat;
    if (c.fat) fat.emplace(TestMount::fat(tmp / "fat.img", b));
    const std::string elsewhere = tmp / "elsewhere";
    writeFile(a + "/kept.txt", "k");  // an empty A would hold back every deletion from B
    writeFile(b + "/kept.txt", "k");
    for (const char* file : {"oldproj/old.txt", "oldproj/sub/old2.txt", "oldproj/sub/edited.txt"})
        writeFile(b + "/" + file, file, 0644, kOldTime);
    writeFile(elsewhere + "/moved/inner.txt", "moved in", 0644, kOldTime);
    for (const char* folder : {"oldproj/sub", "oldproj"}) setTime(b + "/" + folder, kOldTime);

    const auto result = run(kMirrorToB, [&] {
        // A person's change comes well after the clock tick in which the survey began.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        c.change(b, elsewhere);
    });
    EXPECT_EQ(result.failed, 1u);
    EXPECT_EQ(recorder.errors, std::vector<std::string>{b + "/" + c.error});
    EXPECT_EQ(filesBelow(b + "/oldproj"), c.left);
}

const LateCase kLateCases[] = {
    {"FileCopiedInWithItsTime",
     false,
     [](auto& b, auto&) { writeFile(b + "/oldproj/copied.txt", "copied", 0644, kOldTime); },
     {"copied.txt", "old.txt", "sub/edited.txt", "sub/old2.txt"},
     std::string("oldproj: ") + kFolderChanged},
    {"FolderMovedIn",
     false,
     [](auto& b, auto& elsewhere) {
         ASSERT_EQ(::rename((elsewhere + "/moved").c_str(), (b + "/oldproj/moved").c_str()), 0);
     },
     {"moved/inner.txt", "old.txt", "sub/edited.txt", "sub/old2.txt"},
     std::string("oldproj: ") + kFolderChanged},
    {"FileCopiedInDeeper",
     false,
     [](auto& b, auto&) { writeFile(b + "/oldproj/sub/copied.txt", "copied", 0644, kOldTime); },
     {"sub/copied.txt", "sub/edited.txt", "sub/old2.txt"},
     std::string("oldproj/sub: ") + kFolderChanged},
    {"FileEditedInPlace",
     false,
     [](auto& b, auto&) { writeFile(b + "/oldproj/sub/edited.txt", "after", 0644, kOldTime); },
     {"sub/edited.txt"},
     std::string("oldproj/sub/edited.txt: ") + kChanged},
    {"FileCopiedInWithItsTimeOnFat",
     true,
     [](auto& b, auto&) { writeFile(b + "/oldproj/copied.txt", "copied", 0644, kOldTime); },
     {"copied.txt", "old.txt", "sub/edited.txt", "sub/old2.txt"},
     std::string("oldproj: ") + kFolderChanged},
};
INSTANTIATE_TEST_SUITE_P(Late, LateArrivalTest, testing::ValuesIn(kLateCases),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

TEST_F(RunSafetyTest, WithTheTrashAChangedFolderGoesThereWhole) {
    // A name both hold: else every deletion from B is held back, as beside an unplugged drive.
    for (const std::string& side : {a, b}) writeFile(side + "/kept.txt", "k");
    writeFile(b + "/oldproj/old.txt", "old");
    const auto result = run(kMirrorToB | optUndo, [&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        writeFile(b + "/oldproj/NEW-work.txt", "new work");
    });
    EXPECT_EQ(result.failed, 0u);
    EXPECT_FALSE(exists(b + "/oldproj"));
    EXPECT_EQ(readFile(home.trash() + "/files/oldproj/NEW-work.txt"), "new work");
}

// ---- Other file systems inside a folder item ------------------------------------------------

struct MountCase {
    const char* name;
    const char* mountAt;  // below B; the folder item is "oldstuff" or the mount point "nas"
    bool trash;
};

class MountInsideTest : public RunSafetyTest, public testing::WithParamInterface<MountCase> {};

TEST_P(MountInsideTest, TheOtherFileSystemIsLeftAndReported) {
    const MountCase& c = GetParam();
    // A name both hold: else every deletion from B is held back, as beside an unplugged drive.
    for (const std::string& side : {a, b}) writeFile(side + "/kept.txt", "k");
    writeFile(b + "/oldstuff/old.txt", "old");
    TestMount nas = TestMount::tmpfs(b + "/" + c.mountAt, "size=1m");
    writeFile(nas / "on-the-nas.txt", "not ours to delete");
    writeFile(nas / "dir/deeper.txt", "nor this");

    const auto result = run(kMirrorToB | (c.trash ? optUndo : 0u));
    EXPECT_EQ(readFile(nas / "on-the-nas.txt"), "not ours to delete");
    EXPECT_EQ(readFile(nas / "dir/deeper.txt"), "nor this");
    EXPECT_GE(result.failed, 1u);
    EXPECT_NE(std::find(recorder.errors.begin(), recorder.errors.end(),
                        nas.path() + ": " + kOtherFileSystem),
              recorder.errors.end())
        << testing::PrintToString(recorder.errors);
}

const MountCase kMountCases[] = {
    {"InsideTheFolder", "oldstuff/nas", false},
    {"InsideTheFolderWithTrash", "oldstuff/nas", true},
    {"AtTheItem", "nas", false},
    {"AtTheItemWithTrash", "nas", true},
};
INSTANTIATE_TEST_SUITE_P(Mounts, MountInsideTest, testing::ValuesIn(kMountCases),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

// ---- A file and a folder of the same name ---------------------------------------------------

TEST_F(RunSafetyTest, MirrorTowardsAReplacesAFolderByAFileAndAFileByAFolderInOneRun) {
    writeFile(a + "/x/inside.txt", "A's folder x");
    writeFile(b + "/x", "B's file x");
    writeFile(a + "/y", "A's file y");
    writeFile(b + "/y/inside.txt", "B's folder y");

    const auto result = run(kMirrorToA);
    EXPECT_EQ(recorder.errors, std::vector<std::string>{});
    EXPECT_EQ(result.failed, 0u);
    EXPECT_EQ(readFile(a + "/x"), "B's file x");
    EXPECT_EQ(readFile(a + "/y/inside.txt"), "B's folder y");
}

// ---- Destinations that cannot take everything ------------------------------------------------

TEST_F(RunSafetyTest, FolderThatDoesNotFitNeverAppearsUnderItsName) {
    TestMount small = TestMount::tmpfs(b, "size=5m");
    writeFile(a + "/big/one.bin", std::string(2 << 20, '1'));
    writeFile(a + "/big/sub/two.bin", std::string(2 << 20, '2'));
    writeFile(a + "/big/three.bin", std::string(2 << 20, '3'));
    writeFile(a + "/small.txt", "fits");

    const auto result = run(kMirrorToB);
    EXPECT_EQ(result.failed, 1u);
    EXPECT_FALSE(exists(b + "/big"));
    EXPECT_EQ(readFile(b + "/small.txt"), "fits");
    EXPECT_EQ(tempEntriesBelow(b), std::vector<std::string>{});
    ASSERT_FALSE(recorder.errors.empty());
    EXPECT_EQ(recorder.errors.back(), b + "/big: FolderIncomplete");
}

TEST_F(RunSafetyTest, FatWithoutModesTakesTheData) {
    TestMount fat = TestMount::fat(tmp / "fat.img", b);
    writeFile(a + "/doc.txt", "document", 0640);
    writeFile(a + "/dir/inside.txt", "inside", 0600);
    writeFile(a + "/dir/sub/deeper.txt", "deeper", 0600);
    makeFolder(a + "/empty", 0555);

    const auto result = run(kMirrorToB);
    EXPECT_EQ(recorder.errors, std::vector<std::string>{});
    EXPECT_EQ(result.failed, 0u);
    EXPECT_EQ(readFile(b + "/doc.txt"), "document");
    EXPECT_EQ(readFile(b + "/dir/inside.txt"), "inside");
    EXPECT_EQ(readFile(b + "/dir/sub/deeper.txt"), "deeper");
    EXPECT_TRUE(exists(b + "/empty"));
    EXPECT_EQ(tempEntriesBelow(b), std::vector<std::string>{});
}

// fusefat empties a folder that is renamed. A folder tree to delete never goes to the trash there
// by a rename: the trash refuses it, and the question decides.
struct FatDeleteCase {
    const char* name;
    bool trash;
    bool yes;   // the answer to the question whether to delete for good
    bool kept;  // the tree is still there afterwards
    friend void PrintTo(const FatDeleteCase& c, std::ostream* os) { *os << c.name; }
};

class FatDeleteTest : public RunSafetyTest, public testing::WithParamInterface<FatDeleteCase> {
  protected:
    class Answering : public RunErrorRecorder {
      public:
        bool confirmPermanentDelete(const FileError& refusal) override {
            asked.push_back(refusal.path());
            return yes;
        }
        bool yes = false;
        std::vector<std::string> asked;
    };
};

TEST_P(FatDeleteTest, FolderTreeIsNeverEmptiedByARename) {
    const FatDeleteCase& c = GetParam();
    TestMount fat = TestMount::fat(tmp / "fat.img", b);
    writeFile(a + "/kept.txt", "k");
    writeFile(b + "/kept.txt", "k");
    writeFile(b + "/oldtree/x.txt", "x");
    writeFile(b + "/oldtree/sub/y.txt", "y");
    // FAT keeps times in steps of two seconds: what is younger could be newer than the survey.
    for (const char* folder : {"oldtree/sub", "oldtree"}) setTime(b + "/" + folder, kOldTime);
    Answering answering;
    answering.yes = c.yes;
    const auto result = surveyAndRun(a, b, kMirrorToB | (c.trash ? optUndo : 0u), answering);

    EXPECT_EQ(answering.errors, std::vector<std::string>{});
    EXPECT_EQ(result.failed, c.kept ? 1u : 0u);
    EXPECT_EQ(answering.asked,
              c.trash ? std::vector<std::string>{b + "/oldtree"} : std::vector<std::string>{});
    if (c.kept) {
        EXPECT_EQ(readFile(b + "/oldtree/x.txt"), "x");
        EXPECT_EQ(readFile(b + "/oldtree/sub/y.txt"), "y");
    } else {
        EXPECT_FALSE(exists(b + "/oldtree"));
    }
    EXPECT_EQ(tempEntriesBelow(b), std::vector<std::string>{});
}

const FatDeleteCase kFatDeleteCases[] = {
    {"TrashRefusedAndNo", true, false, true},
    {"TrashRefusedAndYes", true, true, false},
    {"WithoutTrash", false, false, false},
};
INSTANTIATE_TEST_SUITE_P(Fat, FatDeleteTest, testing::ValuesIn(kFatDeleteCases),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

// ---- Read-only folders, as a user other than root -------------------------------------------

TEST(ReadOnlyFolderTest, LaterCopiesAndDeletesInsideWorkAndTheModeStays) {
    TempFolder tmp;
    ASSERT_EQ(::chmod(tmp.path().c_str(), 0755), 0);
    const std::string w = tmp / "w";
    makeFolder(w, 0755);
    ASSERT_EQ(::chown(w.c_str(), kNobody, kNobody), 0);
    const std::string a = w + "/A";
    const std::string b = w + "/B";

    const std::string problems = asNobody([&] {
        std::string text;
        const auto check = [&](bool ok, const std::string& what) {
            if (!ok) text += what + "\n";
        };
        HomeInside home(w);
        makeFolder(a);
        makeFolder(b);
        writeFile(a + "/ro/f.txt", "first", 0644, 1'000'000'000'000'000'000);
        writeFile(a + "/ro/gone.txt", "gone later", 0644, 1'000'000'000'000'000'000);
        writeFile(a + "/ro/sub/g.txt", "g", 0644, 1'000'000'000'000'000'000);
        ::chmod((a + "/ro/sub").c_str(), 0555);
        ::chmod((a + "/ro").c_str(), 0555);
        RunErrorRecorder first;
        check(surveyAndRun(a, b, kMirrorToB, first).failed == 0, "first copy failed");
        check((lstatOf(b + "/ro").st_mode & 07777) == 0555, "copied folder is not 0555");

        // A changes inside its read-only folder; the next mirror must follow inside B's.
        ::chmod((a + "/ro").c_str(), 0755);
        writeFile(a + "/ro/f.txt", "second", 0644, 1'100'000'000'000'000'000);
        writeFile(a + "/ro/new.txt", "new", 0644, 1'100'000'000'000'000'000);
        ::unlink((a + "/ro/gone.txt").c_str());
        ::chmod((a + "/ro").c_str(), 0555);
        writeFile(b + "/extra/locked/old.txt", "only in B");
        ::chmod((b + "/extra/locked").c_str(), 0555);
        ::chmod((b + "/extra").c_str(), 0555);
        RunErrorRecorder second;
        const auto result = surveyAndRun(a, b, kMirrorToB, second);
        for (const auto& e : second.errors) text += e + "\n";
        check(result.failed == 0, "second run failed");
        check(readFile(b + "/ro/f.txt") == "second", "f.txt not overwritten");
        check(readFile(b + "/ro/new.txt") == "new", "new.txt not copied");
        check(!exists(b + "/ro/gone.txt"), "gone.txt not deleted");
        check(!exists(b + "/extra"), "extra not deleted");
        check((lstatOf(b + "/ro").st_mode & 07777) == 0555, "mode of B/ro not put back");
        check((lstatOf(b + "/ro/sub").st_mode & 07777) == 0555, "mode of B/ro/sub changed");
        ::chmod((a + "/ro/sub").c_str(), 0755);
        ::chmod((a + "/ro").c_str(), 0755);
        ::chmod((b + "/ro/sub").c_str(), 0755);
        ::chmod((b + "/ro").c_str(), 0755);
        return text;
    });
    EXPECT_EQ(problems, "");
}

}  // namespace
}  // namespace pellow
