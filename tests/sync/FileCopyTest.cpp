/*
 * Copies real trees between temporary folders and checks what arrives, which errors are told and
 * what stays behind. Apart from one test that builds its own request as nobody, each test fills
 * src and dst, calls the fixture's copy(), which hands a request to runFileOperation, and then
 * reads the summary, the observer's record and the disk. Trouble half-way comes through the
 * fixture's port pointer: a FaultHook points it at a port that passes the bytes done to a function
 * of the test. Some of those functions share globals with their test, which must be reset before
 * the copy. The tests run as root, since some change owners or mount file systems.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sys/xattr.h>

#include <algorithm>
#include <csignal>
#include <cstdio>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>

#include "AsNobody.h"
#include "ErrorReason.h"
#include "FaultingPort.h"
#include "FileTestSupport.h"
#include "TestMount.h"
#include "core/sync/FileOperation.h"
#include "shell/TempNames.h"

namespace pellow {
namespace {

using namespace test;
namespace fs = std::filesystem;

// Expects `copy` to hold everything `original` holds: same kinds, contents, link targets,
// permission bits (less set-user-ID and set-group-ID) and modification times to the nanosecond.
// Folder attributes are compared only where the copy made the folder.
void expectSameTree(const std::string& original, const std::string& copy, bool folderAttributes) {
    // lstat on both sides, so that a link is compared as a link and one that points nowhere still
    // counts as present.
    const struct stat a = lstatOf(original);
    ASSERT_TRUE(exists(copy)) << copy;
    const struct stat b = lstatOf(copy);
    // Fatal, because comparing contents across kinds means nothing. It ends this call only: in the
    // recursion below, the caller goes on with the next name.
    ASSERT_EQ(a.st_mode & S_IFMT, b.st_mode & S_IFMT) << copy;
    // A link ends here: Linux has no permission bits of its own for a link, and its target is
    // compared as text, not opened.
    if (S_ISLNK(a.st_mode)) {
        EXPECT_EQ(fs::read_symlink(original), fs::read_symlink(copy)) << copy;
        EXPECT_EQ(mtimeNs(a), mtimeNs(b)) << copy;
        return;
    }
    if (S_ISREG(a.st_mode)) {
        EXPECT_EQ(readFile(original), readFile(copy)) << copy;
    }
    if (S_ISREG(a.st_mode) || folderAttributes) {
        // The two masks differ on purpose. 01777 takes the set-ID bits (06000) out of what is
        // expected, while 07777 leaves them in what is found, so a bit that survived the copy
        // fails: an original of 06755 must give exactly 0755.
        EXPECT_EQ(a.st_mode & 01777, b.st_mode & 07777) << copy;
        EXPECT_EQ(mtimeNs(a), mtimeNs(b)) << copy;
    }
    if (S_ISDIR(a.st_mode)) {
        // Walks the names of the original, so an entry that only the copy has goes unnoticed. The
        // merge case relies on that; a test that must rule out extra entries compares the lists of
        // names as well.
        for (const std::string& name : namesIn(original))
            expectSameTree(original + "/" + name, copy + "/" + name, folderAttributes);
    }
}

// Gives each test fresh, empty src and dst folders and a copy() that reads src, dst and port at
// the moment of the call, so a test may point dst at a mount or swap the port first.
class FileCopyTest : public testing::Test {
  protected:
    void SetUp() override {
        makeFolder(src);
        makeFolder(dst);
    }

    FileOperationSummary copy(std::vector<FileRequestItem> items, bool allowUndo = false) {
        FileRequest request;
        request.op = FileOp::Copy;
        // The trailing slash is there to be coped with: the tests expect error paths such as src +
        // "/pipe", with a single slash. FileCopyAsUser passes its root without one.
        request.sourceRoot = src + "/";
        request.destinationRoot = dst;
        request.items = std::move(items);
        request.allowUndo = allowUndo;
        return runFileOperation(request, observer, *port);
    }
    // An item given by its path alone carries no expectations, so an existing file is simply
    // replaced. That differs from passing EntryStamp{} for the destination, which says that
    // nothing was there and turns an existing entry into an error.
    FileOperationSummary copy(const std::string& item) { return copy({FileRequestItem{item}}); }

    // Must stay the first member: home, src and dst are built from it, and members go in reverse
    // order, so the folder outlives what points into it.
    TempFolder tmp;
    // Lies in tmp as "home", next to src and dst, which is why RelativePathLeavingTheRootIsRefused
    // finds that name there.
    HomeInside home{tmp.path()};
    std::string src = tmp / "src";
    // Not const, because tests move it to a path that does not exist yet or to a mounted file
    // system.
    std::string dst = tmp / "dst";
    RecordingObserver observer;
    FilePort* port = &systemFilePort();  // a FaultHook puts a failing one in
};

// ---- What arrives -------------------------------------------------------------------------

struct CopyCase {
    const char* name;
    std::function<void(const std::string& src, const std::string& dst)> build;
    // Relative to both roots: the same path is copied from src and then compared below dst.
    const char* item;
    bool destinationFolderIsNew = true;  // else merged into: its own attributes stay
    // GoogleTest finds this by argument-dependent lookup and prints the name of a failing case
    // instead of the bytes of the struct.
    friend void PrintTo(const CopyCase& c, std::ostream* os) { *os << c.name; }
};

// Runs one test body over the table of cases below; each case gets its own fixture, so what one
// builds never meets another.
class CopyCaseTest : public FileCopyTest, public testing::WithParamInterface<CopyCase> {};

TEST_P(CopyCaseTest, ArrivesWithContentModeAndTimes) {
    const CopyCase& c = GetParam();
    c.build(src, dst);
    const FileOperationSummary summary = copy(c.item);
    EXPECT_EQ(summary.done, 1u);
    EXPECT_EQ(summary.failed, 0u);
    // The message indexes an empty vector only on paper: GoogleTest evaluates what is streamed
    // only when the check fails, and then there is a first error.
    EXPECT_TRUE(observer.errors.empty()) << test::described(observer.errors[0]);
    expectSameTree(src + "/" + c.item, dst + "/" + c.item, c.destinationFolderIsNew);
    // The copy works through temporary names in the destination, and a finished one must have left
    // none, in subfolders either.
    EXPECT_EQ(tempEntriesBelow(dst), std::vector<std::string>{});
}

void nestedFolder(const std::string& src, const std::string&) {
    writeFile(src + "/d/x.txt", "x", 0600);
    // 3 MiB of data, and a time one nanosecond past a whole second, so a copy that kept times to
    // the second or microsecond would show a difference.
    writeFile(src + "/d/sub/y.bin", std::string(3 << 20, 'y'), 0644, 1'000'000'000'000'000'001);
    writeFile(src + "/d/sub/deeper/z", "z", 0755);
    makeFolder(src + "/d/empty", 0700);
    ::symlink("../x.txt", (src + "/d/sub/link").c_str());
    // The link gets a time of its own, unlike that of x.txt, so copying the target's time in its
    // place would be noticed.
    setTime(src + "/d/sub/link", 1'600'000'000'000'000'042);
    // Folders last: writing inside them changes their times. A read-only folder is filled too.
    makeFolder(src + "/d/sub/deeper", 0555);
    setTime(src + "/d/sub/deeper", 1'200'000'000'000'000'003);
    setTime(src + "/d/empty", 1'200'000'000'000'000'004);
    setTime(src + "/d/sub", 1'200'000'000'000'000'005);
    // The folder exists since the first write into it; this call gives it the mode 0750, and the
    // time follows once nothing more is written in it.
    makeFolder(src + "/d", 0750);
    setTime(src + "/d", 1'200'000'000'000'000'006);
}

void fileWithHoles(const std::string& src, const std::string&) {
    const std::string path = src + "/sparse";
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // A failed ASSERT here leaves this builder only. The test is marked as failed but still goes
    // on to copy.
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, "head", 4, 0), 4);
    ASSERT_EQ(::pwrite(fd, "middle", 6, 9 << 20), 6);
    // Leaves two holes: one from byte 4 to 9 MiB, where "middle" was written, and one after it up
    // to the full length of 20 MiB. The last hole has no data behind it, so a copy that stopped at
    // the last data would be too short.
    ASSERT_EQ(::ftruncate(fd, 20 << 20), 0);
    ::close(fd);
    setTime(path, 1'400'000'000'999'999'999);
}

// The lambdas take src and dst in that order, and those that put nothing in the destination leave
// the second parameter unnamed. The last field is false where the copy meets or makes folders
// whose own mode and time are not to be compared.
INSTANTIATE_TEST_SUITE_P(
    Copies, CopyCaseTest,
    testing::Values(
        CopyCase{"File", [](auto& s, auto&) { writeFile(s + "/a.txt", "hello", 0640); }, "a.txt"},
        CopyCase{"EmptyFile", [](auto& s, auto&) { writeFile(s + "/empty", "", 0444); }, "empty"},
        CopyCase{"NestedFolder", nestedFolder, "d"},
        CopyCase{"ReplacesExistingFile",
                 [](auto& s, auto& d) {
                     writeFile(s + "/a.txt", "new");
                     // Longer than the 3 bytes of the source, so a copy written over it without
                     // cutting it would leave a tail. Its mode 0600 and its time of 1 ns must give
                     // way to the source's too.
                     writeFile(d + "/a.txt", "an older and longer content", 0600, 1);
                 },
                 "a.txt"},
        CopyCase{"MissingParentsMade", [](auto& s, auto&) { writeFile(s + "/p/q/r.txt", "r"); },
                 "p/q/r.txt", false},
        CopyCase{"FileWithHoles", fileWithHoles, "sparse"},
        CopyCase{"LinkCopiedAsLink",
                 [](auto& s, auto&) {
                     // The target does not exist, so a copy that opened the link or looked through
                     // it would fail.
                     ASSERT_EQ(::symlink("../not/there", (s + "/l").c_str()), 0);
                     setTime(s + "/l", 1'300'000'000'000'000'777);
                 },
                 "l"},
        CopyCase{"LinkReplacesFile",
                 [](auto& s, auto& d) {
                     ASSERT_EQ(::symlink("target", (s + "/l").c_str()), 0);
                     writeFile(d + "/l", "was a file");
                 },
                 "l"},
        CopyCase{"FolderMergedIntoExisting",
                 [](auto& s, auto& d) {
                     writeFile(s + "/d/a", "a");
                     writeFile(s + "/d/sub/b", "b");
                     // Lies two levels down at a name the source also has, so merging must go on
                     // inside sub and replace the file there.
                     writeFile(d + "/d/sub/b", "old b");
                     writeFile(d + "/d/keep", "kept");
                 },
                 "d", false}));

// None of the cases above has set-ID bits, so they get a test of their own: 06755 is 04000 and
// 02000 on top of 0755, and 0755 must be left.
TEST_F(FileCopyTest, SetUserAndGroupIdAreDropped) {
    writeFile(src + "/tool", "#!/bin/sh\n", 06755);
    copy("tool");
    EXPECT_EQ(lstatOf(dst + "/tool").st_mode & 07777, 0755u);
}

// The merge case above compares only names that the source has; that the destination's own file
// survives is checked here.
TEST_F(FileCopyTest, MergeKeepsWhatOnlyTheDestinationHas) {
    writeFile(src + "/d/a", "a");
    writeFile(dst + "/d/keep", "kept");
    copy("d");
    EXPECT_EQ(readFile(dst + "/d/keep"), "kept");
    EXPECT_EQ(readFile(dst + "/d/a"), "a");
}

TEST_F(FileCopyTest, ItemsGoToTheirOwnPlacesInListOrder) {
    writeFile(src + "/one", "1");
    writeFile(src + "/f/two", "2");
    // Copying f/two makes dst/f as a parent, so the last item finds a folder that this same
    // request made and must merge into it. Each listed item counts once in done, hence 3.
    const auto summary = copy({{"one"}, {"f/two"}, {"f"}});
    EXPECT_EQ(summary.done, 3u);
    EXPECT_EQ(readFile(dst + "/one"), "1");
    EXPECT_EQ(readFile(dst + "/f/two"), "2");
}

TEST_F(FileCopyTest, DestinationRootIsMadeWhenMissing) {
    writeFile(src + "/a", "a");
    // Neither new nor root exists, so two levels have to be made.
    dst = tmp / "new/root";
    EXPECT_EQ(copy("a").done, 1u);
    EXPECT_EQ(readFile(dst + "/a"), "a");
}

// ---- Owner, extended attributes and ACLs, as cp -a keeps them ----------------------------

// What a shell command prints on standard output; fails the test when it fails.
std::string output(const std::string& command) {
    std::string text;
    // popen runs the command through the shell, so callers put single quotes around paths. Only
    // standard output is caught.
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        // Not an ASSERT: those return without a value and cannot be used in a function that
        // returns a string.
        ADD_FAILURE() << "cannot run " << command;
        return text;
    }
    char buf[4096];
    // Reads to the end of the output before pclose, so that the command is never cut off by a
    // closed pipe.
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, pipe)) > 0;) text.append(buf, n);
    // pclose gives the exit status of the command. Where steps are joined with &&, the first that
    // fails fails the test.
    EXPECT_EQ(::pclose(pipe), 0) << command;
    return text;
}

// The entries below root (not following links), relative, sorted.
std::vector<std::string> entriesBelow(const std::string& root) {
    std::vector<std::string> paths;
    for (const auto& e : fs::recursive_directory_iterator(root))
        paths.push_back(fs::relative(e.path(), root).string());
    // Directory order is unspecified and may differ between source and copy, so the lists are
    // comparable only when sorted.
    std::sort(paths.begin(), paths.end());
    return paths;
}

// Owner and group of each of `paths` below root, then what getfattr (every name) and getfacl
// print of them, in that order.
std::string metadataOf(const std::string& root, const std::vector<std::string>& paths) {
    // Links are kept out of the second list because they carry no ACL of their own and getfacl
    // would look at their target. Paths are quoted for the shell, so a name with a single quote in
    // it cannot be used here.
    std::string owners, all, notLinks;
    for (const std::string& p : paths) {
        const struct stat st = lstatOf(root + "/" + p);
        owners += p + " " + std::to_string(st.st_uid) + ":" + std::to_string(st.st_gid) + "\n";
        all += " '" + p + "'";
        if (!S_ISLNK(st.st_mode)) notLinks += " '" + p + "'";
    }
    // The cd makes the tools print relative names, so the text for src and for dst can be compared
    // as a whole. With -h getfattr reads the link itself, and -m - takes in names outside user.,
    // such as trusted.backup.
    return owners + output("cd '" + root + "' && getfattr -h -d -m - --" + all + " && getfacl -- " +
                           notLinks + " 2>/dev/null");
}

// Files, a new folder with default ACLs, a read-only file and a link, with attributes and ACLs set
// by setfattr and setfacl, owned by nobody: a new file, a replaced one and a new folder arrive
// with the same owner, group, attributes and ACLs, as getfattr and getfacl show them.
TEST_F(FileCopyTest, KeepsOwnerGroupAttributesAndAcls) {
    ASSERT_EQ(::geteuid(), 0u) << "the tests run as root";
    writeFile(src + "/tagged.pdf", "report");
    writeFile(src + "/replaced.txt", "new");
    writeFile(dst + "/replaced.txt", "old", 0600, 1);
    writeFile(src + "/d/plain.txt", "plain", 0640);
    writeFile(src + "/d/readonly.txt", "ro", 0444);
    writeFile(src + "/d/sub/inner.txt", "inner");
    ASSERT_EQ(::symlink("../tagged.pdf", (src + "/d/link").c_str()), 0);
    // The default ACL is set on d when its children already exist, so they did not inherit it; a
    // copy that let new entries take it over would show other ACLs. chown needs -h to change the
    // link itself, and d/sub gets another owner than its contents, so owners have to be kept entry
    // by entry.
    output("cd '" + src + "' && " +
           "setfattr -n user.xdg.tags -v red,work tagged.pdf && "
           "setfattr -n user.xdg.origin.url -v https://example.org/report.pdf tagged.pdf && "
           "setfacl -m u:nobody:rw,g:nogroup:r tagged.pdf && "
           "setfattr -n user.note -v kept replaced.txt && "
           "setfattr -n user.note -v 'read only' d/readonly.txt && "
           "setfattr -n trusted.backup -v 1 d/plain.txt && "
           "setfattr -n user.folder -v yes d && "
           "setfacl -m u:nobody:rwx d && setfacl -d -m u:nobody:rwx,g:nogroup:rx d && "
           "setfacl -m u:nobody:r d/sub/inner.txt && "
           "chown -hR nobody:nogroup . && chown root:nogroup d/sub");
    setTime(src + "/d/link", 1'300'000'000'000'000'001);
    setTime(src + "/d/sub", 1'200'000'000'000'000'002);
    setTime(src + "/d", 1'200'000'000'000'000'003);

    const auto summary = copy({{"tagged.pdf"}, {"replaced.txt"}, {"d"}});
    EXPECT_EQ(summary.done, 3u);
    EXPECT_TRUE(observer.errors.empty()) << test::described(observer.errors[0]);
    const std::vector<std::string> paths = {"tagged.pdf", "replaced.txt",   "d",
                                            "d/link",     "d/plain.txt",    "d/readonly.txt",
                                            "d/sub",      "d/sub/inner.txt"};
    const std::string original = metadataOf(src, paths);
    // First proves that the original really has these values. Without it, two trees that both lack
    // an attribute would compare as equal and the test would show nothing.
    for (const char* expected :
         {"user.xdg.tags=\"red,work\"", "user.note=\"read only\"", "trusted.backup",
          "user:nobody:rw-", "default:group:nogroup:r-x", "d/link 65534:65534", "d/sub 0:65534"})
        EXPECT_NE(original.find(expected), std::string::npos) << expected << " in\n" << original;
    EXPECT_EQ(metadataOf(dst, paths), original);
    expectSameTree(src + "/d", dst + "/d", true);
    // expectSameTree does not see extra entries in the copy; this does.
    EXPECT_EQ(entriesBelow(dst + "/d"), entriesBelow(src + "/d"));
}

// An ordinary user keeps the group where they belong to it, as cp -a does, also in a folder whose
// new entries take its group, and the attributes of a file that is read-only to them; a group
// they do not belong to is passed over silently.
TEST(FileCopyAsUser, KeepsTheGroupWhereItMayAndTheAttributesOfReadOnlyFiles) {
    TempFolder tmp;
    // The copy runs as nobody, who must be able to pass through this folder made by root.
    ASSERT_EQ(::chmod(tmp.path().c_str(), 0755), 0);
    const std::string src = tmp / "src", dst = tmp / "dst";
    writeFile(src + "/ro.txt", "read only", 0444);
    writeFile(src + "/rootgroup.txt", "root's group", 0644);
    writeFile(src + "/d/inner.txt", "inner", 0644);
    // ro.txt tests order: Linux wants write permission on a file before it lets an ordinary user
    // set a user. attribute, so the tag can no longer be added once the copy is 0444.
    // rootgroup.txt belongs to nobody but has a group that nobody is not in.
    output("setfattr -n user.tag -v blue '" + src + "/ro.txt' && chown -R nobody:nogroup '" + src +
           "' && chgrp root '" + src + "/rootgroup.txt'");
    // New entries in dst take its group, 100, which nobody does not belong to.
    makeFolder(dst, 02775);
    ASSERT_EQ(::chown(dst.c_str(), kNobody, 100), 0);
    // Set again because a change of owner may clear the set-group-ID bit, and without that bit new
    // entries would not take group 100.
    ASSERT_EQ(::chmod(dst.c_str(), 02775), 0);
    // The checks inside gather their complaints as text, and the one comparison after asNobody
    // reports them; an empty string means that all held.
    const std::string problems = asNobody([&] {
        RecordingObserver observer;
        FileRequest request;
        request.sourceRoot = src;
        request.destinationRoot = dst;
        request.items = {{"ro.txt"}, {"rootgroup.txt"}, {"d"}};
        const auto summary = runFileOperation(request, observer);
        std::string text;
        for (const auto& e : observer.errors) text += test::described(e) + "\n";
        if (summary.done != 3) text += "not all copied\n";
        char tag[16] = {};
        // Reads at most 15 bytes into a zeroed buffer of 16, so the value, which is stored without
        // an end mark, always ends in a zero.
        if (::lgetxattr((dst + "/ro.txt").c_str(), "user.tag", tag, sizeof tag - 1) < 0 ||
            std::string(tag) != "blue")
            text += "user.tag lost\n";
        // In this folder new entries start with group 100, so finding nobody's group shows that
        // the copy set it.
        for (const char* kept : {"/ro.txt", "/d", "/d/inner.txt"})
            if (lstatOf(dst + kept).st_gid != kNobody) text += std::string(kept) + ": group lost\n";
        // Nobody may not give the file to root's group, so it keeps the group that dst handed it,
        // and no error is told.
        if (lstatOf(dst + "/rootgroup.txt").st_gid != 100) text += "group changed\n";
        return text;
    });
    EXPECT_EQ(problems, "");
}

// Where the destination cannot store owners, attributes or ACLs (FAT), they are passed over
// silently, as the mode is. (Files only: fusefat loses what a folder holds when it is renamed.)
TEST_F(FileCopyTest, WhatTheDestinationCannotStoreIsPassedOverSilently) {
    writeFile(src + "/tagged.txt", "t");
    writeFile(src + "/replaced.txt", "new");
    // Gives the sources an attribute, an ACL and a foreign owner, so there is something for FAT to
    // refuse.
    output("cd '" + src + "' && setfattr -n user.xdg.tags -v red tagged.txt && " +
           "setfacl -m u:nobody:rw tagged.txt replaced.txt && chown -R nobody:nogroup .");
    TestMount fat = TestMount::fat(tmp / "fat.img", tmp / "fat");
    dst = fat.path();
    std::ofstream(dst + "/replaced.txt") << "old";  // FAT keeps no mode to set
    const auto summary = copy({{"tagged.txt"}, {"replaced.txt"}});
    EXPECT_EQ(summary.done, 2u);
    EXPECT_TRUE(observer.errors.empty()) << test::described(observer.errors[0]);
    EXPECT_EQ(readFile(dst + "/tagged.txt"), "t");
    EXPECT_EQ(readFile(dst + "/replaced.txt"), "new");
}

// A destination that fails to store an attribute it supports (no room for it) fails the copy,
// which leaves nothing behind.
TEST_F(FileCopyTest, AnAttributeTheDestinationFailsToStoreFailsTheCopy) {
    writeFile(src + "/big.txt", "b");
    output("setfattr -n user.big -v " + std::string(3000, 'x') + " '" + src + "/big.txt'");
    // A tmpfs with room for only a few inodes has little room for attributes.
    TestMount small = TestMount::tmpfs(tmp / "small", "size=1m,nr_inodes=4");
    dst = small.path();
    EXPECT_EQ(copy("big.txt").failed, 1u);
    ASSERT_EQ(observer.errors.size(), 1u);
    // The path told is that of the destination, the side that could not store the attribute,
    // although the data itself was written.
    EXPECT_EQ(observer.errors[0].path(), dst + "/big.txt");
    EXPECT_EQ(test::reasonOf(observer.errors[0]), "System ENOSPC");
    // namesIn would list a temporary file too, so this also proves that the half-made copy was
    // removed.
    EXPECT_EQ(namesIn(dst), std::vector<std::string>{});
}

// ---- Links and special files --------------------------------------------------------------

TEST_F(FileCopyTest, FifoIsRefusedWithoutHanging) {
    // Opening a pipe for reading normally waits for a writer, and none comes here, so a copy that
    // simply opened it would never return.
    ASSERT_EQ(::mkfifo((src + "/pipe").c_str(), 0644), 0);
    writeFile(src + "/d/file", "f");
    ASSERT_EQ(::mkfifo((src + "/d/pipe").c_str(), 0644), 0);

    const auto summary = copy({{"pipe"}, {"d"}});
    // Counts items, not entries: d counts as failed for the one pipe in it, although its file
    // arrives.
    EXPECT_EQ(summary.failed, 2u);
    ASSERT_EQ(observer.errors.size(), 2u);
    EXPECT_EQ(observer.errors[0].path(), src + "/pipe");
    EXPECT_EQ(observer.errors[1].path(), src + "/d/pipe");
    EXPECT_FALSE(exists(dst + "/pipe"));
    // The folder arrives without what could not be copied.
    EXPECT_EQ(namesIn(dst + "/d"), std::vector<std::string>{"file"});
}

TEST_F(FileCopyTest, ExistingLinkInTheDestinationIsNeverEntered) {
    const std::string elsewhere = tmp / "elsewhere";
    makeFolder(elsewhere);
    writeFile(src + "/x/y.txt", "y");
    writeFile(src + "/x/z.txt", "z");
    ASSERT_EQ(::symlink(elsewhere.c_str(), (dst + "/x").c_str()), 0);

    // Meets the link in both roles: as a parent on the way to x/y.txt, and as the place of the
    // item x itself. Neither may write into the folder it points to.
    const auto summary = copy({{"x/y.txt"}, {"x"}});
    EXPECT_EQ(summary.failed, 2u);
    EXPECT_EQ(namesIn(elsewhere), std::vector<std::string>{});
    EXPECT_TRUE(S_ISLNK(lstatOf(dst + "/x").st_mode));
}

TEST_F(FileCopyTest, FileWhereAFolderIsNeededIsNotReplaced) {
    writeFile(src + "/x/y.txt", "y");
    writeFile(dst + "/x", "a file");
    EXPECT_EQ(copy("x/y.txt").failed, 1u);
    ASSERT_EQ(observer.errors.size(), 1u);
    // Names the entry in the way, dst/x, and not the item x/y.txt that could not be placed.
    EXPECT_EQ(observer.errors[0].path(), dst + "/x");
    EXPECT_EQ(test::reasonOf(observer.errors[0]), "System ENOTDIR");
    EXPECT_EQ(readFile(dst + "/x"), "a file");
}

// A file or link in the destination may be replaced, but a folder may hold things of its own, so
// the item fails and the folder stays.
TEST_F(FileCopyTest, FolderIsNotReplacedByAFile) {
    writeFile(src + "/x", "a file");
    writeFile(dst + "/x/inside", "kept");
    EXPECT_EQ(copy("x").failed, 1u);
    EXPECT_EQ(readFile(dst + "/x/inside"), "kept");
}

TEST_F(FileCopyTest, RelativePathLeavingTheRootIsRefused) {
    // The file exists, so the refusal must come from the path and not from a missing source, which
    // would give another reason.
    writeFile(tmp / "outside", "o");
    EXPECT_EQ(copy("../outside").failed, 1u);
    ASSERT_EQ(observer.errors.size(), 1u);
    EXPECT_EQ(test::reasonOf(observer.errors[0]), "System EINVAL");
    EXPECT_EQ(namesIn(tmp.path()), (std::vector<std::string>{"dst", "home", "outside", "src"}));
}

// ---- Changed meanwhile --------------------------------------------------------------------

struct ChangedCase {
    const char* name;
    // Arranges the trees after the survey saw them; returns the item as surveyed.
    std::function<FileRequestItem(const std::string& src, const std::string& dst)> arrange;
    const char* expectedDestination;  // content afterwards; nullptr = missing
    friend void PrintTo(const ChangedCase& c, std::ostream* os) { *os << c.name; }
};

// Each case takes stamps of the trees, as a survey would, and then changes one side. The copy that
// follows must notice the difference and leave the destination as the case says.
class ChangedMeanwhileTest : public FileCopyTest,
                             public testing::WithParamInterface<ChangedCase> {};

// The changed item counts as failed and not as skipped, and its reason is ChangedSinceSurvey
// whichever side changed.
TEST_P(ChangedMeanwhileTest, IsSkippedWithAnError) {
    const ChangedCase& c = GetParam();
    const FileRequestItem item = c.arrange(src, dst);
    const auto summary = copy({item});
    EXPECT_EQ(summary.failed, 1u);
    EXPECT_EQ(summary.done, 0u);
    ASSERT_EQ(observer.errors.size(), 1u);
    EXPECT_EQ(observer.errors[0].reason(), FailReason::ChangedSinceSurvey);
    const std::string target = dst + "/" + item.relativePath;
    if (c.expectedDestination)
        EXPECT_EQ(readFile(target), c.expectedDestination);
    else
        EXPECT_FALSE(exists(target));
    EXPECT_EQ(tempEntriesBelow(dst), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ChangedMeanwhileTest,
    testing::Values(ChangedCase{"DestinationChangedAfterSurvey",
                                [](auto& s, auto& d) {
                                    writeFile(s + "/a", "source");
                                    // Fixed times, 100 here and 200 for the edit, make the two
                                    // states differ however coarse the clock is; two quick writes
                                    // could otherwise get the same time.
                                    writeFile(d + "/a", "old", 0644, 100);
                                    // The stamps are taken between the two writes: source first,
                                    // then destination. Moving this line below the second write
                                    // would leave no change to detect.
                                    FileRequestItem item{"a", stampAt(s + "/a"), stampAt(d + "/a")};
                                    writeFile(d + "/a", "edited by the user", 0644, 200);
                                    return item;
                                },
                                "edited by the user"},
                    ChangedCase{"DestinationAppearedThatWasMissing",
                                [](auto& s, auto& d) {
                                    writeFile(s + "/a", "source");
                                    // An empty destination stamp records that nothing was there at
                                    // the survey, so the file written next is one the user was
                                    // never asked about.
                                    FileRequestItem item{"a", stampAt(s + "/a"), EntryStamp{}};
                                    writeFile(d + "/a", "appeared");
                                    return item;
                                },
                                "appeared"},
                    ChangedCase{"SourceChangedSinceSurvey",
                                [](auto& s, auto&) {
                                    writeFile(s + "/a", "as surveyed", 0644, 100);
                                    FileRequestItem item{"a", stampAt(s + "/a"), EntryStamp{}};
                                    writeFile(s + "/a", "changed later", 0644, 300);
                                    return item;
                                },
                                nullptr},
                    ChangedCase{"SourceFolderBecameAFile",
                                [](auto& s, auto&) {
                                    makeFolder(s + "/f");
                                    // The stamp is that of a folder, while the copy will find a
                                    // file by the same name.
                                    FileRequestItem item{"f", stampAt(s + "/f"), EntryStamp{}};
                                    fs::remove(s + "/f");
                                    writeFile(s + "/f", "now a file");
                                    return item;
                                },
                                nullptr}));

// Without a stamp a folder is merged into an existing one. Here the item says that the destination
// was missing, so the same situation is refused and a does not arrive beside other.
TEST_F(FileCopyTest, FolderAppearedAtTheItemIsNotMergedInto) {
    writeFile(src + "/f/a", "source");
    const FileRequestItem item{"f", stampAt(src + "/f"), EntryStamp{}};
    writeFile(dst + "/f/other", "appeared");
    EXPECT_EQ(copy({item}).failed, 1u);
    EXPECT_EQ(namesIn(dst + "/f"), std::vector<std::string>{"other"});
}

// The counterpart of the cases above: true stamps must let the copy through, for a file that is
// replaced and for a folder that was indeed missing. Otherwise a check that refuses everything
// would pass.
TEST_F(FileCopyTest, UnchangedExpectationsAreCopied) {
    writeFile(src + "/a", "new", 0644, 500);
    writeFile(dst + "/a", "old", 0644, 100);
    writeFile(src + "/f/b", "b");
    const auto summary = copy({{"a", stampAt(src + "/a"), stampAt(dst + "/a")},
                               {"f", stampAt(src + "/f"), EntryStamp{}}});
    EXPECT_EQ(summary.done, 2u);
    EXPECT_EQ(readFile(dst + "/a"), "new");
    EXPECT_EQ(readFile(dst + "/f/b"), "b");
}

// ---- Failures half-way --------------------------------------------------------------------

// Copies through a port that fails data copies half-way as `fault` says, for one test.
class FaultHook {
  public:
    // Takes the fixture's pointer by reference and changes it for as long as the hook lives, so
    // the hook must be made before copy() is called and must not outlive the fixture.
    FaultHook(FilePort*& port, test::FaultingPort::Fault fault)
        : port_(port), faulting_(systemFilePort(), std::move(fault)) {
        port_ = &faulting_;
    }
    // Goes back to the system port, not to whatever was set before, so hooks cannot be nested.
    ~FaultHook() { port_ = &systemFilePort(); }
    // Not copyable, since the port pointer holds the address of this object's own member and the
    // end of a copy would reset it too early.
    FaultHook(const FaultHook&) = delete;
    FaultHook& operator=(const FaultHook&) = delete;

  private:
    FilePort*& port_;
    test::FaultingPort faulting_;
};

// Wraps an errno value the way the fault functions return it; an empty std::error_code() from them
// means that the copy goes on.
std::error_code systemError(int err) {
    return {err, std::generic_category()};
}

// 40 MiB. CancelMidFileTest counts on five chunks, which makes 8 MiB each if they are equal, so
// conditions on the bytes done can pick a moment inside the file.
constexpr std::uint64_t kBig = 40 << 20;  // several copy chunks

TEST_F(FileCopyTest, NoSpaceHalfWayKeepsTheOldDestination) {
    writeFile(src + "/big", std::string(kBig, 'n'));
    // The time of 42 ns is a marker: finding it afterwards shows that the old file was never
    // touched, not just that its content matches.
    writeFile(dst + "/big", "old destination", 0600, 42);
    // Fails once 20 MiB or more are done, so a good part of the new content has been written
    // before space runs out.
    FaultHook hook(port, [](std::uint64_t done) {
        return done >= kBig / 2 ? systemError(ENOSPC) : std::error_code();
    });

    const auto summary = copy("big");
    EXPECT_EQ(summary.failed, 1u);
    ASSERT_EQ(observer.errors.size(), 1u);
    EXPECT_EQ(observer.errors[0].path(), dst + "/big");
    EXPECT_EQ(test::reasonOf(observer.errors[0]), "System ENOSPC");
    EXPECT_EQ(readFile(dst + "/big"), "old destination");
    EXPECT_EQ(mtimeNs(lstatOf(dst + "/big")), 42);
    EXPECT_EQ(tempEntriesBelow(dst), std::vector<std::string>{});
}

TEST_F(FileCopyTest, FailureInsideANewFolderAndCancelLeavesNothing) {
    writeFile(src + "/d/a", "a");
    writeFile(src + "/d/sub/big", std::string(kBig, 'n'));
    FaultHook hook(
        port, [](std::uint64_t done) { return done > 0 ? systemError(EIO) : std::error_code(); });
    // The error is answered with Cancel, so the item counts as skipped and not as failed.
    observer.answer = [](const auto&) { return ErrorAnswer::Cancel; };

    const auto summary = copy("d");
    EXPECT_TRUE(summary.cancelled);
    EXPECT_EQ(summary.skipped, 1u);
    // The folder is new, so nothing of it may show in the destination, not even the files that
    // were copied before the fault.
    EXPECT_EQ(namesIn(dst), std::vector<std::string>{});
}

TEST_F(FileCopyTest, RetryAfterAFailureCopies) {
    writeFile(src + "/big", std::string(kBig, 'r'));
    static int failures;
    // The counter is static, so it would keep its value when the test is repeated in one process.
    failures = 0;
    FaultHook hook(port, [](std::uint64_t done) {
        // The order matters: the counter goes up only when done > 0, so the first call with data
        // fails and later ones pass. The retry then meets no fault, which is why a single error is
        // expected.
        return done > 0 && failures++ == 0 ? systemError(EIO) : std::error_code();
    });
    observer.answer = [](const auto&) { return ErrorAnswer::Retry; };

    EXPECT_EQ(copy("big").done, 1u);
    EXPECT_EQ(observer.errors.size(), 1u);
    EXPECT_EQ(readFile(dst + "/big"), std::string(kBig, 'r'));
}

// Global so that the fault function can reach the path without capturing anything.
std::string gGrowingSource;

TEST_F(FileCopyTest, SourceChangingWhileCopiedIsNotInstalled) {
    gGrowingSource = src + "/log";
    writeFile(gGrowingSource, std::string(kBig, 'l'));
    writeFile(dst + "/log", "old");
    FaultHook hook(port, [](std::uint64_t done) {
        // Appends to the source early in the copy and stops at 16 MiB; with chunks of 8 MiB that
        // means once, after the first.
        if (done > 0 && done < (16 << 20)) {
            const int fd = ::open(gGrowingSource.c_str(), O_WRONLY | O_APPEND);
            if (fd >= 0) {
                [[maybe_unused]] const auto n = ::write(fd, "more", 4);
                ::close(fd);
            }
        }
        // No fault is returned, so reading and writing succeed throughout; only a look at the
        // source itself can show that it changed.
        return std::error_code();
    });

    EXPECT_EQ(copy("log").failed, 1u);
    ASSERT_EQ(observer.errors.size(), 1u);
    // This time the path is that of the source, the side that changed.
    EXPECT_EQ(observer.errors[0].path(), src + "/log");
    EXPECT_EQ(observer.errors[0].reason(), FailReason::ChangedWhileCopied);
    EXPECT_EQ(readFile(dst + "/log"), "old");
    EXPECT_EQ(tempEntriesBelow(dst), std::vector<std::string>{});
}

// The write end of the pipe, set in the child after the fork; in the parent it stays at -1.
int gKilledSignalFd = -1;

TEST_F(FileCopyTest, KilledHalfWayLeavesTheDestinationAndALeftoverTheNextRunClears) {
    writeFile(src + "/big", std::string(kBig, 'k'));
    writeFile(dst + "/big", "old");
    writeFile(src + "/d/a", "a");
    writeFile(src + "/d/big", std::string(kBig, 'k'));
    // Kills one run that replaces a file and one that makes a new folder. Both run in the same
    // dst, so the second also meets what the first left.
    for (const char* item : {"big", "d"}) {
        SCOPED_TRACE(item);
        int signal[2];
        ASSERT_EQ(::pipe(signal), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // Tells the parent it is half-way, then waits for SIGKILL.
            gKilledSignalFd = signal[1];
            // The hook is made in the child, so the parent's port stays the system one and the
            // last copy below runs without faults.
            FaultHook hook(port, [](std::uint64_t done) {
                if (done > 0) {
                    [[maybe_unused]] const auto n = ::write(gKilledSignalFd, "!", 1);
                    // Never returns, so the child is held with its temporary entry on disk until
                    // the signal comes, however slow the machine is.
                    for (;;) ::pause();
                }
                return std::error_code();
            });
            // Should the copy return after all, the child leaves by _exit, which skips the
            // destructors that would remove the folder the parent still uses.
            copy(item);
            ::_exit(0);
        }
        char c = 0;
        // Blocks until the child has copied some data, so the kill lands half-way. The waitpid
        // after it also frees the child's pid, which matters because a temporary name carries the
        // pid of its run.
        EXPECT_EQ(::read(signal[0], &c, 1), 1);
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        ::close(signal[0]);
        ::close(signal[1]);

        EXPECT_EQ(readFile(dst + "/big"), "old");
        EXPECT_FALSE(exists(dst + "/d"));
        // One leftover: the second killed run cleared the first one's before making its own.
        EXPECT_EQ(tempEntriesBelow(dst).size(), 1u);
    }

    // An ordinary run clears the leftover of the second killed one and finishes both items.
    EXPECT_EQ(copy({{"big"}, {"d"}}).done, 2u);
    EXPECT_EQ(readFile(dst + "/big"), std::string(kBig, 'k'));
    EXPECT_EQ(readFile(dst + "/d/a"), "a");
    EXPECT_EQ(tempEntriesBelow(dst), std::vector<std::string>{});
}

// ---- Answers and cancelling ---------------------------------------------------------------

// The later errors are not asked about, but each is still told, so that a list of failures
// holds every entry that failed.
TEST_F(FileCopyTest, SkipAllAnswersEveryLaterErrorWithoutAskingAndTellsEach) {
    writeFile(src + "/ok", "ok");
    observer.answer = [](const auto&) { return ErrorAnswer::SkipAll; };
    // The good item stands between two bad ones, so the test also shows that SkipAll does not stop
    // the request.
    const auto summary = copy({{"missing1"}, {"missing2"}, {"ok"}, {"missing3"}});
    // An error that is asked about lands in errors, one that is only told lands in passedOver;
    // failed counts both, 1 + 2 = 3.
    ASSERT_EQ(observer.errors.size(), 1u);
    EXPECT_EQ(observer.errors[0].path(), src + "/missing1");
    ASSERT_EQ(observer.passedOver.size(), 2u);
    EXPECT_EQ(observer.passedOver[0].path(), src + "/missing2");
    EXPECT_EQ(observer.passedOver[1].path(), src + "/missing3");
    EXPECT_EQ(test::reasonOf(observer.passedOver[1]), test::reasonOf(observer.errors[0]));
    EXPECT_EQ(summary.failed, 3u);
    EXPECT_EQ(summary.done, 1u);
    EXPECT_FALSE(summary.cancelled);
}

TEST_F(FileCopyTest, CancelAnswerStopsTheRequest) {
    writeFile(src + "/later", "l");
    observer.answer = [](const auto&) { return ErrorAnswer::Cancel; };
    const auto summary = copy({{"missing"}, {"later"}});
    EXPECT_TRUE(summary.cancelled);
    // Both the item whose error was answered with Cancel and the one never reached count as
    // skipped.
    EXPECT_EQ(summary.skipped, 2u);
    EXPECT_FALSE(exists(dst + "/later"));
}

TEST_F(FileCopyTest, CancelBetweenFiles) {
    for (const char* name : {"a", "b", "c"}) writeFile(src + "/" + name, name);
    observer.cancelWhen = [this] {
        // The check for empty comes first because the condition may be asked before any progress
        // is told, and back() on an empty vector is undefined.
        return !observer.progressCalls.empty() && observer.progressCalls.back().entriesDone >= 1;
    };
    const auto summary = copy({{"a"}, {"b"}, {"c"}});
    EXPECT_TRUE(summary.cancelled);
    EXPECT_EQ(summary.done, 1u);
    EXPECT_EQ(summary.skipped, 2u);
    EXPECT_EQ(namesIn(dst), std::vector<std::string>{"a"});
}

// Set by the fault hook once a chunk of a file is copied, so that the cancel comes mid-file.
bool gPartCopied;
// Counts calls of the fault function, to show how soon a cancel takes hold.
int gChunks;

// Cancels as soon as the fault function has seen copied data. The function never fails the copy,
// so the cancel alone is what ends it.
class CancelMidFileTest : public FileCopyTest {
  protected:
    void SetUp() override {
        FileCopyTest::SetUp();
        // The globals outlive a test, so a value left by the one before would cancel at once.
        gPartCopied = false;
        gChunks = 0;
        observer.cancelWhen = [] { return gPartCopied; };
    }
    // A member of the derived class, so it is made after the fixture's port that it refers to, and
    // destroyed before it.
    FaultHook hook{port, [](std::uint64_t done) {
                       ++gChunks;
                       gPartCopied = gPartCopied || done > 0;
                       return std::error_code();
                   }};
};

TEST_F(CancelMidFileTest, LargeFileLeavesTheDestinationAsItWas) {
    writeFile(src + "/big", std::string(kBig, 'b'));
    writeFile(dst + "/big", "old");
    const auto summary = copy("big");
    EXPECT_TRUE(summary.cancelled);
    EXPECT_EQ(summary.skipped, 1u);
    // The cancel is noticed before a second chunk is copied, so a large file does not have to
    // finish first.
    EXPECT_EQ(gChunks, 1);  // of five
    EXPECT_EQ(readFile(dst + "/big"), "old");
    EXPECT_EQ(tempEntriesBelow(dst), std::vector<std::string>{});
}

TEST_F(CancelMidFileTest, NewFolderDoesNotArrive) {
    // Small files and a large one deeper down: wherever the cancel falls, no part of the folder
    // may be visible under its name.
    for (int i = 0; i < 20; ++i) writeFile(src + "/d/f" + std::to_string(i), "x");
    writeFile(src + "/d/sub/big", std::string(kBig, 'b'));
    const auto summary = copy("d");
    EXPECT_TRUE(summary.cancelled);
    EXPECT_EQ(namesIn(dst), std::vector<std::string>{});
}

// ---- Progress -----------------------------------------------------------------------------

TEST_F(FileCopyTest, ProgressCountsEntriesAndBytesToTheirTotals) {
    // The sizes add up to the expected total: 1000 + 234 + 10 = 1244 bytes. Folders count as
    // entries but add no bytes.
    writeFile(src + "/d/a", std::string(1000, 'a'));
    writeFile(src + "/d/sub/b", std::string(234, 'b'));
    writeFile(src + "/c", std::string(10, 'c'));
    copy({{"d"}, {"c"}});
    ASSERT_GE(observer.progressCalls.size(), 2u);  // at least at the end of each item
    const FileProgress& last = observer.progressCalls.back();
    EXPECT_EQ(last.op, FileOp::Copy);
    EXPECT_EQ(last.entriesTotal, 5u);  // d, d/a, d/sub, d/sub/b, c
    EXPECT_EQ(last.entriesDone, 5u);
    EXPECT_EQ(last.bytesTotal, 1244u);
    EXPECT_EQ(last.bytesDone, 1244u);
    // Progress names the source path, joined with one slash although the root was given with a
    // trailing one.
    EXPECT_EQ(last.currentPath, src + "/c");
}

// ---- Leftovers of a killed run ------------------------------------------------------------

TEST_F(FileCopyTest, LeftoversOfAKilledRunAreRemovedAndNeverCopied) {
    // pid 99999999 is above any pid_max, so that run has ended.
    const std::string stale = dst + "/" + makeTempName(99999999, 0x0123456789abcdef);
    writeFile(stale + "/inside", "half a folder");
    writeFile(dst + "/" + makeTempName(99999999, 0xfedcba9876543210), "half a file");
    // The parent process is certain to be running during the test, so its temporary entry belongs
    // to a live run and must stay.
    const std::string live = dst + "/" + makeTempName(::getppid(), 0);
    writeFile(live, "a live run's");
    writeFile(src + "/a", "a");
    // A temporary name inside the source is left out whichever pid it carries; here it is 1, which
    // is always running.
    writeFile(src + "/d/" + makeTempName(1, 0), "not copied");
    writeFile(src + "/d/b", "b");

    EXPECT_EQ(copy({{"a"}, {"d"}}).done, 2u);
    // substr cuts off dst and the slash to get the bare name of the live entry. The two stale
    // ones, a folder with content and a file, are gone.
    EXPECT_EQ(namesIn(dst), (std::vector<std::string>{live.substr(dst.size() + 1), "a", "d"}));
    EXPECT_EQ(namesIn(dst + "/d"), std::vector<std::string>{"b"});
}

// Only the exact form of our own temporary names is ours: anything else is the user's.
TEST_F(FileCopyTest, NamesThatOnlyLookTemporaryAreOrdinaryEntries) {
    // Each name misses the exact form in some way. Where a pid is given in full it is that of an
    // ended run, so a looser match would delete the entry.
    const std::vector<std::string> names = {
        ".pellow3-tmp-99999999-0123456789abcdef",           // the old form, without the suffix
        ".pellow3-tmp-99999999",                            // a dead pid alone
        ".pellow3-tmp-1-0.partial",                         // too few random digits
        ".pellow3-tmp-99999999-0123456789ABCDEF.partial",   // upper case
        ".pellow3-tmp-099999999-0123456789abcdef.partial",  // leading zero
        ".pellow3-tmp-notes.txt",
    };
    for (const auto& name : names) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(isTempName(name));
        // Put on both sides, because a wrong match would do harm twice: remove the user's file
        // from the destination, and leave it out of the copied folder.
        writeFile(dst + "/" + name, "the user's own, in the destination", 0644, 1);
        writeFile(src + "/d/" + name, "the user's own, copied");
    }
    writeFile(src + "/a", "a");

    EXPECT_EQ(copy({{"a"}, {"d"}}).done, 2u);
    for (const auto& name : names) {
        SCOPED_TRACE(name);
        EXPECT_EQ(readFile(dst + "/" + name), "the user's own, in the destination");
        EXPECT_EQ(readFile(dst + "/d/" + name), "the user's own, copied");
    }
}

}  // namespace
}  // namespace pellow
