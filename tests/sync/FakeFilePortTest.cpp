// The fake file port where it has logic of its own: what a power cut leaves, handles that follow
// their entry through renames, the fault rules' counting; and the faulting decorator over it.

#include "FakeFilePort.h"

#include <gtest/gtest.h>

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

    Folder root(const std::string& path) {
        std::string physical;
        std::error_code error;
        Folder folder = port.openRoot(path, false, physical, error);
        EXPECT_FALSE(error) << path;
        return folder;
    }

    // Writes the data of /A/a into a new file `name` of /B, through the port.
    File writeCopy(PortFolder& b, const std::string& name) {
        const Folder a = root("/A");
        EntryFacts facts;
        std::error_code error;
        const File source = port.openSource(*a, "a", facts, error);
        File copy = port.createFile(b, name, error);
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
    const Folder b = root("/B");
    const std::string temp = port.newTempName();
    const File copy = writeCopy(*b, temp);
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
    const Folder b = root("/B");
    const File copy = writeCopy(*b, "fresh");
    EXPECT_FALSE(port.powerCut().exists("/B/fresh"));
    ASSERT_FALSE(port.syncFolder(*b));
    EXPECT_EQ(port.powerCut().contentOf("/B/fresh"), "");
    ASSERT_FALSE(port.syncData(*copy));
    EXPECT_EQ(port.powerCut().contentOf("/B/fresh"), "new content");
}

TEST_F(FakeFilePortTest, ARemovalLastsOnlyOnceItsFolderIsSynced) {
    const Folder b = root("/B");
    RemovalObserver observer;
    ASSERT_EQ(port.removeTree(*b, "a", "/B/a", observer, 0), RemovalResult::Removed);
    EXPECT_FALSE(port.exists("/B/a"));
    EXPECT_EQ(port.powerCut().contentOf("/B/a"), "old");
    ASSERT_FALSE(port.syncFolder(*b));
    EXPECT_FALSE(port.powerCut().exists("/B/a"));
}

TEST_F(FakeFilePortTest, AFolderRenamedWhileOpenStaysTheSameFolder) {
    const Folder b = root("/B");
    const std::string temp = port.newTempName();
    ASSERT_FALSE(port.makeFolder(*b, temp, true));
    std::error_code error;
    const Folder made = port.openFolder(*b, temp, error);
    ASSERT_TRUE(made);
    const EntryId before = port.idOf(*made);

    ASSERT_FALSE(port.placeNew(*b, temp, "d"));
    EXPECT_EQ(port.idOf(*made), before);
    const File x = port.createFile(*made, "x", error);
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
    const Folder b = root("/B");
    EXPECT_FALSE(port.isLeftover(*b, first));
    EXPECT_TRUE(port.isLeftover(*b, ".pellow3-tmp-1-0123456789abcdef.partial"));
    EXPECT_FALSE(port.isLeftover(*b, "a"));
}

TEST_F(FakeFilePortTest, ARuleFailsTheCallsAfterItsSkipAsOftenAsItSays) {
    port.fail({"facts", "/A/a", std::make_error_code(std::errc::io_error), 1, 2});
    const Folder a = root("/A");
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
    const Folder a = root("/A");
    const Folder b = root("/B");
    EntryFacts facts;
    std::error_code error;
    const File source = port.openSource(*a, "a", facts, error);
    const File copy = port.createFile(*b, "c", error);
    EXPECT_EQ(port.copyData(*source, *copy, [](std::uint64_t) { return true; }),
              std::errc::no_space_on_device);
    EXPECT_EQ(port.contentOf("/B/c"), "new ");
}

// The decorator over the fake, whose chunks are 4 bytes.
TEST_F(FakeFilePortTest, FaultingPortFailsACopyPastItsLimit) {
    const auto noSpace = std::make_error_code(std::errc::no_space_on_device);
    FaultingPort faulting(port, 5, noSpace);
    const Folder a = root("/A");
    const Folder b = root("/B");
    EntryFacts facts;
    std::error_code error;
    const File source = faulting.openSource(*a, "a", facts, error);
    const File copy = faulting.createFile(*b, "c", error);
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
    const File whole = roomy.createFile(*b, "d", error);
    EXPECT_FALSE(roomy.copyData(*source, *whole, [](std::uint64_t) { return true; }));
    EXPECT_EQ(port.contentOf("/B/d"), "new content");
    const File stopped = roomy.createFile(*b, "e", error);
    EXPECT_EQ(roomy.copyData(*source, *stopped, [](std::uint64_t) { return false; }),
              std::errc::operation_canceled);
}

}  // namespace
}  // namespace pellow::test
