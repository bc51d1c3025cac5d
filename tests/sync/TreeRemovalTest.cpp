// The removal of a tree for good over the port's primitives, driven through the fake port: what
// stays and why, what the observer hears, and that every folder that stays has the access it had.

#include "core/sync/TreeRemoval.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "FakeFilePort.h"

namespace pellow::test {
namespace {

// The cases of the tables below show as their names in test output.
template <class Case>
requires requires(const Case& c) {
    c.name;
}
void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

const std::error_code kIoError = std::make_error_code(std::errc::io_error);

const char* keptName(KeptReason reason) {
    switch (reason) {
        case KeptReason::Changed:
            return "Changed";
        case KeptReason::FolderChanged:
            return "FolderChanged";
        case KeptReason::OtherFileSystem:
            break;
    }
    return "OtherFileSystem";
}

// Answers the first failure of a removal with `answer`, the later ones with Skip; records the
// failures and the entries kept.
struct RemovalAnswer : RemovalObserver {
    Recovery answer = Recovery::Skip;
    std::vector<std::string> told;

    Recovery failed(const std::string& path, std::error_code) override {
        told.push_back("failed " + path);
        return std::exchange(answer, Recovery::Skip);
    }
    Recovery kept(const std::string& path, KeptReason reason) override {
        told.push_back("kept " + path + " " + keptName(reason));
        return Recovery::Skip;
    }
};

struct RemovalCase {
    const char* name;
    std::function<void(FakeFilePort&)> setUp;  // /A/d holds f and g
    bool limit;                                // entries changed after the set-up stay
    Recovery answer;                           // to the first failure
    RemovalResult result;
    std::vector<std::string> left;  // in /A
    std::vector<std::string> told;  // the failures and the entries kept, in order
};

// /A/d/e holding x, in folders this process may not write but owns.
void readOnlyTree(FakeFilePort& port) {
    port.addFile("/A/d/e/x", "x");
    port.setWritable("/A/d", false);
    port.setWritable("/A/d/e", false);
}

const RemovalCase kRemovalCases[] = {
    {"Everything", [](auto&) {}, false, Recovery::Skip, RemovalResult::Removed, {"a"}, {}},
    {"MountInside",
     [](auto& port) { port.mountAt("/A/d/m"); },
     false,
     Recovery::Skip,
     RemovalResult::Incomplete,
     {"a", "d", "d/m"},
     {"kept /A/d/m OtherFileSystem"}},
    // The same file system seen again: only its mount tells it apart.
    {"BindMountInside",
     [](auto& port) {
         port.mountAt("/A/d/m", true);
         port.addFile("/A/d/m/inside", "inside");
     },
     false,
     Recovery::Skip,
     RemovalResult::Incomplete,
     {"a", "d", "d/m", "d/m/inside"},
     {"kept /A/d/m OtherFileSystem"}},
    {"TopIsAMount",
     [](auto& port) { port.mountAt("/A/d"); },
     false,
     Recovery::Skip,
     RemovalResult::Incomplete,
     {"a", "d", "d/f", "d/g"},
     {"kept /A/d OtherFileSystem"}},
    {"FailureSkipped",
     [](auto& port) {
         port.fail({"removeEntry", "/A/d/f", kIoError});
     },
     false,
     Recovery::Skip,
     RemovalResult::Incomplete,
     {"a", "d", "d/f"},
     {"failed /A/d/f"}},
    {"FailureRetried",
     [](auto& port) {
         port.fail({"removeEntry", "/A/d/f", kIoError, 0, 1});
     },
     false,
     Recovery::Retry,
     RemovalResult::Removed,
     {"a"},
     {"failed /A/d/f"}},
    {"FailureStops",
     [](auto& port) {
         port.fail({"removeEntry", "/A/d/f", kIoError});
     },
     false,
     Recovery::Stop,
     RemovalResult::Stopped,
     {"a", "d", "d/f", "d/g"},
     {"failed /A/d/f"}},
    {"FileEditedLater",
     [](auto& port) { port.addFile("/A/d/g", "edited"); },
     true,
     Recovery::Skip,
     RemovalResult::Incomplete,
     {"a", "d", "d/g"},
     {"kept /A/d/g Changed"}},
    {"FolderChangedLater",
     [](auto& port) { port.addFile("/A/d/new", "new"); },
     true,
     Recovery::Skip,
     RemovalResult::Incomplete,
     {"a", "d", "d/f", "d/g", "d/new"},
     {"kept /A/d FolderChanged"}},
    // Folders the process may not write are made writable while it works in them.
    {"ReadOnlyFolders", readOnlyTree, false, Recovery::Skip, RemovalResult::Removed, {"a"}, {}},
    // An inner folder that stays keeps the folders above it, which get their access back.
    {"InnerFolderFails",
     [](auto& port) {
         port.addFile("/A/d/e/x", "x");
         port.setWritable("/A/d", false);
         port.fail({"removeFolder", "/A/d/e", kIoError});
     },
     false,
     Recovery::Skip,
     RemovalResult::Incomplete,
     {"a", "d", "d/e"},
     {"failed /A/d/e"}},
    // An emptied folder that cannot be removed gets back the access it had.
    {"EmptiedReadOnlyFolderFails",
     [](auto& port) {
         readOnlyTree(port);
         port.fail({"removeFolder", "/A/d/e", kIoError});
     },
     false,
     Recovery::Skip,
     RemovalResult::Incomplete,
     {"a", "d", "d/e"},
     {"failed /A/d/e"}},
    // Stopped inside, the removal leaves every folder it was in as it found it.
    {"StoppedInside",
     [](auto& port) {
         readOnlyTree(port);
         port.fail({"removeEntry", "/A/d/e/x", kIoError});
     },
     false,
     Recovery::Stop,
     RemovalResult::Stopped,
     {"a", "d", "d/e", "d/e/x", "d/f", "d/g"},
     {"failed /A/d/e/x"}},
    // A folder moved meanwhile: going on could remove elsewhere.
    {"WayBackFails",
     [](auto& port) {
         port.addFile("/A/d/e/x", "x");
         port.fail({"pop", "/A/d/e", kIoError});
     },
     false,
     Recovery::Skip,
     RemovalResult::Incomplete,
     {"a", "d", "d/e", "d/f", "d/g"},
     {"failed /A/d/e"}},
};

class RemovalTest : public testing::TestWithParam<RemovalCase> {
  protected:
    FakeFilePort port;
};

TEST_P(RemovalTest, LeavesWhatItKeptOrCouldNotRemove) {
    const RemovalCase& c = GetParam();
    port.addFile("/A/a", "a");
    port.addFile("/A/d/f", "f");
    port.addFile("/A/d/g", "g");
    const std::int64_t limit = c.limit ? port.now() + 1 : 0;
    c.setUp(port);
    std::map<std::string, bool> writable;  // each folder's, before
    for (const auto& [path, what] : port.tree("/A"))
        if (what == "folder") writable[path] = port.isWritable(path);
    std::string physical;
    std::error_code error;
    const std::unique_ptr<PortFolder> a = port.openRoot("/A", false, physical, error);
    ASSERT_TRUE(a) << error.message();
    RemovalAnswer observer;
    observer.answer = c.answer;

    EXPECT_EQ(removeTree(port, *a, "d", "/A/d", observer, limit), c.result);
    std::vector<std::string> left;
    for (const auto& [path, what] : port.tree("/A")) {
        left.push_back(path.substr(3));
        if (what == "folder") {
            EXPECT_EQ(port.isWritable(path), writable[path]) << path;
        }
    }
    EXPECT_EQ(left, c.left);
    EXPECT_EQ(observer.told, c.told);
    for (const FakeFilePort::Call& call : port.calls()) {
        EXPECT_FALSE(call.op.starts_with("remove") && call.path.starts_with("/A/d/m/"))
            << "behind a mount: " << call.op << " " << call.path;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, RemovalTest, testing::ValuesIn(kRemovalCases),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

}  // namespace
}  // namespace pellow::test
