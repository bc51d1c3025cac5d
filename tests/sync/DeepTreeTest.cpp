#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "ErrorReason.h"
#include "FileTestSupport.h"
#include "core/sync/FileOperation.h"
#include "shell/TempNames.h"

namespace pellow {
namespace {

using namespace test;

constexpr int kDepth = 2000;
constexpr const char* kLevel = "level-name";  // 2,000 of them: a path far beyond PATH_MAX

// Makes `depth` nested folders below `root` and a file "leaf" at the bottom.
void makeDeepTree(const std::string& root, int depth) {
    int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    for (int i = 0; i < depth; ++i) {
        ASSERT_EQ(::mkdirat(fd, kLevel, 0755), 0);
        const int sub = ::openat(fd, kLevel, O_RDONLY | O_DIRECTORY);
        ::close(fd);
        ASSERT_GE(sub, 0);
        fd = sub;
    }
    const int leaf = ::openat(fd, "leaf", O_WRONLY | O_CREAT, 0644);
    ASSERT_EQ(::write(leaf, "bottom", 6), 6);
    ::close(leaf);
    ::close(fd);
}

// How many nested folders are below `root`, and the content of the leaf at the bottom.
std::pair<int, std::string> measureDeepTree(const std::string& root) {
    int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY);
    int depth = 0;
    for (int sub; (sub = ::openat(fd, kLevel, O_RDONLY | O_DIRECTORY)) >= 0; ++depth) {
        ::close(fd);
        fd = sub;
    }
    char buf[16] = {};
    const int leaf = ::openat(fd, "leaf", O_RDONLY);
    if (leaf >= 0) {
        [[maybe_unused]] const auto n = ::read(leaf, buf, sizeof buf - 1);
        ::close(leaf);
    }
    ::close(fd);
    return {depth, buf};
}

// Lowers the soft limit on open descriptors for one test.
class FdLimit {
  public:
    explicit FdLimit(rlim_t soft) {
        ::getrlimit(RLIMIT_NOFILE, &old_);
        rlimit lowered = old_;
        lowered.rlim_cur = soft;
        ::setrlimit(RLIMIT_NOFILE, &lowered);
    }
    ~FdLimit() { ::setrlimit(RLIMIT_NOFILE, &old_); }

  private:
    rlimit old_{};
};

TEST(DeepTreeTest, CopiedAndDeletedBeyondPathMaxWithFewDescriptors) {
    static_assert(kDepth * 11 > PATH_MAX);
    TempFolder tmp;
    HomeInside home(tmp.path());
    makeFolder(tmp / "src");
    makeFolder(tmp / "src/top");
    makeDeepTree(tmp / "src/top", kDepth);
    RecordingObserver observer;
    const FdLimit limit(256);

    FileRequest copy{FileOp::Copy, tmp / "src", tmp / "dst", {{"top"}}};
    const auto copied = runFileOperation(copy, observer);
    EXPECT_EQ(copied.done, 1u);
    EXPECT_TRUE(observer.errors.empty())
        << observer.errors[0].path().substr(0, 80) << "...: " << test::reasonOf(observer.errors[0]);
    EXPECT_EQ(measureDeepTree(tmp / "dst/top"), std::make_pair(kDepth, std::string("bottom")));
    EXPECT_EQ(observer.progressCalls.back().entriesDone, kDepth + 2u);

    FileRequest remove{FileOp::Delete, tmp / "src", {}, {{"top"}}};
    EXPECT_EQ(runFileOperation(remove, observer).done, 1u);
    EXPECT_FALSE(exists(tmp / "src/top"));

    // Into the trash it moves whole; a deep item path is walked component by component.
    std::string deepItem = "top";
    for (int i = 0; i < kDepth; ++i) deepItem += std::string("/") + kLevel;
    FileRequest trashLeaf{FileOp::Delete, tmp / "dst", {}, {{deepItem + "/leaf"}}, true};
    EXPECT_EQ(runFileOperation(trashLeaf, observer).done, 1u);
    EXPECT_EQ(measureDeepTree(tmp / "dst/top"), std::make_pair(kDepth, std::string()));
    EXPECT_EQ(readFile(home.trash() + "/files/leaf"), "bottom");
    FileRequest trashTree{FileOp::Delete, tmp / "dst", {}, {{"top"}}, true};
    EXPECT_EQ(runFileOperation(trashTree, observer).done, 1u);
    EXPECT_FALSE(exists(tmp / "dst/top"));
    EXPECT_EQ(measureDeepTree(home.trash() + "/files/top").first, kDepth);
}

// A folder moved away while a walk is deeper below it than the walk keeps folders open: on its
// way back the walk must not climb into the folder's new parent, where the names it has still to
// visit in the old one may be someone else's ("v0" ... beside the item).
struct MovedCase {
    const char* name;
    FileOp op;
};

class MovedDuringWalkTest : public ::testing::TestWithParam<MovedCase> {};

TEST_P(MovedDuringWalkTest, StopsWithAnErrorAndLeavesWhatIsOutside) {
    constexpr int kBelow = 40;
    TempFolder tmp;
    makeFolder(tmp / "src");
    makeFolder(tmp / "dst");
    for (int i = 0; i < 10; ++i) {
        writeFile(tmp / ("src/top/a/v" + std::to_string(i)), "inside");
        writeFile(tmp / ("src/v" + std::to_string(i)), "outside");
    }
    makeFolder(tmp / "src/top/a/b");
    makeDeepTree(tmp / "src/top/a/b", kBelow);
    std::string bottom = tmp / "src/top/a/b";
    for (int i = 0; i < kBelow; ++i) bottom += std::string("/") + kLevel;

    FileRequest request{GetParam().op, tmp / "src", tmp / "dst", {{"top"}}};
    if (GetParam().op == FileOp::Copy) {
        ASSERT_EQ(::mkfifo((bottom + "/fifo").c_str(), 0644), 0);  // refused: a question
    } else {
        struct timespec now;
        ::clock_gettime(CLOCK_REALTIME, &now);
        request.surveyStartNs = now.tv_sec * 1'000'000'000LL + now.tv_nsec;
        ::usleep(20'000);
        writeFile(bottom + "/new", "made after the survey");  // kept: a question
        setTime(bottom + "/new", request.surveyStartNs + 10'000'000);
    }
    RecordingObserver observer;
    observer.answer = [&](const FileError&) {
        // A folder deleted for good is walked under a temporary name.
        std::string top = tmp / "src/top";
        for (const std::string& name : namesIn(tmp / "src"))
            if (isTempName(name)) top = tmp / ("src/" + name);
        if (exists(top + "/a/b")) {
            EXPECT_EQ(std::rename((top + "/a/b").c_str(), (tmp / "src/b").c_str()), 0);
        }
        return ErrorAnswer::Skip;
    };
    runFileOperation(request, observer);

    ASSERT_EQ(observer.errors.size(), 2u);
    EXPECT_EQ(test::reasonOf(observer.errors[1]), "System ESTALE");
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(readFile(tmp / ("src/v" + std::to_string(i))), "outside") << i;
    EXPECT_EQ(measureDeepTree(tmp / "src/b").first, kBelow);
    EXPECT_TRUE(namesIn(tmp / "dst").empty());
}

INSTANTIATE_TEST_SUITE_P(Ways, MovedDuringWalkTest,
                         ::testing::Values(MovedCase{"Copy", FileOp::Copy},
                                           MovedCase{"PermanentDelete", FileOp::Delete}),
                         [](const testing::TestParamInfo<MovedCase>& testCase) {
                             return std::string(testCase.param.name);
                         });

}  // namespace
}  // namespace pellow
