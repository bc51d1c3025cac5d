/*
 * Runs real deletions and replacing copies through runFileOperation on a temporary folder tree,
 * then checks what is left on disk, in the trash and with the observer. The base fixture holds the
 * temporary folder, a home inside it, the source folder and one recording observer, and its two
 * helpers turn a few arguments into a request. A test writes its tree, calls a helper and compares
 * the summary, the observer's lists and the files. Derived fixtures change the surroundings before
 * the test body: one blocks the home trash with a plain file, another mounts a tmpfs so that a
 * second file system is involved. They call the base SetUp first, because it makes the source
 * folder they build on.
 */
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <string_view>
#include <thread>

#include "AsNobody.h"
#include "ErrorReason.h"
#include "FileTestSupport.h"
#include "core/sync/FileOperation.h"

namespace pellow {
namespace {

using namespace test;

// Both fields are empty when the file read did not have the expected form.
struct TrashInfo {
    std::string path;  // as recorded, still percent-encoded
    std::string date;
};

// Reads a .trashinfo, which must hold exactly the group line, Path and DeletionDate.
TrashInfo readTrashInfo(const std::string& file) {
    const std::string text = readFile(file);
    constexpr std::string_view head = "[Trash Info]\nPath=";
    constexpr std::string_view dateKey = "\nDeletionDate=";
    // The key starts with its newline, so the path ends right before the match and the text
    // "DeletionDate=" inside a path is not taken for the key.
    const std::size_t date = text.find(dateKey);
    // The npos test has to come before the last find, whose start would otherwise wrap around.
    // That find demands that the first newline after the date is the final character, so a fourth
    // line is refused.
    if (!text.starts_with(head) || date == std::string::npos || !text.ends_with("\n") ||
        text.find('\n', date + dateKey.size()) != text.size() - 1) {
        // A non-fatal failure, since GoogleTest's ASSERT macros cannot be used in a function that
        // returns a value. The empty result then fails the caller's own comparison too.
        ADD_FAILURE() << "unexpected .trashinfo: " << text;
        return {};
    }
    // For "[Trash Info]\nPath=/a\nDeletionDate=D\n" the head has 18 characters, date is 20 and the
    // key has 14. The path is then the 2 characters from 18, and the date the 36 - 1 - 20 - 14 = 1
    // character from 34.
    return {text.substr(head.size(), date - head.size()),
            text.substr(date + dateKey.size(), text.size() - 1 - date - dateKey.size())};
}

// YYYY-MM-DDThh:mm:ss
bool isDeletionDate(const std::string& s) {
    // In this pattern a 'd' stands for one digit, and other characters, the capital T among them,
    // must match as they are.
    constexpr std::string_view form = "dddd-dd-ddTdd:dd:dd";
    if (s.size() != form.size()) return false;
    for (std::size_t i = 0; i < s.size(); ++i) {
        // The cast matters for bytes above 127: where char is signed they would reach isdigit as
        // negative numbers, which is undefined.
        if (form[i] == 'd' ? !std::isdigit(static_cast<unsigned char>(s[i])) : s[i] != form[i])
            return false;
    }
    return true;
}

// Base of the fixtures here. Requests made by its helpers carry no survey time, and their items
// have stamps only where the test puts them in.
class FileDeleteTest : public testing::Test {
  protected:
    void SetUp() override { makeFolder(src); }

    // An empty root means src. Tests on another file system pass their mount point instead.
    FileOperationSummary remove(std::vector<FileRequestItem> items, bool allowUndo,
                                const std::string& root = {}) {
        FileRequest request;
        request.op = FileOp::Delete;
        request.sourceRoot = root.empty() ? src : root;
        request.items = std::move(items);
        request.allowUndo = allowUndo;
        return runFileOperation(request, observer);
    }
    // Undo is switched on here, so a file that the copy replaces is expected in the trash and not
    // lost.
    FileOperationSummary copyReplacing(const std::string& from, const std::string& to,
                                       const std::string& item) {
        FileRequest request;
        request.op = FileOp::Copy;
        request.sourceRoot = from;
        request.destinationRoot = to;
        request.items = {{item}};
        request.allowUndo = true;
        return runFileOperation(request, observer);
    }

    // The order of these members matters: home and src are built from tmp's path, and tmp is
    // destroyed after them.
    TempFolder tmp;
    HomeInside home{tmp.path()};
    std::string src = tmp / "src";
    RecordingObserver observer;
};

// ---- Permanent deletion -------------------------------------------------------------------

TEST_F(FileDeleteTest, FileAndFolderWithEverythingInside) {
    writeFile(src + "/a", "a");
    writeFile(src + "/d/x", "x");
    writeFile(src + "/d/sub/deeper/y", "y");
    ASSERT_EQ(::mkfifo((src + "/d/sub/pipe").c_str(), 0600), 0);
    // A write-protected folder is among the entries, so the deletion has to cope with its mode as
    // well as with the pipe above.
    makeFolder(src + "/d/sub/ro", 0555);
    const auto summary = remove({{"a"}, {"d"}}, false);
    EXPECT_EQ(summary.done, 2u);
    EXPECT_TRUE(observer.errors.empty());
    EXPECT_EQ(namesIn(src), std::vector<std::string>{});
    // A deletion for good does not even create the trash folder.
    EXPECT_FALSE(exists(home.trash()));
    const FileProgress& last = observer.progressCalls.back();
    // The eight entries are a, d, d/x, d/sub, d/sub/deeper, d/sub/deeper/y, d/sub/pipe and
    // d/sub/ro. Folders count like files.
    EXPECT_EQ(last.entriesTotal, 8u);
    EXPECT_EQ(last.entriesDone, 8u);
}

// A deletion lifts the write protection of its user's folders while it works in them. Cancelled
// part-way, it leaves those folders as protected as they were, however deep it was.
TEST(CancelledDeletionTest, ReadOnlyFoldersGetTheirModeBack) {
    TempFolder tmp;
    // The other user must be able to pass through the temporary folder to reach w.
    ASSERT_EQ(::chmod(tmp.path().c_str(), 0755), 0);
    const std::string w = tmp / "w";
    makeFolder(w);
    ASSERT_EQ(::chown(w.c_str(), kNobody, kNobody), 0);
    // The work runs as an ordinary user because root is not held back by write protection.
    // Problems come back as text, and the expectation on them is made outside.
    const std::string problems = asNobody([&] {
        for (int i = 0; i < 5; ++i) writeFile(w + "/d/ro/sub/f" + std::to_string(i), "f");
        ::chmod((w + "/d/ro/sub").c_str(), 0555);
        ::chmod((w + "/d/ro").c_str(), 0555);
        RecordingObserver stopper;
        // Five files exist at the start, so the condition turns true as soon as the first one is
        // gone. By then both protected folders have been entered.
        stopper.cancelWhen = [&] { return filesBelow(w) < 5; };
        FileRequest request;
        request.op = FileOp::Delete;
        request.sourceRoot = w;
        request.items = {{"d"}};
        const auto summary = runFileOperation(request, stopper);
        std::string text;
        if (!summary.cancelled) text += "not cancelled\n";
        if (namesIn(w + "/d/ro/sub").size() != 4) text += "not stopped after one file\n";
        for (const char* folder : {"/d/ro", "/d/ro/sub"}) {
            // The mask keeps the permission bits together with the set-id and sticky bits, so a
            // stray extra bit would show as well.
            const mode_t mode = lstatOf(w + folder).st_mode & 07777;
            if (mode != 0555) text += std::string(folder) + " is no longer read-only\n";
        }
        return text;
    });
    EXPECT_EQ(problems, "");
}

// Covers both ways of deleting a link: for good and into the trash. Following the link in either
// would remove or move the file "precious".
TEST_F(FileDeleteTest, LinkToAFolderIsDeletedWithoutTouchingItsTarget) {
    const std::string target = tmp / "target";
    writeFile(target + "/precious", "p");
    ASSERT_EQ(::symlink(target.c_str(), (src + "/link").c_str()), 0);
    ASSERT_EQ(::symlink(target.c_str(), (src + "/trashed-link").c_str()), 0);
    EXPECT_EQ(remove({{"link"}}, false).done, 1u);
    EXPECT_EQ(remove({{"trashed-link"}}, true).done, 1u);
    EXPECT_EQ(namesIn(src), std::vector<std::string>{});
    EXPECT_EQ(readFile(target + "/precious"), "p");
    // lstat looks at the trashed entry itself, which must still be a link and not a copy of the
    // folder.
    EXPECT_TRUE(S_ISLNK(lstatOf(home.trash() + "/files/trashed-link").st_mode));
}

TEST_F(FileDeleteTest, ChangedSinceSurveyIsNotDeleted) {
    writeFile(src + "/a", "as surveyed", 0644, 100);
    makeFolder(src + "/f");
    // The stamps are taken before the changes below. Afterwards a differs in size and time (100
    // became 200), and f in kind, as a folder became a file.
    const FileRequestItem a{"a", stampAt(src + "/a")};
    const FileRequestItem f{"f", stampAt(src + "/f")};
    writeFile(src + "/a", "edited", 0644, 200);
    // The qualified name is needed, since a plain remove would find the fixture's helper.
    std::filesystem::remove(src + "/f");
    writeFile(src + "/f", "a file now");

    const auto summary = remove({a, f}, false);
    EXPECT_EQ(summary.failed, 2u);
    EXPECT_EQ(readFile(src + "/a"), "edited");
    EXPECT_EQ(readFile(src + "/f"), "a file now");
    ASSERT_EQ(observer.errors.size(), 2u);
    EXPECT_EQ(observer.errors[0].reason(), FailReason::ChangedSinceSurvey);
}

TEST_F(FileDeleteTest, MissingEntryIsReported) {
    EXPECT_EQ(remove({{"gone"}}, false).failed, 1u);
    ASSERT_EQ(observer.errors.size(), 1u);
    EXPECT_EQ(observer.errors[0].path(), src + "/gone");
    EXPECT_EQ(test::reasonOf(observer.errors[0]), "System ENOENT");
}

// ---- A folder deleted for good that keeps some of its entries ------------------------------

struct IncompleteCase {
    // Serves as the suffix of the test's name and as the text printed for the case.
    const char* name;
    // Sets the request's survey time and the observer's hooks, and changes the tree.
    std::function<void(const std::string& src, FileRequest& request, RecordingObserver& observer)>
        arrange;
    std::vector<std::string> names;   // in src afterwards
    std::vector<std::string> errors;  // path below src, reason
    // GoogleTest finds this printer by argument-dependent lookup. Without it a failing case would
    // be shown as raw bytes.
    friend void PrintTo(const IncompleteCase& c, std::ostream* os) { *os << c.name; }
};

class IncompleteRemovalTest : public FileDeleteTest,
                              public testing::WithParamInterface<IncompleteCase> {};

// What stays of a folder deleted for good stays under its own name.
TEST_P(IncompleteRemovalTest, LeavesTheFolderUnderAUserName) {
    const IncompleteCase& c = GetParam();
    for (int i = 0; i < 5; ++i) writeFile(src + "/d/sub/f" + std::to_string(i), "f");
    FileRequest request;
    request.op = FileOp::Delete;
    request.sourceRoot = src;
    request.items = {{"d"}};
    // Called once the tree is written and the request filled in, so that a case can note the time
    // first and change a file after it.
    c.arrange(src, request, observer);
    runFileOperation(request, observer);

    EXPECT_EQ(namesIn(src), c.names);
    std::vector<std::string> errors;
    // Paths are cut to the part below src, the 1 dropping the slash, so the table need not know
    // the temporary folder. An error at src + "/d/sub/f3" becomes "d/sub/f3: ChangedSinceSurvey".
    for (const auto& e : observer.errors)
        errors.push_back(e.path().substr(src.size() + 1) + ": " + test::reasonOf(e));
    EXPECT_EQ(errors, c.errors);
    EXPECT_EQ(tempEntriesBelow(src), std::vector<std::string>{});
}

const IncompleteCase kIncompleteCases[] = {
    {"FileChangedInside",
     [](auto& src, auto& request, auto&) {
         request.surveyStartNs = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                     std::chrono::system_clock::now().time_since_epoch())
                                     .count();
         // File times can come from a clock that moves in coarse ticks and lags behind the system
         // clock. The pause makes sure the write below is stamped later than the survey's start.
         std::this_thread::sleep_for(std::chrono::milliseconds(20));
         writeFile(src + "/d/sub/f3", "edited in place");
     },
     {"d"},
     {"d/sub/f3: ChangedSinceSurvey"}},
    {"Cancelled",
     [](auto& src, auto&, auto& observer) {
         // The reference to src stays valid during the run because it refers to the fixture's
         // member. One deleted file of the five is enough to cancel, so d remains, and a cancel is
         // not an error.
         observer.cancelWhen = [&src] { return filesBelow(src) < 5; };
     },
     {"d"},
     {}},
};
INSTANTIATE_TEST_SUITE_P(Removals, IncompleteRemovalTest, testing::ValuesIn(kIncompleteCases),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

// ---- The home trash -----------------------------------------------------------------------

TEST_F(FileDeleteTest, TrashHoldsTheEntryAndItsInfo) {
    // The name has characters that must be percent-encoded in the record: a blank, a percent sign,
    // a two-byte UTF-8 letter and a hash. The trashed file itself keeps the name unencoded, and
    // the slashes of the path stay as they are.
    const std::string name = "a b%ü#.txt";
    writeFile(src + "/sub/" + name, "content");
    const std::time_t before = std::time(nullptr);
    EXPECT_EQ(remove({{"sub/" + name}}, true).done, 1u);

    EXPECT_FALSE(exists(src + "/sub/" + name));
    EXPECT_EQ(readFile(home.trash() + "/files/" + name), "content");
    const TrashInfo info = readTrashInfo(home.trash() + "/info/" + name + ".trashinfo");
    EXPECT_EQ(info.path, src + "/sub/a%20b%25%C3%BC%23.txt");
    std::tm tm{};
    ASSERT_NE(::strptime(info.date.c_str(), "%Y-%m-%dT%H:%M:%S", &tm), nullptr) << info.date;
    // strptime accepts fields with fewer digits, so the exact form is checked separately.
    EXPECT_TRUE(isDeletionDate(info.date)) << info.date;
    // A negative value lets mktime find out whether daylight saving time applies. Zero would shift
    // the result by an hour in summer.
    tm.tm_isdst = -1;
    const std::time_t recorded = std::mktime(&tm);  // local time
    // One second of slack on both sides, as the recorded date has whole seconds only.
    EXPECT_GE(recorded, before - 1);
    EXPECT_LE(recorded, std::time(nullptr) + 1);
    EXPECT_EQ(lstatOf(home.trash()).st_mode & 0777, 0700u);
}

TEST_F(FileDeleteTest, FolderGoesToTheTrashWhole) {
    writeFile(src + "/d/x", "x");
    writeFile(src + "/d/sub/y", "y");
    // The folder counts as one item and gets one info file, however much it holds.
    EXPECT_EQ(remove({{"d"}}, true).done, 1u);
    EXPECT_FALSE(exists(src + "/d"));
    EXPECT_EQ(readFile(home.trash() + "/files/d/sub/y"), "y");
    EXPECT_EQ(readTrashInfo(home.trash() + "/info/d.trashinfo").path, src + "/d");
}

TEST_F(FileDeleteTest, SameNameTwiceGetsTwoTrashNames) {
    writeFile(src + "/x/same", "first");
    writeFile(src + "/y/same", "second");
    EXPECT_EQ(remove({{"x/same"}, {"y/same"}}, true).done, 2u);
    // The item that comes first in the request gets the plain name and the second gets the suffix.
    // In the info folder "same.2.trashinfo" sorts first, because '2' comes before 't'.
    EXPECT_EQ(namesIn(home.trash() + "/files"), (std::vector<std::string>{"same", "same.2"}));
    EXPECT_EQ(namesIn(home.trash() + "/info"),
              (std::vector<std::string>{"same.2.trashinfo", "same.trashinfo"}));
    EXPECT_EQ(readFile(home.trash() + "/files/same"), "first");
    EXPECT_EQ(readFile(home.trash() + "/files/same.2"), "second");
    EXPECT_EQ(readTrashInfo(home.trash() + "/info/same.trashinfo").path, src + "/x/same");
    EXPECT_EQ(readTrashInfo(home.trash() + "/info/same.2.trashinfo").path, src + "/y/same");
}

TEST_F(FileDeleteTest, LongNameIsShortenedInTheTrashOnly) {
    // 250 characters fit the usual limit of 255 bytes for a name, but with ".trashinfo" they would
    // be 260. The name in the trash must therefore be shorter, while the recorded path keeps the
    // full one.
    const std::string name(250, 'n');
    writeFile(src + "/" + name, "long");
    EXPECT_EQ(remove({{name}}, true).done, 1u);
    const auto files = namesIn(home.trash() + "/files");
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(readFile(home.trash() + "/files/" + files[0]), "long");
    EXPECT_EQ(readTrashInfo(home.trash() + "/info/" + files[0] + ".trashinfo").path,
              src + "/" + name);
}

TEST_F(FileDeleteTest, ReplacedFileGoesToTheTrashWithItsOwnPath) {
    const std::string from = tmp / "from";
    writeFile(from + "/doc", "new");
    writeFile(src + "/doc", "old", 0600, 77);
    EXPECT_EQ(copyReplacing(from, src, "doc").done, 1u);
    EXPECT_EQ(readFile(src + "/doc"), "new");
    EXPECT_EQ(namesIn(src), std::vector<std::string>{"doc"});
    EXPECT_EQ(readFile(home.trash() + "/files/doc"), "old");
    // The time of 77 ns shows that the trash holds the old file with its own metadata, not a fresh
    // copy of its data.
    EXPECT_EQ(mtimeNs(lstatOf(home.trash() + "/files/doc")), 77);
    // A single link means that no other name, such as a leftover temporary, still refers to the
    // old file.
    EXPECT_EQ(lstatOf(home.trash() + "/files/doc").st_nlink, 1u);
    EXPECT_EQ(readTrashInfo(home.trash() + "/info/doc.trashinfo").path, src + "/doc");
}

// ---- No trash -----------------------------------------------------------------------------

class NoTrashTest : public FileDeleteTest {
  protected:
    void SetUp() override {
        FileDeleteTest::SetUp();
        // A file where the trash folder belongs: no trash can be made on this file system.
        writeFile(home.trash(), "not a folder");
        writeFile(src + "/a", "a");
        writeFile(src + "/d/x", "x");
    }
};

// A refusing trash leads to a confirmation for each item. Answering no counts the item as failed
// but adds nothing to the errors.
TEST_F(NoTrashTest, EntryStaysAndFailsWithoutAYes) {
    observer.confirm = false;
    const auto summary = remove({{"a"}, {"d"}}, true);
    EXPECT_EQ(summary.failed, 2u);
    EXPECT_EQ(observer.confirmations, (std::vector<std::string>{src + "/a", src + "/d"}));
    EXPECT_TRUE(observer.errors.empty());
    EXPECT_EQ(readFile(src + "/a"), "a");
    EXPECT_EQ(readFile(src + "/d/x"), "x");
}

TEST_F(NoTrashTest, EntryIsDeletedForGoodWithAYes) {
    observer.confirm = true;
    EXPECT_EQ(remove({{"a"}, {"d"}}, true).done, 2u);
    EXPECT_EQ(namesIn(src), std::vector<std::string>{});
}

// The no must also clear away whatever the copy had prepared next to the old file.
TEST_F(NoTrashTest, ReplacedFileStaysWithoutAYes) {
    const std::string from = tmp / "from";
    writeFile(from + "/a", "new");
    observer.confirm = false;
    EXPECT_EQ(copyReplacing(from, src, "a").failed, 1u);
    EXPECT_EQ(readFile(src + "/a"), "a");
    EXPECT_EQ(tempEntriesBelow(src), std::vector<std::string>{});
}

// ---- The trash of another file system -----------------------------------------------------

// A tmpfs mounted for one test: another file system than the home trash's.
class OtherFileSystemTest : public FileDeleteTest {
  protected:
    void SetUp() override {
        FileDeleteTest::SetUp();
        makeFolder(mountPoint);
        // Mounting needs privileges. GTEST_SKIP leaves SetUp and the test body is not run, but
        // TearDown still is, which is why mounted is set only after a success.
        if (::mount("tmpfs", mountPoint.c_str(), "tmpfs", 0, "size=16m,mode=0755") != 0)
            GTEST_SKIP() << "cannot mount a tmpfs here (" << std::strerror(errno) << ")";
        mounted = true;
    }
    void TearDown() override {
        // Runs before the fixture's members are destroyed, so the mount is detached before the
        // temporary folder goes. MNT_DETACH works even if something in it is still in use.
        if (mounted) ::umount2(mountPoint.c_str(), MNT_DETACH);
    }

    std::string mountPoint = tmp / "mnt";
    bool mounted = false;
    std::string uid = std::to_string(::getuid());
};

TEST_F(OtherFileSystemTest, PrivateTrashAtTheTopWithARelativePath) {
    writeFile(mountPoint + "/sub/f", "f");
    EXPECT_EQ(remove({{"sub/f"}}, true, mountPoint).done, 1u);
    const std::string trash = mountPoint + "/.Trash-" + uid;
    EXPECT_EQ(readFile(trash + "/files/f"), "f");
    // In the trash of another file system the path is recorded relative to its top, here "sub/f",
    // whereas the home trash records absolute paths.
    EXPECT_EQ(readTrashInfo(trash + "/info/f.trashinfo").path, "sub/f");
    EXPECT_EQ(lstatOf(trash).st_mode & 07777, 0700u);
    EXPECT_FALSE(exists(home.trash()));
}

// With a sticky .Trash at the top, the entry goes into a folder named by the user's id inside it,
// and the private .Trash-uid folder is not made.
TEST_F(OtherFileSystemTest, SharedStickyTrashIsUsedFirst) {
    makeFolder(mountPoint + "/.Trash", 01777);
    writeFile(mountPoint + "/f", "f");
    EXPECT_EQ(remove({{"f"}}, true, mountPoint).done, 1u);
    EXPECT_EQ(readFile(mountPoint + "/.Trash/" + uid + "/files/f"), "f");
    EXPECT_EQ(readTrashInfo(mountPoint + "/.Trash/" + uid + "/info/f.trashinfo").path, "f");
    EXPECT_FALSE(exists(mountPoint + "/.Trash-" + uid));
}

TEST_F(OtherFileSystemTest, SharedTrashWithoutStickyBitOrAsLinkIsNotUsed) {
    for (const bool asLink : {false, true}) {
        SCOPED_TRACE(asLink ? "link" : "not sticky");
        // The link's target is itself a sticky folder outside the mount, so being a link is the
        // only ground for refusing it.
        const std::string shared = tmp / "shared";
        makeFolder(shared, 01777);
        if (asLink)
            ASSERT_EQ(::symlink(shared.c_str(), (mountPoint + "/.Trash").c_str()), 0);
        else
            makeFolder(mountPoint + "/.Trash", 0777);
        writeFile(mountPoint + "/f", "f");
        EXPECT_EQ(remove({{"f"}}, true, mountPoint).done, 1u);
        EXPECT_EQ(readFile(mountPoint + "/.Trash-" + uid + "/files/f"), "f");
        EXPECT_FALSE(exists(mountPoint + "/.Trash/" + uid));
        EXPECT_EQ(namesIn(shared), std::vector<std::string>{});
        // Clears the way for the second round, which makes .Trash anew and expects the plain name
        // f to be free again. remove_all on a link removes the link, not its target.
        std::filesystem::remove_all(mountPoint + "/.Trash");
        std::filesystem::remove_all(mountPoint + "/.Trash-" + uid);
    }
}

TEST_F(OtherFileSystemTest, ReplacedFileGoesToThatTrash) {
    const std::string from = tmp / "from";
    writeFile(from + "/d/doc", "new");
    writeFile(mountPoint + "/d/doc", "old");
    EXPECT_EQ(copyReplacing(from, mountPoint, "d/doc").done, 1u);
    EXPECT_EQ(readFile(mountPoint + "/d/doc"), "new");
    const std::string trash = mountPoint + "/.Trash-" + uid;
    EXPECT_EQ(readFile(trash + "/files/doc"), "old");
    EXPECT_EQ(readTrashInfo(trash + "/info/doc.trashinfo").path, "d/doc");
}

TEST_F(OtherFileSystemTest, ReadOnlyFileSystemRefusesWithErrors) {
    writeFile(mountPoint + "/f", "f");
    const std::string from = tmp / "from";
    writeFile(from + "/f", "new");
    writeFile(from + "/g", "g");
    // Remounted only now, because the file to be deleted had to be written first.
    ASSERT_EQ(::mount(nullptr, mountPoint.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0)
        << std::strerror(errno);
    // With a yes the refused trash leads on to a deletion for good, and that attempt is what meets
    // EROFS.
    observer.confirm = true;

    const auto removed = remove({{"f"}}, true, mountPoint);
    EXPECT_EQ(removed.failed, 1u);
    EXPECT_EQ(observer.confirmations, std::vector<std::string>{mountPoint + "/f"});
    ASSERT_EQ(observer.errors.size(), 1u);
    EXPECT_EQ(test::reasonOf(observer.errors[0]), "System EROFS");

    const auto copied = copyReplacing(from, mountPoint, "f");
    EXPECT_EQ(copied.failed, 1u);
    EXPECT_EQ(readFile(mountPoint + "/f"), "f");
}

}  // namespace
}  // namespace pellow
