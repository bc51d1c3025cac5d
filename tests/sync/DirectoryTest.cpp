/*
 * Tests how file times are packed into 32-bit DOS timestamps and how a Directory lists, looks up
 * and opens entries of a real temporary tree. The packing tests run a table of times, each under
 * its own TZ, to show that the result follows UTC and clamps at both ends of the format. The
 * fixture builds one tree with files, a folder, a link and a fifo and opens it before each
 * directory test. TimeZone changes the environment of the whole process, so its objects must be
 * destroyed before other code relies on the previous zone.
 */
#include "shell/Directory.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "TestTree.h"

namespace pellow {
namespace {

using namespace pellow::test;

// Sets TZ for the scope of a test.
class TimeZone {
  public:
    explicit TimeZone(const char* tz) {
        // The old value is copied before setenv, which may invalidate the pointer getenv returned.
        if (const char* old = std::getenv("TZ")) saved_ = old, hadOne_ = true;
        ::setenv("TZ", tz, 1);
        ::tzset();
    }
    ~TimeZone() {
        if (hadOne_)
            ::setenv("TZ", saved_.c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }

  private:
    std::string saved_;
    // Tells an unset TZ from one set to an empty string, so the destructor can put back exactly
    // that state.
    bool hadOne_ = false;
};

// From the top bit down: 7 bits of years since 1980, 4 of month, 5 of day, 5 of hour, 6 of minute
// and 5 of seconds halved. Here month 1 and day 1 give 1 << 21 | 1 << 16.
constexpr std::uint32_t kDosFirst = 0x00210000;  // 1980-01-01 00:00:00
constexpr std::uint32_t kDosLast = 0xff9fbf7d;   // 2107-12-31 23:59:58

struct DosCase {
    const char* name;
    const char* tz;
    std::int64_t seconds;
    std::uint32_t expected;
    // GoogleTest finds this by argument-dependent lookup and prints the case's name instead of its
    // raw bytes.
    friend void PrintTo(const DosCase& c, std::ostream* os) { *os << c.name; }
};

class PackDosTimeTest : public testing::TestWithParam<DosCase> {};

TEST_P(PackDosTimeTest, PacksUtcWithinTheFormatsRange) {
    const DosCase& c = GetParam();
    // Has to be in place before packDosTime runs, and stays until the test ends.
    TimeZone tz(c.tz);
    EXPECT_EQ(packDosTime(c.seconds), c.expected);
}

// Seconds are stored halved, so 951827697 (2000-02-29 12:34:57) packs the same as the second
// before it, with 28 in the low bits. The two New York times are 05:50 and 06:10 in UTC; packed as
// local time, the later one would come out lower.
INSTANTIATE_TEST_SUITE_P(
    Table, PackDosTimeTest,
    testing::Values(DosCase{"First1980", "UTC0", 315532800, kDosFirst},
                    DosCase{"LastSecondOf1979Clamps", "UTC0", 315532799, kDosFirst},
                    DosCase{"EpochClamps", "UTC0", 0, kDosFirst},
                    DosCase{"Year1900Clamps", "UTC0", -2208988800, kDosFirst},
                    DosCase{"OddSecondRoundsDown", "UTC0", 951827697, 0x285d645c},
                    DosCase{"EvenSecond", "UTC0", 951827696, 0x285d645c},
                    DosCase{"Last2107", "UTC0", 4354819198, kDosLast},
                    DosCase{"Last2107OddSecond", "UTC0", 4354819199, kDosLast},
                    DosCase{"First2108Clamps", "UTC0", 4354819200, kDosLast},
                    DosCase{"BeyondBrokenDownTimeClamps", "UTC0", std::int64_t{1} << 60, kDosLast},
                    DosCase{"FarPastClamps", "UTC0", -(std::int64_t{1} << 60), kDosFirst},
                    DosCase{"SameEastOfUtc", "JST-9", 989056800, 0x2aa55000},
                    // 1980-01-01 00:00 in Tokyo is still 1979 in UTC.
                    DosCase{"First1980InTokyoClamps", "JST-9", 315500400, kDosFirst},
                    DosCase{"First1980UtcInTokyo", "JST-9", 315532800, kDosFirst},
                    // 01:50 EDT, then 01:10 EST twenty minutes later: the later time packs higher.
                    DosCase{"BeforeTheClocksGoBack", "America/New_York", 1699163400, 0x57652e40},
                    DosCase{"AfterTheClocksGoBack", "America/New_York", 1699164600, 0x57653140}),
    [](const testing::TestParamInfo<DosCase>& testCase) {
        return std::string(testCase.param.name);
    });

class DirectoryTest : public testing::Test {
  protected:
    void SetUp() override {
        Node ro = file("b");
        ro.readOnly = true;
        // The entries are given out of order so that a sorted listing can't come about merely from
        // the order of creation.
        build(tmp.path(), {file(".h"), file("Z", kT0, "12345"), folder("a"), ro, link("l", "a"),
                           Node{.path = "p", .kind = NodeKind::Fifo}, file("é", kT0 + 3)});
        ASSERT_EQ(dir.open(tmp.path()), std::error_code());
    }

    // Declared first, so UTC is set before the tree is built and the old zone returns only after
    // the folder and the Directory are gone.
    TimeZone utc{"UTC0"};
    TempFolder tmp;
    Directory dir;
};

TEST_F(DirectoryTest, ListsSortedWithAttributesTimesAndStamps) {
    std::vector<DirEntry> entries;
    ASSERT_EQ(dir.list(entries), std::error_code());
    struct Expected {
        const char* name;
        std::uint32_t attr;
        EntryKind kind;
    };
    // The order is by bytes: "." (0x2e), then capitals, then small letters, and "é" last because
    // its UTF-8 form starts with 0xC3. The link has no directory attribute although it points to a
    // folder.
    const Expected expected[] = {{".h", attrHidden, EntryKind::File},
                                 {"Z", 0, EntryKind::File},
                                 {"a", attrDirectory, EntryKind::Folder},
                                 {"b", attrReadOnly, EntryKind::File},
                                 {"l", 0, EntryKind::Symlink},
                                 {"p", attrSystem, EntryKind::Special},
                                 {"é", 0, EntryKind::File}};
    // Stops the test on a wrong count, since the loop and the fixed indices below rely on it.
    ASSERT_EQ(entries.size(), std::size(expected));
    for (std::size_t i = 0; i < entries.size(); ++i) {
        SCOPED_TRACE(expected[i].name);
        EXPECT_EQ(entries[i].name, expected[i].name);
        EXPECT_EQ(entries[i].attr, expected[i].attr);
        EXPECT_EQ(entries[i].stamp.kind, expected[i].kind);
        EXPECT_EQ(entries[i].error, std::error_code());
    }
    EXPECT_EQ(entries[1].dosTime, 0x2aa55000u);  // kT0: 2001-05-05 10:00:00
    EXPECT_EQ(entries[6].dosTime, 0x2aa55001u);  // kT0 + 3 rounds down to +2
    EXPECT_EQ(entries[1].stamp.mtimeNs, kT0 * 1'000'000'000);
    EXPECT_EQ(entries[1].stamp.size, 5u);
    EXPECT_TRUE(entries[2].isFolder());
    EXPECT_FALSE(entries[4].isFolder());  // a link to a folder is no folder

    std::vector<DirEntry> again;  // a second listing starts from the beginning
    ASSERT_EQ(dir.list(again), std::error_code());
    EXPECT_EQ(again.size(), entries.size());
}

TEST_F(DirectoryTest, LookupTellsAbsentFromUnreadable) {
    const LookupResult folderFound = dir.lookup("a");
    EXPECT_EQ(folderFound.status, LookupStatus::Found);
    EXPECT_TRUE(folderFound.entry.isFolder());
    EXPECT_EQ(folderFound.entry.name, "a");
    EXPECT_EQ(dir.lookup("l").entry.stamp.kind, EntryKind::Symlink);

    EXPECT_EQ(dir.lookup("none").status, LookupStatus::Absent);
    EXPECT_EQ(dir.lookup("b/x").status, LookupStatus::Absent);  // ENOTDIR

    // 300 bytes exceed the usual 255-byte limit for a name, so the system can't say whether the
    // entry exists; that must not pass for Absent.
    const LookupResult tooLong = dir.lookup(std::string(300, 'x'));
    EXPECT_EQ(tooLong.status, LookupStatus::Unreadable);
    EXPECT_EQ(tooLong.error, std::errc::filename_too_long);
}

TEST_F(DirectoryTest, OpensOnlyRealFolders) {
    Directory sub;
    EXPECT_EQ(sub.openAt(dir, "a"), std::error_code());
    EXPECT_TRUE(sub.isOpen());
    const std::error_code throughLink = sub.openAt(dir, "l");  // never through a link
    // Refusing to follow a link can surface as ENOTDIR or ELOOP, so either is accepted.
    EXPECT_TRUE(throughLink == std::errc::not_a_directory ||
                throughLink == std::errc::too_many_symbolic_link_levels)
        << throughLink;
    // sub was open on "a" until the failed call: a failure leaves it closed rather than still on
    // the earlier folder.
    EXPECT_FALSE(sub.isOpen());
    EXPECT_EQ(sub.openAt(dir, "b"), std::errc::not_a_directory);
    // The name is appended without a separator, so tmp.path() has to end in one.
    EXPECT_EQ(sub.open(tmp.path() + "none"), std::errc::no_such_file_or_directory);
    EXPECT_EQ(sub.open(tmp.path() + "l"),
              std::error_code());  // a root named by the user may be a link
}

}  // namespace
}  // namespace pellow
