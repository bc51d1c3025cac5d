// The file port on Windows: folders opened from their parent's handle, never through a link;
// listings with any name and beyond MAX_PATH; renames that refuse or replace; data copied in
// chunks that a cancel stops; attributes and times copied; removals of read-only entries and of
// folders only when empty; the recycle bin; the volume's own folders never reached.

#include "shell/FilePort.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "shell/TempNames.h"
#include "win32/WinTestSupport.h"

namespace pellow {
namespace {

namespace fs = std::filesystem;

// Gives a code of the generic category. Two error codes are equal only when value and category
// both match, so a port that handed back the raw Win32 number would fail these comparisons even
// where the meaning is the same.
std::error_code code(std::errc e) {
    return std::make_error_code(e);
}

// FILETIME ticks of a moment in 2001, 2002 and 2003, whole seconds plus some 100 ns steps.
constexpr std::int64_t kCreated = 126'227'808'000'000'123;
// The odd ticks at the end differ for each time: 456 ticks are 45.6 microseconds. A copy that
// rounds to whole microseconds, or that swaps two of the times, no longer compares equal.
constexpr std::int64_t kAccessed = 126'543'168'000'000'456;
constexpr std::int64_t kWritten = 126'858'528'000'000'789;

// The inverse of ticksOf. The first cast keeps the low 32 bits, the shift brings down the high
// ones: 0x100000002 becomes low 2, high 1.
FILETIME fileTime(std::int64_t ticks) {
    return FILETIME{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
}

std::int64_t ticksOf(const FILETIME& t) {
    // The high half is widened before the shift, because shifting a 32-bit DWORD by 32 is
    // undefined. The low half then fills the zero bits, so the order of the two halves matters.
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(t.dwHighDateTime) << 32 |
                                     t.dwLowDateTime);
}

// Sets all three times of a file or a folder. A failed ASSERT leaves only this helper, not the
// test that called it; the caller goes on and fails at its own comparisons.
void setTimes(const fs::path& path) {
    // Without FILE_FLAG_BACKUP_SEMANTICS CreateFileW opens no folder, and the tests call this for
    // "Sub" too. FILE_WRITE_ATTRIBUTES is all that SetFileTime needs; the data is never opened for
    // writing.
    const HANDLE h = ::CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr,
                                   OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << path;
    const FILETIME created = fileTime(kCreated), accessed = fileTime(kAccessed),
                   written = fileTime(kWritten);
    EXPECT_TRUE(::SetFileTime(h, &created, &accessed, &written));
    ::CloseHandle(h);
}

// Asks by path, apart from the port, so what the port wrote is checked by other means. If the call
// fails the failure is recorded and the caller compares against zeros.
WIN32_FILE_ATTRIBUTE_DATA attributesOf(const fs::path& path) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    EXPECT_TRUE(::GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) << path;
    return data;
}

// The map sorts by name, which makes the comparison independent of the order in which the file
// system lists its entries.
std::map<std::string, EntryKind> byName(const std::vector<ListedEntry>& entries) {
    std::map<std::string, EntryKind> names;
    for (const ListedEntry& e : entries) names[e.name] = e.kind;
    return names;
}

class WinFilePortTest : public testing::Test {
  protected:
    // Lays out what the tests count on: a.txt with 5 bytes, a Japanese name with 6 bytes of
    // content, and Sub with one file of 1000 bytes. A fatal failure here keeps the test body from
    // running, so the tests may use root_ without a check.
    void SetUp() override {
        writeFile(tmp_.path() / "a.txt", "old a");
        writeFile(tmp_.path() / u8path("日本語.txt"), "日本");
        fs::create_directory(tmp_.path() / "Sub");
        writeFile(tmp_.path() / "Sub" / "inner.bin", std::string(1000, 'x'));
        std::error_code error;
        // The false means that a missing folder is an error; with true, as in the deep path tests,
        // openRoot makes the levels that are not there.
        root_ = port_.openRoot(tmp_.text(), false, physical_, error);
        ASSERT_TRUE(root_) << error.message();
    }

    // Uses EXPECT because ASSERT returns without a value and so cannot stand in a function that
    // returns a handle. The result may be null: callers assert it before they dereference it.
    FolderHandle open(const std::string& name) {
        std::error_code error;
        FolderHandle folder = port_.openFolder(*root_, name, error);
        EXPECT_TRUE(folder) << name << ": " << error.message();
        return folder;
    }

    // The port returns an error code, so false is success. A name that is not there is no error
    // either: it succeeds with the kind Missing, which lets the tests ask about absent entries
    // through this helper.
    EntryFacts factsOf(PortFolder& dir, const std::string& name) {
        EntryFacts facts;
        EXPECT_FALSE(port_.facts(dir, name, facts)) << name;
        return facts;
    }

    // A new file `name` in the root, filled from the file `source` there.
    FileHandle copyFile(const std::string& source, const std::string& name, FileHandle& in) {
        // These facts are only what openSource demands as an output; the tests that use this
        // helper compare the facts by name afterwards.
        EntryFacts facts;
        std::error_code error;
        in = port_.openSource(*root_, source, facts, error);
        EXPECT_TRUE(in) << error.message();
        FileHandle out = port_.createFile(*root_, name, error);
        EXPECT_TRUE(out) << error.message();
        // Null tells the caller that one side did not open. Otherwise both handles stay open, `in`
        // through the reference and `out` as the result, because copyMetadata works on the open
        // pair after the data is in place.
        if (!in || !out) return nullptr;
        EXPECT_FALSE(port_.copyData(*in, *out, [](std::uint64_t) { return true; }));
        return out;
    }

    // Members are destroyed in reverse order, so root_ lets go of the folder before tmp_ is
    // destroyed. Moving root_ above tmp_ would leave the folder's handle open at that moment, and
    // Windows keeps a folder until its last handle is closed.
    WinTempFolder tmp_;
    FilePort& port_ = systemFilePort();
    FolderHandle root_;
    // The path openRoot reports for the root, in UTF-8. moveToTrash takes such a path beside the
    // handle, since the shell's bin works by path.
    std::string physical_;
};

// A junction or symbolic link is never opened as a folder either; wine 8 makes neither
// (FSCTL_SET_REPARSE_POINT gives ERROR_NOT_SUPPORTED, CreateSymbolicLinkW makes nothing), so no
// case here has one.
TEST_F(WinFilePortTest, OpensFoldersBelowTheirParentAndTellsTheirFacts) {
    EXPECT_EQ(fs::path(u8path(physical_)), tmp_.path());
    EntryFacts facts = factsOf(*root_, "a.txt");
    EXPECT_EQ(facts.stamp.kind, EntryKind::File);
    EXPECT_EQ(facts.stamp.size, 5u);
    EXPECT_EQ(factsOf(*root_, "Sub").stamp.kind, EntryKind::Folder);
    EXPECT_EQ(factsOf(*root_, "missing").stamp.kind, EntryKind::Missing);
    // The size counts bytes: the two characters of the content take three bytes each in UTF-8. The
    // name itself goes through UTF-16 and must still find the entry.
    EXPECT_EQ(factsOf(*root_, "日本語.txt").stamp.size, 6u);
    // Names of one entry only: no path, no stream inside a file.
    for (const char* name : {"Sub\\inner.bin", "Sub/inner.bin", "a.txt:stream"})
        EXPECT_TRUE(port_.facts(*root_, name, facts)) << name;

    const FolderHandle sub = open("Sub");
    ASSERT_TRUE(sub);
    EntryFacts place;
    EntryId id;
    // Starts at 1 so that the 0 expected below shows that placeOf wrote it.
    std::uint64_t mount = 1;
    // An empty name asks about the open folder itself, so the id must equal the one idOf reads
    // from the same handle. The parent shares the file system part but not the whole id.
    ASSERT_FALSE(port_.placeOf(*sub, "", place, id, mount));
    EXPECT_EQ(place.stamp.kind, EntryKind::Folder);
    EXPECT_EQ(id, port_.idOf(*sub));
    EXPECT_EQ(mount, 0u);
    EXPECT_EQ(id.fileSystem, port_.idOf(*root_).fileSystem);
    EXPECT_NE(id, port_.idOf(*root_));
    // A missing name is an answer here as well: the call succeeds and only the kind tells that
    // nothing is there.
    ASSERT_FALSE(port_.placeOf(*root_, "missing", place, id, mount));
    EXPECT_EQ(place.stamp.kind, EntryKind::Missing);

    struct Case {
        const char* name;
        std::errc error;
    };
    const Case refused[] = {
        {"a.txt", std::errc::not_a_directory},
        {"missing", std::errc::no_such_file_or_directory},
    };
    for (const Case& c : refused) {
        // A fresh code for each case, so an error left from the case before cannot satisfy the
        // comparison.
        std::error_code error;
        EXPECT_FALSE(port_.openFolder(*root_, c.name, error)) << c.name;
        EXPECT_EQ(error, code(c.error)) << c.name << ": " << error.message();
    }
    std::error_code error;
    EXPECT_FALSE(port_.openRoot(tmp_.text() + "\\missing", false, physical_, error));
    EXPECT_EQ(error, code(std::errc::no_such_file_or_directory));
    // The forward slash is accepted in a root path, though the entry names tested above may hold
    // neither separator.
    EXPECT_FALSE(port_.openRoot(tmp_.text() + "/a.txt", false, physical_, error));
    EXPECT_EQ(error, code(std::errc::not_a_directory));
}

TEST_F(WinFilePortTest, ListsEveryNameWithItsKindAndMakesFoldersOfAnyDepth) {
    std::vector<ListedEntry> entries;
    ASSERT_FALSE(port_.list(*root_, entries));
    EXPECT_EQ(byName(entries), (std::map<std::string, EntryKind>{{"Sub", EntryKind::Folder},
                                                                 {"a.txt", EntryKind::File},
                                                                 {"日本語.txt", EntryKind::File}}));
    std::error_code error;
    // The vector still holds the root's three entries. The expectation below passes only if
    // openListed replaces them with those of Sub instead of appending.
    const FolderHandle sub = port_.openListed(*root_, "Sub", entries, error);
    ASSERT_TRUE(sub) << error.message();
    EXPECT_EQ(byName(entries), (std::map<std::string, EntryKind>{{"inner.bin", EntryKind::File}}));

    // Past MAX_PATH, both separators, made with the folders above.
    std::string deep = tmp_.text();
    // Each turn adds a separator and 80 letters, so four turns add 324 characters: beyond 300, and
    // beyond MAX_PATH at 260, however short the temporary folder's path is.
    for (int i = 0; i < 4; ++i) deep += (i % 2 == 0 ? "/" : "\\") + std::string(80, 'd');
    ASSERT_GT(deep.size(), 300u);
    std::string physical;
    const FolderHandle made = port_.openRoot(deep, true, physical, error);
    ASSERT_TRUE(made) << error.message();
    ASSERT_FALSE(port_.makeFolder(*made, "日本", false));
    // The same call a second time: an existing folder is reported, not silently accepted. A caller
    // that wants to merge into it has to treat file_exists as its own case.
    EXPECT_EQ(port_.makeFolder(*made, "日本", false), code(std::errc::file_exists));
    const FolderHandle inner = port_.openFolder(*made, "日本", error);
    ASSERT_TRUE(inner) << error.message();
    FileHandle file = port_.createFile(*inner, "f.txt", error);
    ASSERT_TRUE(file) << error.message();
    // The first handle is still open and the name is taken. createFile neither opens nor truncates
    // what exists, so two copies can never write into the same file.
    EXPECT_FALSE(port_.createFile(*inner, "f.txt", error));
    EXPECT_EQ(error, code(std::errc::file_exists));
    ASSERT_FALSE(port_.list(*made, entries));
    EXPECT_EQ(byName(entries), (std::map<std::string, EntryKind>{{"日本", EntryKind::Folder}}));
    std::uint64_t count = 0, bytes = 0;
    // Starts at the first of the four long folders. The one file in the tree is f.txt, which was
    // made but never written, so the bytes stay 0. The callback answers true throughout and lets
    // the count run to its end.
    port_.measure(*root_, std::string(80, 'd'), true, count, &bytes, [] { return true; });
    EXPECT_EQ(count, 5u);
    EXPECT_EQ(bytes, 0u);
}

TEST_F(WinFilePortTest, PlacesNewNamesOnlyWhereFreeAndReplacesInOneStep) {
    writeFile(tmp_.path() / "new.txt", "new");
    // A file and a folder as targets are refused alike, and the source keeps its name, which is
    // why new.txt can still be placed as b.txt further down.
    EXPECT_EQ(port_.placeNew(*root_, "new.txt", "a.txt"), code(std::errc::file_exists));
    EXPECT_EQ(port_.placeNew(*root_, "new.txt", "Sub"), code(std::errc::file_exists));
    EXPECT_EQ(readFile(tmp_.path() / "a.txt"), "old a");
    EXPECT_EQ(port_.placeNew(*root_, "missing", "b.txt"),
              code(std::errc::no_such_file_or_directory));

    ASSERT_FALSE(port_.placeNew(*root_, "new.txt", "b.txt"));
    EXPECT_EQ(readFile(tmp_.path() / "b.txt"), "new");
    // Folders go the same way as files, with their content: the 1000 bytes are found under the new
    // name without having been copied.
    ASSERT_FALSE(port_.placeNew(*root_, "Sub", "Moved"));
    EXPECT_EQ(readFile(tmp_.path() / "Moved" / "inner.bin").size(), 1000u);

    // Over a read-only file too, as on Linux.
    ::SetFileAttributesW((tmp_.path() / "a.txt").c_str(), FILE_ATTRIBUTE_READONLY);
    // Afterwards b.txt is gone and its content stands under a.txt: the new file takes over the
    // name, so no half-written a.txt is ever visible.
    ASSERT_FALSE(port_.replace(*root_, "b.txt", "a.txt"));
    EXPECT_EQ(readFile(tmp_.path() / "a.txt"), "new");
    EXPECT_FALSE(fs::exists(tmp_.path() / "b.txt"));
}

TEST_F(WinFilePortTest, CopiesDataInChunksUntilCancelled) {
    // The 17 bytes beyond 3 MiB keep the size from being a multiple of any larger power of two, so
    // the copy has to handle a last chunk that is not full.
    std::string data(3 * 1024 * 1024 + 17, '\0');
    // The pattern repeats every 251 bytes, a prime. Chunks whose length is a power of two never
    // line up with it, so a chunk written at the wrong offset or twice changes the content.
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 % 251);
    writeFile(tmp_.path() / "big.bin", data);
    std::error_code error;
    EntryFacts facts;
    FileHandle in = port_.openSource(*root_, "big.bin", facts, error);
    ASSERT_TRUE(in) << error.message();
    EXPECT_EQ(facts.stamp.size, data.size());

    FileHandle out = port_.createFile(*root_, "copy.bin", error);
    ASSERT_TRUE(out);
    std::vector<std::uint64_t> chunks;
    // The callback gets the length of the chunk just copied, not a running total: the sum of the
    // values must come to 3,145,745. Its answer decides whether the copy goes on.
    ASSERT_FALSE(port_.copyData(*in, *out, [&](std::uint64_t n) {
        chunks.push_back(n);
        return true;
    }));
    EXPECT_GT(chunks.size(), 1u);
    std::uint64_t total = 0;
    for (const std::uint64_t n : chunks) total += n;
    EXPECT_EQ(total, data.size());
    EXPECT_FALSE(port_.syncData(*out));
    // Closes the copy before it is read back by path.
    out.reset();
    EXPECT_EQ(readFile(tmp_.path() / "copy.bin"), data);

    // The source handle has already been read through once. A second copy from it must not depend
    // on where the first one stopped.
    FileHandle cancelled = port_.createFile(*root_, "cancelled.bin", error);
    ASSERT_TRUE(cancelled);
    int calls = 0;
    // The first callback answers false, and the copy ends with its own error code instead of
    // success. That code is how a caller tells a cancel from a complete file; the partial file is
    // left to the caller.
    EXPECT_EQ(port_.copyData(*in, *cancelled,
                             [&](std::uint64_t) {
                                 ++calls;
                                 return false;
                             }),
              code(std::errc::operation_canceled));
    EXPECT_EQ(calls, 1);
    EntryFacts after;
    // The facts are read again through the open handle and must equal those from opening.
    // Comparing the two is how a change to the source during a copy shows, so reading alone must
    // not alter them.
    ASSERT_FALSE(port_.factsOf(*in, after));
    EXPECT_EQ(after.stamp, facts.stamp);
    EXPECT_EQ(after.changeNs, facts.changeNs);
}

TEST_F(WinFilePortTest, CopiesAttributesAndTimesOfFilesAndFolders) {
    setTimes(tmp_.path() / "a.txt");
    ::SetFileAttributesW((tmp_.path() / "a.txt").c_str(),
                         FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN);
    // wine keeps no creation time of its own: it gives the last-write time.
    const std::int64_t created = ticksOf(attributesOf(tmp_.path() / "a.txt").ftCreationTime);
    // Lives in the test because copyMetadata further down still reads from the source's handle.
    FileHandle in;
    FileHandle out = copyFile("a.txt", "b.txt", in);
    ASSERT_TRUE(out);
    std::error_code timesError;
    // Two results: the returned code stands for the copy of the metadata, while trouble with the
    // times is told apart in timesError. Both have to be looked at.
    EXPECT_FALSE(port_.copyMetadata(*in, *out, port_.newEntryOwner(*root_), timesError));
    EXPECT_FALSE(timesError) << timesError.message();
    EXPECT_FALSE(port_.syncData(*out));  // the handle writes on, read-only or not
    // Windows may settle the last-write time only when a writing handle is closed, so the times
    // are read by path after this.
    out.reset();
    const WIN32_FILE_ATTRIBUTE_DATA copy = attributesOf(tmp_.path() / "b.txt");
    // The mask leaves out bits the file system sets by itself, such as the archive bit, which need
    // not be equal.
    EXPECT_EQ(copy.dwFileAttributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN),
              static_cast<DWORD>(FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN));
    EXPECT_EQ(ticksOf(copy.ftCreationTime), created);
    EXPECT_EQ(ticksOf(copy.ftLastAccessTime), kAccessed);
    EXPECT_EQ(ticksOf(copy.ftLastWriteTime), kWritten);
    // The stamps as a whole must be equal, so that a later comparison takes source and copy for
    // the same state.
    EXPECT_EQ(factsOf(*root_, "b.txt").stamp, factsOf(*root_, "a.txt").stamp);

    setTimes(tmp_.path() / "Sub");
    ::SetFileAttributesW((tmp_.path() / "Sub").c_str(), FILE_ATTRIBUTE_HIDDEN);
    const FolderHandle source = open("Sub");
    ASSERT_FALSE(port_.makeFolder(*root_, "Copy", true));
    const FolderHandle made = open("Copy");
    ASSERT_TRUE(source && made);
    // No owner is passed: newEntryOwner gives none on Windows. The copy works between two folder
    // handles just as between two file handles.
    EXPECT_FALSE(port_.copyMetadata(*source, *made, std::nullopt, timesError));
    EXPECT_FALSE(timesError) << timesError.message();
    const WIN32_FILE_ATTRIBUTE_DATA folder = attributesOf(tmp_.path() / "Copy");
    EXPECT_TRUE(folder.dwFileAttributes & FILE_ATTRIBUTE_HIDDEN);
    EXPECT_TRUE(folder.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
    EXPECT_EQ(ticksOf(folder.ftLastWriteTime), kWritten);
    EXPECT_FALSE(port_.syncFolder(*made));

    // A file is no link to copy.
    const CopyError notLink = port_.copyLink(*root_, "a.txt", *root_, "link", timesError);
    // The code names the cause and atSource the side: the entry to be copied is at fault, not the
    // target. Nothing may have been created under the new name.
    EXPECT_EQ(notLink.code, code(std::errc::invalid_argument));
    EXPECT_TRUE(notLink.atSource);
    EXPECT_FALSE(fs::exists(tmp_.path() / "link"));
}

TEST_F(WinFilePortTest, RemovesReadOnlyEntriesAndOnlyEmptyFolders) {
    ::SetFileAttributesW((tmp_.path() / "a.txt").c_str(), FILE_ATTRIBUTE_READONLY);
    EXPECT_FALSE(port_.removeEntry(*root_, "a.txt"));
    EXPECT_FALSE(fs::exists(tmp_.path() / "a.txt"));

    struct Case {
        const char* name;
        bool folder;
        std::errc error;
    };
    // a.txt was removed just above, so it is missing for both calls. The other rows cross the
    // kinds: removeEntry refuses a folder, removeFolder refuses a file, and a folder with content
    // stays. None of these calls may delete anything.
    const Case refused[] = {
        {"a.txt", false, std::errc::no_such_file_or_directory},
        {"a.txt", true, std::errc::no_such_file_or_directory},
        {"Sub", false, std::errc::is_a_directory},
        {"Sub", true, std::errc::directory_not_empty},
        {"日本語.txt", true, std::errc::not_a_directory},
    };
    for (const Case& c : refused) {
        const std::error_code error =
            c.folder ? port_.removeFolder(*root_, c.name) : port_.removeEntry(*root_, c.name);
        EXPECT_EQ(error, code(c.error))
            << c.name << (c.folder ? " as folder: " : ": ") << error.message();
    }
    EXPECT_TRUE(fs::exists(tmp_.path() / "Sub" / "inner.bin"));

    FolderHandle sub = open("Sub");
    ASSERT_TRUE(sub);
    EXPECT_FALSE(port_.removeEntry(*sub, "inner.bin"));
    sub.reset();  // a folder goes once the last handle to it is closed
    ::SetFileAttributesW((tmp_.path() / "Sub").c_str(), FILE_ATTRIBUTE_READONLY);
    // The folder is read-only by now, which makes the plain Windows call fail; the port has to get
    // past the attribute here as it does for files.
    EXPECT_FALSE(port_.removeFolder(*root_, "Sub"));
    EXPECT_FALSE(fs::exists(tmp_.path() / "Sub"));
}

// The shell's bin takes paths shorter than MAX_PATH only: an entry deeper down is refused and
// stays where it is, neither in wine's trash nor deleted.
TEST_F(WinFilePortTest, LeavesAnEntryTheBinCannotTakeInPlace) {
    // The two levels add 242 characters and "/a.txt" six more, 248 in all. A temporary folder's
    // path of 12 characters or more brings the whole to MAX_PATH.
    const std::string deep =
        tmp_.text() + "\\" + std::string(120, 'd') + "\\" + std::string(120, 'e');
    std::string physical;
    std::error_code error;
    const FolderHandle folder = port_.openRoot(deep, true, physical, error);
    ASSERT_TRUE(folder) << error.message();
    // The handle is a temporary that is closed at the end of the check, so an open file is not the
    // reason for the refusal below.
    ASSERT_TRUE(port_.createFile(*folder, "a.txt", error)) << error.message();

    // Starts as Link so that the Move expected afterwards can only come from the port.
    TrashWay way = TrashWay::Link;
    std::string trashedAs;
    error = port_.moveToTrash(*folder, "a.txt", physical + "/a.txt", way, trashedAs);
    EXPECT_EQ(way, TrashWay::Move);  // no second link in the bin on Windows
    EXPECT_TRUE(error);
    EXPECT_EQ(factsOf(*folder, "a.txt").stamp.kind, EntryKind::File);
    EXPECT_FALSE(fs::exists(wineTrash() / "a.txt"));
    EXPECT_EQ(port_.moveToTrash(*root_, "missing", physical_ + "/missing", way, trashedAs),
              code(std::errc::no_such_file_or_directory));
}

// The recycle bin's and the system's folders at the top of a volume are never listed or reached;
// below the top those names are ordinary folders.
TEST(WinFilePort, NeverReachesTheVolumesOwnFolders) {
    const fs::path drive = fs::temp_directory_path().root_path();
    // Holds just the folders this test created: CreateDirectoryW fails for those that exist
    // already, and they must not be removed at the end.
    std::vector<fs::path> made;
    for (const char* name : {"$Recycle.Bin", "System Volume Information"})
        if (::CreateDirectoryW((drive / name).c_str(), nullptr)) made.push_back(drive / name);
    FilePort& port = systemFilePort();
    std::string physical;
    std::error_code error;
    const FolderHandle top = port.openRoot(WinTempFolder::utf8(drive), false, physical, error);
    ASSERT_TRUE(top) << error.message();
    std::vector<ListedEntry> entries;
    ASSERT_FALSE(port.list(*top, entries));
    EXPECT_FALSE(entries.empty());
    for (const ListedEntry& e : entries)
        EXPECT_FALSE(e.name == "$Recycle.Bin" || e.name == "System Volume Information") << e.name;
    // The first name is in capitals while the folder was made as "$Recycle.Bin": names on Windows
    // match without regard to case, so the refusal has to do so too.
    for (const char* name : {"$RECYCLE.BIN", "System Volume Information"}) {
        EXPECT_FALSE(port.openFolder(*top, name, error)) << name;
        EntryFacts facts;
        // An error, not the kind Missing: a caller must not conclude that the name is free.
        EXPECT_TRUE(port.facts(*top, name, facts)) << name;
        EXPECT_TRUE(port.removeFolder(*top, name)) << name;
    }
    // Removed through the Windows API, since the port has just refused to do it.
    for (const fs::path& p : made) EXPECT_TRUE(::RemoveDirectoryW(p.c_str())) << p;

    WinTempFolder tmp;
    fs::create_directory(tmp.path() / "$RECYCLE.BIN");
    const FolderHandle below = port.openRoot(tmp.text(), false, physical, error);
    ASSERT_TRUE(below);
    ASSERT_FALSE(port.list(*below, entries));
    EXPECT_EQ(byName(entries),
              (std::map<std::string, EntryKind>{{"$RECYCLE.BIN", EntryKind::Folder}}));
}

// A visitor that enters every folder and records what it is told.
class Recorder final : public TreeVisitor {
  public:
    // An empty stopAt equals no path that the walk reports, so such a recorder never stops.
    Recorder(FilePort& port, std::string stopAt) : port_(port), stopAt_(std::move(stopAt)) {}

    WalkStep visit(PortFolder& dir, const ListedEntry& entry, const std::string& path,
                   FolderHandle& folder, std::vector<ListedEntry>& entries) override {
        log.push_back("visit " + path);
        if (entry.kind == EntryKind::Folder) {
            std::error_code error;
            // Filling `folder` and `entries` is what tells the walk to go in. For a file both stay
            // as they came and the walk moves on to the next entry.
            folder = port_.openListed(dir, entry.name, entries, error);
            if (!folder) log.push_back("failed " + error.message());
        }
        // The stop is returned after the entry has been logged and, if it is a folder, opened.
        return path == stopAt_ ? WalkStep::Stop : WalkStep::Continue;
    }
    WalkStep finish(PortFolder& dir, const std::string& path) override {
        // The folder is the one at `path`: the file made at its depth is in it.
        EntryFacts facts;
        port_.facts(dir, "f", facts);
        log.push_back("finish " + path + (facts.stamp.kind == EntryKind::File ? " f" : ""));
        return WalkStep::Continue;
    }
    // Comes after finish for the same path. An error would lengthen the log line, so the exact
    // comparison in the test also proves that no folder was left with one.
    WalkStep left(const std::string& path, std::error_code error) override {
        log.push_back("left " + path + (error ? " " + error.message() : ""));
        return WalkStep::Continue;
    }
    void abandoned(PortFolder& dir, const std::string& path) override {
        (void)dir;
        log.push_back("abandoned " + path);
    }

    std::vector<std::string> log;

  private:
    FilePort& port_;
    std::string stopAt_;
};

// Deeper than the handles a walk keeps open: the upper folders are reopened on the way back.
TEST(WinFilePort, WalksTreesDeeperThanTheHandlesItKeepsOpen) {
    constexpr int kDepth = 40;
    WinTempFolder tmp;
    // The prefix lifts the MAX_PATH limit for the calls that build the tree. Windows then takes
    // the path literally, so it has to be absolute and use backslashes.
    fs::path at = L"\\\\?\\" + (tmp.path() / "t").wstring();
    std::string rel = "t";
    std::vector<std::string> visits;
    std::vector<std::string> ends;  // finish and left, innermost first
    for (int i = 0; i < kDepth; ++i) {
        fs::create_directory(at);
        writeFile(at / "f", "f");
        // The top folder is handed to the walk already open and is therefore never visited, only
        // finished and left.
        if (i > 0) visits.push_back("visit " + rel);
        visits.push_back("visit " + rel + "\\f");
        // Inserting each pair at the front puts the deepest folder first, with finish before left
        // inside the pair.
        ends.insert(ends.begin(), {"finish " + rel + " f", "left " + rel});
        at /= "d";
        rel += "\\d";  // the walk joins names as Windows does
    }
    // The last turn added one "\d" for a folder that was not made; these two characters come off
    // again.
    const std::string deepest = rel.substr(0, rel.size() - 2);
    std::sort(visits.begin(), visits.end());

    FilePort& port = systemFilePort();
    std::string physical;
    std::error_code error;
    const FolderHandle root = port.openRoot(tmp.text(), false, physical, error);
    ASSERT_TRUE(root);
    std::vector<ListedEntry> entries;
    FolderHandle top = port.openListed(*root, "t", entries, error);
    ASSERT_TRUE(top);
    Recorder all(port, "");
    // The walk takes over the handle, so `top` has to be opened anew before the second walk.
    ASSERT_TRUE(port.walk("t", std::move(top), entries, all));
    // Each folder's entries come in the file system's order, so "f" may come before or after the
    // folder beside it: the visits as a set, the ends in their one order.
    std::vector<std::string> seen, ended;
    for (const std::string& line : all.log)
        (line.starts_with("visit ") ? seen : ended).push_back(line);
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, visits);
    EXPECT_EQ(ended, ends);

    // Stopped deep down: every folder entered is handed back, innermost first.
    top = port.openListed(*root, "t", entries, error);
    ASSERT_TRUE(top);
    // The file in the deepest folder is visited only after all 40 folders have been entered and
    // before one of them is finished, whatever the listing order. All 40 must therefore be
    // reported as abandoned.
    Recorder stopped(port, deepest + "\\f");
    EXPECT_FALSE(port.walk("t", std::move(top), entries, stopped));
    std::vector<std::string> abandoned;
    for (const std::string& line : stopped.log)
        if (line.starts_with("abandoned ")) abandoned.push_back(line);
    std::vector<std::string> expected;
    // Cuts one level per turn: "t\d\d" gives "t\d", then "t". At one character the path is
    // emptied, which ends the loop after "abandoned t".
    for (std::string path = deepest; !path.empty();
         path.resize(path.size() > 2 ? path.size() - 2 : 0))
        expected.push_back("abandoned " + path);
    EXPECT_EQ(abandoned, expected);
    EXPECT_EQ(stopped.log.back(), "abandoned t");
}

TEST(WinFilePort, TellsLeftoversMountsAndClockOffsets) {
    WinTempFolder tmp;
    FilePort& port = systemFilePort();
    std::string physical;
    std::error_code error;
    const FolderHandle root = port.openRoot(tmp.text(), false, physical, error);
    ASSERT_TRUE(root);
    // A temporary name made by this running process: its file is in use, so isLeftover must spare
    // it, while the one of a process that cannot exist may be cleared away.
    const std::string mine = port.newTempName();
    // A process id Windows never gives (they are multiples of four).
    const std::string gone = makeTempName(0x7FFFFFF3, 1);
    for (const std::string& name : {mine, gone}) writeFile(tmp.path() / name, "");
    EXPECT_FALSE(port.isLeftover(*root, mine));
    EXPECT_TRUE(port.isLeftover(*root, gone));
    EXPECT_FALSE(port.isLeftover(*root, "a.txt"));

    EXPECT_EQ(port.mountWithin(physical), "");
    EXPECT_TRUE(port.folderRenameKeepsContent(*root));
    EXPECT_FALSE(port.fileSystemSyncSuffices(*root));
    // No owner to pass on: this is the empty value that copyMetadata receives for a file in the
    // test above.
    EXPECT_FALSE(port.newEntryOwner(*root));
    EXPECT_FALSE(port.liftWriteAccess(*root).lifted);
    // The probe file goes again; a local clock is the machine's own.
    const std::int64_t offset = port.stampOffset(*root);
    EXPECT_TRUE(offset == 0 || offset == -2'000'000'000) << offset;
    std::vector<ListedEntry> entries;
    ASSERT_FALSE(port.list(*root, entries));
    // The two are `mine` and `gone`: isLeftover only answers and removes nothing.
    EXPECT_EQ(entries.size(), 2u);
}

}  // namespace
}  // namespace pellow
