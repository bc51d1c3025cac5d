// The undo of a real run on real folders: a mirror made the wrong way (A onto B, with deletions,
// overwrites and new entries, the trash on) is undone from its journal byte for byte, leaving
// alone what the user changed since; then the undo's own journal redoes the run.

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "FileTestSupport.h"
#include "core/settings/Options.h"
#include "core/settings/SyncSettings.h"
#include "core/sync/RunJournal.h"
#include "core/sync/Survey.h"
#include "core/sync/Undo.h"
#include "reliability/TreeState.h"
#include "shell/PathText.h"

namespace pellow {
namespace {

using namespace test;

constexpr unsigned kMirrorToB =
    optCopyToB | optUpdateB | optDeleteB | optUndo | optGoSub | optFolder;
constexpr std::int64_t kOld = 1'600'000'000'111'111'111;
constexpr std::int64_t kNew = 1'700'000'000'222'222'222;

std::int64_t changeNs(const std::string& path) {
    const struct stat st = lstatOf(path);
    return st.st_ctim.tv_sec * 1'000'000'000LL + st.st_ctim.tv_nsec;
}

class UndoRunTest : public testing::Test {
  protected:
    void SetUp() override {
        const auto both = [&](const std::string& rel, const std::string& text) {
            writeFile(a + "/" + rel, text, 0644, kOld);
            writeFile(b + "/" + rel, text, 0644, kOld);
        };
        both("same.txt", "the same on both sides");
        both("docs/kept.txt", "kept");
        // Older in B: overwritten.
        writeFile(b + "/older.txt", "B's older text", 0640, kOld);
        writeFile(a + "/older.txt", "A's newer text, and longer", 0644, kNew);
        writeFile(b + "/read-only.txt", "B's read-only text", 0444, kOld);
        writeFile(a + "/read-only.txt", "A's", 0644, kNew);
        writeFile(b + "/mode-later.txt", "B's", 0644, kOld);
        writeFile(a + "/mode-later.txt", "A's newer", 0644, kNew);
        // Only in B: deleted.
        writeFile(b + "/only-in-b.sh", "#!/bin/sh\necho B\n", 0755, kOld);
        writeFile(b + "/old-folder/top.txt", "top", 0644, kOld);
        writeFile(b + "/old-folder/inner/deep.txt", "deep", 0600, kOld);
        EXPECT_EQ(::symlink("same.txt", (b + "/link-in-b").c_str()), 0);
        // Only in A: copied.
        writeFile(a + "/new.txt", "a new file", 0644, kNew);
        writeFile(a + "/docs/new-in-docs.txt", "new in an old folder", 0600, kNew);
        writeFile(a + "/new-folder/sub/n.txt", "n", 0644, kNew);
        writeFile(a + "/edited-later.txt", "A's", 0644, kNew);
    }

    // The mirror, with its journal; the journal's path.
    std::string runMirror() {
        const SyncSettings setting{a + "/", b + "/", kMirrorToB};
        DiffTree tree;
        SurveyObserver quiet;
        runSurvey(setting, tree, quiet);
        JournalSummary start;
        start.setting = "Wrong way";
        start.folderA = setting.folderA;
        start.folderB = setting.folderB;
        RunJournal journal(journalFolder(), start);
        JournalingObserver journaling(errors, journal);
        const SyncRunResult run = runSync(tree, setting, journaling);
        journal.finish(run.copied, run.deleted, run.failed, run.skipped, 0);
        EXPECT_EQ(run.failed, 0u);
        EXPECT_FALSE(journal.failure());
        return journal.path();
    }

    // Plans the undo of the journal at `path` into `plan` and runs it with a journal of its own;
    // that journal's path.
    std::string undo(const std::string& path, UndoPlan& plan) {
        FileError error;
        const auto journal = readJournal(path, error);
        EXPECT_TRUE(journal) << error.path();
        if (!journal) return {};
        plan = planUndo(*journal);
        JournalSummary start;
        start.kind = JournalKind::Undo;
        start.setting = plan.undone.setting;
        start.folderA = plan.undone.folderA;
        start.folderB = plan.undone.folderB;
        start.undoes = std::string(baseName(path));
        RunJournal own(journalFolder(), start);
        JournalingObserver journaling(errors, own);
        const SyncRunResult result = runUndo(plan, journaling);
        own.finish(result.copied, result.deleted, result.failed, result.skipped, 0);
        EXPECT_EQ(result.failed + result.skipped, 0u);
        EXPECT_FALSE(own.failure());
        return own.path();
    }

    // A change of mode, stamped later than the run's changes: the file system's clock for change
    // times is coarse, so the change is made again until its time moves.
    static void changeModeLater(const std::string& path) {
        const std::int64_t before = changeNs(path);
        do {
            ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
        } while (changeNs(path) == before);
    }

    TempFolder tmp;
    HomeInside home{tmp.path()};
    const std::string a = tmp / "A";
    const std::string b = tmp / "B";
    RunErrorRecorder errors;
};

TEST_F(UndoRunTest, WrongWayMirrorIsUndoneAndTheUndoRedoesIt) {
    const TreeState aBefore = treeState(a);
    const TreeState bBefore = treeState(b);
    const std::string runJournal = runMirror();
    const TreeState bAfterRun = treeState(b);
    ASSERT_NE(bAfterRun, bBefore);

    // The user goes on working in B: edits a file the run copied, and changes the mode of one it
    // overwrote.
    writeFile(b + "/edited-later.txt", "edited after the run", 0644, kNew + 1);
    changeModeLater(b + "/mode-later.txt");
    const TreeState bChanged = treeState(b);

    UndoPlan plan;
    const std::string undoJournal = undo(runJournal, plan);
    EXPECT_EQ(plan.count(UndoVerdict::ChangedSinceRun), 2u);
    EXPECT_EQ(plan.count(UndoVerdict::Undo), plan.entries.size() - 2);
    for (const UndoEntry& entry : plan.entries) {
        const bool changed = entry.verdict == UndoVerdict::ChangedSinceRun;
        EXPECT_EQ(changed, entry.record.path == b + "/edited-later.txt" ||
                               entry.record.path == b + "/mode-later.txt")
            << entry.record.path;
    }
    // Both trees are as before the run, byte for byte, but for what the user changed since.
    TreeState expected = bBefore;
    for (const char* rel : {"edited-later.txt", "mode-later.txt"}) expected[rel] = bChanged.at(rel);
    EXPECT_EQ(differences(expected, treeState(b)), "");
    EXPECT_EQ(differences(aBefore, treeState(a)), "");
    // What the run had put in place is in the trash, as it was.
    const TrashState trash = trashState(home.trash());
    for (const auto& [rel, state] : bAfterRun) {
        const bool theRuns = !bBefore.contains(rel) || bBefore.at(rel) != state;
        if (!theRuns || bChanged.at(rel) != state) continue;
        bool held = false;
        const auto [from, to] = trash.entries.equal_range(b + "/" + rel);
        for (auto it = from; it != to; ++it) held = held || it->second == state;
        EXPECT_TRUE(held) << rel << ": what the run put there is not in the trash";
    }
    EXPECT_EQ(errors.errors, std::vector<std::string>{});

    // The undo's journal undoes the undo: B is as after the run, with the user's changes.
    UndoPlan redo;
    undo(undoJournal, redo);
    EXPECT_EQ(redo.count(UndoVerdict::Undo), redo.entries.size());
    EXPECT_EQ(differences(bChanged, treeState(b)), "");
    EXPECT_EQ(differences(aBefore, treeState(a)), "");
    EXPECT_EQ(errors.errors, std::vector<std::string>{});
}

// A folder of B moved out after the run, a link to it left in its place: what the run did in it
// now lies outside B, though the same entries are reached through the link. The undo never
// follows it.
TEST_F(UndoRunTest, FolderMovedOutAndLinkedIsNotFollowed) {
    writeFile(b + "/docs/only-in-b.txt", "B's", 0644, kOld);
    const std::string runJournal = runMirror();
    const std::string c = tmp / "C";
    makeFolder(c);
    std::filesystem::rename(b + "/docs", c + "/docs");
    ASSERT_EQ(::symlink((c + "/docs").c_str(), (b + "/docs").c_str()), 0);
    const TreeState cBefore = treeState(c);

    UndoPlan plan;
    undo(runJournal, plan);
    std::size_t inDocs = 0;
    for (const UndoEntry& entry : plan.entries) {
        if (!entry.record.path.starts_with(b + "/docs/")) continue;
        ++inDocs;
        EXPECT_EQ(entry.verdict, UndoVerdict::ChangedSinceRun) << entry.record.path;
    }
    EXPECT_EQ(inDocs, 2u);  // the file copied there and the one sent to the trash
    EXPECT_EQ(differences(cBefore, treeState(c)), "");
}

}  // namespace
}  // namespace pellow
