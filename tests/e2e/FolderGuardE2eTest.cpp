// The unattended run on set-ups where a run could destroy what it should keep: folders that
// overlap (also through two FUSE mounts of one folder), a case-insensitive share holding a name in
// other letters, an unplugged drive, and a drive's own trash. Every file stays, the run says why
// on standard error and ends with 3 where it refused.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>

#include "ProgramRun.h"
#include "TempFolder.h"
#include "TestMount.h"

namespace {

namespace fs = std::filesystem;
using pellow::test::TestMount;

constexpr int kMirrorToA = 8 | 16 | 32 | 256 | 4096;  // 4408
constexpr int kMirrorToB = pellow::test::kMirrorToB;  // 4359
constexpr int kTwoWay = 1 | 2 | 8 | 16 | 256 | 4096;

void writeFile(const fs::path& p, const std::string& bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
}

// Every entry below root with its content ("/" for a folder), in name order.
std::map<std::string, std::string> snapshot(const fs::path& root) {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        const std::string rel = fs::relative(e.path(), root).string();
        if (e.is_directory()) {
            out[rel] = "/";
        } else {
            std::ifstream in(e.path(), std::ios::binary);
            std::stringstream s;
            s << in.rdbuf();
            out[rel] = s.str();
        }
    }
    return out;
}

class FolderGuard : public testing::Test {
  protected:
    fs::path w() const { return root_ / "w"; }
    void writeSetting(const fs::path& a, const fs::path& b, int options) {
        writeFile(program_.ini(), "[Default]\r\ncbIndex=0\r\n" +
                                      pellow::test::settingSection("Run", a.string() + "/",
                                                                   b.string() + "/", options));
    }
    pellow::test::ProgramOutcome run() { return program_.run({"Run"}); }

    pellow::test::TempFolder tmp_;
    fs::path root_ = tmp_.path();
    pellow::test::Program program_{tmp_.path()};
};

struct OverlapRun {
    const char* name;
    const char* a;
    const char* b;
    const char* bindOf;    // when set: w/mnt is a bind mount of this folder below w
    const char* bindfsOf;  // when set: w/m1 and w/m2 show this folder below w through bindfs
    int word;
    friend void PrintTo(const OverlapRun& c, std::ostream* os) { *os << c.name; }
};

class OverlapRunTest : public FolderGuard, public testing::WithParamInterface<OverlapRun> {};

TEST_P(OverlapRunTest, ChangesNothingAndEndsWithThree) {
    const OverlapRun& c = GetParam();
    writeFile(w() / "A/a.txt", "a");
    writeFile(w() / "A/backup/only-copy.txt", "b");
    writeFile(w() / "C/c.txt", "c");
    writeFile(w() / "C/src/s.txt", "s");
    std::optional<TestMount> bind;
    if (c.bindOf) bind.emplace(TestMount::bind((w() / c.bindOf).string(), (w() / "mnt").string()));
    std::optional<TestMount> m1, m2;
    if (c.bindfsOf) {
        m1.emplace(TestMount::bindfs((w() / c.bindfsOf).string(), (w() / "m1").string()));
        m2.emplace(TestMount::bindfs((w() / c.bindfsOf).string(), (w() / "m2").string()));
    }
    const auto before = snapshot(w() / "A");
    const auto beforeC = snapshot(w() / "C");
    writeSetting(w() / c.a, w() / c.b, c.word);

    for (int i = 0; i < 2; ++i) {  // a second run finds the same
        const auto out = run();
        EXPECT_EQ(out.exitCode, 3) << out.err;
        EXPECT_NE(out.err.find("一方が他方の中にある"), std::string::npos) << out.err;
    }
    EXPECT_EQ(snapshot(w() / "A"), before);
    EXPECT_EQ(snapshot(w() / "C"), beforeC);
}

INSTANTIATE_TEST_SUITE_P(
    Settings, OverlapRunTest,
    testing::Values(OverlapRun{"BInsideAMirrorToA", "A", "A/backup", nullptr, nullptr, kMirrorToA},
                    OverlapRun{"BInsideAMirrorToB", "A", "A/backup", nullptr, nullptr, kMirrorToB},
                    OverlapRun{"AInsideBMirrorToB", "C/src", "C", nullptr, nullptr, kMirrorToB},
                    OverlapRun{"SameFolder", "A", "A", nullptr, nullptr, kTwoWay},
                    OverlapRun{"BindMountInsideA", "A", "mnt", "A/backup", nullptr, kMirrorToA},
                    // One folder through two FUSE mounts, each with device numbers of its own.
                    OverlapRun{"TwoFuseMountsBInsideA", "m1", "m2/backup", nullptr, "A",
                               kMirrorToA},
                    OverlapRun{"TwoFuseMountsAInsideB", "m1/src", "m2", nullptr, "C", kMirrorToB}),
    [](const testing::TestParamInfo<OverlapRun>& testCase) {
        return std::string(testCase.param.name);
    });

// B lies on a case-insensitive share that numbers each spelling apart and holds A's file in other
// letters: the run keeps one file, the newer one, on the side it mirrors to, and changes nothing
// on the other side.
struct LetterCaseRun {
    const char* name;
    const char* a;
    const char* b;
    bool aNewer;
    friend void PrintTo(const LetterCaseRun& c, std::ostream* os) { *os << c.name; }
};

class LetterCaseRunTest : public FolderGuard, public testing::WithParamInterface<LetterCaseRun> {};

TEST_P(LetterCaseRunTest, TheNewerCopySurvivesAlone) {
    const LetterCaseRun& c = GetParam();
    for (const int word : {kMirrorToB, kMirrorToA}) {
        SCOPED_TRACE(word);
        fs::remove_all(w());
        writeFile(w() / "A" / c.a, c.aNewer ? "newer" : "older");
        writeFile(w() / "shared" / c.b, c.aNewer ? "older" : "newer");
        fs::last_write_time(w() / "A" / c.a, fs::file_time_type::clock::now() -
                                                 std::chrono::hours(c.aNewer ? 1 : 2));
        fs::last_write_time(w() / "shared" / c.b, fs::file_time_type::clock::now() -
                                                      std::chrono::hours(c.aNewer ? 2 : 1));
        TestMount share = TestMount::caseFolding(CASEFOLDFS_PATH, (w() / "shared").string(),
                                                 (w() / "B").string());
        const auto beforeA = snapshot(w() / "A");
        const auto beforeB = snapshot(w() / "B");
        writeSetting(w() / "A", w() / "B", word);
        const auto out = run();
        EXPECT_EQ(out.exitCode, 0) << out.err;
        const bool towardsB = word == kMirrorToB;
        const auto target = snapshot(w() / (towardsB ? "B" : "A"));
        ASSERT_EQ(target.size(), 1u);
        EXPECT_EQ(target.begin()->second, "newer");
        EXPECT_EQ(snapshot(w() / (towardsB ? "A" : "B")), towardsB ? beforeA : beforeB);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Names, LetterCaseRunTest,
    testing::Values(LetterCaseRun{"UmlautANewer", "Äpfel.txt", "äpfel.txt", true},
                    LetterCaseRun{"UmlautBNewer", "Äpfel.txt", "äpfel.txt", false},
                    LetterCaseRun{"AccentsBNewer", "Résumé.doc", "RÉSUMÉ.DOC", false},
                    LetterCaseRun{"CyrillicBNewer", "Отчёт.txt", "ОТЧЁТ.txt", false}),
    [](const testing::TestParamInfo<LetterCaseRun>& testCase) {
        return std::string(testCase.param.name);
    });

// A is the mount point of a drive that is not plugged in: an empty folder, or one holding a
// stray entry. Whatever the setting, B loses nothing, and the run says why and which setting to
// look at in the window.
TEST_F(FolderGuard, UnpluggedDriveNeverEmptiesTheOtherSide) {
    const std::pair<const char*, int> strays[] = {
        {nullptr, 0}, {".directory", pellow::test::kHidden}, {"NOT_MOUNTED", 0}, {"stray.txt", 0}};
    fs::create_directories(w());
    TestMount drive = TestMount::tmpfs((w() / "A").string(), "size=1m");
    drive.unmount();
    writeFile(w() / "B/precious.txt", "keep me");
    writeFile(w() / "B/sub/deep.txt", "keep me too");
    const auto before = snapshot(w() / "B");
    for (const auto& [stray, filter] : strays) {
        for (int word : {kMirrorToB, kMirrorToB | pellow::test::kTrash}) {
            SCOPED_TRACE(std::string(stray ? stray : "empty") + " " + std::to_string(word));
            fs::remove_all(w() / "A");
            fs::create_directories(w() / "A");
            if (stray) writeFile(w() / "A" / stray, "x");
            writeSetting(w() / "A", w() / "B", word | filter);
            const auto out = run();
            EXPECT_EQ(out.exitCode, 3) << out.err;
            EXPECT_NE(out.err.find("フォルダＡ (" + (w() / "A").string() +
                                   "/) にはフォルダＢと同じ名前の項目がひとつもありません"),
                      std::string::npos)
                << out.err;
            EXPECT_NE(out.err.find("2 項目のうち 2 項目"), std::string::npos) << out.err;
            EXPECT_NE(out.err.find("設定「Run」をウィンドウで調査して"), std::string::npos)
                << out.err;
            EXPECT_EQ(snapshot(w() / "B"), before);
        }
    }
}

// Deletions that would remove most of B are held back too; the rest of the run goes on.
TEST_F(FolderGuard, DeletingMostOfTheOtherSideIsHeldBack) {
    writeFile(w() / "A/keep.txt", "keep");
    writeFile(w() / "A/new.txt", "new");
    writeFile(w() / "B/keep.txt", "keep");
    for (int i = 0; i < 10; ++i) writeFile(w() / "B" / ("old" + std::to_string(i)), "old");
    auto before = snapshot(w() / "B");
    writeSetting(w() / "A", w() / "B", kMirrorToB);
    const auto out = run();
    EXPECT_EQ(out.exitCode, 3) << out.err;
    EXPECT_NE(out.err.find("11 項目のうち 10 項目を削除することになります。半分を超えるため"),
              std::string::npos)
        << out.err;
    before["new.txt"] = "new";
    EXPECT_EQ(snapshot(w() / "B"), before);
}

// B is the top of a drive: its trash stays what it is, run after run.
TEST_F(FolderGuard, TheDrivesTrashIsNoSyncContent) {
    fs::create_directories(w() / "B");
    TestMount drive = TestMount::tmpfs((w() / "B").string(), "size=4m");
    writeFile(w() / "A/keep.txt", "keep");
    writeFile(w() / "B/keep.txt", "keep");
    writeFile(w() / "B/gone.txt", "extra");
    writeSetting(w() / "A", w() / "B", kMirrorToB | pellow::test::kTrash);
    auto out = run();
    ASSERT_EQ(out.exitCode, 0) << out.err;
    EXPECT_FALSE(fs::exists(w() / "B/gone.txt"));
    const auto trash = snapshot(w() / "B/.Trash-0");
    ASSERT_EQ(trash.at("files/gone.txt"), "extra");

    out = run();  // the trash is not listed, so there is nothing left to do
    EXPECT_EQ(out.exitCode, 0) << out.err;
    writeSetting(w() / "A", w() / "B", kTwoWay);
    out = run();
    EXPECT_EQ(out.exitCode, 0) << out.err;
    EXPECT_FALSE(fs::exists(w() / "A/.Trash-0"));
    writeSetting(w() / "A", w() / "B", kMirrorToB);  // without the trash
    out = run();
    EXPECT_EQ(out.exitCode, 0) << out.err;
    EXPECT_EQ(snapshot(w() / "B/.Trash-0"), trash);
}

}  // namespace
