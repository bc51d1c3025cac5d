// The fake file port where it has logic of its own: what a power cut leaves, handles that follow
// their entry through renames, the fault rules' counting; and the faulting decorator over it.

#include "FakeFilePort.h"

#include <gtest/gtest.h>

#include <functional>
#include <utility>

#include "FaultingPort.h"
#include "shell/TempNames.h"

namespace pellow::test {
namespace {

class FakeFilePortTest : public testing::Test {
  protected:
    void SetUp() override {
        port.addFile("/A/a", "new content");
        port.addFile("/B/a", "old");
    }

    std::unique_ptr<PortFolder> root(const std::string& path) {
        std::string physical;
        std::error_code error;
        std::unique_ptr<PortFolder> folder = port.openRoot(path, false, physical, error);
        EXPECT_FALSE(error) << path;
        return folder;
    }

    // Writes the data of /A/a into a new file `name` of /B, through the port.
    std::unique_ptr<PortFile> writeCopy(PortFolder& b, const std::string& name) {
        const std::unique_ptr<PortFolder> a = root("/A");
        EntryFacts facts;
        std::error_code error;
        const std::unique_ptr<PortFile> source = port.openSource(*a, "a", facts, error);
        std::unique_ptr<PortFile> copy = port.createFile(b, name, error);
        EXPECT_FALSE(error);
        EXPECT_FALSE(port.copyData(*source, *copy, [](std::uint64_t) { return true; }));
        return copy;
    }

    FakeFilePort port;
};

enum class Step { SyncData, Replace, SyncFolder, SyncFileSystem };

struct CutCase {
    const char* name;
    bool fsSyncSuffices;
    std::vector<Step> steps;
    const char* left;  // what /B/a holds after the cut
};

const CutCase kCutCases[] = {
    {"NothingSynced", true, {Step::Replace}, "old"},
    {"OnlyTheDataSynced", true, {Step::SyncData, Step::Replace}, "old"},
    // The fault the model is there to show: the name made durable before the data.
    {"OnlyTheRenameSynced", true, {Step::Replace, Step::SyncFolder}, ""},
    {"DataThenRenameSynced",
     true,
     {Step::SyncData, Step::Replace, Step::SyncFolder},
     "new content"},
    {"BothSyncedAfterTheRename",
     true,
     {Step::Replace, Step::SyncFolder, Step::SyncData},
     "new content"},
    {"FileSystemSynced", true, {Step::Replace, Step::SyncFileSystem}, "new content"},
    {"FileSystemSyncThatDoesNotSuffice", false, {Step::Replace, Step::SyncFileSystem}, "old"},
};

class PowerCutTest : public FakeFilePortTest, public testing::WithParamInterface<CutCase> {};

TEST_P(PowerCutTest, LeavesWhatWasMadeDurable) {
    const CutCase& c = GetParam();
    port.fsSyncSuffices = c.fsSyncSuffices;
    const std::unique_ptr<PortFolder> b = root("/B");
    const std::string temp = port.newTempName();
    const std::unique_ptr<PortFile> copy = writeCopy(*b, temp);
    for (const Step step : c.steps) {
        switch (step) {
            case Step::SyncData:
                ASSERT_FALSE(port.syncData(*copy));
                break;
            case Step::Replace:
                ASSERT_FALSE(port.replace(*b, temp, "a"));
                break;
            case Step::SyncFolder:
                ASSERT_FALSE(port.syncFolder(*b));
                break;
            case Step::SyncFileSystem:
                ASSERT_FALSE(port.syncFileSystem(*b));
                break;
        }
    }
    EXPECT_EQ(port.contentOf("/B/a"), "new content");
    const FakeFilePort cut = port.powerCut();
    EXPECT_EQ(cut.contentOf("/B/a"), c.left);
    EXPECT_EQ(cut.contentOf("/A/a"), "new content");
}

INSTANTIATE_TEST_SUITE_P(Steps, PowerCutTest, testing::ValuesIn(kCutCases),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

TEST_F(FakeFilePortTest, ANewNameLastsOnlyOnceItsFolderIsSynced) {
    const std::unique_ptr<PortFolder> b = root("/B");
    const std::unique_ptr<PortFile> copy = writeCopy(*b, "fresh");
    EXPECT_FALSE(port.powerCut().exists("/B/fresh"));
    ASSERT_FALSE(port.syncFolder(*b));
    EXPECT_EQ(port.powerCut().contentOf("/B/fresh"), "");
    ASSERT_FALSE(port.syncData(*copy));
    EXPECT_EQ(port.powerCut().contentOf("/B/fresh"), "new content");
}

TEST_F(FakeFilePortTest, ARemovalLastsOnlyOnceItsFolderIsSynced) {
    const std::unique_ptr<PortFolder> b = root("/B");
    RemovalObserver observer;
    ASSERT_EQ(port.removeTree(*b, "a", "/B/a", observer, 0), RemovalResult::Removed);
    EXPECT_FALSE(port.exists("/B/a"));
    EXPECT_EQ(port.powerCut().contentOf("/B/a"), "old");
    ASSERT_FALSE(port.syncFolder(*b));
    EXPECT_FALSE(port.powerCut().exists("/B/a"));
}

TEST_F(FakeFilePortTest, AFolderRenamedWhileOpenStaysTheSameFolder) {
    const std::unique_ptr<PortFolder> b = root("/B");
    const std::string temp = port.newTempName();
    ASSERT_FALSE(port.makeFolder(*b, temp, true));
    std::error_code error;
    const std::unique_ptr<PortFolder> made = port.openFolder(*b, temp, error);
    ASSERT_TRUE(made);
    const EntryId before = port.idOf(*made);

    ASSERT_FALSE(port.placeNew(*b, temp, "d"));
    EXPECT_EQ(port.idOf(*made), before);
    const std::unique_ptr<PortFile> x = port.createFile(*made, "x", error);
    EXPECT_FALSE(error);
    EXPECT_TRUE(port.exists("/B/d/x"));
    EXPECT_EQ(port.calls().back().path, "/B/d/x");

    // Once removed, it takes nothing new.
    port.discard(*b, "d");
    EXPECT_FALSE(port.createFile(*made, "y", error));
    EXPECT_EQ(error, std::errc::no_such_file_or_directory);
}

TEST_F(FakeFilePortTest, TemporaryNamesHaveTheTemporaryForm) {
    const std::string first = port.newTempName();
    EXPECT_TRUE(isTempName(first)) << first;
    EXPECT_NE(port.newTempName(), first);
    const std::unique_ptr<PortFolder> b = root("/B");
    EXPECT_FALSE(port.isLeftover(*b, first));
    EXPECT_TRUE(port.isLeftover(*b, ".pellow3-tmp-1-0123456789abcdef.partial"));
    EXPECT_FALSE(port.isLeftover(*b, "a"));
}

TEST_F(FakeFilePortTest, ARuleFailsTheCallsAfterItsSkipAsOftenAsItSays) {
    port.fail({"facts", "/A/a", std::make_error_code(std::errc::io_error), 1, 2});
    const std::unique_ptr<PortFolder> a = root("/A");
    std::vector<bool> failed;
    for (int i = 0; i < 4; ++i) {
        EntryFacts facts;
        failed.push_back(static_cast<bool>(port.facts(*a, "a", facts)));
    }
    EntryFacts other;
    EXPECT_FALSE(port.facts(*a, "other", other));
    EXPECT_EQ(failed, (std::vector<bool>{false, true, true, false}));
    EXPECT_EQ(port.faultsFired(), 2u);
}

TEST_F(FakeFilePortTest, ACopyFailingHalfWayLeavesItsFirstChunk) {
    port.fail({"copyData", "/A/a", std::make_error_code(std::errc::no_space_on_device)});
    const std::unique_ptr<PortFolder> a = root("/A");
    const std::unique_ptr<PortFolder> b = root("/B");
    EntryFacts facts;
    std::error_code error;
    const std::unique_ptr<PortFile> source = port.openSource(*a, "a", facts, error);
    const std::unique_ptr<PortFile> copy = port.createFile(*b, "c", error);
    EXPECT_EQ(port.copyData(*source, *copy, [](std::uint64_t) { return true; }),
              std::errc::no_space_on_device);
    EXPECT_EQ(port.contentOf("/B/c"), "new ");
}

// Answers the first failure of a removal with `answer`, the later ones with Skip.
struct RemovalAnswer : RemovalObserver {
    Recovery answer = Recovery::Skip;
    Recovery failed(const std::string&, std::error_code) override {
        return std::exchange(answer, Recovery::Skip);
    }
};

struct RemovalCase {
    const char* name;
    std::function<void(FakeFilePort&)> setUp;  // /A/d holds f and g
    bool limit;                                // entries changed after the set-up stay
    Recovery answer;                           // to the first failure
    RemovalResult result;
    std::vector<std::string> left;  // in /A
};

const RemovalCase kRemovalCases[] = {
    {"Everything", [](auto&) {}, false, Recovery::Skip, RemovalResult::Removed, {"a"}},
    {"MountInside",
     [](auto& port) { port.mountAt("/A/d/m"); },
     false,
     Recovery::Skip,
     RemovalResult::Incomplete,
     {"a", "d", "d/m"}},
    {"FailureSkipped",
     [](auto& port) {
         port.fail({"removeTree", "/A/d/f", std::make_error_code(std::errc::io_error)});
     },
     false,
     Recovery::Skip,
     RemovalResult::Incomplete,
     {"a", "d", "d/f"}},
    {"FailureRetried",
     [](auto& port) {
         port.fail({"removeTree", "/A/d/f", std::make_error_code(std::errc::io_error), 0, 1});
     },
     false,
     Recovery::Retry,
     RemovalResult::Removed,
     {"a"}},
    {"FailureStops",
     [](auto& port) {
         port.fail({"removeTree", "/A/d/f", std::make_error_code(std::errc::io_error)});
     },
     false,
     Recovery::Stop,
     RemovalResult::Stopped,
     {"a", "d", "d/f", "d/g"}},
    {"FileEditedLater",
     [](auto& port) { port.addFile("/A/d/g", "edited"); },
     true,
     Recovery::Skip,
     RemovalResult::Incomplete,
     {"a", "d", "d/g"}},
    {"FolderChangedLater",
     [](auto& port) { port.addFile("/A/d/new", "new"); },
     true,
     Recovery::Skip,
     RemovalResult::Incomplete,
     {"a", "d", "d/f", "d/g", "d/new"}},
};

class RemovalTest : public FakeFilePortTest, public testing::WithParamInterface<RemovalCase> {};

TEST_P(RemovalTest, LeavesWhatItKeptOrCouldNotRemove) {
    const RemovalCase& c = GetParam();
    port.addFile("/A/d/f", "f");
    port.addFile("/A/d/g", "g");
    const std::int64_t limit = c.limit ? port.now() + 1 : 0;
    c.setUp(port);
    RemovalAnswer observer;
    observer.answer = c.answer;
    EXPECT_EQ(port.removeTree(*root("/A"), "d", "/A/d", observer, limit), c.result);
    std::vector<std::string> left;
    for (const auto& [path, what] : port.tree("/A")) left.push_back(path.substr(3));
    EXPECT_EQ(left, c.left);
}

INSTANTIATE_TEST_SUITE_P(Cases, RemovalTest, testing::ValuesIn(kRemovalCases),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

// Records the order of a walk; enters every folder.
struct WalkLog : TreeVisitor {
    explicit WalkLog(FilePort& p) : port(p) {}
    WalkStep visit(PortFolder& dir, const ListedEntry& entry, const std::string& path,
                   std::unique_ptr<PortFolder>& folder,
                   std::vector<ListedEntry>& entries) override {
        events.push_back("visit " + path);
        std::error_code error;
        if (entry.kind == EntryKind::Folder)
            folder = port.openListed(dir, entry.name, entries, error);
        return WalkStep::Continue;
    }
    WalkStep finish(PortFolder&, const std::string& path) override {
        events.push_back("finish " + path);
        return WalkStep::Continue;
    }
    WalkStep left(const std::string& path, std::error_code error) override {
        events.push_back("left " + path + (error ? " " + error.message() : ""));
        return WalkStep::Continue;
    }
    FilePort& port;
    std::vector<std::string> events;
};

TEST_F(FakeFilePortTest, AWalkGoesDepthFirstAndLeavesEveryFolder) {
    port.addFile("/A/d/e/x", "x");
    port.addFile("/A/d/y", "y");
    std::vector<ListedEntry> entries;
    std::error_code error;
    std::unique_ptr<PortFolder> top = port.openListed(*root("/A"), "d", entries, error);
    WalkLog log(port);
    EXPECT_TRUE(port.walk("/A/d", std::move(top), std::move(entries), log));
    EXPECT_EQ(log.events, (std::vector<std::string>{"visit /A/d/e", "visit /A/d/e/x",
                                                    "finish /A/d/e", "left /A/d/e", "visit /A/d/y",
                                                    "finish /A/d", "left /A/d"}));
}

// The decorator over the fake, whose chunks are 4 bytes.
TEST_F(FakeFilePortTest, FaultingPortFailsACopyPastItsLimit) {
    const auto noSpace = std::make_error_code(std::errc::no_space_on_device);
    FaultingPort faulting(port, 5, noSpace);
    const std::unique_ptr<PortFolder> a = root("/A");
    const std::unique_ptr<PortFolder> b = root("/B");
    EntryFacts facts;
    std::error_code error;
    const std::unique_ptr<PortFile> source = faulting.openSource(*a, "a", facts, error);
    const std::unique_ptr<PortFile> copy = faulting.createFile(*b, "c", error);
    std::uint64_t told = 0;
    EXPECT_EQ(faulting.copyData(*source, *copy,
                                [&](std::uint64_t n) {
                                    told += n;
                                    return true;
                                }),
              noSpace);
    EXPECT_EQ(told, 4u);  // the chunk that went past the limit is not reported as done
    EXPECT_EQ(port.contentOf("/B/c"), "new cont");

    // Below the limit, and a stop asked by the caller, go through as they are.
    FaultingPort roomy(port, 100, noSpace);
    const std::unique_ptr<PortFile> whole = roomy.createFile(*b, "d", error);
    EXPECT_FALSE(roomy.copyData(*source, *whole, [](std::uint64_t) { return true; }));
    EXPECT_EQ(port.contentOf("/B/d"), "new content");
    const std::unique_ptr<PortFile> stopped = roomy.createFile(*b, "e", error);
    EXPECT_EQ(roomy.copyData(*source, *stopped, [](std::uint64_t) { return false; }),
              std::errc::operation_canceled);
}

}  // namespace
}  // namespace pellow::test
