// The Linux file port's own mechanisms: what the file operation's tests reach only through its
// rules (facts, placing, the trash's ways, cancelling a copy, metadata as opened, the walk and the
// trail with their way back).

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "FileTestSupport.h"
#include "TestMount.h"
#include "shell/FilePort.h"
#include "shell/PathText.h"

namespace pellow {
namespace {

using namespace test;

// The chain runs from d0 to d39, which makes 41 folders with its root. Lowering the number to what
// a walk or trail keeps open would leave the reopening on the way back untested.
constexpr int kDeep = 40;

// A folder on the way back is no longer the one entered from.
const std::error_code kStale(
    ESTALE, std::generic_category());  // folders in a chain: more than a trail or walk keeps open

// Seconds are widened to 64 bits before multiplying, so the product cannot overflow a narrower
// type: 5 s and 7 ns give 5000000007.
std::int64_t ctimeNs(const struct stat& st) {
    return static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec;
}

// Reads the attribute of the entry itself, not of a link's target. The value has no terminating
// zero, so its length comes from the call. A failure gives "(none)", and so does a value of more
// than 256 bytes.
std::string attribute(const std::string& path, const char* name) {
    char value[256];
    const ssize_t n = ::lgetxattr(path.c_str(), name, value, sizeof value);
    return n < 0 ? std::string("(none)") : std::string(value, static_cast<std::size_t>(n));
}

// d0/d1/.../d(kDeep-1) below `root`; the path of the deepest.
std::string makeChain(const std::string& root) {
    std::string path = root;
    for (int i = 0; i < kDeep; ++i) path += "/d" + std::to_string(i);
    makeFolder(path);
    return path;
}

class FilePortTest : public testing::Test {
  protected:
    // The handle the port's calls start from. ASSERT works only in functions that return nothing,
    // so a failure is recorded with EXPECT and the empty handle still goes back to the caller.
    FolderHandle open(const std::string& path) {
        std::string physical;
        std::error_code error;
        FolderHandle folder = port.openRoot(path, false, physical, error);
        EXPECT_TRUE(folder) << path << ": " << error.message();
        return folder;
    }

    FilePort& port = systemFilePort();
    TempFolder tmp;
};

TEST_F(FilePortTest, FactsTellEachKindNeverThroughALink) {
    // The cases run in order in one folder. The link leads to "file", which an earlier case has
    // made, so following it would give File where Symlink is expected.
    const struct {
        const char* name;
        std::function<void(const std::string&)> make;
        EntryKind kind;
    } cases[] = {
        {"missing", [](const std::string&) {}, EntryKind::Missing},
        {"file", [](const std::string& p) { writeFile(p, "abc"); }, EntryKind::File},
        {"folder", [](const std::string& p) { makeFolder(p); }, EntryKind::Folder},
        {"link", [](const std::string& p) { ASSERT_EQ(::symlink("file", p.c_str()), 0); },
         EntryKind::Symlink},
    };
    FolderHandle dir = open(tmp.path());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = tmp / c.name;
        c.make(path);
        EntryFacts facts;
        // Wrong for each case, so the port has to set the field even for a missing entry, where 0
        // is expected.
        facts.changeNs = -1;
        // A missing entry is an answer and not an error: the call succeeds and the kind tells.
        EXPECT_FALSE(port.facts(*dir, c.name, facts));
        EXPECT_EQ(facts.stamp.kind, c.kind);
        EXPECT_EQ(facts.stamp, stampAt(path));
        EXPECT_EQ(facts.changeNs, c.kind == EntryKind::Missing ? 0 : ctimeNs(lstatOf(path)));
    }
}

TEST_F(FilePortTest, RemovesEntriesButFoldersOnlyWhenEmpty) {
    makeFolder(tmp / "full");
    writeFile(tmp / "full/file", "x");
    makeFolder(tmp / "empty");
    ASSERT_EQ(::symlink("full", (tmp / "link").c_str()), 0);
    FolderHandle dir = open(tmp.path());
    EntryFacts facts;
    EntryId id;
    std::uint64_t mount = 0;
    // The empty name stands for the folder itself, hence the same id as idOf gives for the handle.
    ASSERT_FALSE(port.placeOf(*dir, "", facts, id, mount));
    EXPECT_EQ(id, port.idOf(*dir));
    ASSERT_FALSE(port.placeOf(*dir, "link", facts, id, mount));
    EXPECT_EQ(facts.stamp.kind, EntryKind::Symlink);
    ASSERT_FALSE(port.placeOf(*dir, "missing", facts, id, mount));
    EXPECT_EQ(facts.stamp.kind, EntryKind::Missing);

    // Order matters, since each case finds what the ones before left. The link is refused as a
    // folder before it is removed as an entry, and "empty" is removed first and reported as
    // missing the second time.
    const struct {
        const char* name;
        bool folder;
        std::errc error;  // errc{} for none
    } cases[] = {
        {"full", false, std::errc::is_a_directory},
        {"full", true, std::errc::directory_not_empty},
        {"link", true, std::errc::not_a_directory},
        {"link", false, std::errc{}},  // the link itself, never what it leads to
        {"empty", true, std::errc{}},
        {"empty", true, std::errc::no_such_file_or_directory},
        {"missing", false, std::errc::no_such_file_or_directory},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::error_code error =
            c.folder ? port.removeFolder(*dir, c.name) : port.removeEntry(*dir, c.name);
        // An error code made from errc{} has the generic category, a default one the system
        // category, and codes of different categories are unequal even when both values are 0. So
        // "no error" is compared with a default code.
        EXPECT_EQ(error, c.error == std::errc{} ? std::error_code() : make_error_code(c.error));
    }
    // Neither refused call may have touched the content, and neither may the removal of the link
    // that led to this folder.
    EXPECT_TRUE(exists(tmp / "full/file"));
    EXPECT_FALSE(exists(tmp / "link"));
    EXPECT_FALSE(exists(tmp / "empty"));
}

TEST_F(FilePortTest, PlaceNewNeverReplacesWhileReplaceDoes) {
    const struct {
        const char* name;
        bool replacing;
        bool taken;
        std::error_code error;
        const char* toHolds;
        bool fromStays;
    } cases[] = {
        {"place at a free name", false, false, {}, "new", false},
        {"place at a taken name", false, true, make_error_code(std::errc::file_exists), "old",
         true},
        {"replace", true, true, {}, "new", false},
    };
    FolderHandle dir = open(tmp.path());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts alike: "from" holds "new", and "to" exists only where the case wants it
        // taken. The two unlinks at the end see to that; their results are ignored, since "from"
        // is already gone after a success.
        writeFile(tmp / "from", "new");
        if (c.taken) writeFile(tmp / "to", "old");
        EXPECT_EQ(
            c.replacing ? port.replace(*dir, "from", "to") : port.placeNew(*dir, "from", "to"),
            c.error);
        EXPECT_EQ(readFile(tmp / "to"), c.toHolds);
        EXPECT_EQ(exists(tmp / "from"), c.fromStays);
        ::unlink((tmp / "from").c_str());
        ::unlink((tmp / "to").c_str());
    }
}

// The trash gets a second link to a file about to be replaced; where the file system has no hard
// links (FAT), it takes the file itself and says so.
TEST_F(FilePortTest, TrashLinksWhereItCanElseMoves) {
    HomeInside home(tmp.path());
    TestMount fat = TestMount::fat(tmp / "fat.img", tmp / "fat");
    // The trash has to lie on the file system of the entry, because neither a hard link nor a
    // rename can cross to another one. So the local file goes to the home trash, and the one on
    // FAT to a folder at the top of its own mount, named after the user's id.
    const struct {
        const char* name;
        std::string folder;
        std::string trash;
        TrashWay way;
    } cases[] = {
        {"hard links", tmp / "local", home.trash(), TrashWay::Link},
        {"no hard links", fat.path(), fat / (".Trash-" + std::to_string(::getuid())),
         TrashWay::Move},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(c.folder + "/old", "old");
        FolderHandle dir = open(c.folder);
        // The wanted way goes in and the way taken comes out. Both cases ask for Link, so on FAT
        // the call has to change it to Move.
        TrashWay way = TrashWay::Link;
        std::string trashedAs;
        EXPECT_FALSE(port.moveToTrash(*dir, "old", c.folder + "/old", way, trashedAs));
        EXPECT_EQ(way, c.way);
        EXPECT_EQ(trashedAs, c.trash + "/files/old");
        EXPECT_EQ(readFile(c.trash + "/files/old"), "old");
        EXPECT_TRUE(exists(c.trash + "/info/old.trashinfo"));
        // Link leaves the old name in place for the replacement that follows, while Move takes it
        // away.
        EXPECT_EQ(exists(c.folder + "/old"), c.way == TrashWay::Link);
        if (c.way == TrashWay::Link) {
            // The same inode with a link count of 2 shows a second name for one file; a copy would
            // have an inode of its own.
            EXPECT_EQ(lstatOf(c.folder + "/old").st_ino, lstatOf(c.trash + "/files/old").st_ino);
            EXPECT_EQ(lstatOf(c.folder + "/old").st_nlink, 2u);
        }
    }
}

// A trash entry goes back whole, and only to the place its .trashinfo names, never over another
// entry; the record goes with it.
TEST_F(FilePortTest, TheTrashGivesBackWhatItTookOnlyToWhereItWas) {
    HomeInside home(tmp.path());
    const std::string folder = tmp / "local";
    const std::string file = "f é%.txt";  // percent-encoded in the record
    writeFile(folder + "/" + file, "file data", 0640);
    setTime(folder + "/" + file, 1'600'000'000'123'456'789);
    writeFile(folder + "/d/inner", "inner", 0600);
    writeFile(folder + "/gone", "gone");
    ASSERT_EQ(::chmod((folder + "/d").c_str(), 0750), 0);
    // Set only after "inner" is in place, because adding an entry to a folder renews the folder's
    // modification time.
    setTime(folder + "/d", 1'500'000'000'000'000'000);
    // Kept for the comparison after the restore: the same inode, mode and modification time show
    // that the entry itself came back and not a copy of it.
    const struct stat fileBefore = lstatOf(folder + "/" + file);
    const struct stat folderBefore = lstatOf(folder + "/d");
    FolderHandle dir = open(folder);
    std::map<std::string, std::string> trashedAs;
    for (const std::string& name : {file, std::string("d"), std::string("gone")}) {
        // With Move the names leave the folder, so their places are free unless the test fills one
        // again.
        TrashWay way = TrashWay::Move;
        ASSERT_FALSE(port.moveToTrash(*dir, name, folder + "/" + name, way, trashedAs[name]));
        EXPECT_EQ(trashedAs[name], home.trash() + "/files/" + name);
    }
    ASSERT_EQ(::unlink(trashedAs["gone"].c_str()), 0);  // the user emptied it from the trash
    // A file now sits where the folder "d" was, which gives the refusal for a taken place.
    writeFile(folder + "/d", "made since");

    // Each row breaks one condition. The first asks for the name "g" while the record says
    // otherwise, the second gives a path that lies in no trash, the third has a record but no
    // entry any more, and the fourth finds its place filled.
    const struct {
        const char* name;
        std::string trashedAs;
        std::string as;  // the name to restore to, in `folder`
        std::errc error;
    } refusals[] = {
        {"another place than recorded", trashedAs[file], "g", std::errc::invalid_argument},
        {"no trash entry", folder + "/" + file, file, std::errc::invalid_argument},
        {"entry gone", trashedAs["gone"], "gone", std::errc::no_such_file_or_directory},
        {"place taken", trashedAs["d"], "d", std::errc::file_exists},
    };
    for (const auto& c : refusals) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(port.restoreFromTrash(c.trashedAs, *dir, c.as, folder + "/" + c.as),
                  std::make_error_code(c.error));
    }
    // Refusals change nothing: the folder holds only the file made since, and the trash still has
    // both entries that were not emptied.
    EXPECT_EQ(namesIn(folder), std::vector<std::string>{"d"});
    EXPECT_EQ(readFile(folder + "/d"), "made since");
    EXPECT_EQ(namesIn(home.trash() + "/files"), (std::vector<std::string>{"d", file}));

    // With the place free again, the restore of "d" that was just refused has to succeed.
    ASSERT_EQ(::unlink((folder + "/d").c_str()), 0);
    for (const std::string& name : {file, std::string("d")}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(port.restoreFromTrash(trashedAs[name], *dir, name, folder + "/" + name));
        EXPECT_FALSE(exists(home.trash() + "/info/" + name + ".trashinfo"));
    }
    EXPECT_EQ(namesIn(home.trash() + "/files"), std::vector<std::string>{});
    // Only a restore that succeeds takes its record along. The one for "gone" stays, as its entry
    // could not be given back.
    EXPECT_EQ(namesIn(home.trash() + "/info"), std::vector<std::string>{"gone.trashinfo"});
    EXPECT_EQ(readFile(folder + "/" + file), "file data");
    EXPECT_EQ(readFile(folder + "/d/inner"), "inner");
    for (const auto& [name, before] :
         {std::pair{file, fileBefore}, std::pair{std::string("d"), folderBefore}}) {
        const struct stat after = lstatOf(folder + "/" + name);
        EXPECT_EQ(after.st_ino, before.st_ino) << name;
        EXPECT_EQ(after.st_mode, before.st_mode) << name;
        EXPECT_EQ(mtimeNs(after), mtimeNs(before)) << name;
    }

    // The trash of another file system records paths below its top folder. FAT through fusefat
    // can neither rename without replacing nor link: the entry stays in the trash rather than be
    // renamed after a check that something could outrun.
    TestMount fat = TestMount::fat(tmp / "fat.img", tmp / "fat");
    writeFile(fat / "t", "on fat");
    FolderHandle fatDir = open(fat.path());
    TrashWay way = TrashWay::Move;
    std::string fatAs;
    ASSERT_FALSE(port.moveToTrash(*fatDir, "t", fat / "t", way, fatAs));
    // The two errors tell how far each call came. "u" differs from the recorded name and is
    // refused as an invalid argument; "t" matches it and fails only because the file system offers
    // no way to place it without the risk of replacing something.
    EXPECT_EQ(port.restoreFromTrash(fatAs, *fatDir, "u", fat / "u"),
              std::make_error_code(std::errc::invalid_argument));
    EXPECT_EQ(port.restoreFromTrash(fatAs, *fatDir, "t", fat / "t"),
              std::make_error_code(std::errc::operation_not_supported));
    EXPECT_EQ(readFile(fatAs), "on fat");
    EXPECT_FALSE(exists(fat / "t"));
}

// FAT through fusefat empties a folder it renames: the port tells, wherever it renames one.
TEST_F(FilePortTest, AFolderRenamedWithoutWhatItHeldIsTold) {
    HomeInside home(tmp.path());
    TestMount fat = TestMount::fat(tmp / "fat.img", tmp / "fat");
    const struct {
        const char* name;
        std::function<std::error_code(PortFolder&)> rename;
    } cases[] = {
        {"placed", [&](PortFolder& dir) { return port.placeNew(dir, "full", "placed"); }},
        {"trashed",
         [&](PortFolder& dir) {
             TrashWay way = TrashWay::Move;
             std::string trashedAs;
             return port.moveToTrash(dir, "full", fat / "full", way, trashedAs);
         }},
    };
    FolderHandle dir = open(fat.path());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Makes the folder anew for each case, since the case before has renamed it away.
        writeFile(fat / "full/file", "x");
        // This error comes after the rename has happened: the old name is gone although the call
        // reports a failure. A caller must not read it as "nothing was changed".
        EXPECT_EQ(c.rename(*dir), make_error_code(PortFault::FolderContentLost));
        EXPECT_FALSE(exists(fat / "full"));
    }
}

TEST_F(FilePortTest, CopyDataCopiesAllOrStopsWhenTold) {
    // 3 << 20 is 3145728 bytes, the sum the progress reports have to reach in the full copy.
    const std::string data(3 << 20, 'x');
    writeFile(tmp / "source", data);
    const struct {
        const char* name;
        bool goOn;
        std::error_code error;
    } cases[] = {
        {"copied", true, {}},
        {"cancelled", false, make_error_code(std::errc::operation_canceled)},
    };
    FolderHandle dir = open(tmp.path());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EntryFacts facts;
        std::error_code error;
        FileHandle from = port.openSource(*dir, "source", facts, error);
        ASSERT_TRUE(from) << error.message();
        // Each copy is named after its case, so the second case finds a free name.
        FileHandle to = port.createFile(*dir, c.name, error);
        ASSERT_TRUE(to) << error.message();
        std::uint64_t told = 0;
        // Each report gives the bytes added since the last one, not a running total, so the test
        // sums them. Returning false ends the copy with operation_canceled.
        EXPECT_EQ(port.copyData(*from, *to,
                                [&](std::uint64_t n) {
                                    told += n;
                                    return c.goOn;
                                }),
                  c.error);
        // Holds for the cancelled copy too: the callback can refuse only once some data has been
        // reported.
        EXPECT_GT(told, 0u);
        if (c.goOn) {
            EXPECT_EQ(told, data.size());
            EXPECT_EQ(readFile(tmp / c.name), data);
        }
    }
}

// Owner, mode and times come from the source as it was opened, extended attributes are read as
// they are; a change to the source after it was opened is not taken over (the file operation
// checks for it).
TEST_F(FilePortTest, CopyMetadataGivesWhatTheSourceHadWhenOpened) {
    // The odd nanoseconds make a time cut to whole seconds or microseconds fail the comparison.
    constexpr std::int64_t kOpened = 1'500'000'000'123'456'789;
    // Opens the source and makes its copy below `dir`; gives the copy of metadata between them.
    using Copy = std::function<std::error_code(std::error_code & timesError)>;
    const struct {
        const char* name;
        mode_t mode;
        std::function<Copy(PortFolder&)> open;
    } cases[] = {
        {"file", 0640,
         [&](PortFolder& dir) -> Copy {
             EntryFacts facts;
             std::error_code error;
             // std::function needs a callable that can be copied, so shared pointers hold the two
             // files. The lambda captures them by value and thus keeps both open until the
             // metadata is copied, after this function has returned.
             std::shared_ptr<PortFile> from = port.openSource(dir, "file", facts, error);
             std::shared_ptr<PortFile> to = port.createFile(dir, "file copy", error);
             return [=, this](std::error_code& timesError) {
                 return port.copyMetadata(*from, *to, std::nullopt, timesError).code;
             };
         }},
        {"folder", 0750,
         [&](PortFolder& dir) -> Copy {
             std::error_code error;
             std::shared_ptr<PortFolder> from = port.openFolder(dir, "folder", error);
             EXPECT_FALSE(port.makeFolder(dir, "folder copy", true));
             std::shared_ptr<PortFolder> to = port.openFolder(dir, "folder copy", error);
             return [=, this](std::error_code& timesError) {
                 return port.copyMetadata(*from, *to, std::nullopt, timesError).code;
             };
         }},
    };
    writeFile(tmp / "file", "data", 0640, kOpened);
    makeFolder(tmp / "folder", 0750);
    setTime(tmp / "folder", kOpened);
    FolderHandle dir = open(tmp.path());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string source = tmp / c.name;
        // Set before the source is opened and left alone afterwards, because attributes are read
        // at the time of copying and not kept from the opening.
        ASSERT_EQ(::lsetxattr(source.c_str(), "user.tag", "red", 3, 0), 0);
        // Opens the source and makes the copy now; the returned function copies the metadata
        // later. The mode and time changes in between must not reach the copy, which has to show
        // 0640 or 0750 and kOpened rather than 0700 and a time one second later.
        const Copy copyMetadata = c.open(*dir);
        ::chmod(source.c_str(), 0700);
        setTime(source, kOpened + 1'000'000'000);
        std::error_code timesError;
        EXPECT_FALSE(copyMetadata(timesError));
        // Trouble with the times is told apart from the result, so a success alone does not say
        // that the times were set.
        EXPECT_FALSE(timesError);
        const struct stat copy = lstatOf(source + " copy");
        // The mask drops the file type bits and keeps the permissions with the set-id and sticky
        // bits.
        EXPECT_EQ(copy.st_mode & 07777, c.mode);
        EXPECT_EQ(mtimeNs(copy), kOpened);
        EXPECT_EQ(attribute(source + " copy", "user.tag"), "red");
    }
}

// The removal primitives take one entry each, a link as the link, and say why they cannot.
TEST_F(FilePortTest, RemovalPrimitivesTakeOneEntryAndSayWhyNot) {
    writeFile(tmp / "top/f", "f");
    writeFile(tmp / "top/full/x", "x");
    makeFolder(tmp / "top/empty");
    writeFile(tmp / "target/kept", "kept");
    // Leads to a folder outside "top", so a removal that followed the link would show in the loss
    // of "kept".
    ASSERT_EQ(::symlink((tmp / "target").c_str(), (tmp / "top/link").c_str()), 0);
    const auto code = [](std::errc e) { return std::make_error_code(e); };
    const struct {
        const char* name;
        bool folder;  // removeFolder, else removeEntry
        std::error_code error;
    } cases[] = {
        {"f", false, {}},
        {"link", false, {}},
        {"missing", false, code(std::errc::no_such_file_or_directory)},
        {"empty", true, {}},
        {"full", true, code(std::errc::directory_not_empty)},
        {"missing", true, code(std::errc::no_such_file_or_directory)},
    };
    FolderHandle top = open(tmp / "top");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::error_code error =
            c.folder ? port.removeFolder(*top, c.name) : port.removeEntry(*top, c.name);
        EXPECT_EQ(error, c.error) << error.message();
        struct stat st;
        // An entry may still be there only where removal was refused because the folder had
        // content. Removed and missing names must both be absent, so one comparison covers all
        // rows.
        EXPECT_EQ(::lstat((tmp / "top/" + std::string(c.name)).c_str(), &st) == 0,
                  c.error == std::errc::directory_not_empty);
    }
    EXPECT_EQ(readFile(tmp / "top/full/x"), "x");
    EXPECT_EQ(readFile(tmp / "target/kept"), "kept");
}

// placeOf tells an entry's facts, never through a link, and its mount: a file system or a bind
// mount within gives another one.
TEST_F(FilePortTest, PlaceOfTellsTheMountAnEntryLiesOn) {
    writeFile(tmp / "top/f", "data");
    ASSERT_EQ(::symlink("f", (tmp / "top/link").c_str()), 0);
    makeFolder(tmp / "elsewhere");
    // A bind mount shows the same file system under another mount, so only the mount number tells
    // it apart. The tmpfs below differs in both numbers, which is why the checks at the end treat
    // the two differently.
    const TestMount bound = TestMount::bind(tmp / "elsewhere", tmp / "top/bound");
    const TestMount other = TestMount::tmpfs(tmp / "top/other", "size=1m");
    FolderHandle top = open(tmp / "top");
    struct Place {
        EntryFacts facts;
        EntryId id;
        std::uint64_t mount = 0;
    };
    const auto placeOf = [&](const std::string& name) {
        Place place;
        EXPECT_FALSE(port.placeOf(*top, name, place.facts, place.id, place.mount)) << name;
        return place;
    };
    // The folder itself gives the file system and mount the others are compared with.
    const Place home = placeOf("");
    const Place file = placeOf("f");
    const struct stat st = lstatOf(tmp / "top/f");
    // The size of 4 is the length of "data".
    EXPECT_EQ(file.facts.stamp, (EntryStamp{EntryKind::File, 4, mtimeNs(st)}));
    EXPECT_EQ(file.facts.changeNs, ctimeNs(st));
    EXPECT_EQ(file.id, (EntryId{st.st_dev, st.st_ino}));
    EXPECT_EQ(file.mount, home.mount);
    EXPECT_EQ(placeOf("link").facts.stamp.kind, EntryKind::Symlink);
    EXPECT_EQ(placeOf("missing").facts.stamp.kind, EntryKind::Missing);
    const Place bind = placeOf("bound");
    EXPECT_EQ(bind.id.fileSystem, home.id.fileSystem);
    EXPECT_NE(bind.mount, home.mount);
    const Place tmpfs = placeOf("other");
    EXPECT_NE(tmpfs.id.fileSystem, home.id.fileSystem);
    EXPECT_NE(tmpfs.mount, home.mount);
}

// Records a walk; enters every folder; stops at the step `stopAt`.
class RecordingVisitor : public TreeVisitor {
  public:
    explicit RecordingVisitor(FilePort& port) : port_(port) {}

    // Each entry is the word "visit", "finish" or "left" with the path after it. stopAt is
    // compared with this same text.
    std::vector<std::string> steps;
    std::vector<std::error_code> leftErrors;
    std::map<std::string, EntryId> finishedIds;
    std::map<std::string, std::vector<std::string>> finishedNames;  // listed at finish
    std::function<void(const std::string&)> onVisit;
    std::string stopAt;
    std::vector<std::string> abandonedPaths;
    std::map<std::string, EntryId> abandonedIds;

    // onVisit runs before the folder is opened, so a test can change the tree at that very moment.
    // Filling `folder` and `entries` makes the walk go in; for other kinds the handle stays empty
    // and the walk goes on to the next entry.
    WalkStep visit(PortFolder& dir, const ListedEntry& entry, const std::string& path,
                   FolderHandle& folder, std::vector<ListedEntry>& entries) override {
        steps.push_back("visit " + path);
        if (onVisit) onVisit(path);
        if (port_.kindOf(dir, entry) == EntryKind::Folder) {
            std::error_code error;
            folder = port_.openListed(dir, entry.name, entries, error);
            EXPECT_TRUE(folder) << path << ": " << error.message();
        }
        return step();
    }
    // The id and names are read through the handle the walk passes, not through the path. If the
    // walk came back to a wrong folder, they would differ from what the path shows.
    WalkStep finish(PortFolder& dir, const std::string& path) override {
        steps.push_back("finish " + path);
        finishedIds[path] = port_.idOf(dir);
        std::vector<ListedEntry> entries;
        EXPECT_FALSE(port_.list(dir, entries));
        for (const ListedEntry& e : entries) finishedNames[path].push_back(e.name);
        return step();
    }
    WalkStep left(const std::string& path, std::error_code error) override {
        steps.push_back("left " + path);
        leftErrors.push_back(error);
        return step();
    }
    // Kept out of `steps`, so that its last element remains the last real step even when a walk
    // ends early and hands folders back.
    void abandoned(PortFolder& dir, const std::string& path) override {
        abandonedPaths.push_back(path);
        abandonedIds[path] = port_.idOf(dir);
    }

  private:
    // Looks at the newest step, so callers must record theirs first. An empty stopAt matches none,
    // since each step starts with a word.
    WalkStep step() const { return steps.back() == stopAt ? WalkStep::Stop : WalkStep::Continue; }

    FilePort& port_;
};

class FileWalkTest : public FilePortTest {
  protected:
    // Walks the folder at `path` with `visitor`.
    bool walk(const std::string& path, RecordingVisitor& visitor) {
        // The top is opened by name from its parent, as the visitor does with the folders below,
        // which yields the handle together with its listing. The walk takes over both. The result
        // is true only for a walk that ran to its end.
        FolderHandle parent = open(parentFolder(path));
        std::vector<ListedEntry> entries;
        std::error_code error;
        FolderHandle top = port.openListed(*parent, std::string(baseName(path)), entries, error);
        EXPECT_TRUE(top) << error.message();
        return port.walk(path, std::move(top), std::move(entries), visitor);
    }

    // The steps a walk of `path` takes, from listings of its own.
    void expectedSteps(const std::string& path, std::vector<std::string>& steps) {
        // The top folder gets no visit of its own, since the caller has already entered it. For a
        // top with "a" and "b/c", listed in that order: visit a, visit b, visit b/c, finish b,
        // left b, finish top, left top. The order comes from a listing and not from sorting, so
        // the tree must not change between the walk and this call.
        FolderHandle folder = open(path);
        std::vector<ListedEntry> entries;
        EXPECT_FALSE(port.list(*folder, entries));
        for (const ListedEntry& e : entries) {
            const std::string entryPath = joinPath(path, e.name);
            steps.push_back("visit " + entryPath);
            if (port.kindOf(*folder, e) == EntryKind::Folder) expectedSteps(entryPath, steps);
        }
        steps.push_back("finish " + path);
        steps.push_back("left " + path);
    }
};

TEST_F(FileWalkTest, GoesDepthFirstInListingOrder) {
    for (const char* name : {"a", "b/c", "b/d/e", "f", "g/h"})
        writeFile(tmp / ("top/" + std::string(name)), "");
    makeFolder(tmp / "top/empty");
    RecordingVisitor visitor(port);
    EXPECT_TRUE(walk(tmp / "top", visitor));
    std::vector<std::string> expected;
    expectedSteps(tmp / "top", expected);
    EXPECT_EQ(visitor.steps, expected);
    // Compares with as many default codes as there are entries, so each folder must have been left
    // without an error.
    EXPECT_EQ(visitor.leftErrors, std::vector<std::error_code>(visitor.leftErrors.size()));
}

// Deeper than the walk keeps open: the upper folders are reopened on the way back, and each is
// handed over as itself.
TEST_F(FileWalkTest, HandsEachFolderOverAsItselfAtAnyDepth) {
    makeChain(tmp / "top");
    RecordingVisitor visitor(port);
    EXPECT_TRUE(walk(tmp / "top", visitor));
    std::string path = tmp / "top";
    // One round more than the chain has links: i = 0 is the top, which holds d0, and i = 40 is
    // d39, which holds nothing.
    for (int i = 0; i <= kDeep; ++i) {
        SCOPED_TRACE(path);
        const struct stat st = lstatOf(path);
        EXPECT_EQ(visitor.finishedIds[path], (EntryId{st.st_dev, st.st_ino}));
        const std::vector<std::string> below =
            i < kDeep ? std::vector<std::string>{"d" + std::to_string(i)}
                      : std::vector<std::string>{};
        EXPECT_EQ(visitor.finishedNames[path], below);
        if (i < kDeep) path += "/d" + std::to_string(i);
    }
}

// A stopped walk hands back each folder still entered, innermost first, as itself: also those
// reopened on the way back.
TEST_F(FileWalkTest, AStopHandsBackEachFolderEnteredInnermostFirst) {
    const std::string deepest = makeChain(tmp / "top");
    writeFile(deepest + "/x", "");
    // The step decides which folder is innermost. During the visit of x and at the finish of the
    // deepest folder, that folder is still entered; once it has been left, its parent is the first
    // to be handed back.
    const struct {
        std::string stopAt;
        std::string innermost;
    } cases[] = {
        {"visit " + deepest + "/x", deepest},
        {"finish " + deepest, deepest},
        {"left " + deepest, parentFolder(deepest)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stopAt);
        RecordingVisitor visitor(port);
        visitor.stopAt = c.stopAt;
        EXPECT_FALSE(walk(tmp / "top", visitor));
        std::vector<std::string> expected;
        // Climbs until the path is shorter than that of the top, so the top comes last. That gives
        // 41 folders for the first two cases and 40 for the third.
        for (std::string path = c.innermost; path.size() >= (tmp / "top").size();
             path = parentFolder(path))
            expected.push_back(path);
        EXPECT_EQ(visitor.abandonedPaths, expected);
        for (const std::string& path : expected) {
            const struct stat st = lstatOf(path);
            EXPECT_EQ(visitor.abandonedIds[path], (EntryId{st.st_dev, st.st_ino})) << path;
        }
    }
}

// A folder moved away while a walk or trail is below it ends the way back there: the folder
// reached through ".." is no longer the one entered from.
TEST_F(FileWalkTest, AMovedFolderEndsTheWayBack) {
    const std::string deepest = makeChain(tmp / "top");
    // Only d0 changes its parent and everything below moves along with it. Each step up from d39
    // to d0 therefore still fits, and only the one from d0 to the top fails.
    const auto moveAway = [&] {
        ASSERT_EQ(::rename((tmp / "top/d0").c_str(), (tmp / "moved").c_str()), 0);
    };
    {
        SCOPED_TRACE("walk");
        RecordingVisitor visitor(port);
        // Moves the chain when the walk is at its deepest visit, with all of the way back still to
        // come.
        visitor.onVisit = [&](const std::string& path) {
            if (path == deepest) moveAway();
        };
        EXPECT_FALSE(walk(tmp / "top", visitor));
        // Forty folders are left, d39 up to d0; the top is not, because the walk ends on its way
        // there. The last one, d0, carries the error, and the 39 before it have none.
        ASSERT_EQ(visitor.leftErrors.size(), static_cast<std::size_t>(kDeep));
        EXPECT_EQ(visitor.leftErrors.back(), kStale);
        EXPECT_EQ(visitor.steps.back(), "left " + tmp / "top/d0");
        visitor.leftErrors.pop_back();
        EXPECT_EQ(visitor.leftErrors, std::vector<std::error_code>(kDeep - 1));
    }
    // Puts the chain back, so the trail starts from the same tree as the walk did.
    ASSERT_EQ(::rename((tmp / "moved").c_str(), (tmp / "top/d0").c_str()), 0);
    {
        SCOPED_TRACE("trail");
        auto trail = port.trailFrom(open(tmp / "top"));
        for (int i = 0; i < kDeep; ++i) {
            std::error_code error;
            // Opens from the trail's current top and not by a full path, so each folder is reached
            // from the one pushed before it.
            FolderHandle next = port.openFolder(trail->top(), "d" + std::to_string(i), error);
            ASSERT_TRUE(next) << error.message();
            trail->push(std::move(next));
        }
        // The starting folder is not counted, so the depth equals the number of pushes.
        EXPECT_EQ(trail->depth(), static_cast<std::size_t>(kDeep));
        moveAway();
        // 39 pops lead from d39 up to d0 without an error. The fortieth would go from d0 to the
        // top, finds another folder above and reports it.
        for (int i = 1; i < kDeep; ++i) EXPECT_FALSE(trail->pop()) << i;
        EXPECT_EQ(trail->pop(), kStale);
    }
}

}  // namespace
}  // namespace pellow
