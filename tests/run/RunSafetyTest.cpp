// A survey, then what happens before the click on Synchronise, then the run, on real folders and
// real mounts: every file ends where it was, where it was copied, or in the trash.

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>

#include "../shell/FileTestSupport.h"
#include "AsNobody.h"
#include "TestMount.h"
#include "core/settings/CurrentSetting.h"
#include "core/settings/Options.h"
#include "core/sync/Survey.h"
#include "core/sync/SyncRun.h"

namespace pellow {
namespace {

using namespace test;

constexpr unsigned kSubFolders = optGoSub | optFolder;
constexpr unsigned kMirrorToB = optCopyToB | optUpdateB | optDeleteB | kSubFolders;
constexpr unsigned kMirrorToA = optCopyToA | optUpdateA | optDeleteA | kSubFolders;
constexpr char kChanged[] = "調査の後で変更されています";
constexpr char kOtherFileSystem[] =
    "別のファイルシステムがマウントされているため削除しませんでした";

class Recorder : public SyncRunObserver {
  public:
    ErrorAnswer fileError(const std::string& path, const std::string& message) override {
        errors.push_back(path + ": " + message);
        return ErrorAnswer::Skip;
    }
    std::vector<std::string> errors;
};

// Surveys folders a and b with `options`, lets `between` change them, then runs the survey's tree.
SyncRunResult surveyAndRun(const std::string& a, const std::string& b, unsigned options,
                           Recorder& recorder, const std::function<void()>& between = {}) {
    CurrentSetting setting;
    setting.setFolderA(a + "/");
    setting.setFolderB(b + "/");
    setting.setOptions(options);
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
    Recorder recorder;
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

TEST_F(RunSafetyTest, WhatChangedInsideAFolderAfterTheSurveyIsKeptAtAnyDepth) {
    // A name both hold: else every deletion from B is held back, as beside an unplugged drive.
    for (const std::string& side : {a, b}) writeFile(side + "/kept.txt", "k");
    writeFile(b + "/oldproj/old.txt", "old");
    writeFile(b + "/oldproj/sub/old2.txt", "old 2");
    writeFile(b + "/oldproj/sub/edited.txt", "before");
    writeFile(b + "/oldproj/gone/old3.txt", "old 3");

    const auto result = run(kMirrorToB, [&] {
        // A person's change comes well after the clock tick in which the survey began.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        writeFile(b + "/oldproj/NEW-work.txt", "new work", 0644, 1'000'000'000);
        writeFile(b + "/oldproj/sub/deeper/new.txt", "deeper");
        writeFile(b + "/oldproj/sub/edited.txt", "after", 0644, 1'000'000'000);  // old time
    });
    EXPECT_EQ(result.failed, 1u);
    std::sort(recorder.errors.begin(), recorder.errors.end());
    EXPECT_EQ(recorder.errors, (std::vector<std::string>{
                                   b + "/oldproj/NEW-work.txt: " + kChanged,
                                   b + "/oldproj/sub/deeper/new.txt: " + kChanged,
                                   b + "/oldproj/sub/edited.txt: " + kChanged,
                               }));
    EXPECT_EQ(readFile(b + "/oldproj/NEW-work.txt"), "new work");
    EXPECT_EQ(readFile(b + "/oldproj/sub/deeper/new.txt"), "deeper");
    EXPECT_EQ(readFile(b + "/oldproj/sub/edited.txt"), "after");
    EXPECT_FALSE(exists(b + "/oldproj/old.txt"));
    EXPECT_FALSE(exists(b + "/oldproj/sub/old2.txt"));
    EXPECT_FALSE(exists(b + "/oldproj/gone"));
}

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
    EXPECT_EQ(recorder.errors.back(),
              b + "/big: 中の項目をコピーできなかったため、フォルダーを作りませんでした");
}

TEST_F(RunSafetyTest, FatWithoutModesTakesTheData) {
    TestMount fat = TestMount::fat(tmp / "fat.img", b);
    writeFile(a + "/doc.txt", "document", 0640);
    writeFile(a + "/dir/inside.txt", "inside", 0600);
    makeFolder(a + "/empty", 0555);
    // fusefat loses what a folder holds when the folder is renamed: "dir" exists already, so
    // that its file is written in place.
    ASSERT_EQ(::mkdir((b + "/dir").c_str(), 0755), 0);

    const auto result = run(kMirrorToB);
    EXPECT_EQ(recorder.errors, std::vector<std::string>{});
    EXPECT_EQ(result.failed, 0u);
    EXPECT_EQ(readFile(b + "/doc.txt"), "document");
    EXPECT_EQ(readFile(b + "/dir/inside.txt"), "inside");
    EXPECT_TRUE(exists(b + "/empty"));
    EXPECT_EQ(tempEntriesBelow(b), std::vector<std::string>{});
}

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
        Recorder first;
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
        Recorder second;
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
