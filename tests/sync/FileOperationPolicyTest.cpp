// The rules of the file operation, driven through the in-memory port: questions and their answers,
// checks against the survey, what a failure leaves behind, durability before exposure, the trash.
// No file system is touched.

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "ErrorReason.h"
#include "FakeFilePort.h"
#include "FileTestSupport.h"
#include "core/sync/FileOperation.h"

namespace pellow::test {
namespace {

// The cases of the tables below show as their names in test output.
template <class Case>
requires requires(const Case& c) {
    // Restricts the printer to types with a name member. Without it the template would also be
    // chosen for other types of this namespace and fail to compile for them.
    c.name;
}
void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

const std::error_code kIoError = std::make_error_code(std::errc::io_error);

// Gives the reason's name without the system error code, so an I/O error and a full disk both read
// "System". Tests that need the code use reasonOf or code().
std::vector<std::string> reasonsOf(const std::vector<FileError>& errors) {
    std::vector<std::string> reasons;
    for (const FileError& error : errors) reasons.emplace_back(reasonName(error.reason()));
    return reasons;
}

std::vector<std::string> pathsOf(const std::vector<FileError>& errors) {
    std::vector<std::string> paths;
    for (const FileError& error : errors) paths.push_back(error.path());
    return paths;
}

// Base of the policy tests: a fake port, filled by the test, takes the place of the file system,
// and the observer records what the operation asks and tells. Both live for one test, so what the
// port holds and what the observer has recorded carry over between several operations in it.
class FileOperationPolicyTest : public testing::Test {
  protected:
    FileOperationSummary copy(std::vector<FileRequestItem> items, bool allowUndo = false) {
        FileRequest request;
        request.op = FileOp::Copy;
        // The roots are given with a trailing slash, while the tests expect paths like "/B/a" with
        // a single one, so the operation has to join them properly.
        request.sourceRoot = "/A/";
        request.destinationRoot = "/B/";
        request.items = std::move(items);
        request.allowUndo = allowUndo;
        return runFileOperation(request, observer, port);
    }

    // Tests that do not deal with the survey's time leave surveyStartNs at 0. Items are then held
    // only to the stamps they carry themselves.
    FileOperationSummary remove(std::vector<FileRequestItem> items, bool allowUndo,
                                std::int64_t surveyStartNs = 0) {
        FileRequest request;
        request.op = FileOp::Delete;
        request.sourceRoot = "/A/";
        request.items = std::move(items);
        request.allowUndo = allowUndo;
        request.surveyStartNs = surveyStartNs;
        return runFileOperation(request, observer, port);
    }

    // Gives the same answer to each question. Tests that need a sequence of answers set
    // observer.answer themselves.
    void answer(ErrorAnswer a) {
        observer.answer = [a](const FileError&) { return a; };
    }

    // Checks at every call of the port, from now on.
    void atEveryCall(std::function<void()> check) { port.onCall({}, {}, std::move(check)); }

    FakeFilePort port;
    RecordingObserver observer;
};

// ---- One failure, then Retry or Skip ------------------------------------------------------------

struct OnceCase {
    const char* name;
    // Name of the port call that fails.
    const char* op;
    const char* at;  // "" any
    bool destinationExists;
    // When false, the operation cannot rely on one sync of the whole file system and has to sync
    // files and folders singly. The syncData fault needs this to be reached.
    bool fsSyncSuffices;
    // Where the error is reported, which can differ from where the fault is set: copyData is
    // matched by the source "/A/a" but reported at the copy "/B/a".
    const char* errorPath;
};

// One case for each step a file copy goes through, from opening the source to the final rename.
// The place is empty for calls made on the temporary, whose name is not known beforehand. A new
// file is put in place by placeNew and an existing one by replace, so destinationExists decides
// which step is reached.
const OnceCase kOnceCases[] = {
    {"OpeningTheSource", "openSource", "/A/a", true, true, "/A/a"},
    {"CreatingTheCopy", "createFile", "", true, true, "/B/a"},
    {"CopyingTheData", "copyData", "/A/a", true, true, "/B/a"},
    {"CopyingTheMetadata", "copyMetadata", "/A/a", true, true, "/B/a"},
    {"SyncingTheData", "syncData", "", true, false, "/B/a"},
    {"PlacingANewFile", "placeNew", "/B/a", false, true, "/B/a"},
    {"ReplacingTheOldFile", "replace", "/B/a", true, true, "/B/a"},
};

class OnceTest : public FileOperationPolicyTest, public testing::WithParamInterface<OnceCase> {
  protected:
    void SetUp() override {
        const OnceCase& c = GetParam();
        port.addFile("/A/a", "new data");
        port.addFile("/A/b", "b data");
        if (c.destinationExists) port.addFile("/B/a", "old data");
        port.addFolder("/B");
        port.fsSyncSuffices = c.fsSyncSuffices;
        // The closing 0 and 1 make the fault strike a single time, so that a retry finds a working
        // port. Faults set without them keep failing.
        port.fail({c.op, c.at, kIoError, 0, 1});
    }

    void expectTheQuestion() {
        ASSERT_EQ(observer.errors.size(), 1u);
        EXPECT_EQ(reasonOf(observer.errors[0]), "System EIO");
        EXPECT_EQ(observer.errors[0].path(), GetParam().errorPath);
        // Proves that the operation really reached the failing call. Without this a case whose
        // step is not used would prove nothing.
        EXPECT_EQ(port.faultsFired(), 1u);
        // Whatever the step that failed, no temporary may be left beside the destination.
        EXPECT_EQ(port.tempNamesBelow("/B"), std::vector<std::string>{});
    }
};

TEST_P(OnceTest, RetrySucceedsAndCountsDone) {
    answer(ErrorAnswer::Retry);
    const FileOperationSummary summary = copy({{"a"}});
    EXPECT_EQ(summary.done, 1u);
    EXPECT_EQ(summary.failed, 0u);
    EXPECT_FALSE(summary.cancelled);
    expectTheQuestion();
    EXPECT_EQ(port.contentOf("/B/a"), "new data");
    // powerCut yields the state that would survive a power failure now, so the retried copy must
    // be durable and not merely visible.
    EXPECT_EQ(port.powerCut().contentOf("/B/a"), "new data");
}

TEST_P(OnceTest, SkipCountsFailedLeavesTheDestinationAndGoesOn) {
    answer(ErrorAnswer::Skip);
    const FileOperationSummary summary = copy({{"a"}, {"b"}});
    EXPECT_EQ(summary.done, 1u);
    EXPECT_EQ(summary.failed, 1u);
    // An item given up with Skip counts as failed. The skipped count is for items left undone by a
    // cancel.
    EXPECT_EQ(summary.skipped, 0u);
    expectTheQuestion();
    if (GetParam().destinationExists) {
        EXPECT_EQ(port.contentOf("/B/a"), "old data");
    } else {
        EXPECT_FALSE(port.exists("/B/a"));
    }
    // The second item must still be copied after the first was given up.
    EXPECT_EQ(port.contentOf("/B/b"), "b data");
}

INSTANTIATE_TEST_SUITE_P(Faults, OnceTest, testing::ValuesIn(kOnceCases),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

// ---- SkipAll and Cancel -------------------------------------------------------------------------

class AnswerTest : public FileOperationPolicyTest {
  protected:
    // Each source file holds its own name as data. Only b has an older copy at the destination,
    // which lets a test tell "left alone" from "not created".
    void SetUp() override {
        for (const char* name : {"a", "b", "c"}) port.addFile(std::string("/A/") + name, name);
        port.addFile("/B/b", "old b");
    }
};

TEST_F(AnswerTest, SkipAllAsksOnceAndTellsOfTheLaterErrors) {
    // Without a place and a count the fault hits each copyData call, so three items fail one after
    // another.
    port.fail({"copyData", "", kIoError});
    answer(ErrorAnswer::SkipAll);
    const FileOperationSummary summary = copy({{"a"}, {"b"}, {"c"}});
    EXPECT_EQ(summary.failed, 3u);
    EXPECT_EQ(summary.done, 0u);
    // Only the first failure is put as a question. The later two reach the observer as passed
    // over, and still count as failed.
    EXPECT_EQ(pathsOf(observer.errors), std::vector<std::string>{"/B/a"});
    EXPECT_EQ(pathsOf(observer.passedOver), (std::vector<std::string>{"/B/b", "/B/c"}));
    EXPECT_EQ(reasonsOf(observer.passedOver), (std::vector<std::string>{"System", "System"}));
    EXPECT_EQ(port.contentOf("/B/b"), "old b");
    EXPECT_EQ(port.tempNamesBelow("/B"), std::vector<std::string>{});
}

// The item whose failure was answered with Cancel is counted as skipped together with the one
// after it: a is done, b and c are skipped and none has failed.
TEST_F(AnswerTest, CancelStopsAndCountsTheRestSkipped) {
    port.fail({"copyData", "/A/b", kIoError});
    answer(ErrorAnswer::Cancel);
    const FileOperationSummary summary = copy({{"a"}, {"b"}, {"c"}});
    EXPECT_TRUE(summary.cancelled);
    EXPECT_EQ(summary.done, 1u);
    EXPECT_EQ(summary.failed, 0u);
    EXPECT_EQ(summary.skipped, 2u);
    EXPECT_EQ(observer.errors.size(), 1u);
    EXPECT_EQ(port.contentOf("/B/a"), "a");
    EXPECT_EQ(port.contentOf("/B/b"), "old b");
    EXPECT_FALSE(port.exists("/B/c"));
    // -1 means there was no such call: the operation did not even open the source of the item
    // after the cancel.
    EXPECT_EQ(port.firstCall("openSource", "/A/c"), -1);
    EXPECT_EQ(port.tempNamesBelow("/B"), std::vector<std::string>{});
}

TEST_F(AnswerTest, CancelDuringAFileBreaksItOff) {
    bool cancel = false;
    port.addFile("/A/b", std::string(40, 'b'));
    // The flag turns while the data of b is being copied, so the cancel has to be noticed within
    // the file and not just between items. The old b stays and the part already written is
    // removed.
    port.onCall("copyData", "/A/b", [&] { cancel = true; });
    observer.cancelWhen = [&] { return cancel; };
    const FileOperationSummary summary = copy({{"a"}, {"b"}, {"c"}});
    EXPECT_TRUE(summary.cancelled);
    EXPECT_EQ(summary.done, 1u);
    EXPECT_EQ(summary.skipped, 2u);
    // A cancel by the user is not a failure, so no question is asked.
    EXPECT_EQ(observer.errors.size(), 0u);
    EXPECT_EQ(port.contentOf("/B/b"), "old b");
    EXPECT_FALSE(port.exists("/B/c"));
    EXPECT_EQ(port.tempNamesBelow("/B"), std::vector<std::string>{});
}

// ---- Checks against the survey ------------------------------------------------------------------

struct ChangedCase {
    // One way in which the tree can differ from what the survey saw. The tree stays the same in
    // these cases; the stamps in the request are what is made to disagree with it.
    const char* name;
    FileOp op;
    const char* item;
    // Gives the item what the survey saw, from what is there now.
    std::function<void(FakeFilePort&, FileRequestItem&)> surveyed;
    // The side whose entry no longer matches, which is the path the error must carry.
    const char* refusedPath;
};

// Returns a copy with another size and time but the same kind, so that a case can make one
// property differ alone.
EntryStamp changed(EntryStamp stamp, std::uint64_t size, std::int64_t mtimeNs) {
    stamp.size = size;
    stamp.mtimeNs = mtimeNs;
    return stamp;
}

const ChangedCase kChangedCases[] = {
    {"SourceSizeDiffers", FileOp::Copy, "a",
     [](auto& port, auto& item) {
         // The source's stamp is wrong only in its size, and the destination's is right, so the
         // refusal can come from nothing else.
         const EntryStamp now = port.stampAt("/A/a");
         item.expectedSource = changed(now, now.size + 1, now.mtimeNs);
         item.expectedDestination = port.stampAt("/B/a");
     },
     "/A/a"},
    {"SourceTimeDiffers", FileOp::Copy, "a",
     [](auto& port, auto& item) {
         const EntryStamp now = port.stampAt("/A/a");
         // A difference of one nanosecond is enough, even with the same size.
         item.expectedSource = changed(now, now.size, now.mtimeNs - 1);
         item.expectedDestination = port.stampAt("/B/a");
     },
     "/A/a"},
    {"SourceWasAFolder", FileOp::Copy, "a",
     [](auto&, auto& item) {
         item.expectedSource = EntryStamp{EntryKind::Folder, 0, 0};
     },
     "/A/a"},
    {"DestinationDiffers", FileOp::Copy, "a",
     [](auto& port, auto& item) {
         item.expectedSource = port.stampAt("/A/a");
         const EntryStamp now = port.stampAt("/B/a");
         item.expectedDestination = changed(now, now.size + 1, now.mtimeNs);
     },
     "/B/a"},
    {"DestinationAppeared", FileOp::Copy, "a",
     [](auto& port, auto& item) {
         item.expectedSource = port.stampAt("/A/a");
         // An empty stamp says that the survey found nothing there. Since /B/a exists, it must
         // have appeared afterwards and may not be overwritten.
         item.expectedDestination = EntryStamp{};
     },
     "/B/a"},
    {"DestinationVanished", FileOp::Copy, "n",
     [](auto& port, auto& item) {
         item.expectedSource = port.stampAt("/A/n");
         // There is no /B/n, so the stamp of some existing file will do to claim that the survey
         // saw one.
         item.expectedDestination = port.stampAt("/A/n");
     },
     "/B/n"},
    {"DestinationFolderAppeared", FileOp::Copy, "d",
     [](auto& port, auto& item) {
         item.expectedSource = port.stampAt("/A/d");
         // An existing folder is merged into only if the survey knew of it. The empty stamp makes
         // /B/d count as newly appeared, although merging would be possible.
         item.expectedDestination = EntryStamp{};
     },
     "/B/d"},
    {"DeletedFileDiffers", FileOp::Delete, "a",
     [](auto& port, auto& item) {
         const EntryStamp now = port.stampAt("/A/a");
         // Here the file is older than the survey recorded. Stamps are compared for equality, so
         // that is refused like a newer one.
         item.expectedSource = changed(now, now.size, now.mtimeNs + 1);
     },
     "/A/a"},
    {"DeletedFolderIsNowAFile", FileOp::Delete, "a",
     [](auto&, auto& item) {
         item.expectedSource = EntryStamp{EntryKind::Folder, 0, 0};
     },
     "/A/a"},
};

class ChangedTest : public FileOperationPolicyTest,
                    public testing::WithParamInterface<ChangedCase> {};

TEST_P(ChangedTest, IsRefusedAndBothSidesStayAsTheyAre) {
    const ChangedCase& c = GetParam();
    port.addFile("/A/a", "new data");
    port.addFile("/A/n", "new file");
    port.addFile("/A/d/x", "x");
    port.addFile("/B/a", "old data");
    port.addFile("/B/d/y", "y");
    // Both rounds use the same port, which works because a refused item leaves the tree as it was.
    for (const bool undo : {false, true}) {
        SCOPED_TRACE(undo ? "allowUndo" : "for good");
        // The observer is shared by both rounds, and each of them expects exactly one error.
        observer.errors.clear();
        FileRequestItem item{c.item, {}, {}};
        c.surveyed(port, item);
        const auto before = port.tree();
        const FileOperationSummary summary =
            c.op == FileOp::Copy ? copy({item}, undo) : remove({item}, undo);
        EXPECT_EQ(summary.failed, 1u);
        EXPECT_EQ(summary.done, 0u);
        ASSERT_EQ(observer.errors.size(), 1u);
        EXPECT_EQ(observer.errors[0].reason(), FailReason::ChangedSinceSurvey);
        EXPECT_EQ(observer.errors[0].path(), c.refusedPath);
        EXPECT_EQ(port.tree(), before);
        // With undo allowed, the check must come before anything is moved to the trash.
        EXPECT_EQ(port.trash().size(), 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ChangedTest, testing::ValuesIn(kChangedCases),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

TEST_F(FileOperationPolicyTest, ADestinationEditedWhileCopiedIsLeftAsItIs) {
    port.addFile("/A/a", "new data");
    port.addFile("/B/a", "old data");
    const FileRequestItem item{"a", port.stampAt("/A/a"), port.stampAt("/B/a")};
    // Both stamps still match when the copy begins. The edit comes while the data is being copied,
    // so the destination has to be compared again before the new file replaces it.
    port.onCall("copyData", "/A/a", [&] { port.addFile("/B/a", "edited meanwhile"); });
    const FileOperationSummary summary = copy({item});
    EXPECT_EQ(summary.failed, 1u);
    EXPECT_EQ(reasonsOf(observer.errors), std::vector<std::string>{"ChangedSinceSurvey"});
    EXPECT_EQ(port.contentOf("/B/a"), "edited meanwhile");
    EXPECT_EQ(port.tempNamesBelow("/B"), std::vector<std::string>{});
}

// ---- What a failing entry leaves ----------------------------------------------------------------

struct RefusedSourceCase {
    const char* name;
    // Applied after both files exist, so it can alter the source or replace it by another kind of
    // entry.
    std::function<void(FakeFilePort&)> setUp;
    const char* reason;
};

const RefusedSourceCase kRefusedSources[] = {
    {"ChangedWhileCopied", [](auto& port) { port.changeSourceWhileCopied = "/A/a"; },
     "ChangedWhileCopied"},
    {"SpecialFile",
     [](auto& port) {
         // The regular file is taken away first, so that the same path can become a special file.
         port.removeEntry("/A/a");
         port.addSpecial("/A/a");
     },
     "SpecialFile"},
};

class RefusedSourceTest : public FileOperationPolicyTest,
                          public testing::WithParamInterface<RefusedSourceCase> {};

TEST_P(RefusedSourceTest, LeavesTheOldDestinationAndNoTemporary) {
    port.addFile("/A/a", "new data");
    // The time of 42 is a marker: finding it again shows that the old file was not rewritten or
    // touched.
    port.addFile("/B/a", "old data", 42);
    GetParam().setUp(port);
    const FileOperationSummary summary = copy({{"a"}});
    EXPECT_EQ(summary.failed, 1u);
    EXPECT_EQ(reasonsOf(observer.errors), std::vector<std::string>{GetParam().reason});
    EXPECT_EQ(pathsOf(observer.errors), std::vector<std::string>{"/A/a"});
    EXPECT_EQ(port.contentOf("/B/a"), "old data");
    EXPECT_EQ(port.stampAt("/B/a").mtimeNs, 42);
    EXPECT_EQ(port.tempNamesBelow("/B"), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Cases, RefusedSourceTest, testing::ValuesIn(kRefusedSources),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

TEST_F(FileOperationPolicyTest, ANewFolderWithAFailedEntryIsNeverPlaced) {
    port.addFile("/A/d/x", "x");
    port.addFile("/A/d/y", "y");
    port.addFile("/A/d/sub/z", "z");
    port.addFolder("/B");
    port.fail({"copyData", "/A/d/y", kIoError});
    bool appeared = false;
    // Looks at each port call and not just at the end, because a folder that appeared for a moment
    // under its final name and was then removed would break the rule too.
    atEveryCall([&] { appeared = appeared || port.exists("/B/d"); });
    const FileOperationSummary summary = copy({{"d"}});
    EXPECT_EQ(summary.failed, 1u);
    EXPECT_EQ(summary.done, 0u);
    // Two errors for one item: first the file that could not be copied, then the folder that is
    // held back because of it. The item counts as failed once.
    EXPECT_EQ(reasonsOf(observer.errors), (std::vector<std::string>{"System", "FolderIncomplete"}));
    EXPECT_EQ(observer.errors.back().path(), "/B/d");
    EXPECT_FALSE(appeared);
    EXPECT_FALSE(port.exists("/B/d"));
    // An empty /B also shows that the partly built folder, with the x already in it, was cleared
    // away.
    EXPECT_EQ(port.namesIn("/B"), std::vector<std::string>{});
}

TEST_F(FileOperationPolicyTest, TimesThatCannotBeSetAreToldOnceAndTheCopiesStand) {
    port.addFile("/A/a", "a");
    port.addFile("/A/b", "b");
    // The refusal applies to both files, but it is told once for the run and does not make the
    // items fail, as their data is in place.
    port.timesRefused = std::make_error_code(std::errc::operation_not_permitted);
    const FileOperationSummary summary = copy({{"a"}, {"b"}});
    EXPECT_EQ(summary.done, 2u);
    EXPECT_EQ(reasonsOf(observer.errors), std::vector<std::string>{"TimesNotSet"});
    EXPECT_EQ(port.contentOf("/B/a"), "a");
    EXPECT_EQ(port.contentOf("/B/b"), "b");
}

TEST_F(FileOperationPolicyTest, LeftoversOfRunsThatAreGoneAreCleared) {
    port.addFile("/A/a", "a");
    const std::string gone = "/B/.pellow3-tmp-1-0123456789abcdef.partial";
    // The temporary's name carries a process id. With the running process's own id it may belong
    // to a copy still being written and must stay; the one with id 1 is taken as a leftover.
    const std::string ours =
        "/B/.pellow3-tmp-" + std::to_string(port.pid()) + "-fedcba9876543210.partial";
    port.addFile(gone, "left over");
    port.addFile(ours, "being written");
    EXPECT_EQ(copy({{"a"}}).done, 1u);
    EXPECT_FALSE(port.exists(gone));
    EXPECT_TRUE(port.exists(ours));
}

// A run killed at its first deletion leaves its clock probe in that folder; the next run may
// have nothing but deletions left there.
TEST_F(FileOperationPolicyTest, LeftoversWhereARunOnlyDeletesAreCleared) {
    // The second round builds its files anew in the same port, as the first has emptied the
    // folder.
    for (const bool allowUndo : {false, true}) {
        SCOPED_TRACE(allowUndo ? "to the trash" : "deleted");
        const std::string gone = "/A/d/.pellow3-tmp-1-0123456789abcdef.partial";
        port.addFile(gone, "");
        port.addFile("/A/d/old", "old");
        EXPECT_EQ(remove({{"d/old"}}, allowUndo).done, 1u);
        // The request named only "old", so an empty folder means that the leftover was cleared
        // along with it.
        EXPECT_EQ(port.namesIn("/A/d"), std::vector<std::string>{});
    }
}

TEST_F(FileOperationPolicyTest, LinksAreCopiedAsLinks) {
    port.addLink("/A/l", "first target");
    port.addLink("/A/d/k", "second target");
    port.addLink("/B/l", "old target");
    EXPECT_EQ(copy({{"l"}, {"d"}}).done, 2u);
    // The port's tree describes a link as "link" and its target, so a followed link would show up
    // here as something else.
    const auto copied = port.tree("/B");
    EXPECT_EQ(copied.at("/B/l"), "link first target");
    EXPECT_EQ(copied.at("/B/d/k"), "link second target");
    EXPECT_EQ(port.tempNamesBelow("/B"), std::vector<std::string>{});
}

// A copy's failure names the entry it concerns: the source's path where the source could not be
// read, the copy's where the copy could not be made.
TEST_F(FileOperationPolicyTest, ALinkCopyFailureNamesTheSideThatFailed) {
    port.addLink("/A/gone", "target");
    port.addLink("/A/kept", "target");
    // Taking the source away at the moment of the call makes the failure one of reading, reported
    // at the source's path. The full disk below concerns the copy and is reported at the
    // destination's.
    port.onCall("copyLink", "/A/gone", [&] { port.removeEntry("/A/gone"); });
    port.fail({"copyLink", "/A/kept", std::make_error_code(std::errc::no_space_on_device)});
    EXPECT_EQ(copy({{"gone"}, {"kept"}}).failed, 2u);
    ASSERT_EQ(observer.errors.size(), 2u);
    EXPECT_EQ(observer.errors[0].path(), "/A/gone");
    EXPECT_EQ(observer.errors[0].code(), std::errc::no_such_file_or_directory);
    EXPECT_EQ(observer.errors[1].path(), "/B/kept");
    EXPECT_EQ(observer.errors[1].code(), std::errc::no_space_on_device);
}

TEST_F(FileOperationPolicyTest, AFolderIsMergedIntoAnExistingOne) {
    port.fsSyncSuffices = false;  // the stricter case: each file and folder synced on its own
    port.addFile("/A/d/x", "new x");
    port.addFile("/A/d/y", "y");
    port.addFile("/B/d/x", "old x");
    port.addFile("/B/d/z", "z");
    // Replacing x inside an existing folder has to be as durable as replacing a single file: a
    // power cut at any call finds the old data or the new, and no gap or mixture.
    atEveryCall([&] {
        const auto x = port.powerCut().contentOf("/B/d/x");
        EXPECT_TRUE(x == "old x" || x == "new x") << x.value_or("(none)");
    });
    // With matching stamps on both sides the existing folder is expected, so it is merged into.
    // The merge counts as one item however many files it brings.
    EXPECT_EQ(copy({{"d", port.stampAt("/A/d"), port.stampAt("/B/d")}}).done, 1u);
    EXPECT_EQ(port.contentOf("/B/d/x"), "new x");
    EXPECT_EQ(port.contentOf("/B/d/y"), "y");
    // z exists only at the destination. Merging adds and replaces but does not remove.
    EXPECT_EQ(port.contentOf("/B/d/z"), "z");
    EXPECT_EQ(port.tempNamesBelow("/B"), std::vector<std::string>{});
}

TEST_F(FileOperationPolicyTest, AnEntryInsideAFolderIsRetried) {
    port.addFile("/A/d/x", "x");
    port.addFile("/A/d/y", "y");
    // Only y fails, and a single time. The retry repeats that entry alone: there is one question,
    // the folder is completed and the item counts as done.
    port.fail({"copyData", "/A/d/y", kIoError, 0, 1});
    answer(ErrorAnswer::Retry);
    EXPECT_EQ(copy({{"d"}}).done, 1u);
    EXPECT_EQ(reasonsOf(observer.errors), std::vector<std::string>{"System"});
    EXPECT_EQ(port.namesIn("/B/d"), (std::vector<std::string>{"x", "y"}));
}

TEST_F(FileOperationPolicyTest, ACancelInsideANewFolderLeavesNothing) {
    port.addFile("/A/d/x", "x");
    port.addFile("/A/d/y", "y");
    port.addFile("/A/e", "e");
    port.addFolder("/B");
    port.fail({"copyData", "/A/d/y", kIoError});
    answer(ErrorAnswer::Cancel);
    const FileOperationSummary summary = copy({{"d"}, {"e"}});
    EXPECT_TRUE(summary.cancelled);
    // Neither folder was put in place, so both items count as skipped, including the one that was
    // under way and had already copied x.
    EXPECT_EQ(summary.skipped, 2u);
    EXPECT_EQ(port.namesIn("/B"), std::vector<std::string>{});
}

// ---- Durability ---------------------------------------------------------------------------------

struct DurableCase {
    // Combines what is copied with how durability is reached: by one sync of the file system, or
    // by syncing files and folders one by one.
    const char* name;
    bool fsSyncSuffices;
    bool folder;    // the item is a new folder, else a file
    bool replaces;  // a file replaces an old one
};

const DurableCase kDurableCases[] = {
    {"ReplacedFile", true, false, true}, {"ReplacedFileWhereOnlyDataSyncs", false, false, true},
    {"NewFile", true, false, false},     {"NewFileWhereOnlyDataSyncs", false, false, false},
    {"NewFolder", true, true, false},    {"NewFolderWhereOnlyDataSyncs", false, true, false},
};

class DurableTest : public FileOperationPolicyTest,
                    public testing::WithParamInterface<DurableCase> {};

// After a power cut at any moment, the destination holds its old entry or the whole new one.
TEST_P(DurableTest, APowerCutLeavesTheOldOrTheNewNeverAPart) {
    const DurableCase& c = GetParam();
    port.fsSyncSuffices = c.fsSyncSuffices;
    port.addFile("/A/a", "new data");
    port.addFile("/A/d/x", "x data");
    port.addFile("/A/d/sub/y", "y data");
    port.addFolder("/B");
    if (c.replaces) port.addFile("/B/a", "old data");
    const std::string item = c.folder ? "d" : "a";
    // For a folder both files must be there with their full data; a folder holding one of them
    // counts as a part and fails the check.
    const auto complete = [&](const FakeFilePort& state) {
        if (!c.folder) return state.contentOf("/B/a") == "new data";
        return state.contentOf("/B/d/x") == "x data" && state.contentOf("/B/d/sub/y") == "y data";
    };
    // The state before the copy: the old data where there was a file, otherwise nothing under that
    // name.
    const auto old = [&](const FakeFilePort& state) {
        if (c.replaces) return state.contentOf("/B/a") == "old data";
        return !state.exists("/B/" + item);
    };
    // Counted so that the test cannot pass without a single check having run.
    int cuts = 0;
    atEveryCall([&] {
        // Takes the surviving state at each call of the port. The message below names the call
        // during which neither the old nor the whole new entry would have survived.
        const FakeFilePort cut = port.powerCut();
        ++cuts;
        EXPECT_TRUE(old(cut) || complete(cut))
            << "at call " << port.calls().size() << " " << port.calls().back().op;
    });
    EXPECT_EQ(copy({{item}}).done, 1u);
    EXPECT_GT(cuts, 0);
    EXPECT_TRUE(complete(port));
    EXPECT_TRUE(complete(port.powerCut()));  // all durable at the end
}

INSTANTIATE_TEST_SUITE_P(Cases, DurableTest, testing::ValuesIn(kDurableCases),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

class MadeFoldersTest : public FileOperationPolicyTest, public testing::WithParamInterface<bool> {};

// The destination's root and the folders above an item are made where missing, and last.
TEST_P(MadeFoldersTest, FoldersMadeAboveAnItemAreDurable) {
    // /B is not added to the port, so the root and the folders x and y all have to be made. The
    // power cut at the end would lose the file if one of those folders had not been synced into
    // its parent.
    port.fsSyncSuffices = GetParam();
    port.addFile("/A/x/y/a", "a");
    EXPECT_EQ(copy({{"x/y/a"}}).done, 1u);
    EXPECT_EQ(port.contentOf("/B/x/y/a"), "a");
    EXPECT_EQ(port.powerCut().contentOf("/B/x/y/a"), "a");
}

INSTANTIATE_TEST_SUITE_P(FileSystemSync, MadeFoldersTest, testing::Bool(),
                         [](const auto& testCase) {
                             return std::string(testCase.param ? "Suffices" : "DoesNotSuffice");
                         });

TEST_F(FileOperationPolicyTest, DataIsSyncedBeforeTheRenameThatExposesIt) {
    // Makes the operation sync the file itself, so that a syncData call on the temporary can be
    // looked for.
    port.fsSyncSuffices = false;
    port.addFile("/A/a", "new data");
    port.addFile("/B/a", "old data");
    EXPECT_EQ(copy({{"a"}}).done, 1u);
    const std::ptrdiff_t rename = port.firstCall("replace", "/B/a");
    ASSERT_GE(rename, 0);
    // The call is found by its destination, while its recorded path is the file being renamed,
    // that is the temporary.
    const std::string temp = port.calls()[static_cast<std::size_t>(rename)].path;
    const std::ptrdiff_t sync = port.firstCall("syncData", temp);
    ASSERT_GE(sync, 0);
    // If the rename came first, a power cut could leave the new name pointing at data that was not
    // yet written out.
    EXPECT_LT(sync, rename);
    // The rename is itself a change of the folder, so it lasts only once the folder is synced
    // after it.
    EXPECT_GT(port.lastCall("syncFolder", "/B"), rename);
}

// A sync that keeps failing means the new data cannot be promised to last, so the item must not be
// counted as done, even where the new file is already in place.
struct FailingSyncCase {
    const char* name;
    bool fsSyncSuffices;
    std::vector<const char*> ops;  // each fails every time
    bool placed;                   // whether the new data is in place all the same
};

// The folder is synced after the rename, so in the last case the new data is already visible when
// the failure comes. In the other two the failure comes earlier and the old file stays.
const FailingSyncCase kFailingSyncs[] = {
    {"DataSync", false, {"syncData"}, false},
    // Whether or not the run falls back on syncing files and folders one by one.
    {"FileSystemSync", true, {"syncFileSystem", "syncData", "syncFolder"}, false},
    {"FolderSync", false, {"syncFolder"}, true},
};

class FailingSyncTest : public FileOperationPolicyTest,
                        public testing::WithParamInterface<FailingSyncCase> {};

TEST_P(FailingSyncTest, CountsTheItemFailed) {
    const FailingSyncCase& c = GetParam();
    port.fsSyncSuffices = c.fsSyncSuffices;
    port.addFile("/A/a", "new data");
    port.addFile("/B/a", "old data");
    for (const char* op : c.ops) port.fail({op, "", kIoError});
    const FileOperationSummary summary = copy({{"a"}});
    EXPECT_EQ(summary.done, 0u);
    EXPECT_EQ(summary.failed, 1u);
    ASSERT_FALSE(observer.errors.empty());
    // Only the first error is compared, as a case with several failing calls may report more than
    // one.
    EXPECT_EQ(reasonOf(observer.errors[0]), "System EIO");
    if (!c.placed) {
        EXPECT_EQ(port.contentOf("/B/a"), "old data");
    }
    EXPECT_EQ(port.tempNamesBelow("/B"), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Cases, FailingSyncTest, testing::ValuesIn(kFailingSyncs),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

// ---- The trash ----------------------------------------------------------------------------------

class UndoTest : public FileOperationPolicyTest {
  protected:
    void SetUp() override {
        port.addFile("/A/a", "new data");
        port.addFile("/B/a", "old data");
    }
};

TEST_F(UndoTest, TheOldFileGoesToTheTrashBeforeItIsReplaced) {
    bool missing = false;
    // The old file must stay visible until the rename replaces it, so its name is checked at each
    // call.
    atEveryCall([&] { missing = missing || !port.exists("/B/a"); });
    EXPECT_EQ(copy({{"a"}}, true).done, 1u);
    EXPECT_FALSE(missing);
    ASSERT_EQ(port.trash().size(), 1u);
    const auto& record = port.trash()[0];
    EXPECT_EQ(record.name, "a");
    EXPECT_EQ(record.physicalPath, "/B/a");
    // The trash gets a second link to the old file, which leaves the first in place. That is what
    // makes the check for a gap possible.
    EXPECT_EQ(record.way, TrashWay::Link);
    EXPECT_EQ(record.content, "old data");
    EXPECT_EQ(port.contentOf("/B/a"), "new data");
    // Trash first, then replace: in the reverse order the old data would have lost its name before
    // the trash could take it.
    EXPECT_LT(port.firstCall("moveToTrash", "/B/a"), port.firstCall("replace", "/B/a"));
}

TEST_F(UndoTest, ATrashWithoutSecondLinksTakesTheOldFileItself) {
    // Without links the trash has to take the file itself. The name is then free until the new
    // file arrives, so this test does not look for a gap.
    port.trashLinks = false;
    EXPECT_EQ(copy({{"a"}}, true).done, 1u);
    ASSERT_EQ(port.trash().size(), 1u);
    EXPECT_EQ(port.trash()[0].way, TrashWay::Move);
    EXPECT_EQ(port.trash()[0].content, "old data");
    EXPECT_EQ(port.contentOf("/B/a"), "new data");
}

TEST_F(UndoTest, ATrashRefusingTheOldFileAsksAndNoKeepsIt) {
    port.trashRefuses = std::make_error_code(std::errc::cross_device_link);
    observer.confirm = false;
    const FileOperationSummary summary = copy({{"a"}}, true);
    EXPECT_EQ(summary.failed, 1u);
    ASSERT_EQ(observer.refusals.size(), 1u);
    EXPECT_EQ(observer.refusals[0].reason(), FailReason::OldFileTrashRefused);
    // The refusal passes on the trash's own error code, so the user can be told why.
    EXPECT_EQ(observer.refusals[0].code(), port.trashRefuses);
    EXPECT_EQ(observer.refusals[0].path(), "/B/a");
    // A refusing trash is put to the user as a confirmation, not as an error to retry or skip, so
    // the errors stay empty.
    EXPECT_EQ(observer.errors.size(), 0u);
    EXPECT_EQ(port.contentOf("/B/a"), "old data");
    EXPECT_EQ(port.tempNamesBelow("/B"), std::vector<std::string>{});
}

TEST_F(UndoTest, ATrashRefusingTheOldFileAsksAndYesReplacesIt) {
    port.trashRefuses = std::make_error_code(std::errc::cross_device_link);
    observer.confirm = true;
    EXPECT_EQ(copy({{"a"}}, true).done, 1u);
    EXPECT_EQ(observer.refusals.size(), 1u);
    EXPECT_EQ(port.contentOf("/B/a"), "new data");
    // After a yes the old data is gone for good: replaced, with nothing of it in the trash.
    EXPECT_EQ(port.trash().size(), 0u);
}

class TrashDeleteTest : public FileOperationPolicyTest {
  protected:
    void SetUp() override {
        port.addFile("/A/x", "x data");
        port.addFile("/A/d/f", "f");
        port.addFile("/A/d/g", "g");
    }
};

TEST_F(TrashDeleteTest, MovesEntriesToTheTrash) {
    const FileOperationSummary summary = remove({{"x"}, {"d"}}, true);
    EXPECT_EQ(summary.done, 2u);
    EXPECT_EQ(port.namesIn("/A"), std::vector<std::string>{});
    ASSERT_EQ(port.trash().size(), 2u);
    EXPECT_EQ(port.trash()[0].physicalPath, "/A/x");
    EXPECT_EQ(port.trash()[0].way, TrashWay::Move);
    EXPECT_EQ(port.trash()[0].content, "x data");
    EXPECT_EQ(port.trash()[1].physicalPath, "/A/d");
    // The folder went as a whole: one record, with its files listed inside it.
    EXPECT_EQ(port.trash()[1].inside, (std::vector<std::string>{"f", "g"}));
    // Leaving the old place has to be durable too, or the entry would be back after a power cut.
    EXPECT_FALSE(port.powerCut().exists("/A/x"));
}

TEST_F(TrashDeleteTest, ARefusingTrashAsksAndNoKeepsTheEntry) {
    port.trashRefuses = std::make_error_code(std::errc::permission_denied);
    observer.confirm = false;
    const FileOperationSummary summary = remove({{"x"}}, true);
    EXPECT_EQ(summary.failed, 1u);
    ASSERT_EQ(observer.refusals.size(), 1u);
    EXPECT_EQ(observer.refusals[0].reason(), FailReason::TrashRefused);
    EXPECT_EQ(observer.refusals[0].code(), port.trashRefuses);
    EXPECT_EQ(observer.refusals[0].path(), "/A/x");
    EXPECT_EQ(port.contentOf("/A/x"), "x data");
}

TEST_F(TrashDeleteTest, ARefusingTrashAsksAndYesDeletesForGood) {
    port.trashRefuses = std::make_error_code(std::errc::permission_denied);
    observer.confirm = true;
    EXPECT_EQ(remove({{"x"}, {"d"}}, true).done, 2u);
    // A yes holds for one entry only: the two items lead to two confirmations.
    EXPECT_EQ(observer.refusals.size(), 2u);
    EXPECT_EQ(port.namesIn("/A"), std::vector<std::string>{});
}

TEST_F(TrashDeleteTest, AFolderWithAMountInsideIsNotTrashed) {
    port.addFile("/A/d/m/inside", "mounted");
    port.mountAt("/A/d/m");
    // Moving the folder would drag along, or fail at, another file system inside it. The mount has
    // to be found before anything is moved, so the tree must be the same afterwards.
    const auto before = port.tree();
    const FileOperationSummary summary = remove({{"d"}}, true);
    EXPECT_EQ(summary.failed, 1u);
    EXPECT_EQ(reasonsOf(observer.errors), std::vector<std::string>{"OtherFileSystem"});
    EXPECT_EQ(pathsOf(observer.errors), std::vector<std::string>{"/A/d/m"});
    EXPECT_EQ(port.tree(), before);
    EXPECT_EQ(port.trash().size(), 0u);
}

TEST_F(TrashDeleteTest, ADeletionForGoodLeavesAMountInside) {
    port.addFile("/A/d/m/inside", "mounted");
    port.mountAt("/A/d/m");
    const FileOperationSummary summary = remove({{"d"}}, false);
    EXPECT_EQ(summary.failed, 1u);
    EXPECT_EQ(reasonsOf(observer.errors), std::vector<std::string>{"OtherFileSystem"});
    EXPECT_EQ(pathsOf(observer.errors), std::vector<std::string>{"/A/d/m"});
    // Unlike the trash, which takes a folder whole or not at all, a deletion for good removes what
    // it can: f and g are gone, and the mount stays together with the folder above it.
    EXPECT_EQ(port.namesIn("/A/d"), std::vector<std::string>{"m"});
    EXPECT_EQ(port.contentOf("/A/d/m/inside"), "mounted");
}

// ---- Deleting for good --------------------------------------------------------------------------

TEST_F(TrashDeleteTest, RemovalRetriedAfterAFailureRemovesAll) {
    // Only f fails, and once. After the retry the folder can be emptied and removed, and the item
    // counts as done.
    port.fail({"removeEntry", "/A/d/f", kIoError, 0, 1});
    answer(ErrorAnswer::Retry);
    EXPECT_EQ(remove({{"d"}}, false).done, 1u);
    EXPECT_EQ(pathsOf(observer.errors), std::vector<std::string>{"/A/d/f"});
    EXPECT_FALSE(port.exists("/A/d"));
}

TEST_F(TrashDeleteTest, RemovalSkippedLeavesTheEntryWithItsFolder) {
    // This fault has no count, so f cannot be removed. The skip keeps f and therefore d, but g is
    // still removed and so is the next item, x.
    port.fail({"removeEntry", "/A/d/f", kIoError});
    answer(ErrorAnswer::Skip);
    const FileOperationSummary summary = remove({{"d"}, {"x"}}, false);
    EXPECT_EQ(summary.failed, 1u);
    EXPECT_EQ(summary.done, 1u);
    EXPECT_EQ(port.namesIn("/A"), std::vector<std::string>{"d"});
    EXPECT_EQ(port.namesIn("/A/d"), std::vector<std::string>{"f"});
}

// A change made inside the folder after the survey began. Such entries have no stamp in the
// request, so the survey's start time is what reveals them.
struct LaterChangeCase {
    const char* name;
    std::function<void(FakeFilePort&)> change;  // after the survey began
    const char* reason;
    const char* path;
    std::vector<std::string> left;  // in /A/d
};

// An edited file is kept while its neighbour g is deleted. An added file changes the folder
// itself, and then f and g stay as well.
const LaterChangeCase kLaterChanges[] = {
    {"FileEdited",
     [](auto& port) { port.addFile("/A/d/f", "edited"); },
     "ChangedSinceSurvey",
     "/A/d/f",
     {"f"}},
    {"FileAdded",
     [](auto& port) { port.addFile("/A/d/new", "new"); },
     "FolderChangedSinceSurvey",
     "/A/d",
     {"f", "g", "new"}},
};

class LaterChangeTest : public FileOperationPolicyTest,
                        public testing::WithParamInterface<LaterChangeCase> {};

TEST_P(LaterChangeTest, StaysWhenDeletedForGood) {
    port.addFile("/A/d/f", "f");
    port.addFile("/A/d/g", "g");
    // One later than the port's present time, so the files written so far count as seen by the
    // survey and the change below as made after it began.
    const std::int64_t surveyStart = port.now() + 1;
    GetParam().change(port);
    const FileOperationSummary summary = remove({{"d"}}, false, surveyStart);
    EXPECT_EQ(summary.failed, 1u);
    EXPECT_EQ(reasonsOf(observer.errors), std::vector<std::string>{GetParam().reason});
    EXPECT_EQ(pathsOf(observer.errors), std::vector<std::string>{GetParam().path});
    EXPECT_EQ(port.namesIn("/A/d"), GetParam().left);
}

INSTANTIATE_TEST_SUITE_P(Cases, LaterChangeTest, testing::ValuesIn(kLaterChanges),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

// ---- Folder renames that lose what the folder holds ---------------------------------------------

class RenameLossTest : public FileOperationPolicyTest {
  protected:
    // Two folders, so that a test can see whether what was learned from the first one is applied
    // to the second.
    void SetUp() override {
        port.addFile("/A/d/x", "x");
        port.addFile("/A/e/y", "y");
        port.addFolder("/B");
    }
};

TEST_F(RenameLossTest, WhereTheFileSystemSaysSoNewFoldersAreBuiltInPlace) {
    // LoseTold: the port says beforehand that renaming a folder would lose its content. New
    // folders are then made under their final names and filled there, without a rename.
    port.folderRenames = FakeFilePort::FolderRenames::LoseTold;
    EXPECT_EQ(copy({{"d"}}).done, 1u);
    EXPECT_EQ(observer.errors.size(), 0u);
    EXPECT_EQ(port.contentOf("/B/d/x"), "x");
}

// A new folder that cannot be opened once made is removed only while empty: what another program
// put into it meanwhile stays.
class UnopenedFolderTest : public RenameLossTest, public testing::WithParamInterface<bool> {};

TEST_P(UnopenedFolderTest, IsRemovedOnlyWhileEmpty) {
    const bool filledMeanwhile = GetParam();
    port.folderRenames = FakeFilePort::FolderRenames::LoseTold;  // made under its own name
    if (filledMeanwhile)
        port.onCall("openFolder", "/B/d", [&] { port.addFile("/B/d/theirs", "theirs"); });
    // Opening fails right after the folder was made. Where the hook above put a file into it, the
    // clean-up must not delete more than an empty folder.
    port.fail({"openFolder", "/B/d", kIoError, 0, 1});
    EXPECT_EQ(copy({{"d"}}).failed, 1u);
    EXPECT_EQ(pathsOf(observer.errors), std::vector<std::string>{"/B/d"});
    // Collects the paths below /B, so that a leftover temporary would show as well as the folder.
    std::vector<std::string> left;
    for (const auto& [path, what] : port.tree("/B")) left.push_back(path);
    const std::vector<std::string> stays = filledMeanwhile
                                               ? std::vector<std::string>{"/B/d", "/B/d/theirs"}
                                               : std::vector<std::string>{};
    EXPECT_EQ(left, stays);
}

INSTANTIATE_TEST_SUITE_P(Filled, UnopenedFolderTest, testing::Bool());

TEST_F(RenameLossTest, ALossIsReportedAndLaterFoldersAreBuiltInPlace) {
    // LoseUntold: the loss shows only after a folder was renamed. The first folder is therefore
    // reported as failed, and the second, built in place, arrives with its content.
    port.folderRenames = FakeFilePort::FolderRenames::LoseUntold;
    const FileOperationSummary summary = copy({{"d"}, {"e"}});
    EXPECT_EQ(summary.failed, 1u);
    EXPECT_EQ(summary.done, 1u);
    ASSERT_FALSE(observer.errors.empty());
    EXPECT_EQ(observer.errors[0].reason(), FailReason::FolderContentLost);
    EXPECT_EQ(observer.errors[0].path(), "/B/d");
    EXPECT_EQ(port.contentOf("/B/e/y"), "y");
    EXPECT_EQ(port.tempNamesBelow("/B"), std::vector<std::string>{});
}

TEST_F(RenameLossTest, WhereTheFileSystemSaysSoTheTrashTakesNoFolder) {
    // A folder that a rename would empty is not moved: the trash counts as refusing, the user is
    // asked, and a no leaves it as it was.
    port.folderRenames = FakeFilePort::FolderRenames::LoseTold;
    observer.confirm = false;
    const FileOperationSummary summary = remove({{"d"}}, true);
    EXPECT_EQ(summary.failed, 1u);
    ASSERT_EQ(observer.refusals.size(), 1u);
    EXPECT_EQ(observer.refusals[0].reason(), FailReason::TrashRefused);
    EXPECT_EQ(port.contentOf("/A/d/x"), "x");
    EXPECT_EQ(port.trash().size(), 0u);
}

TEST_F(RenameLossTest, AFolderEmptiedOnItsWayToTheTrashIsReported) {
    // Without a warning the move takes place, and its success alone is not trusted: the item is
    // reported as failed because the content did not arrive.
    port.folderRenames = FakeFilePort::FolderRenames::LoseUntold;
    const FileOperationSummary summary = remove({{"d"}}, true);
    EXPECT_EQ(summary.failed, 1u);
    EXPECT_EQ(reasonsOf(observer.errors), std::vector<std::string>{"FolderContentLost"});
    EXPECT_EQ(pathsOf(observer.errors), std::vector<std::string>{"/A/d"});
}

// ---- What each item ended as -------------------------------------------------------------------

const char* actionName(ItemAction action) {
    // There is no default, so that compilers can warn when an action is added without a name here.
    // A value outside the list falls through to "?".
    switch (action) {
        case ItemAction::CopiedNew:
            return "CopiedNew";
        case ItemAction::Overwrote:
            return "Overwrote";
        case ItemAction::Merged:
            return "Merged";
        case ItemAction::Trashed:
            return "Trashed";
        case ItemAction::Deleted:
            return "Deleted";
        case ItemAction::Restored:
            return "Restored";
        case ItemAction::Failed:
            return "Failed";
        case ItemAction::Skipped:
            return "Skipped";
    }
    return "?";
}

// "<action> <path>[ <trashedAs>][ (<reason> at <error path>)]".
std::string described(const ItemRecord& record) {
    // A folder kept back because of a file reads "Failed /B/d (System EIO at /B/d/x)": the item's
    // own path first, then the place where the error occurred.
    std::string text = std::string(actionName(record.action)) + " " + record.path;
    if (!record.trashedAs.empty()) text += " " + record.trashedAs;
    if (record.error) text += " (" + reasonOf(record.error) + " at " + record.error.path() + ")";
    return text;
}

// Leaves out the stamps, since a restore is matched by what the trash recorded.
FileRequestItem restoring(const char* rel, const char* trashedAs) {
    return {.relativePath = rel, .trashedAs = trashedAs};
}

struct ItemEndCase {
    const char* name;
    FileOp op;
    bool allowUndo;
    std::vector<FileRequestItem> items;
    // The expected descriptions, one for each item and in the order they are told.
    std::vector<std::string> records;
    // Before the request: faults, changes, the trash filled.
    std::function<void(FakeFilePort&)> prepare = [](FakeFilePort&) {};
    std::vector<ErrorAnswer> answers = {};  // in turn; Skip after the last
};

// Deletes /A/new into the trash (as /.Trash/files/new.1) before the request.
void trashNew(FakeFilePort& port) {
    // An observer of its own keeps this deletion out of the records that the test compares.
    RecordingObserver quiet;
    FileRequest request{FileOp::Delete, "/A", {}, {{"new"}}, true};
    // ASSERT needs a function returning void and leaves only this one. The test goes on, but is
    // marked as failed.
    ASSERT_EQ(runFileOperation(request, quiet, port).done, 1u);
}

const std::string kTrashedNew = "/.Trash/files/new.1";
const ErrorAnswer kRetry = ErrorAnswer::Retry;
const ErrorAnswer kCancel = ErrorAnswer::Cancel;
const ErrorAnswer kSkipAll = ErrorAnswer::SkipAll;

// Runs against the tree that the test body sets up. In this port, names in the trash end in a
// running number, so the first entry trashed is new.1 and a second one d.2. The cases cover each
// action a record can end with, and for failures the error it carries.
const ItemEndCase kItemEndCases[] = {
    {"CopiedToANewName", FileOp::Copy, false, {{"new"}}, {"CopiedNew /B/new"}},
    {"OverwroteForGood", FileOp::Copy, false, {{"old"}}, {"Overwrote /B/old"}},
    {"OverwroteWithTheOldInTheTrash",
     FileOp::Copy,
     true,
     {{"old"}},
     {"Overwrote /B/old /.Trash/files/old.1"}},
    {"OverwroteWithTheOldMovedToTheTrash",
     FileOp::Copy,
     true,
     {{"old"}},
     {"Overwrote /B/old /.Trash/files/old.1"},
     [](FakeFilePort& port) { port.trashLinks = false; }},
    {"OverwroteAfterTheTrashRefusedAndTheUserSaidYes",
     FileOp::Copy,
     true,
     {{"old"}},
     {"Overwrote /B/old"},
     [](FakeFilePort& port) { port.trashRefuses = kIoError; }},
    {"FolderCopiedNewAndMerged",
     FileOp::Copy,
     false,
     {{"d"}, {"m"}},
     {"CopiedNew /B/d", "Merged /B/m"}},
    {"NewFolderLeftOutForAFileInside",
     FileOp::Copy,
     false,
     {{"d"}},
     {"Failed /B/d (System EIO at /B/d/x)"},
     [](FakeFilePort& port) {
         port.fail({"copyData", "/A/d/x", kIoError});
     }},
    {"TrashedFileAndFolder",
     FileOp::Delete,
     true,
     {{"new"}, {"d"}},
     {"Trashed /A/new /.Trash/files/new.1", "Trashed /A/d /.Trash/files/d.2"}},
    {"DeletedForGood", FileOp::Delete, false, {{"new"}, {"d"}}, {"Deleted /A/new", "Deleted /A/d"}},
    {"DeletionKeptInPart",
     FileOp::Delete,
     false,
     {{"d"}, {"new"}},
     {"Failed /A/d (System EIO at /A/d/x)", "Deleted /A/new"},
     [](FakeFilePort& port) {
         port.fail({"removeEntry", "/A/d/x", kIoError});
     }},
    {"FailedAfterARetry",
     FileOp::Copy,
     false,
     {{"new"}},
     {"Failed /B/new (System EIO at /B/new)"},
     [](FakeFilePort& port) {
         // Fails on each attempt: the first is answered with Retry, the second with the default
         // Skip. Still a single record is told, with the last outcome.
         port.fail({"copyData", "/A/new", kIoError});
     },
     {kRetry}},
    {"FailedAfterSkipAll",
     FileOp::Copy,
     false,
     {{"new"}, {"old"}},
     {"Failed /B/new (System EIO at /B/new)", "Failed /B/old (System EIO at /B/old)"},
     [](FakeFilePort& port) {
         port.fail({"copyData", "", kIoError});
     },
     {kSkipAll}},
    // The install fails once the next item is under way: the record comes when it ends.
    {"InstallFailedInTheBatch",
     FileOp::Copy,
     false,
     {{"new"}, {"old"}},
     {"Failed /B/new (System EIO at /B/new)", "Overwrote /B/old"},
     [](FakeFilePort& port) {
         // The fault strikes only when the finished copy is put in place, later than copyData
         // faults do. The records must nevertheless come in the order of the request.
         port.fail({"placeNew", "/B/new", kIoError});
     }},
    {"CancelledBeforeAnythingWasDone",
     FileOp::Copy,
     false,
     {{"new"}, {"old"}},
     {"Skipped /B/new", "Skipped /B/old"},
     [](FakeFilePort& port) {
         // Nothing of the first item was in place when the cancel came, so both items are told as
         // skipped and carry no error.
         port.fail({"copyData", "/A/new", kIoError});
     },
     {kCancel}},
    {"CancelledInAMergeAfterOneFileWasInPlace",
     FileOp::Copy,
     false,
     {{"m"}, {"new"}},
     {"Failed /B/m (System EIO at /B/m/w2)", "Skipped /B/new"},
     [](FakeFilePort& port) {
         // By now w has been merged into /B/m, so the item cannot be called skipped: it did change
         // the destination. It is told as failed, and only the next item is skipped.
         port.fail({"copyData", "/A/m/w2", kIoError});
     },
     {kCancel}},
    {"Restored",
     FileOp::Restore,
     false,
     {restoring("new", "/.Trash/files/new.1")},
     {"Restored /A/new /.Trash/files/new.1"},
     trashNew},
    {"RestoreFindsThePlaceTaken",
     FileOp::Restore,
     false,
     {restoring("new", "/.Trash/files/new.1")},
     {"Failed /A/new /.Trash/files/new.1 (PlaceTaken EEXIST at /A/new)"},
     [](FakeFilePort& port) {
         trashNew(port);
         // The place has been filled again since the deletion. A restore does not overwrite, so it
         // fails with EEXIST and the trash keeps its entry.
         port.addFile("/A/new", "made since");
     }},
    {"RestoreRefusedWhereTheTrashRecordedAnotherPlace",
     FileOp::Restore,
     false,
     {restoring("old", "/.Trash/files/new.1")},
     {"Failed /A/old /.Trash/files/new.1 (System EINVAL at /A/old)"},
     trashNew},
    {"RestoreOfAnEntryTheTrashLost",
     FileOp::Restore,
     false,
     {restoring("new", "/.Trash/files/new.1")},
     {"Failed /A/new /.Trash/files/new.1 (System ENOENT at /A/new)"},
     [](FakeFilePort& port) {
         // The entry must be in the trash first; dropping it afterwards leaves the request with a
         // trash name that leads nowhere.
         trashNew(port);
         port.dropTrashed("/.Trash/files/new.1");
     }},
    {"RestoreMakesNoMissingFolder",
     FileOp::Restore,
     false,
     {restoring("gone/new", "/.Trash/files/new.1")},
     {"Failed /A/gone/new /.Trash/files/new.1 (System ENOENT at /A/gone)"},
     trashNew},
};

class ItemEndTest : public FileOperationPolicyTest,
                    public testing::WithParamInterface<ItemEndCase> {};

TEST_P(ItemEndTest, EachItemIsToldOnceAsItEnded) {
    const ItemEndCase& c = GetParam();
    port.addFile("/A/new", "new data");
    port.addFile("/A/old", "newer data");
    port.addFile("/B/old", "old data");
    port.addFile("/A/d/x", "x");
    port.addFile("/A/d/y", "y");
    port.addFile("/A/m/w", "w");
    port.addFile("/A/m/w2", "w2");
    port.addFile("/B/m/z", "z");
    // Called once the whole tree exists, because some cases move an entry of it to the trash.
    c.prepare(port);
    std::size_t asked = 0;
    // Hands out the case's answers in turn and then Skip, which also ends a fault that would
    // otherwise be retried for ever.
    observer.answer = [&](const FileError&) {
        return asked < c.answers.size() ? c.answers[asked++] : ErrorAnswer::Skip;
    };
    // Matters to cases whose trash refuses: the operation then goes on without it.
    observer.confirm = true;
    FileRequest request{c.op, "/A", "/B", c.items, c.allowUndo};
    const FileOperationSummary summary = runFileOperation(request, observer, port);

    std::vector<std::string> told;
    for (const ItemRecord& record : observer.records) {
        told.push_back(described(record));
        // After these actions an entry stands at the record's path, and the record must carry its
        // stamp as it is now. For the others, such as a deletion or a failure, the stamp must be
        // empty.
        const bool inPlace =
            record.action == ItemAction::CopiedNew || record.action == ItemAction::Overwrote ||
            record.action == ItemAction::Merged || record.action == ItemAction::Restored;
        EXPECT_EQ(record.installed.stamp, inPlace ? port.stampAt(record.path) : EntryStamp{})
            << record.path;
        // For copies the source is worked out from the destination: "/B/d" without its first two
        // characters is "/d", which gives "/A/d". Deletions and restores must leave the source
        // empty.
        EXPECT_EQ(record.source, c.op == FileOp::Copy ? "/A" + record.path.substr(2) : "");
    }
    EXPECT_EQ(told, c.records);
    // Each item falls into exactly one of the three counts.
    EXPECT_EQ(summary.done + summary.failed + summary.skipped, c.items.size());
}

INSTANTIATE_TEST_SUITE_P(Cases, ItemEndTest, testing::ValuesIn(kItemEndCases),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

// A restore moves back only what the trash recorded at that place, and drops the record once the
// entry is back.
TEST_F(FileOperationPolicyTest, ARestorePutsBackExactlyWhatTheTrashTookFromThere) {
    port.addFile("/A/f", "f data");
    port.addFile("/A/d/inner", "inner");
    // An existing folder, so that the restore into it below is refused for being the wrong place
    // and not for a missing parent.
    port.addFolder("/A/other");
    const auto before = port.tree("/A");
    EXPECT_EQ(remove({{"f"}, {"d"}}, true).done, 2u);
    // The request has no destination root: the entries go back below the source root they were
    // deleted from.
    const auto restore = [&](std::vector<FileRequestItem> items) {
        FileRequest request{FileOp::Restore, "/A", {}, std::move(items)};
        return runFileOperation(request, observer, port);
    };
    // Under another name, or into another folder: refused, and nothing moves.
    EXPECT_EQ(restore({restoring("g", "/.Trash/files/f.1"),
                       restoring("other/f", "/.Trash/files/f.1"), restoring("f", "/A/f")})
                  .failed,
              3u);
    // Covers a wrong name, a wrong folder and a path that is not in the trash. The three are
    // refused alike.
    for (const FileError& error : observer.errors) EXPECT_EQ(reasonOf(error), "System EINVAL");
    EXPECT_EQ(port.namesIn("/A"), std::vector<std::string>{"other"});
    EXPECT_EQ(port.namesIn("/A/other"), std::vector<std::string>{});

    EXPECT_EQ(
        restore({restoring("f", "/.Trash/files/f.1"), restoring("d", "/.Trash/files/d.2")}).done,
        2u);
    // The same tree as before the deletion, so the folder came back with its content and nothing
    // extra was left.
    EXPECT_EQ(port.tree("/A"), before);
    EXPECT_TRUE(port.powerCut().exists("/A/f")) << "made durable";
    // The record went with the entry: a second restore finds nothing to take back.
    port.removeEntry("/A/f");
    // The place is free again, so a failure here can only come from the trash no longer holding
    // the entry.
    EXPECT_EQ(restore({restoring("f", "/.Trash/files/f.1")}).failed, 1u);
    EXPECT_FALSE(port.exists("/A/f"));
}

// ---- Progress -----------------------------------------------------------------------------------

struct ProgressCase {
    const char* name;
    FileOp op;
    bool allowUndo;
    bool failing;  // the first item fails and is skipped
    // Expected total and final count alike. A failed and skipped entry still counts as handled, so
    // a failure does not change the numbers.
    std::uint64_t entries;
    // For a copy the data of a, x and y: 8 + 1 + 2 = 11. Deletions move no data and expect 0.
    std::uint64_t bytes;
};

const ProgressCase kProgressCases[] = {
    // a; d with x, sub and sub/y.
    {"Copy", FileOp::Copy, false, false, 5, 11},
    {"CopyWithAFailure", FileOp::Copy, false, true, 5, 11},
    {"DeleteForGood", FileOp::Delete, false, false, 5, 0},
    {"DeleteForGoodWithAFailure", FileOp::Delete, false, true, 5, 0},
    // A folder goes to the trash as one entry.
    {"DeleteToTheTrash", FileOp::Delete, true, false, 2, 0},
};

class ProgressTest : public FileOperationPolicyTest,
                     public testing::WithParamInterface<ProgressCase> {};

TEST_P(ProgressTest, TheTotalsAreReachedAtTheEnd) {
    const ProgressCase& c = GetParam();
    port.addFile("/A/a", "a's data");
    port.addFile("/A/d/x", "x");
    port.addFile("/A/d/sub/y", "yy");
    // The fault is put on the call that does the work of the operation in question, so that the
    // first item fails either way and d still goes through.
    if (c.failing) port.fail({c.op == FileOp::Copy ? "copyData" : "removeEntry", "/A/a", kIoError});
    const FileOperationSummary summary = c.op == FileOp::Copy ? copy({{"a"}, {"d"}}, c.allowUndo)
                                                              : remove({{"a"}, {"d"}}, c.allowUndo);
    EXPECT_EQ(summary.done, c.failing ? 1u : 2u);
    ASSERT_FALSE(observer.progressCalls.empty());
    // The last call decides: a progress display has to end at its totals even when an item was
    // given up.
    const FileProgress& last = observer.progressCalls.back();
    EXPECT_EQ(last.op, c.op);
    EXPECT_EQ(last.entriesTotal, c.entries);
    EXPECT_EQ(last.entriesDone, c.entries);
    EXPECT_EQ(last.bytesTotal, c.bytes);
    EXPECT_EQ(last.bytesDone, c.bytes);
    // On the way there, no call may claim more than its own total, which would show as over a
    // hundred per cent.
    for (const FileProgress& p : observer.progressCalls) {
        EXPECT_LE(p.entriesDone, p.entriesTotal);
        EXPECT_LE(p.bytesDone, p.bytesTotal);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ProgressTest, testing::ValuesIn(kProgressCases),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

}  // namespace
}  // namespace pellow::test
