// The survey of folders on a share (many readers, entries stat'ed and looked up together) lists
// exactly what the survey of the same folders on the local disk lists, in the same order; the
// share it runs on answers many requests at once, as a server does.

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "TestMount.h"
#include "TestTree.h"
#include "core/settings/Options.h"
#include "core/settings/SyncSettings.h"
#include "core/sync/Survey.h"
#include "shell/Directory.h"

namespace pellow {
namespace {

using namespace pellow::test;

// A pair with every kind of difference, a wide folder (read by many workers at once) and enough
// folders, some deep, for the readers to run ahead of the walk.
void buildPair(const std::string& root) {
    std::vector<Node> a = {file("same"),
                           file("newer-in-a", kT0 + 10),
                           file("only-a"),
                           folder("only-a-folder"),
                           file("only-a-folder/x"),
                           file("kind"),
                           file(".hidden-a", kT0 + 10),
                           link("link", "same", kT0 + 10),
                           file("deep/1/2/3/4/5/leaf", kT0 + 10)};
    std::vector<Node> b = {
        file("same"),         file("newer-in-a"),          file("only-b", kT0, "b"),
        folder("kind"),       file("kind/inside"),         file(".hidden-a"),
        link("link", "same"), file("deep/1/2/3/4/5/leaf"), file("deep/1/2/3/only-b")};
    for (int i = 0; i < 300; ++i) {
        const std::string n = "wide/f" + std::to_string(i);
        a.push_back(file(n, kT0 + (i % 3 == 0 ? 10 : 0)));
        if (i % 7 != 0) b.push_back(file(n, kT0 + (i % 5 == 0 ? 20 : 0)));
        if (i % 11 == 0) b.push_back(file(n + "-b"));
    }
    for (int d = 0; d < 40; ++d) {
        const std::string dir = "tree/d" + std::to_string(d % 8) + "/e" + std::to_string(d) + "/";
        for (int i = 0; i < 6; ++i) {
            const std::string n = dir + "g" + std::to_string(i);
            a.push_back(file(n, kT0 + (i == d % 6 ? 10 : 0)));
            if (i != (d + 1) % 6) b.push_back(file(n, kT0 + (i == (d + 2) % 6 ? 10 : 0)));
        }
        if (d % 4 == 0) b.push_back(folder(dir + "sub-only-b"));
    }
    for (const char* side : {"A/", "B/"}) ASSERT_EQ(::mkdir((root + side).c_str(), 0755), 0);
    build(root + "A/", a);
    build(root + "B/", b);
}

std::vector<DiffCategory> survey(const std::string& a, const std::string& b, std::uint32_t word) {
    const SyncSettings setting{a, b, word};
    DiffTree tree;
    SurveyObserver observer;
    runSurvey(setting, tree, observer);
    return tree.categories();
}

// Everything a survey found except the category texts, which name the roots.
std::vector<std::string> content(const std::vector<DiffCategory>& categories) {
    std::vector<std::string> lines;
    for (const auto& c : categories) {
        lines.push_back("category " + std::to_string(static_cast<int>(c.operation)));
        for (const auto& i : c.items) {
            lines.push_back(i.text + (i.isFolder ? "/ " : " ") +
                            std::to_string(static_cast<int>(i.source.kind)) + ":" +
                            std::to_string(i.source.size) + ":" + std::to_string(i.source.mtimeNs) +
                            " " + std::to_string(static_cast<int>(i.target.kind)) + ":" +
                            std::to_string(i.target.size) + ":" + std::to_string(i.target.mtimeNs));
        }
    }
    return lines;
}

TEST(ShareSurvey, ListsWhatTheSurveyOfTheLocalFoldersLists) {
    TempFolder tmp;
    const std::string local = tmp.path() + "local/";
    ASSERT_EQ(::mkdir(local.c_str(), 0755), 0);
    ASSERT_NO_FATAL_FAILURE(buildPair(local));
    TestMount share = TestMount::share(SHARE_FS_PATH, local, tmp.path() + "share", 200);
    ASSERT_TRUE(isOnShare(share.path()));
    ASSERT_FALSE(isOnShare(local));

    constexpr std::uint32_t kFolders = optFolder | optGoSub;
    const struct {
        const char* name;
        std::uint32_t word;
        std::string a, b;  // relative to the roots
    } cases[] = {
        {"all four, folders", optCopyToB | optUpdateB | optCopyToA | optUpdateA | kFolders, "A/",
         "B/"},
        {"mirror to B without hidden", optCopyToB | optUpdateB | optDeleteB | kFolders | optHidden,
         "A/", "B/"},
        {"delete in A, no folders", optDeleteA | optUpdateA, "A/", "B/"},
        {"B missing", optCopyToB | optCopyToA | optDeleteB | kFolders, "A/", "missing/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto onDisk = survey(local + c.a, local + c.b, c.word);
        const auto onShare = survey(share / c.a, share / c.b, c.word);
        EXPECT_FALSE(content(onDisk).empty());
        EXPECT_EQ(content(onShare), content(onDisk));
    }
    share.unmount();
}

// The benchmark share answers lookups of one folder together, as a server does, and one at a time
// only when asked to behave as FUSE file systems on libfuse before 3.17 do.
TEST(ShareSurvey, TheShareLooksNamesOfOneFolderUpTogether) {
    const struct {
        const char* options;
        bool together;
    } cases[] = {{"", true}, {"--serial-dirops", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options);
        TempFolder tmp;
        const std::string local = tmp.path() + "/local/";
        std::vector<Node> files;
        for (int i = 0; i < 8; ++i) files.push_back(file("f" + std::to_string(i)));
        ASSERT_EQ(::mkdir(local.c_str(), 0755), 0);
        build(local, files);
        const std::string report = tmp.path() + "/report";
        TestMount share = TestMount::share(SHARE_FS_PATH, local, tmp.path() + "/share", 200'000,
                                           std::string(c.options) + " --report '" + report + "'");
        std::vector<std::thread> lookups;
        for (const Node& f : files) {
            lookups.emplace_back([&, path = share / f.path] {
                struct stat st;
                EXPECT_EQ(::lstat(path.c_str(), &st), 0);
            });
        }
        for (auto& t : lookups) t.join();
        share.unmount();
        // The share writes its report once it has ended.
        for (int i = 0; i < 200 && ::access(report.c_str(), R_OK) != 0; ++i) ::usleep(50'000);
        std::ifstream in(report);
        std::string lookupsWord, rest;
        std::uint64_t count = 0;
        int peak = 0;
        ASSERT_TRUE(in >> count >> lookupsWord >> rest >> rest >> rest >> rest >> peak);
        EXPECT_EQ(count, files.size());
        if (c.together)
            EXPECT_GT(peak, 1);
        else
            EXPECT_EQ(peak, 1);
    }
}

}  // namespace
}  // namespace pellow
