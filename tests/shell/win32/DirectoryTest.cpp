// The Windows folder listing: names, attributes, sizes, times and ids from the system's handle,
// names matched as NTFS matches them, `\` and `/` both separators, paths beyond MAX_PATH.

#include "shell/Directory.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "shell/FileError.h"
#include "shell/TempNames.h"
#include "win32/WinTestSupport.h"

namespace pellow {
namespace {

// Compares names byte for byte, unlike the file system. The pointer leads into the vector, so it
// holds only while that is unchanged; null means that no entry has the name.
const DirEntry* find(const std::vector<DirEntry>& entries, std::string_view name) {
    for (const DirEntry& e : entries)
        if (e.name == name) return &e;
    return nullptr;
}

// Gives the tests a fresh folder with known files, already open in dir_. Names, sizes and
// attributes set here are repeated as expected values in the tests, so a change here needs one
// there.
class WinDirectoryTest : public testing::Test {
  protected:
    void SetUp() override {
        writeFile(tmp_.path() / "b.txt", "12345");
        writeFile(tmp_.path() / u8path("日本語.txt"), "");
        fs::create_directory(tmp_.path() / "Sub");
        writeFile(tmp_.path() / "Sub" / "inner.bin", std::string(1000, 'x'));
        writeFile(tmp_.path() / "hidden", "h");
        writeFile(tmp_.path() / "readonly", "r");
        ::SetFileAttributesW((tmp_.path() / "hidden").c_str(), FILE_ATTRIBUTE_HIDDEN);
        ::SetFileAttributesW((tmp_.path() / "readonly").c_str(), FILE_ATTRIBUTE_READONLY);
        // A fatal failure in SetUp makes GoogleTest skip the test's body, so the tests can rely on
        // dir_ being open.
        ASSERT_FALSE(dir_.open(tmp_.text()));
    }

    WinTempFolder tmp_;
    // Declared after tmp_ and therefore destroyed before it, so the Directory is gone by the time
    // the folder's own object is destroyed.
    Directory dir_;
};

TEST_F(WinDirectoryTest, ListsNamesAttributesSizesAndIdsSortedByName) {
    std::vector<DirEntry> entries;
    ASSERT_FALSE(dir_.list(entries));
    std::vector<std::string> names;
    for (const DirEntry& e : entries) names.push_back(e.name);
    // The order is by bytes, not by letters regardless of case: "S" (0x53) comes before "b"
    // (0x62), and the UTF-8 bytes of the Japanese name come after all ASCII.
    EXPECT_EQ(names,
              (std::vector<std::string>{"Sub", "b.txt", "hidden", "readonly", "日本語.txt"}));
    const DirEntry* file = find(entries, "b.txt");
    ASSERT_TRUE(file);
    EXPECT_EQ(file->stamp.kind, EntryKind::File);
    EXPECT_EQ(file->stamp.size, 5u);
    // Windows normally sets the archive attribute on a new file; the expected zero means that attr
    // does not carry it.
    EXPECT_EQ(file->attr, 0u);
    // packDosTime(0) is the 1980 lower limit, so a different value shows that a real time was
    // filled in.
    EXPECT_NE(file->dosTime, packDosTime(0));
    EXPECT_TRUE(find(entries, "Sub")->isFolder());
    EXPECT_EQ(find(entries, "Sub")->stamp.kind, EntryKind::Folder);
    EXPECT_EQ(find(entries, "hidden")->attr, attrHidden);
    EXPECT_EQ(find(entries, "readonly")->attr, attrReadOnly);
    EXPECT_EQ(find(entries, "b.txt")->device, find(entries, "Sub")->device);
    // Within one device the inode tells entries apart, so the pair of both identifies a file.
    EXPECT_NE(find(entries, "b.txt")->inode, find(entries, "Sub")->inode);

    // The lookup of a name sees what the listing saw.
    const LookupResult r = dir_.lookup("b.txt");
    ASSERT_EQ(r.status, LookupStatus::Found);
    EXPECT_EQ(r.entry.stamp, file->stamp);
    EXPECT_EQ(r.entry.inode, file->inode);
    EXPECT_EQ(r.entry.device, file->device);
    EXPECT_EQ(r.entry.dosTime, file->dosTime);

    // A second listing starts again from the first entry.
    std::vector<DirEntry> again;
    ASSERT_FALSE(dir_.list(again));
    EXPECT_EQ(again.size(), entries.size());
}

TEST_F(WinDirectoryTest, LooksNamesUpAsTheFileSystemMatchesThem) {
    struct Case {
        const char* name;
        LookupStatus status;
    };
    // Case does not matter for ASCII names. A path that leads through a file, or through a missing
    // folder, counts as Absent just like a missing last name, not as a failure.
    const Case cases[] = {
        {"b.txt", LookupStatus::Found},       {"B.TXT", LookupStatus::Found},
        {"sub", LookupStatus::Found},         {"日本語.txt", LookupStatus::Found},
        {"missing", LookupStatus::Absent},    {"b.txt\\x", LookupStatus::Absent},
        {"missing\\x", LookupStatus::Absent},
    };
    for (const Case& c : cases) EXPECT_EQ(dir_.lookup(c.name).status, c.status) << c.name;
}

TEST_F(WinDirectoryTest, OpensSubfoldersOnlyFromTheirParent) {
    Directory sub;
    ASSERT_FALSE(sub.openAt(dir_, "Sub"));
    std::vector<DirEntry> entries;
    ASSERT_FALSE(sub.list(entries));
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].name, "inner.bin");
    EXPECT_EQ(entries[0].stamp.size, 1000u);

    EXPECT_TRUE(sub.isWithin(dir_));
    // A folder counts as within itself; the relation runs only from the inner folder to the outer
    // one, as the next line shows.
    EXPECT_TRUE(dir_.isWithin(dir_));
    EXPECT_FALSE(dir_.isWithin(sub));
    EXPECT_TRUE(sub.probeWithin(dir_));
    EXPECT_FALSE(dir_.probeWithin(sub));

    Directory file;
    // Opening a file as a folder is an error, and the object stays closed afterwards.
    EXPECT_TRUE(file.openAt(dir_, "b.txt"));
    EXPECT_FALSE(file.isOpen());
    EXPECT_TRUE(isNotFound(file.openAt(dir_, "missing")));
    EXPECT_TRUE(isNotFound(Directory().open(tmp_.text() + "\\missing")));
}

TEST_F(WinDirectoryTest, MeasuresWhatAFolderHoldsWithoutTemporaryNames) {
    writeFile(tmp_.path() / "Sub" / u8path(newTempName()), "left by a killed run");
    fs::create_directory(tmp_.path() / "Sub" / "deeper");
    writeFile(tmp_.path() / "Sub" / "deeper" / "f", "abc");
    // Counts inner.bin, deeper and deeper/f, which makes 3 entries and 1000 + 3 bytes. The file
    // with the temporary name adds to neither number, and "Sub" itself is not counted.
    EXPECT_EQ(dir_.measure("Sub", {}), (FolderContent{.entries = 3, .bytes = 1003}));
}

// Both separators, and a path longer than MAX_PATH characters, reached by name from the top.
TEST(WinDirectory, OpensLongPathsWithEitherSeparator) {
    WinTempFolder tmp;
    std::string path = tmp.text();
    const std::string name(100, 'n');
    // Four names of 100 characters with their separators add 404 characters, well beyond MAX_PATH
    // (260). The separators alternate, so the finished path mixes both kinds.
    for (int i = 0; i < 4; ++i) {
        path += (i % 2 == 0 ? "/" : "\\") + name;
        // The "\\?\" form takes `\` only.
        std::wstring longForm = L"\\\\?\\" + u8path(path).wstring();
        std::replace(longForm.begin(), longForm.end(), L'/', L'\\');
        // CreateDirectoryW makes one level only, so the parent from the previous round must exist
        // already.
        ASSERT_TRUE(::CreateDirectoryW(longForm.c_str(), nullptr)) << path;
    }
    Directory deep;
    ASSERT_FALSE(deep.open(path)) << path;
    std::vector<DirEntry> entries;
    EXPECT_FALSE(deep.list(entries));
    // An empty folder lists without an error and without the "." and ".." entries that Windows
    // itself returns.
    EXPECT_TRUE(entries.empty());
    EXPECT_FALSE(deep.isMountTop());
}

TEST(WinDirectory, TheDriveRootIsTheTopOfItsVolume) {
    Directory root;
    ASSERT_FALSE(root.open("C:\\"));
    EXPECT_TRUE(root.isMountTop());
    EXPECT_FALSE(root.isOnShare());
    EXPECT_TRUE(isTrashFolderName("$Recycle.Bin"));
    EXPECT_TRUE(isTrashFolderName("System Volume Information"));
    // The whole name has to match; a part of a known name is not enough.
    EXPECT_FALSE(isTrashFolderName("Recycle"));
}

// The date fills the upper 16 bits as years since 1980 (7 bits), month (4) and day (5), the time
// the lower 16 as hour (5), minute (6) and seconds halved (5). So 0x2B29 is 21, 9, 9, or
// 2001-09-09, and 0x0DD4 is 1, 46, 20, or 01:46:40. Times outside the range are clamped to its
// ends instead of wrapping.
TEST(WinDirectory, PacksTimesAsMsDosDateAndTimeInUtc) {
    struct Case {
        std::int64_t seconds;
        std::uint32_t packed;
    };
    const Case cases[] = {
        {0, 0x00210000},              // before 1980: its first moment
        {315'532'800, 0x00210000},    // 1980-01-01 00:00:00
        {1'000'000'000, 0x2B290DD4},  // 2001-09-09 01:46:40
        {1'000'000'001, 0x2B290DD4},  // odd seconds round down
        {4'354'819'198, 0xFF9FBF7D},  // 2107-12-31 23:59:58
        {9'000'000'000, 0xFF9FBF7D},  // after 2107: its last moment
    };
    for (const Case& c : cases) EXPECT_EQ(packDosTime(c.seconds), c.packed) << c.seconds;
}

}  // namespace
}  // namespace pellow
