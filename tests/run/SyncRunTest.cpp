/*
 * Checks how runSync turns a surveyed tree into file requests, and how the end of a run becomes an
 * exit code. The trees are built by hand, and the runner passed to runSync notes each request and
 * returns a made-up summary in place of copying or deleting, so the tests see both sides: the
 * requests going out and the totals coming back. The last two tests need no tree; they call the
 * argument parsing and the exit code rules directly with tables of small cases.
 */
#include "core/sync/SyncRun.h"

#include <gtest/gtest.h>

#include "core/Unattended.h"
#include "core/settings/SyncSettings.h"
#include "core/sync/Survey.h"

namespace pellow {
namespace {

// The source stamp is the same for each item, so a test can compare it with a fixed value. The
// target stays at its default, which stands for an entry missing at the destination until the
// caller sets it.
DiffItem item(std::string text, bool excluded = false) {
    DiffItem i;
    i.text = std::move(text);
    i.excluded = excluded;
    i.source = {EntryKind::File, 3, 1000};
    return i;
}

// A tree as a survey of folders /a/ and /b/ would leave it, with every kind of category.
DiffTree sampleTree() {
    DiffTree tree;
    tree.start("/a/", "/b/", 0);
    for (Toggle op :
         {Toggle::CopyToB, Toggle::UpdateB, Toggle::CopyToA, Toggle::UpdateA, Toggle::DeleteB}) {
        const auto c = tree.addCategory(op);
        // Taken by value because the elements of an initializer list are const: the copy can be
        // given a target and then moved into the tree. Only "sub/two" under CopyToB is excluded,
        // which leaves 14 of the 15 items to run.
        for (DiffItem i : {item("one"), item("sub/two", op == Toggle::CopyToB), item("three")}) {
            // An item to overwrite: the older file the survey saw at the destination.
            if (op == Toggle::UpdateB || op == Toggle::UpdateA) i.target = {EntryKind::File, 9, 5};
            tree.addItem(c, std::move(i));
        }
    }
    return tree;
}

struct Recorder {
    std::vector<FileRequest> requests;
    // The returned function holds a pointer to this Recorder, so the Recorder must outlive the
    // run. It reports every requested item as done, so the run's totals equal the number of items
    // requested.
    FileOperationRunner runner() {
        return [this](const FileRequest& r, FileOperationObserver&) {
            requests.push_back(r);
            return FileOperationSummary{r.items.size(), 0, 0, false};
        };
    }
};

TEST(SyncRun, CategoriesRunInTreeOrderOnTheSurveyedFoldersSkippingExcludedItems) {
    const auto tree = sampleTree();
    // Other folders than the survey's: the run must not use them.
    const SyncSettings setting{"/elsewhere/", "", optUndo};
    Recorder rec;
    SyncRunObserver observer;
    const auto result = runSync(tree, setting, observer, rec.runner());

    // Must be an ASSERT: it leaves the test on a wrong count, before the fixed indexes below could
    // read past the end.
    ASSERT_EQ(rec.requests.size(), 5u);
    struct Expected {
        FileOp op;
        const char* from;
        const char* to;
    };
    // Updates go out as plain copies, so the two directions give two equal pairs; a delete names
    // only the folder it deletes from and has an empty destination.
    const Expected expected[] = {{FileOp::Copy, "/a/", "/b/"},
                                 {FileOp::Copy, "/a/", "/b/"},
                                 {FileOp::Copy, "/b/", "/a/"},
                                 {FileOp::Copy, "/b/", "/a/"},
                                 {FileOp::Delete, "/b/", ""}};
    for (std::size_t i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(rec.requests[i].op, expected[i].op);
        EXPECT_EQ(rec.requests[i].sourceRoot, expected[i].from);
        EXPECT_EQ(rec.requests[i].destinationRoot, expected[i].to);
        EXPECT_TRUE(rec.requests[i].allowUndo);
    }
    // The excluded middle item of the first category is in neither list.
    ASSERT_EQ(rec.requests[0].items.size(), 2u);
    EXPECT_EQ(rec.requests[0].items[0].relativePath, "one");
    EXPECT_EQ(rec.requests[0].items[1].relativePath, "three");
    EXPECT_EQ(rec.requests[1].items.size(), 3u);
    const std::size_t deleted = rec.requests[4].items.size();
    EXPECT_EQ(result.deleted, deleted);
    // Three deletions and 2 + 3 + 3 + 3 = 11 copies, overwrites being counted as copies.
    EXPECT_EQ(result.copied + deleted, 14u);
}

TEST(SyncRun, CopiesCarryWhatTheSurveySawOnBothSides) {
    const auto tree = sampleTree();
    Recorder rec;
    SyncRunObserver observer;
    runSync(tree, SyncSettings{}, observer, rec.runner());
    // Request 1 is the UpdateB category, whose items were given a target stamp; request 0 is
    // CopyToB, whose items were not.
    const auto& copied = rec.requests[1].items[0];
    EXPECT_EQ(copied.expectedSource, (EntryStamp{EntryKind::File, 3, 1000}));
    EXPECT_EQ(copied.expectedDestination, (EntryStamp{EntryKind::File, 9, 5}));
    EXPECT_EQ(rec.requests[0].items[0].expectedDestination, EntryStamp{})
        << "a new entry must still be missing at the destination";
    // A deletion has no destination, so the stamp is absent altogether, unlike the empty stamp of
    // a new copy, which is itself an expectation.
    EXPECT_FALSE(rec.requests[4].items[0].expectedDestination.has_value());
}

// A cancel is a decision about the whole run: after a cancelled request no later category starts,
// and its items count as skipped.
TEST(SyncRun, FullyExcludedCategoryMakesNoRequestAndACancelEndsTheRun) {
    DiffTree tree;
    tree.start("/a/", "/b/", 0);
    const auto add = [&](Toggle op, std::initializer_list<DiffItem> items) {
        const auto c = tree.addCategory(op);
        for (const DiffItem& i : items) tree.addItem(c, i);
    };
    add(Toggle::DeleteA, {item("only", true)});
    add(Toggle::CopyToA, {item("f")});
    add(Toggle::UpdateA, {item("g"), item("h", true), item("i")});
    add(Toggle::DeleteB, {item("j")});
    std::vector<Toggle> started;
    struct Obs : SyncRunObserver {
        // A local class cannot use the test's local variables, so the list is reached through a
        // pointer that has to be set before the run.
        std::vector<Toggle>* started;
        void categoryStarted(const DiffCategory& c) override { started->push_back(c.operation); }
    } observer;
    observer.started = &started;
    std::vector<std::string> requested;
    const auto result =
        runSync(tree, SyncSettings{}, observer, [&](const FileRequest& r, FileOperationObserver&) {
            // front() relies on a request never being empty, which is why the fully excluded
            // DeleteA must not produce one.
            requested.push_back(r.items.front().relativePath);
            return FileOperationSummary{0, 0, 1, true};
        });
    EXPECT_EQ(requested, std::vector<std::string>{"f"});
    // DeleteA is announced even though it requests nothing; UpdateA and DeleteB come after the
    // cancel and are not announced.
    EXPECT_EQ(started, (std::vector<Toggle>{Toggle::DeleteA, Toggle::CopyToA}));
    EXPECT_TRUE(result.cancelled);
    // One skip comes from the runner's summary and three from the later categories; the excluded h
    // is not counted.
    EXPECT_EQ(result.skipped, 4u) << "f, and g, i and j that were never attempted";
    EXPECT_EQ(outcomeOf(SurveyResult{}, &result), ExitCode::EntriesFailed);
}

// Empty arguments are ignored wherever they stand, two names are refused and not joined with a
// space, and a leading dash does not make an argument an option.
TEST(Unattended, ExactlyOneNonEmptyArgumentNamesTheSetting) {
    struct Case {
        std::vector<const char*> args;
        std::optional<std::string> name;
    };
    const Case cases[] = {
        {{"pellow3"}, std::nullopt},           {{"pellow3", "Work"}, "Work"},
        {{"pellow3", "My Data"}, "My Data"},   {{"pellow3", ""}, std::nullopt},
        {{"pellow3", "", "Work", ""}, "Work"}, {{"pellow3", "My", "Data"}, std::nullopt},
        {{"pellow3", "-style"}, "-style"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(unattendedSettingName(static_cast<int>(c.args.size()), c.args.data()), c.name)
            << c.args.size() << " arguments";
    }
}

TEST(Unattended, ExitCodeOnlyRises) {
    SurveyResult fine;
    SurveyResult missing;
    missing.folderBMissing = true;
    SyncRunResult ok{.copied = 3};
    SyncRunResult failed{.copied = 3, .failed = 1};
    SyncRunResult cancelled{.cancelled = true};
    // A null run result means that no run took place, so the survey alone decides the code.
    EXPECT_EQ(outcomeOf(fine, nullptr), ExitCode::Done);
    EXPECT_EQ(outcomeOf(fine, &ok), ExitCode::Done);
    EXPECT_EQ(outcomeOf(fine, &failed), ExitCode::EntriesFailed);
    EXPECT_EQ(outcomeOf(fine, &cancelled), ExitCode::EntriesFailed);
    // With both a missing folder and a failed entry, the missing folder wins.
    EXPECT_EQ(outcomeOf(missing, &failed), ExitCode::FolderMissing);
    EXPECT_EQ(outcomeOf(missing, nullptr), ExitCode::FolderMissing);
}

}  // namespace
}  // namespace pellow
