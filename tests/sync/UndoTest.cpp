// The undo of a run, driven through the in-memory port: the run is made by the file operation
// itself, its records are the journal, and each record's verdict and what the undo leaves where
// are checked against what happened since. No file system is touched.

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "FakeFilePort.h"
#include "FileTestSupport.h"
#include "core/sync/Undo.h"

namespace pellow::test {
namespace {

// Without the trailing slash that the journal's summary carries; copyTo tells the sides apart by
// comparing with this.
const std::string kA = "/A";
const std::string kB = "/B";

// Every entry of the fake outside its trash by path (a file as its data, a folder as "(folder)"),
// and what the trash holds by the path it recorded ("trash:<path>"; a folder as the names in it),
// in the order the trash took it.
using Picture = std::multimap<std::string, std::string>;

// A run's observer that also hears the undo's items.
class Recorder : public SyncRunObserver {
  public:
    std::vector<ItemRecord> records;
    std::vector<std::string> confirmations;
    // Left empty, the undo is never cancelled.
    std::function<bool()> cancelWhen;

    bool cancelRequested() override { return cancelWhen && cancelWhen(); }
    // The answer is always no, so an entry the trash refuses has to stay where it is. The paths
    // are kept to check what was asked and in which order.
    bool confirmPermanentDelete(const FileError& refusal) override {
        confirmations.push_back(refusal.path());
        return false;
    }
    void itemEnded(const ItemRecord& record) override { records.push_back(record); }
};

// Public: the cases of the table below drive it.
class UndoTest : public testing::Test {
  public:
    // Each test starts from two empty folders. The summary names them because the plan judges by
    // it which records lie outside the run's folders.
    UndoTest() {
        port.addFolder(kA);
        port.addFolder(kB);
        journal.path = "/journal/run.log";
        journal.summary.folderA = kA + "/";
        journal.summary.folderB = kB + "/";
    }

    // The run: one request for one entry, its record added to the journal.
    void copyTo(const std::string& folder, const std::string& rel, bool trash = true) {
        // The source is the other one of the two folders. With trash false, a file that gets
        // overwritten is not kept anywhere.
        runItem(FileOp::Copy, folder == kA ? kB : kA, folder, rel, trash);
    }
    void trash(const std::string& folder, const std::string& rel) {
        runItem(FileOp::Delete, folder, {}, rel, true);
    }
    void deleteForGood(const std::string& folder, const std::string& rel) {
        runItem(FileOp::Delete, folder, {}, rel, false);
    }
    // Runs the real operation on the fake port, so the journal holds records as a run writes them,
    // not ones made up by the test.
    void runItem(FileOp op, const std::string& from, const std::string& to, const std::string& rel,
                 bool trash) {
        FileRequest request;
        request.op = op;
        request.sourceRoot = from;
        request.destinationRoot = to;
        request.allowUndo = trash;
        request.items.emplace_back();
        request.items.back().relativePath = rel;
        RecordingObserver observer;
        // A folder counts as one item with all it holds: copying d with d/x and d/s/y still gives
        // 1.
        EXPECT_EQ(runFileOperation(request, observer, port).done, 1u) << rel;
        // Appended in the order of the run, so records[0] is the oldest, while the plan lists the
        // newest first.
        journal.records.insert(journal.records.end(), observer.records.begin(),
                               observer.records.end());
    }

    // runUndo gets the operation as a callback; binding it to the same port makes the undo act on
    // the entries the run left.
    SyncRunResult undo(const UndoPlan& plan) {
        return runUndo(plan, recorder, [this](const FileRequest& r, FileOperationObserver& o) {
            return runFileOperation(r, o, port);
        });
    }

    // Walks the visible tree first and then the trash, so one comparison covers both what came
    // back and what was put away.
    Picture picture() const {
        Picture p;
        describe("", p);
        for (const auto& held : port.trash()) {
            if (!held.entry) continue;
            std::string what = held.kind == EntryKind::Folder ? "(folder" : held.content;
            if (held.kind == EntryKind::Folder) {
                // Names are relative to the trashed folder and include deeper ones: /B/d with s,
                // s/y and x reads "(folder s s/y x)".
                for (const std::string& name : held.inside) what += " " + name;
                what += ")";
            }
            // Two versions of a file can share this key. A multimap keeps equal keys in the order
            // they were added, so the older trash entry compares first.
            p.emplace("trash:" + held.physicalPath, what);
        }
        return p;
    }
    // The root is passed as "", so that its children become "/A" and not "//A".
    void describe(const std::string& folder, Picture& p) const {
        for (const std::string& name : port.namesIn(folder.empty() ? "/" : folder)) {
            const std::string path = folder + "/" + name;
            // What the trash holds is added by picture() under the path it came from.
            if (path == "/.Trash") continue;
            // An entry without content is taken for a folder and walked in turn.
            if (const auto content = port.contentOf(path)) {
                p.emplace(path, *content);
            } else {
                p.emplace(path, "(folder)");
                describe(path, p);
            }
        }
    }

    FakeFilePort port;
    Journal journal;
    Recorder recorder;
};

// ---- What each record comes to --------------------------------------------------------------

struct VerdictCase {
    const char* name;
    std::function<void(UndoTest&)> run;    // the tree, and the run that fills the journal
    std::function<void(UndoTest&)> since;  // what happened after the run
    std::vector<UndoVerdict> verdicts;     // newest record first
    Picture after;                         // what is where once the undo ran
    friend void PrintTo(const VerdictCase& c, std::ostream* os) { *os << c.name; }
};

// For cases where nothing happens between the run and its undo.
void none(UndoTest&) {}

// Each case starts with /A and /B empty, so both folders show in every picture. There is one
// verdict for each record, also when the record is of a whole folder.
const VerdictCase kVerdictCases[] = {
    {"NewFileGoesToTheTrash",
     [](UndoTest& t) {
         t.port.addFile("/A/f", "new");
         t.copyTo(kB, "f");
     },
     none,
     {UndoVerdict::Undo},
     {{"/A", "(folder)"}, {"/A/f", "new"}, {"/B", "(folder)"}, {"trash:/B/f", "new"}}},
    {"NewFileEditedSinceStays",
     [](UndoTest& t) {
         t.port.addFile("/A/f", "new");
         t.copyTo(kB, "f");
     },
     [](UndoTest& t) { t.port.addFile("/B/f", "edited"); },
     {UndoVerdict::ChangedSinceRun},
     {{"/A", "(folder)"}, {"/A/f", "new"}, {"/B", "(folder)"}, {"/B/f", "edited"}}},
    {"NewFileWhoseModeChangedStays",
     [](UndoTest& t) {
         // The data stays "new" and only the status changes, so comparing contents alone would not
         // notice it.
         t.port.addFile("/A/f", "new");
         t.copyTo(kB, "f");
     },
     [](UndoTest& t) { t.port.changeStatus("/B/f"); },
     {UndoVerdict::ChangedSinceRun},
     {{"/A", "(folder)"}, {"/A/f", "new"}, {"/B", "(folder)"}, {"/B/f", "new"}}},
    {"NewFileGoneSinceIsLeft",
     [](UndoTest& t) {
         // A missing entry gets the same verdict as an edited one, and the undo neither fails on
         // it nor brings anything back.
         t.port.addFile("/A/f", "new");
         t.copyTo(kB, "f");
     },
     [](UndoTest& t) { t.port.removeEntry("/B/f"); },
     {UndoVerdict::ChangedSinceRun},
     {{"/A", "(folder)"}, {"/A/f", "new"}, {"/B", "(folder)"}}},
    {"NewFolderGoesToTheTrashWhole",
     [](UndoTest& t) {
         // The copy of d is one record, so the undo moves the folder as one trash entry with
         // everything in it.
         t.port.addFile("/A/d/x", "x");
         t.port.addFile("/A/d/s/y", "y");
         t.copyTo(kB, "d");
     },
     none,
     {UndoVerdict::Undo},
     {{"/A", "(folder)"},
      {"/A/d", "(folder)"},
      {"/A/d/s", "(folder)"},
      {"/A/d/s/y", "y"},
      {"/A/d/x", "x"},
      {"/B", "(folder)"},
      {"trash:/B/d", "(folder s s/y x)"}}},
    {"NewFolderWithAFileChangedDeepInsideStays",
     [](UndoTest& t) {
         // The edit is two levels below the recorded folder, so the check has to look through the
         // whole tree. One changed file keeps all of it, the untouched x included.
         t.port.addFile("/A/d/x", "x");
         t.port.addFile("/A/d/s/y", "y");
         t.copyTo(kB, "d");
     },
     [](UndoTest& t) { t.port.addFile("/B/d/s/y", "edited"); },
     {UndoVerdict::ChangedSinceRun},
     {{"/A", "(folder)"},
      {"/A/d", "(folder)"},
      {"/A/d/s", "(folder)"},
      {"/A/d/s/y", "y"},
      {"/A/d/x", "x"},
      {"/B", "(folder)"},
      {"/B/d", "(folder)"},
      {"/B/d/s", "(folder)"},
      {"/B/d/s/y", "edited"},
      {"/B/d/x", "x"}}},
    {"OverwrittenFileComesBackAndTheNewerGoesToTheTrash",
     [](UndoTest& t) {
         // The copy puts "old" in the trash. The undo must move "new" there before "old" can
         // return to the same path, so the two versions change places.
         t.port.addFile("/B/f", "old");
         t.port.addFile("/A/f", "new");
         t.copyTo(kB, "f");
     },
     none,
     {UndoVerdict::Undo},
     {{"/A", "(folder)"},
      {"/A/f", "new"},
      {"/B", "(folder)"},
      {"/B/f", "old"},
      {"trash:/B/f", "new"}}},
    {"OverwrittenFileDroppedFromTheTrashLeavesTheNewer",
     [](UndoTest& t) {
         // With "old" gone from the trash, moving "new" away would leave nothing at /B/f, so the
         // newer file stays.
         t.port.addFile("/B/f", "old");
         t.port.addFile("/A/f", "new");
         t.copyTo(kB, "f");
     },
     [](UndoTest& t) { t.port.dropTrashed(t.journal.records[0].trashedAs); },
     {UndoVerdict::GoneFromTrash},
     {{"/A", "(folder)"}, {"/A/f", "new"}, {"/B", "(folder)"}, {"/B/f", "new"}}},
    {"OverwrittenWithoutTheTrashCannotComeBack",
     [](UndoTest& t) {
         // Copied with the trash turned off, so "old" was not kept and there is nothing to put in
         // the place of "new".
         t.port.addFile("/B/f", "old");
         t.port.addFile("/A/f", "new");
         t.copyTo(kB, "f", false);
     },
     none,
     {UndoVerdict::CannotComeBack},
     {{"/A", "(folder)"}, {"/A/f", "new"}, {"/B", "(folder)"}, {"/B/f", "new"}}},
    {"TrashedFileComesBack",
     [](UndoTest& t) {
         t.port.addFile("/B/f", "old");
         t.trash(kB, "f");
     },
     none,
     {UndoVerdict::Undo},
     {{"/A", "(folder)"}, {"/B", "(folder)"}, {"/B/f", "old"}}},
    {"TrashedFileWhosePlaceIsTakenStaysInTheTrash",
     [](UndoTest& t) {
         // The undo does not overwrite what came to the path after the run; both files survive,
         // one of them in the trash.
         t.port.addFile("/B/f", "old");
         t.trash(kB, "f");
     },
     [](UndoTest& t) { t.port.addFile("/B/f", "someone else's"); },
     {UndoVerdict::PlaceTaken},
     {{"/A", "(folder)"}, {"/B", "(folder)"}, {"/B/f", "someone else's"}, {"trash:/B/f", "old"}}},
    {"TrashedFileDroppedFromTheTrash",
     [](UndoTest& t) {
         t.port.addFile("/B/f", "old");
         t.trash(kB, "f");
     },
     [](UndoTest& t) { t.port.dropTrashed(t.journal.records[0].trashedAs); },
     {UndoVerdict::GoneFromTrash},
     {{"/A", "(folder)"}, {"/B", "(folder)"}}},
    {"TrashedWhereTheTrashDidNotSayWhereCannotComeBack",
     [](UndoTest& t) {
         // The file is still in the trash, but without the recorded name of its entry the undo
         // does not look for it by path.
         t.port.addFile("/B/f", "old");
         t.trash(kB, "f");
     },
     [](UndoTest& t) { t.journal.records[0].trashedAs.clear(); },
     {UndoVerdict::CannotComeBack},
     {{"/A", "(folder)"}, {"/B", "(folder)"}, {"trash:/B/f", "old"}}},
    {"TrashEntryRecordedFromAnotherPlaceIsNotTaken",
     [](UndoTest& t) {
         // records[0] is f and records[1] is g. The entry named for g was recorded from /B/f, so g
         // counts as gone, while f, listed second as the older record, still comes back.
         t.port.addFile("/B/f", "f");
         t.port.addFile("/B/g", "g");
         t.trash(kB, "f");
         t.trash(kB, "g");
     },
     // The journal names f's entry for g.
     [](UndoTest& t) { t.journal.records[1].trashedAs = t.journal.records[0].trashedAs; },
     {UndoVerdict::GoneFromTrash, UndoVerdict::Undo},
     {{"/A", "(folder)"}, {"/B", "(folder)"}, {"/B/f", "f"}, {"trash:/B/g", "g"}}},
    {"FolderReplacedByAFileComesBackToTheFreedPlace",
     [](UndoTest& t) {
         // The folder goes to the trash and the file takes its place. Undoing the newest first
         // moves the file away, so the plan may promise the folder its path although the file
         // still stands there when the plan is made.
         t.port.addFile("/A/X/in", "in");
         t.port.addFile("/B/X", "file");
         t.trash(kA, "X");
         t.copyTo(kA, "X");
     },
     none,
     {UndoVerdict::Undo, UndoVerdict::Undo},
     {{"/A", "(folder)"},
      {"/A/X", "(folder)"},
      {"/A/X/in", "in"},
      {"/B", "(folder)"},
      {"/B/X", "file"},
      {"trash:/A/X", "file"}}},
    {"FolderReplacedByAFileEditedSinceFindsItsPlaceTaken",
     [](UndoTest& t) {
         // As above, but the edited file is not moved, so the path is not freed and the older
         // record gets PlaceTaken.
         t.port.addFile("/A/X/in", "in");
         t.port.addFile("/B/X", "file");
         t.trash(kA, "X");
         t.copyTo(kA, "X");
     },
     [](UndoTest& t) { t.port.addFile("/A/X", "edited"); },
     {UndoVerdict::ChangedSinceRun, UndoVerdict::PlaceTaken},
     {{"/A", "(folder)"},
      {"/A/X", "edited"},
      {"/B", "(folder)"},
      {"/B/X", "file"},
      {"trash:/A/X", "(folder in)"}}},
    {"DeletedForGoodCannotComeBack",
     [](UndoTest& t) {
         t.port.addFile("/B/f", "old");
         t.deleteForGood(kB, "f");
     },
     none,
     {UndoVerdict::CannotComeBack},
     {{"/A", "(folder)"}, {"/B", "(folder)"}}},
    {"MergedFolderCannotComeBack",
     [](UndoTest& t) {
         // /B/d was there before the run and holds y. Moving d to the trash would take y along, so
         // the merge is left as it is.
         t.port.addFile("/A/d/x", "x");
         t.port.addFile("/B/d/y", "y");
         t.copyTo(kB, "d");
     },
     none,
     {UndoVerdict::CannotComeBack},
     {{"/A", "(folder)"},
      {"/A/d", "(folder)"},
      {"/A/d/x", "x"},
      {"/B", "(folder)"},
      {"/B/d", "(folder)"},
      {"/B/d/x", "x"},
      {"/B/d/y", "y"}}},
    // Records that name entries outside the run's folders, as written there or through "..",
    // each as the run would have left it.
    {"PathsOutsideTheFoldersAreNeverTouched",
     [](UndoTest& t) {
         // /C is neither of the journal's folders. The third record repeats the second with a path
         // that begins with "/B/" but leads to /C, which a plain comparison of prefixes would let
         // through.
         t.port.addFile("/C/gone", "c");
         t.runItem(FileOp::Delete, "/C", {}, "gone", true);
         t.port.addFile("/A/f", "new");
         t.runItem(FileOp::Copy, kA, "/C", "f", true);
         t.journal.records.push_back(t.journal.records.back());
         t.journal.records.back().path = "/B/../C/f";
     },
     none,
     {UndoVerdict::OutsideFolders, UndoVerdict::OutsideFolders, UndoVerdict::OutsideFolders},
     {{"/A", "(folder)"},
      {"/A/f", "new"},
      {"/B", "(folder)"},
      {"/C", "(folder)"},
      {"/C/f", "new"},
      {"trash:/C/gone", "c"}}},
};

// UndoTest is already a test fixture, so only the parameter interface is added.
class VerdictTest : public UndoTest, public testing::WithParamInterface<VerdictCase> {};

TEST_P(VerdictTest, IsGivenAndTheUndoLeavesEachEntryWhereItBelongs) {
    const VerdictCase& c = GetParam();
    c.run(*this);
    // The check in runItem does not end the test. Stopping here keeps `since` from working on a
    // journal whose run went wrong, since some cases index its records directly.
    ASSERT_FALSE(HasFailure());
    c.since(*this);

    // Made after `since`, because the verdicts compare the journal with what the port holds now.
    const UndoPlan plan = planUndo(journal, port);
    std::vector<UndoVerdict> verdicts;
    for (const UndoEntry& entry : plan.entries) verdicts.push_back(entry.verdict);
    EXPECT_EQ(verdicts, c.verdicts);

    const SyncRunResult result = undo(plan);
    // Records that the plan rules out must not turn up as failures either.
    EXPECT_EQ(result.failed, 0u);
    EXPECT_EQ(picture(), c.after);
    for (const ItemRecord& record : recorder.records)
        EXPECT_NE(record.action, ItemAction::Failed) << record.path;
    // Done once, the undo finds nothing more to do.
    EXPECT_EQ(planUndo(journal, port).count(UndoVerdict::Undo), 0u);
}

INSTANTIATE_TEST_SUITE_P(Records, VerdictTest, testing::ValuesIn(kVerdictCases),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

// ---- Stopping and refusing ------------------------------------------------------------------

// A new file and an overwritten one: both go to the trash in the first request, and the older
// one comes back in the second.
class TwoRequestsTest : public UndoTest {
  protected:
    // The plan lists f before new, as f was copied last. The undo then has three steps: f and new
    // go to the trash, and the old f comes back.
    void SetUp() override {
        port.addFile("/A/new", "new");
        port.addFile("/B/f", "old");
        port.addFile("/A/f", "newer");
        copyTo(kB, "new");
        copyTo(kB, "f");
        // Taken before any undo, to show later that a refused undo changed nothing.
        afterRun = picture();
        plan = planUndo(journal, port);
        ASSERT_EQ(plan.count(UndoVerdict::Undo), 2u);
    }

    Picture afterRun;
    UndoPlan plan;
};

// Cancelled once the first entry is in the trash.
TEST_F(TwoRequestsTest, CancelInTheFirstRequestEndsTheUndoWithTheRestSkipped) {
    // Calls made by the run have indexes below this count, so the condition turns true only with
    // the undo's own first move to the trash.
    const auto before = static_cast<std::ptrdiff_t>(port.calls().size());
    recorder.cancelWhen = [&] { return port.lastCall("moveToTrash", "") >= before; };
    const SyncRunResult result = undo(plan);
    EXPECT_TRUE(result.cancelled);
    // The three steps split into one done and two skipped: the newer f is in the trash, while new
    // and the return of the old f are not carried out.
    EXPECT_EQ(result.deleted, 1u);
    EXPECT_EQ(result.skipped, 2u);
    EXPECT_EQ(result.copied + result.failed, 0u);
    // Cancelling does not roll back: /B/f is missing for now, with both of its versions in the
    // trash, the older one listed first.
    EXPECT_EQ(picture(), (Picture{{"/A", "(folder)"},
                                  {"/A/f", "newer"},
                                  {"/A/new", "new"},
                                  {"/B", "(folder)"},
                                  {"/B/new", "new"},
                                  {"trash:/B/f", "old"},
                                  {"trash:/B/f", "newer"}}));
    std::vector<std::string> told;
    for (const ItemRecord& record : recorder.records)
        told.push_back((record.action == ItemAction::Skipped ? "skipped " : "done ") + record.path);
    // Only the two items of the first request are told. The old f's return is counted as skipped
    // but has no record of its own.
    EXPECT_EQ(told, (std::vector<std::string>{"done /B/f", "skipped /B/new"}));
}

// The trash refuses the newer file: the user is asked, says no, and it stays; the older one then
// finds its place taken and stays in the trash.
TEST_F(TwoRequestsTest, TrashThatRefusesAsksAndNoKeepsTheEntry) {
    // Set after the run, so that the run itself could still use the trash.
    port.trashRefuses = std::make_error_code(std::errc::io_error);
    const SyncRunResult result = undo(plan);
    EXPECT_EQ(recorder.confirmations, (std::vector<std::string>{"/B/f", "/B/new"}));
    // Two entries that the trash refused and one whose place was therefore still taken.
    EXPECT_EQ(result.failed, 3u);
    EXPECT_EQ(picture(), afterRun);
}

}  // namespace
}  // namespace pellow::test
