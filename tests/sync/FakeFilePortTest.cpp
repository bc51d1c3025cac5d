// The fake file port where it has logic of its own: what a power cut leaves, handles that follow
// their entry through renames, the fault rules' counting, what a stopped walk hands back; and the
// faulting decorator over it.

#include "FakeFilePort.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <ostream>
#include <utility>

#include "FaultingPort.h"
#include "shell/TempNames.h"

namespace pellow::test {
namespace {

// The cases of the tables below show as their names in test output.
template <class Case>
requires requires(const Case& c) {
    c.name;
}
// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of the case types. The constraint keeps it off types without a `name` member, which are printed
// the default way.
void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

// Both files come from the building helpers and so are durable from the start. A power cut can
// therefore fall back to "old" in /B/a, and whatever else a test does through the port begins
// volatile.
class FakeFilePortTest : public testing::Test {
  protected:
    void SetUp() override {
        port.addFile("/A/a", "new content");
        port.addFile("/B/a", "old");
    }

    // Opens with createMissing false, so a wrong path shows up as an error here instead of quietly
    // becoming a new folder.
    std::unique_ptr<PortFolder> root(const std::string& path) {
        std::string physical;
        std::error_code error;
        std::unique_ptr<PortFolder> folder = port.openRoot(path, false, physical, error);
        EXPECT_FALSE(error) << path;
        return folder;
    }

    // Writes the data of /A/a into a new file `name` of /B, through the port.
    std::unique_ptr<PortFile> writeCopy(PortFolder& b, const std::string& name) {
        // The source folder and file are closed on return; only the copy is handed out, still
        // open, because syncData needs its handle. Nothing is synced here, so both the copy's name
        // and its data are still volatile.
        const std::unique_ptr<PortFolder> a = root("/A");
        EntryFacts facts;
        std::error_code error;
        const std::unique_ptr<PortFile> source = port.openSource(*a, "a", facts, error);
        std::unique_ptr<PortFile> copy = port.createFile(b, name, error);
        EXPECT_FALSE(error);
        // A callback that returns true lets the copy go on; error codes convert to true on
        // failure, hence EXPECT_FALSE for success.
        EXPECT_FALSE(port.copyData(*source, *copy, [](std::uint64_t) { return true; }));
        return copy;
    }

    FakeFilePort port;
};

enum class Step { SyncData, Replace, SyncFolder, SyncFileSystem };

struct CutCase {
    // Doubles as the GoogleTest parameter name, so it must be unique in the table and hold only
    // letters, digits and underscores.
    const char* name;
    bool fsSyncSuffices;
    // Run in this order after the copy has been written under a temporary name.
    std::vector<Step> steps;
    const char* left;  // what /B/a holds after the cut
};

// Every case needs a Replace, since the test also expects /B/a to show the new data before the
// cut. Name and data become durable separately: without SyncFolder the cut shows the old entry,
// with SyncFolder but no SyncData it shows the new file with no data. The order matters only for a
// cut in between, and this one comes after the last step.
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
    // The handle stays open over all steps. It refers to the file and not to its name, so a
    // SyncData that follows Replace still reaches the file now called "a".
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
    // The running system sees the new data whatever was synced; only the cut tells the cases
    // apart.
    EXPECT_EQ(port.contentOf("/B/a"), "new content");
    // The cut is a separate port, so `port` itself goes on unchanged and can be cut again later,
    // as the next tests do.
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
    // The name has survived but the data has not. contentOf gives nullopt for a missing file, so
    // comparing with "" also proves that the entry is there.
    EXPECT_EQ(port.powerCut().contentOf("/B/fresh"), "");
    ASSERT_FALSE(port.syncData(*copy));
    EXPECT_EQ(port.powerCut().contentOf("/B/fresh"), "new content");
}

TEST_F(FakeFilePortTest, ARemovalLastsOnlyOnceItsFolderIsSynced) {
    const std::unique_ptr<PortFolder> b = root("/B");
    ASSERT_FALSE(port.removeEntry(*b, "a"));
    EXPECT_FALSE(port.exists("/B/a"));
    // The removal changed only the volatile names of /B, so the cut brings the entry back together
    // with its durable data.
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
    // Taken before the rename, to prove that the handle still means the same folder afterwards.
    const EntryId before = port.idOf(*made);

    ASSERT_FALSE(port.placeNew(*b, temp, "d"));
    EXPECT_EQ(port.idOf(*made), before);
    // Created through the handle opened under the temporary name, yet the file has to turn up
    // below the new name "d".
    const std::unique_ptr<PortFile> x = port.createFile(*made, "x", error);
    EXPECT_FALSE(error);
    EXPECT_TRUE(port.exists("/B/d/x"));
    // Reads the last logged call, so no other port call may come between createFile and this line.
    EXPECT_EQ(port.calls().back().path, "/B/d/x");

    // Once removed, it takes nothing new.
    ASSERT_FALSE(port.removeEntry(*made, "x"));
    ASSERT_FALSE(port.removeFolder(*b, "d"));
    // A refused creation returns null as well as setting the error.
    EXPECT_FALSE(port.createFile(*made, "y", error));
    EXPECT_EQ(error, std::errc::no_such_file_or_directory);
}

TEST_F(FakeFilePortTest, TemporaryNamesHaveTheTemporaryForm) {
    const std::string first = port.newTempName();
    EXPECT_TRUE(isTempName(first)) << first;
    EXPECT_NE(port.newTempName(), first);
    const std::unique_ptr<PortFolder> b = root("/B");
    // The name carries this port's own process id, so it belongs to a run still going on. The next
    // name has the temporary form with another id, and the last one is an ordinary name.
    EXPECT_FALSE(port.isLeftover(*b, first));
    EXPECT_TRUE(port.isLeftover(*b, ".pellow3-tmp-1-0123456789abcdef.partial"));
    EXPECT_FALSE(port.isLeftover(*b, "a"));
}

TEST_F(FakeFilePortTest, ARuleFailsTheCallsAfterItsSkipAsOftenAsItSays) {
    // Skip 1, times 2: of the four calls below the first goes through, the second and third fail,
    // and the fourth goes through again.
    port.fail({"facts", "/A/a", std::make_error_code(std::errc::io_error), 1, 2});
    const std::unique_ptr<PortFolder> a = root("/A");
    std::vector<bool> failed;
    for (int i = 0; i < 4; ++i) {
        EntryFacts facts;
        failed.push_back(static_cast<bool>(port.facts(*a, "a", facts)));
    }
    EntryFacts other;
    // There is no /A/other, and facts does not treat a missing entry as an error.
    EXPECT_FALSE(port.facts(*a, "other", other));
    EXPECT_EQ(failed, (std::vector<bool>{false, true, true, false}));
    EXPECT_EQ(port.faultsFired(), 2u);
}

TEST_F(FakeFilePortTest, ACopyFailingHalfWayLeavesItsFirstChunk) {
    // The rule names the source, which is enough because a call with two paths matches at either.
    // With skip and times left at 0, the first call already fails.
    port.fail({"copyData", "/A/a", std::make_error_code(std::errc::no_space_on_device)});
    const std::unique_ptr<PortFolder> a = root("/A");
    const std::unique_ptr<PortFolder> b = root("/B");
    EntryFacts facts;
    std::error_code error;
    const std::unique_ptr<PortFile> source = port.openSource(*a, "a", facts, error);
    const std::unique_ptr<PortFile> copy = port.createFile(*b, "c", error);
    EXPECT_EQ(port.copyData(*source, *copy, [](std::uint64_t) { return true; }),
              std::errc::no_space_on_device);
    // One chunk is 4 bytes, so the trailing space belongs to it. The fault strikes after that
    // chunk and the partial file stays.
    EXPECT_EQ(port.contentOf("/B/c"), "new ");
}

// Records the order of a walk; enters every folder; stops once it logged `stopAt`.
struct WalkLog : TreeVisitor {
    explicit WalkLog(FilePort& p) : port(p) {}
    // Handing back an opened folder with its entries is what makes the walk go into it; for other
    // kinds `folder` stays null.
    WalkStep visit(PortFolder& dir, const ListedEntry& entry, const std::string& path,
                   std::unique_ptr<PortFolder>& folder,
                   std::vector<ListedEntry>& entries) override {
        std::error_code error;
        if (entry.kind == EntryKind::Folder)
            folder = port.openListed(dir, entry.name, entries, error);
        return log("visit " + path);
    }
    WalkStep finish(PortFolder&, const std::string& path) override { return log("finish " + path); }
    // The error is set when the way back out of the folder failed; its message becomes part of the
    // event, so the table has to spell it out.
    WalkStep left(const std::string& path, std::error_code error) override {
        return log("left " + path + (error ? " " + error.message() : ""));
    }
    // Checks that the handle given back really is the folder at `path`. `at` throws for an unknown
    // path, so the test must fill idAt with each folder that may be abandoned.
    void abandoned(PortFolder& dir, const std::string& path) override {
        EXPECT_EQ(port.idOf(dir), idAt.at(path)) << path;
        log("abandoned " + path);
    }
    // Records the event before comparing, so the event that stops the walk is itself in the list.
    // An empty stopAt matches no event and the walk runs through.
    WalkStep log(std::string event) {
        events.push_back(std::move(event));
        return events.back() == stopAt ? WalkStep::Stop : WalkStep::Continue;
    }
    FilePort& port;
    std::string stopAt;
    std::map<std::string, EntryId> idAt;  // of each folder, to check what abandoned is handed
    std::vector<std::string> events;
};

struct WalkCase {
    const char* name;
    const char* stopAt;
    const char* failPop;  // the way back from this folder fails
    // What walk returns: false both for a stop and for a failed way back.
    bool through;
    std::vector<std::string> events;
};

// The top folder /A/d gets no visit, since the caller opened it, but it does get finish and left.
// A folder already left is not abandoned as well: stopping at "left /A/d/e" hands back only /A/d.
const WalkCase kWalkCases[] = {
    {"Through",
     "",
     "",
     true,
     {"visit /A/d/e", "visit /A/d/e/x", "finish /A/d/e", "left /A/d/e", "visit /A/d/y",
      "finish /A/d", "left /A/d"}},
    // A stop hands back each folder still entered, innermost first.
    {"StoppedAtAnEntry",
     "visit /A/d/e/x",
     "",
     false,
     {"visit /A/d/e", "visit /A/d/e/x", "abandoned /A/d/e", "abandoned /A/d"}},
    {"StoppedAtAFinish",
     "finish /A/d/e",
     "",
     false,
     {"visit /A/d/e", "visit /A/d/e/x", "finish /A/d/e", "abandoned /A/d/e", "abandoned /A/d"}},
    {"StoppedOnTheWayBack",
     "left /A/d/e",
     "",
     false,
     {"visit /A/d/e", "visit /A/d/e/x", "finish /A/d/e", "left /A/d/e", "abandoned /A/d"}},
    // Where the way back fails, no folder is reached to be handed back.
    {"WayBackFailed",
     "",
     "/A/d/e",
     false,
     {"visit /A/d/e", "visit /A/d/e/x", "finish /A/d/e", "left /A/d/e Input/output error"}},
};

class WalkTest : public FakeFilePortTest, public testing::WithParamInterface<WalkCase> {};

TEST_P(WalkTest, GoesDepthFirstAndLeavesOrHandsBackEveryFolder) {
    const WalkCase& c = GetParam();
    port.addFile("/A/d/e/x", "x");
    port.addFile("/A/d/y", "y");
    // An empty failPop means no fault; a rule with an empty path would match every folder.
    if (*c.failPop) port.fail({"pop", c.failPop, std::make_error_code(std::errc::io_error)});
    std::vector<ListedEntry> entries;
    std::error_code error;
    std::unique_ptr<PortFolder> top = port.openListed(*root("/A"), "d", entries, error);
    WalkLog log(port);
    log.stopAt = c.stopAt;
    // Must be filled before the walk starts, because abandoned looks the ids up during it.
    for (const char* folder : {"/A/d", "/A/d/e"}) log.idAt[folder] = port.idOf(*root(folder));
    EXPECT_EQ(port.walk("/A/d", std::move(top), std::move(entries), log), c.through);
    EXPECT_EQ(log.events, c.events);
}

INSTANTIATE_TEST_SUITE_P(Cases, WalkTest, testing::ValuesIn(kWalkCases),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

// The decorator over the fake, whose chunks are 4 bytes.
TEST_F(FakeFilePortTest, FaultingPortFailsACopyPastItsLimit) {
    const auto noSpace = std::make_error_code(std::errc::no_space_on_device);
    // With a limit of 5 bytes the first chunk (4 in total) fits and the second (8 in total) goes
    // past it.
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
    // The chunk over the limit has still been written, so the file holds 8 bytes although only 4
    // were reported.
    EXPECT_EQ(port.contentOf("/B/c"), "new cont");

    // Below the limit, and a stop asked by the caller, go through as they are.
    FaultingPort roomy(port, 100, noSpace);
    const std::unique_ptr<PortFile> whole = roomy.createFile(*b, "d", error);
    // The source was already read partway by the failed copy; the full content expected here shows
    // that each copy starts from its beginning.
    EXPECT_FALSE(roomy.copyData(*source, *whole, [](std::uint64_t) { return true; }));
    EXPECT_EQ(port.contentOf("/B/d"), "new content");
    const std::unique_ptr<PortFile> stopped = roomy.createFile(*b, "e", error);
    // The caller's own stop comes back as operation_canceled, not as the decorator's noSpace.
    EXPECT_EQ(roomy.copyData(*source, *stopped, [](std::uint64_t) { return false; }),
              std::errc::operation_canceled);
}

}  // namespace
}  // namespace pellow::test
