// Runs the built program unattended, without a display, copied into a temporary folder beside a
// "Pellow.ini", and checks the folders, the exit code and the settings file afterwards.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "ProgramRun.h"
#include "TempFolder.h"
#include "core/sync/RunJournal.h"

namespace {

namespace fs = std::filesystem;

std::string readFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void writeFile(const fs::path& p, const std::string& bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
}

void setAge(const fs::path& p, std::chrono::hours age) {
    fs::last_write_time(p, fs::file_time_type::clock::now() - age);
}

class UnattendedRun : public testing::Test {
  protected:
    fs::path a() const { return root_ / "A"; }
    fs::path b() const { return root_ / "B"; }

    // A settings file with one setting (CRLF, as the Windows program writes it), its folders
    // written with the platform's separator.
    void writeSetting(const std::string& name, int options) {
        writeFile(program_.ini(), "[Default]\r\nTop=10\r\ncbIndex=0\r\n" +
                                      pellow::test::settingSection(name, (a() / "").string(),
                                                                   (b() / "").string(), options));
    }
    std::string ini() const { return readFile(program_.ini()); }
    pellow::test::ProgramOutcome run(const std::vector<std::string>& args,
                                     std::chrono::milliseconds limit = std::chrono::seconds(60)) {
        return program_.run(args, limit);
    }

    pellow::test::TempFolder tmp_;
    fs::path root_ = tmp_.path();
    pellow::test::Program program_{tmp_.path()};
};

TEST_F(UnattendedRun, NameInOtherLetterCaseRunsAndSettingsFileStaysByteForByte) {
    writeFile(a() / "new.txt", "new");
    writeFile(a() / "sub/deep.txt", "deep");
    fs::create_directories(b());
    writeSetting("Work", 4419);
    const auto before = ini();

    const auto out = run({"wORK"});
    EXPECT_EQ(out.exitCode, 0) << out.err;
    EXPECT_EQ(readFile(b() / "new.txt"), "new");
    EXPECT_EQ(readFile(b() / "sub/deep.txt"), "deep");
    EXPECT_EQ(ini(), before);
}

TEST_F(UnattendedRun, UnknownNamesAndDefaultExitOneAndTouchNothing) {
    writeFile(a() / "new.txt", "new");
    fs::create_directories(b());
    writeSetting("Work", 4419);
    const auto before = ini();
    for (const char* name : {"Default", "DEFAULT", "Missing"}) {
        SCOPED_TRACE(name);
        const auto out = run({name});
        EXPECT_EQ(out.exitCode, 1);
        EXPECT_NE(out.err.find(std::string("設定名「") + name + "」は見つかりませんでした。"),
                  std::string::npos)
            << out.err;
        EXPECT_FALSE(fs::exists(b() / "new.txt"));
    }
    EXPECT_EQ(ini(), before);
}

TEST_F(UnattendedRun, MissingFolderANeverDeletesFromB) {
    writeFile(b() / "precious.txt", "keep me");
    writeSetting("Mirror", 1 | 2 | 4 | 64 | 256 | 4096);  // copy, overwrite and delete towards B
    const auto out = run({"Mirror"});
    EXPECT_EQ(out.exitCode, 3) << out.err;
    EXPECT_EQ(readFile(b() / "precious.txt"), "keep me");
    EXPECT_FALSE(out.err.empty());
}

// B inside A: a mirror would copy A into itself and delete from it; on Windows also named with
// "/" and in other letter case, which name the same folder there.
TEST_F(UnattendedRun, FolderInsideTheOtherChangesNothingAndEndsWithThree) {
    writeFile(a() / "a.txt", "a");
    writeFile(a() / "backup/only-copy.txt", "b");
#ifdef _WIN32
    std::string inside = a().string() + "/BACKUP/";
#else
    std::string inside = (a() / "backup" / "").string();
#endif
    writeFile(program_.ini(), pellow::test::settingSection("Run", (a() / "").string(), inside,
                                                           pellow::test::kMirrorToB));
    const auto out = run({"Run"});
    EXPECT_EQ(out.exitCode, 3) << out.err;
    EXPECT_NE(out.err.find("一方が他方の中にある"), std::string::npos) << out.err;
    EXPECT_EQ(readFile(a() / "backup/only-copy.txt"), "b");
    EXPECT_FALSE(fs::exists(a() / "backup/a.txt"));
}

TEST_F(UnattendedRun, NothingToDoExitsZero) {
    writeFile(a() / "same.txt", "x");
    fs::create_directories(b());
    fs::copy(a() / "same.txt", b() / "same.txt", fs::copy_options::none);
    fs::last_write_time(b() / "same.txt", fs::last_write_time(a() / "same.txt"));
    writeSetting("Work", 4419);
    const auto out = run({"Work"});
    EXPECT_EQ(out.exitCode, 0) << out.err;
}

TEST_F(UnattendedRun, MirrorCopiesOverwritesAndDeletes) {
    writeFile(a() / "new.txt", "new");
    writeFile(a() / "changed.txt", "fresh");
    writeFile(b() / "changed.txt", "stale");
    setAge(b() / "changed.txt", std::chrono::hours(48));
    writeFile(b() / "gone.txt", "extra");
    writeFile(b() / "gonedir/inner.txt", "extra");
    writeSetting("Mirror", pellow::test::kMirrorToB);  // trash off
    const auto out = run({"Mirror"});
    EXPECT_EQ(out.exitCode, 0) << out.err;
    EXPECT_EQ(readFile(b() / "new.txt"), "new");
    EXPECT_EQ(readFile(b() / "changed.txt"), "fresh");
    EXPECT_FALSE(fs::exists(b() / "gone.txt"));
    EXPECT_FALSE(fs::exists(b() / "gonedir"));
    EXPECT_EQ(readFile(a() / "changed.txt"), "fresh") << "the source side is never changed";
}

TEST_F(UnattendedRun, DeletionsGoToTheTrashWhenAsked) {
    // A name both hold: else every deletion from B is held back, as beside an unplugged drive.
    writeFile(a() / "kept.txt", "x");
    writeFile(b() / "kept.txt", "x");
    // A name of this run's own: on Windows the recycle bin is shared with other runs.
    const std::string gone = "gone-" + std::to_string(std::random_device()()) + ".txt";
    writeFile(b() / gone, "extra");
    writeSetting("Mirror", 4 | 64 | 256 | 4096);
    const auto out = run({"Mirror"});
    EXPECT_EQ(out.exitCode, 0) << out.err;
    EXPECT_FALSE(fs::exists(b() / gone));
    const fs::path trash = program_.trash();
    EXPECT_EQ(readFile(trash / "files" / gone), "extra");
    EXPECT_TRUE(fs::exists(trash / "info" / (gone + ".trashinfo")));
    fs::remove(trash / "files" / gone);
    fs::remove(trash / "info" / (gone + ".trashinfo"));
}

TEST_F(UnattendedRun, JapaneseNameFromAShiftJisFile) {
    writeFile(a() / "f.txt", "x");
    fs::create_directories(b());
    // "同期" in code page 932.
    writeSetting("\x93\xaf\x8a\xfa", 4419);
    const auto out = run({"同期"});
    EXPECT_EQ(out.exitCode, 0) << out.err;
    EXPECT_TRUE(fs::exists(b() / "f.txt"));
}

#if !PELLOW_TEST_PROGRAM_HAS_WINDOW
// The program built without its window, started without a setting, says so and changes nothing.
TEST_F(UnattendedRun, WithoutArgumentsSaysThereIsNoWindow) {
    writeFile(a() / "new.txt", "new");
    fs::create_directories(b());
    writeSetting("Work", 4419);
    const auto before = ini();
    const auto out = run({});
    EXPECT_EQ(out.exitCode, 1);
    EXPECT_NE(out.err.find("このプログラムはウィンドウなしでビルドされています"), std::string::npos)
        << out.err;
    EXPECT_FALSE(fs::exists(b() / "new.txt"));
    EXPECT_EQ(ini(), before);
}
#endif

TEST_F(UnattendedRun, TwoArgumentsStartInteractively) {
    writeFile(a() / "new.txt", "new");
    fs::create_directories(b());
    writeSetting("Work", 4419);
    const auto out = run({"Work", "Work"}, std::chrono::seconds(2));
    EXPECT_FALSE(out.exited() && out.exitCode == 0)
        << "an interactive start needs a display and must not run the setting";
    EXPECT_FALSE(fs::exists(b() / "new.txt"));
}

#if !(defined(_WIN32) && PELLOW_TEST_PROGRAM_HAS_WINDOW)
// Without a display, a name with blanks given without quotation marks is told how to pass it. (A
// Windows program with its window always has a desktop: two arguments open the window there.)
TEST_F(UnattendedRun, NameWithBlanksWithoutQuotesIsToldToBeQuoted) {
    writeFile(a() / "new.txt", "new");
    fs::create_directories(b());
    writeSetting("My Data", 4419);
    const auto split = run({"My", "Data"});
    ASSERT_TRUE(split.exited());
    EXPECT_NE(split.exitCode, 0);
    EXPECT_NE(
        split.err.find("引数が 2 つあります。空白を含む設定名は \"My Data\" のように二重引用符で"
                       "囲んでください"),
        std::string::npos)
        << split.err;
    EXPECT_FALSE(fs::exists(b() / "new.txt"));

    const auto quoted = run({"My Data"});
    EXPECT_EQ(quoted.exitCode, 0) << quoted.err;
    EXPECT_TRUE(fs::exists(b() / "new.txt"));
}
#endif

#ifndef _WIN32
// A run that changes something leaves a journal in XDG_STATE_HOME with its summary; a survey that
// finds nothing to do leaves none.
TEST_F(UnattendedRun, RunLeavesAJournalWithItsSummary) {
    writeFile(a() / "new.txt", "new");
    writeFile(a() / "kept.txt", "x");
    writeFile(b() / "kept.txt", "x");
    writeFile(b() / "gone.txt", "extra");
    writeSetting("Mirror", pellow::test::kMirrorToB);
    for (int i = 0; i < 2; ++i) {
        const auto out = run({"Mirror"});
        EXPECT_EQ(out.exitCode, 0) << out.err;
    }
    const auto journals = pellow::listJournals(program_.journalFolder());
    ASSERT_EQ(journals.size(), 1u);
    const pellow::JournalSummary& journal = journals[0].summary;
    EXPECT_EQ(journal.kind, pellow::JournalKind::Sync);
    EXPECT_EQ(journal.setting, "Mirror");
    EXPECT_EQ(journal.folderA, (a() / "").string());
    EXPECT_EQ(journal.folderB, (b() / "").string());
    EXPECT_EQ(journal.copied, 1u);
    EXPECT_EQ(journal.deleted, 1u);
    EXPECT_EQ(journal.failed + journal.skipped, 0u);
    EXPECT_EQ(journal.exitCode, 0);
    EXPECT_GE(journal.endNs, journal.startNs);
}
#endif

}  // namespace
