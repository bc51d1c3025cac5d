/*
 * Pins down how the settings file is read, edited, encoded and placed, mostly by comparing its
 * exact bytes before and after a call. The tests write a file in a temporary folder, change it
 * through IniFile and read it back both raw and through IniFile, so that an edit which disturbs
 * other lines is noticed. Further groups cover the number parser, refused writes, paths that hold
 * no regular file, and the choice of the folder for the file. Several tests change owners, create
 * a device node or switch to another user, and so need to run as root.
 */
#include "core/settings/IniFile.h"

#include <grp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "AsNobody.h"
#include "TempFolder.h"
#include "shell/ProcessPath.h"

namespace pellow {
namespace {

namespace fs = std::filesystem;
using test::asNobody;
using test::kNobody;
using test::TempFolder;

// Binary mode keeps CR and LF as given, and trunc drops the old content, so the file holds exactly
// these bytes. The content goes into the existing file, whose mode and inode therefore stay as
// they were.
void writeBytes(const std::string& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Gives the raw bytes, without IniFile's decoding or trimming. A file that cannot be opened gives
// an empty string, so a comparison with non-empty text also proves that the file is there and
// readable.
std::string readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The inode tells whether the path still names the same file: one that was swapped for a new copy
// with equal bytes would show another number. When stat fails the zeroed struct makes the result
// 0.
ino_t inodeOf(const std::string& path) {
    struct stat st {};
    ::stat(path.c_str(), &st);
    return st.st_ino;
}

// UTF-8 text as UTF-16LE bytes (ASCII and BMP characters only, enough for these tests).
std::string utf16(std::u16string_view text) {
    std::string out;
    // Each 16-bit unit goes out alone, low byte first, so a surrogate pair spelled as two units
    // also comes out right: D83C DFB5 becomes 3C D8 B5 DF. No byte order mark is added; the
    // callers put FF FE in front.
    for (char16_t c : text) {
        out += static_cast<char>(c & 0xFF);
        out += static_cast<char>(c >> 8);
    }
    return out;
}

// Holds one example of each form the tests below look for: blanks around a key and its value, both
// kinds of quotes, a hexadecimal number, comments, and blank lines between sections. Several tests
// find text in it by its exact spelling, so a changed line here has to be changed there too.
constexpr std::string_view kFixture =
    "; Orvelle Pellow3\r\n"
    "[Default]\r\n"
    "Top=100\r\n"
    "  Left = -5  \r\n"
    "\r\n"
    "[Work]\r\n"
    "PathA=\"/home/a/\"\r\n"
    "PathB='/home/b/'\r\n"
    "Options=$1143\r\n"
    "; end of Work\r\n"
    "\r\n"
    "[Photos]\r\n"
    "PathA=/srv/photos/\r\n";

// The order of the members matters: path is built from dir, and ini from path. SetUp writes the
// file only after ini has been constructed, which works because IniFile looks at the file when it
// is asked, not when it is created.
class IniFileFixture : public testing::Test {
  protected:
    void SetUp() override { writeBytes(path, kFixture); }
    TempFolder dir;
    std::string path = dir.path() + "/Pellow.ini";
    IniFile ini{path};
};

TEST_F(IniFileFixture, ReadSectionsInFileOrder) {
    EXPECT_EQ(ini.ReadSections(), (std::vector<std::string>{"Default", "Work", "Photos"}));
}

struct ReadCase {
    const char* name;
    const char* section;
    const char* key;
    const char* expected;
};

// The default "def" appears nowhere in the fixture, so a row that expects it proves that nothing
// was found. The row KeyOfAnotherSection makes sure that a search for PathB in Photos does not
// reach the PathB of Work.
TEST_F(IniFileFixture, ReadString) {
    const ReadCase cases[] = {
        {"DoubleQuotesStripped", "Work", "PathA", "/home/a/"},
        {"SingleQuotesStripped", "Work", "PathB", "/home/b/"},
        {"Plain", "Photos", "PathA", "/srv/photos/"},
        {"BlanksAroundKeyAndValueTrimmed", "Default", "Left", "-5"},
        {"SectionAndKeyIgnoreCase", "wORK", "patha", "/home/a/"},
        {"MissingKey", "Work", "Height", "def"},
        {"MissingSection", "Home", "PathA", "def"},
        {"KeyOfAnotherSection", "Photos", "PathB", "def"},
        {"CommentIsNoSection", "; Orvelle Pellow3", "Top", "def"},
        {"EmptySectionName", "", "PathA", "def"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ini.ReadString(c.section, c.key, "def"), c.expected) << c.name;
}

TEST_F(IniFileFixture, ReadInteger) {
    // The text is $1143, hexadecimal for 4096 + 256 + 64 + 3 = 4419.
    EXPECT_EQ(ini.ReadInteger("Work", "Options", 0), 4419);
    EXPECT_EQ(ini.ReadInteger("Default", "Left", 0), -5);
    EXPECT_EQ(ini.ReadInteger("Default", "Width", 484), 484);
    // The value is found but is no number, and this gives the default just as a missing key does.
    EXPECT_EQ(ini.ReadInteger("Work", "PathA", 7), 7);
}

// The key keeps the spelling of the call to patha out of the file: PathA stays as the file has it.
// The line is written anew as key=value, so the old quotes and the blanks around Left go away. 16
// and 13 are the lengths of the two old lines without their CRLF, which stays.
TEST_F(IniFileFixture, WriteExistingKeyReplacesItsLineInPlace) {
    ini.WriteString("WORK", "patha", "/data/a/");
    ini.WriteInteger("Default", "Left", -1200);
    std::string expected(kFixture);
    expected.replace(expected.find("PathA=\"/home/a/\""), 16, "PathA=/data/a/");
    expected.replace(expected.find("  Left = -5  "), 13, "Left=-1200");
    EXPECT_EQ(readBytes(path), expected);
    EXPECT_EQ(ini.ReadString("Work", "PathA", ""), "/data/a/");
}

// The new line goes after Options, the last entry of Work, and not to the end of the section: the
// comment and the blank line that close the section stay behind it.
TEST_F(IniFileFixture, NewKeyFollowsTheLastEntryOfItsSection) {
    ini.WriteString("Work", "Extra", "1");
    ini.WriteString("Photos", "PathB", "/mnt/b/");
    std::string expected(kFixture);
    expected.insert(expected.find("; end of Work"), "Extra=1\r\n");
    expected += "PathB=/mnt/b/\r\n";
    EXPECT_EQ(readBytes(path), expected);
}

// The new header follows the last line directly, with no blank line put between the sections.
TEST_F(IniFileFixture, NewSectionGoesToTheEnd) {
    ini.WriteString("Music", "PathA", "/srv/music/");
    EXPECT_EQ(readBytes(path), std::string(kFixture) + "[Music]\r\nPathA=/srv/music/\r\n");
    EXPECT_EQ(ini.ReadSections(), (std::vector<std::string>{"Default", "Work", "Photos", "Music"}));
}

// A section reaches from its header to the next header, so the comment and the blank line after
// the entries of Work go with it.
TEST_F(IniFileFixture, EraseSectionRemovesItsLinesOnly) {
    ini.EraseSection("work");
    std::string expected(kFixture);
    std::size_t from = expected.find("[Work]");
    expected.erase(from, expected.find("[Photos]") - from);
    EXPECT_EQ(readBytes(path), expected);
    EXPECT_EQ(ini.ReadString("Work", "PathA", "gone"), "gone");
    EXPECT_EQ(ini.ReadString("Photos", "PathA", ""), "/srv/photos/");
}

// Equal bytes alone would also result from replacing the file with a copy of itself. The unchanged
// inode shows that no such replacement took place.
TEST_F(IniFileFixture, EraseOfAMissingSectionLeavesTheFileAlone) {
    ino_t before = inodeOf(path);
    ini.EraseSection("Music");
    EXPECT_EQ(inodeOf(path), before);
    EXPECT_EQ(readBytes(path), kFixture);
}

TEST_F(IniFileFixture, EveryReadSeesTheFileAsItIsNow) {
    EXPECT_EQ(ini.ReadString("Photos", "PathA", ""), "/srv/photos/");
    // The file changes behind the back of an IniFile that has already read it, as another program
    // might do. The next read has to show the new content, so nothing read earlier may be kept as
    // the answer.
    writeBytes(path, "[Photos]\nPathA=/elsewhere/\n");
    EXPECT_EQ(ini.ReadString("Photos", "PathA", ""), "/elsewhere/");
    EXPECT_EQ(ini.ReadSections(), std::vector<std::string>{"Photos"});
}

TEST_F(IniFileFixture, WriteKeepsPermissionBits) {
    ::chmod(path.c_str(), 0640);
    ini.WriteInteger("Default", "Top", 1);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // 07777 takes in the set-user, set-group and sticky bits as well, so a write that added one of
    // them would fail here too.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

// Both ways of changing the file, a write and an erase, must leave the folder with nothing but the
// settings file in it.
TEST_F(IniFileFixture, NoTemporaryFileIsLeftBehind) {
    ini.WriteInteger("Default", "Top", 1);
    ini.EraseSection("Photos");
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir.path())) names.push_back(e.path().filename());
    EXPECT_EQ(names, std::vector<std::string>{"Pellow.ini"});
}

TEST(IniFile, LineEndingsOfTheFileAreUsedForNewLines) {
    TempFolder dir;
    std::string path = dir.path() + "/Pellow.ini";
    writeBytes(path, "[A]\nx=1");  // LF, last line without a line end
    IniFile ini(path);
    // The last line has no line end, so it must get one before y=2 is added; otherwise the two
    // would run together as x=1y=2. The LF of the first line is then used for this line end, for
    // the new entry and for section B.
    ini.WriteString("A", "y", "2");
    ini.WriteString("B", "z", "3");
    EXPECT_EQ(readBytes(path), "[A]\nx=1\ny=2\n[B]\nz=3\n");

    // Lines ending in a lone CR get CRLF lines added, so that the CR is not joined to the empty
    // line after it.
    writeBytes(path, "[A]\rx=1\r\n\n[B]\r");
    ini.WriteString("A", "y", "2");
    EXPECT_EQ(readBytes(path), "[A]\rx=1\r\ny=2\r\n\n[B]\r");
}

// Quotes go only when the first and the last character are the same quote and are two separate
// characters. A lone quote therefore stays, and ""x"" loses one pair and reads as "x" with its
// inner quotes. An empty pair is a value that is present and empty, so the default is not used. Of
// two equal keys the first one answers.
TEST(IniFile, QuotesAreStrippedOnlyInMatchingPairs) {
    TempFolder dir;
    std::string path = dir.path() + "/Pellow.ini";
    writeBytes(path,
               "[Q]\r\nmixed=\"a'\r\nlone=\"\r\nempty=\"\"\r\ninner=a\"b\"\r\ntwice=\"\"x\"\"\r\n"
               "dup=first\r\nDUP=second\r\n");
    IniFile ini(path);
    EXPECT_EQ(ini.ReadString("Q", "mixed", ""), "\"a'");
    EXPECT_EQ(ini.ReadString("Q", "lone", ""), "\"");
    EXPECT_EQ(ini.ReadString("Q", "empty", "def"), "");
    EXPECT_EQ(ini.ReadString("Q", "inner", ""), "a\"b\"");
    EXPECT_EQ(ini.ReadString("Q", "twice", ""), "\"x\"");
    EXPECT_EQ(ini.ReadString("Q", "dup", ""), "first");
}

TEST(IniFile, SectionsDifferingOnlyInCase) {
    TempFolder dir;
    std::string path = dir.path() + "/Pellow.ini";
    writeBytes(path,
               "[Work]\r\nPathA=/one/\r\n[WORK]\r\nPathA=/two/\r\nPathB=/two-b/\r\n[Other]\r\n");
    IniFile ini(path);
    EXPECT_EQ(ini.ReadSections(), (std::vector<std::string>{"Work", "WORK", "Other"}));
    // The first section of the name answers, even for a key only the second one has.
    EXPECT_EQ(ini.ReadString("work", "PathA", ""), "/one/");
    EXPECT_EQ(ini.ReadString("work", "PathB", "none"), "none");
    // A write picks its section by the same rule as a read: PathB is added to the first section of
    // the name, although the second already has one. Written into the second, the value could not
    // be read back.
    ini.WriteString("wOrK", "PathB", "/b/");
    EXPECT_EQ(readBytes(path),
              "[Work]\r\nPathA=/one/\r\nPathB=/b/\r\n[WORK]\r\nPathA=/two/\r\nPathB=/two-b/\r\n"
              "[Other]\r\n");
    // Erasing a name erases every section of that name, so it leaves the setting list.
    ini.EraseSection("work");
    EXPECT_EQ(readBytes(path), "[Other]\r\n");
}

TEST(IniFile, MissingFileReadsAsDefaultsAndTheFirstWriteCreatesIt) {
    TempFolder dir;
    std::string path = dir.path() + "/Pellow.ini";
    IniFile ini(path);
    EXPECT_TRUE(ini.ReadSections().empty());
    EXPECT_EQ(ini.ReadString("Work", "PathA", "def"), "def");
    EXPECT_EQ(ini.ReadInteger("Default", "cbIndex", -1), -1);
    // Erasing from a file that does not exist is no error, and it must not create an empty file
    // either.
    ini.EraseSection("Work");
    EXPECT_FALSE(fs::exists(path));

    // The five keys that closing the main window writes, in that order.
    ini.WriteInteger("Default", "Top", 108);
    ini.WriteInteger("Default", "Left", -8);
    ini.WriteInteger("Default", "Width", 500);
    ini.WriteInteger("Default", "Height", 346);
    ini.WriteInteger("Default", "cbIndex", -1);
    EXPECT_EQ(readBytes(path),
              "[Default]\r\nTop=108\r\nLeft=-8\r\nWidth=500\r\nHeight=346\r\ncbIndex=-1\r\n");
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // umask can be read only by setting it, so it is set to 0 and put back at once. A new file
    // should get the usual rights: with a mask of 022, 0666 becomes 0644.
    mode_t mask = ::umask(0);
    ::umask(mask);
    EXPECT_EQ(st.st_mode & 0777, 0666u & ~mask);
}

// The write has to reach the file behind the link. Putting a new file in the place of the link
// itself would turn it into a regular file and leave real.ini with the old value.
TEST(IniFile, SymbolicLinkStaysALink) {
    TempFolder dir;
    std::string real = dir.path() + "/real.ini";
    std::string link = dir.path() + "/Pellow.ini";
    writeBytes(real, "[A]\r\nx=1\r\n");
    fs::create_symlink(real, link);
    IniFile(link).WriteString("A", "x", "2");
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(readBytes(real), "[A]\r\nx=2\r\n");
}

// Code page 932 bytes of the Japanese test texts. "表" and "ソ" end in 0x5C ("\"), "ゼ" in 0x5B
// ("["); "ア" (83 41) and "ヂ" (83 61) differ only by the bit that ASCII case folding ignores;
// "～" (81 60) is U+FF5E in code page 932 but U+301C in plain Shift-JIS.
const std::string kHyo = "\x95\x5C", kSo = "\x83\x5C", kZe = "\x83\x5B", kA = "\x83\x41",
                  kDi = "\x83\x61", kTilde = "\x81\x60";

// One change to the file, a write or (with no key) an erase of a section, and the bytes the file
// holds after it; a refused write throws and leaves them as they were.
struct EncodingStep {
    std::string section;
    // Without a value the step erases the section, and value is then ignored.
    std::optional<std::string> key;
    std::string value;
    std::optional<std::string> after;  // not compared when absent
    bool refused = false;
};
struct EncodedValue {
    std::string section, key, value;
};
// The strings before and after are raw file bytes in whatever encoding the case is about, while
// section, key and value are the UTF-8 text that IniFile takes and returns.
struct EncodingCase {
    const char* name;
    std::string before;
    std::vector<std::string> sections;  // not compared when empty
    std::vector<EncodedValue> readBefore;
    std::vector<EncodingStep> steps;
    std::vector<EncodedValue> readAfter;
};

void PrintTo(const EncodingCase& c, std::ostream* os) {
    *os << c.name;
}

// The second bytes of these two characters are those of a backslash and an opening bracket. A
// reader that goes byte by byte could take them for syntax; the header has to be split by whole
// characters.
const std::string kWork = "[" + kHyo + kZe + "]\r\n";
const std::string kWorkPathA = "PathA=/home/" + kSo + kTilde + "/" + kHyo + "/\r\n";
const std::string kDiSection = "[" + kDi + "]\r\nPathA=/di/\r\n";
// PathB=C:\データ\ in code page 932.
const std::string kDataBackslashes = "PathB=C:\\\x83\x66\x81\x5B\x83\x5E\\\r\n";
// 0x85 0x5B is no character of code page 932; 0x80 and a lone lead byte neither.
const std::string kBroken = "Note=\x85\x5B\x80\x81\r\n";
// U+FFFD three times in UTF-8, one for each piece of kBroken that does not decode: the pair 85 5B
// counts once, then 80, then the lone 81 at the end of the line.
const std::string kThreeReplacements = "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD";

// A file keeps its encoding, and untouched lines keep their bytes, for as long as the new text
// fits. In the first case erasing ア must leave ヂ alone, whose second byte differs by 0x20 just as
// A differs from a. In the second, é has no place in code page 932, so the whole file becomes
// UTF-16LE behind FF FE, with each old line keeping its own line end. In the last, a line with
// undecodable bytes forbids that conversion, and the write is refused instead.
const EncodingCase kEncodingCases[] = {
    {"CodePage932IsReadAndRewrittenLineByLine",
     "[" + kA + "]\r\nPathA=/a/\r\n" + kWork + kWorkPathA + "Options=4419\r\n" + kDiSection,
     {"ア", "表ゼ", "ヂ"},
     {{"表ゼ", "PathA", "/home/ソ～/表/"}, {"ア", "PathA", "/a/"}, {"ヂ", "PathA", "/di/"}},
     {{"表ゼ", "PathB", "C:\\データ\\",
       "[" + kA + "]\r\nPathA=/a/\r\n" + kWork + kWorkPathA + "Options=4419\r\n" +
           kDataBackslashes + kDiSection},
      {"ア", std::nullopt, "",
       kWork + kWorkPathA + "Options=4419\r\n" + kDataBackslashes + kDiSection}},
     {{"表ゼ", "PathB", "C:\\データ\\"}}},
    {"CharacterOutsideCodePage932TurnsTheFileIntoUtf16",
     "; kept\r\n[" + kHyo + "]\r\nPathA=/" + kSo + "/\r\n\r\n[B]\nPathA=/b/\n",
     {},
     {},
     {{"表", "PathB", "/café/"},
      {"B", "PathB", "/\xF0\x9F\x8E\xB5/"},  // an emoji: a surrogate pair
      {"B", "Options", "¥",                  // U+00A5 must not become "\"
       "\xFF\xFE" + utf16(u"; kept\r\n[表]\r\nPathA=/ソ/\r\nPathB=/café/\r\n\r\n[B]\nPathA=/b/\n") +
           utf16(u"PathB=/\xD83C\xDFB5/\r\nOptions=¥\r\n")}},
     {{"表", "PathA", "/ソ/"},
      {"表", "PathB", "/café/"},
      {"B", "PathA", "/b/"},
      {"B", "PathB", "/\xF0\x9F\x8E\xB5/"},
      {"B", "Options", "¥"}}},
    {"Utf16FileIsReadAndKept",
     "\xFF\xFE" + utf16(u"[設定]\r\nPathA=/ソ/\r\n"),
     {"設定"},
     {{"設定", "PathA", "/ソ/"}},
     {{"設定", "Options", "1", "\xFF\xFE" + utf16(u"[設定]\r\nPathA=/ソ/\r\nOptions=1\r\n")}},
     {}},
    {"Utf8FileWithByteOrderMarkIsReadAndKept",
     "\xEF\xBB\xBF[設定]\nPathA=/ソ/\n",
     {"設定"},
     {{"設定", "PathA", "/ソ/"}},
     {{"設定", "PathB", "/café/", "\xEF\xBB\xBF[設定]\nPathA=/ソ/\nPathB=/café/\n"}},
     {}},
    {"ValueThatDoesNotDecodeSurvivesARewrite",
     "[A]\r\n" + kBroken + "PathA=/a/\r\n",
     {},
     {{"A", "Note", kThreeReplacements}},
     {{"A", "PathA", "/b/", "[A]\r\n" + kBroken + "PathA=/b/\r\n"},
      // Replaced, the value no longer needs its bytes.
      {"A", "Note", "fixed", "[A]\r\nNote=fixed\r\nPathA=/b/\r\n"}},
     {}},
    {"KeyThatDoesNotDecodeKeepsItsBytes",
     "[A]\r\nK\x80=1\r\n" + kBroken,
     {},
     {},
     {{"A", "K\xEF\xBF\xBD", "2", "[A]\r\nK\x80=2\r\n" + kBroken},
      // Turning the file into UTF-16 would lose those bytes: refused.
      {"A", "PathA", "/é/", "[A]\r\nK\x80=2\r\n" + kBroken, true},
      {"A", "K\xEF\xBF\xBD", "/é/", "[A]\r\nK\x80=2\r\n" + kBroken, true}},
     {}},
};

class IniFileEncoding : public testing::TestWithParam<EncodingCase> {};

// The steps of a case build on each other: each one starts from the bytes the step before it left.
// One IniFile serves them all, so it also has to notice when its own write has changed the
// encoding of the file.
TEST_P(IniFileEncoding, IsReadAndKeptAcrossWrites) {
    const EncodingCase& c = GetParam();
    TempFolder dir;
    const std::string path = dir.path() + "/Pellow.ini";
    writeBytes(path, c.before);
    IniFile ini(path);
    if (!c.sections.empty()) {
        EXPECT_EQ(ini.ReadSections(), c.sections);
    }
    for (const EncodedValue& v : c.readBefore)
        EXPECT_EQ(ini.ReadString(v.section, v.key, ""), v.value) << v.section << "/" << v.key;
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
        const EncodingStep& step = c.steps[i];
        SCOPED_TRACE("step " + std::to_string(i));
        auto change = [&] {
            if (step.key)
                ini.WriteString(step.section, *step.key, step.value);
            else
                ini.EraseSection(step.section);
        };
        if (step.refused)
            EXPECT_THROW(change(), FileError);
        else
            EXPECT_NO_THROW(change());
        // The bytes are compared after a refused step as well, which shows that the refusal came
        // before anything was changed.
        if (step.after) {
            EXPECT_EQ(readBytes(path), *step.after);
        }
    }
    for (const EncodedValue& v : c.readAfter)
        EXPECT_EQ(ini.ReadString(v.section, v.key, ""), v.value) << v.section << "/" << v.key;
}

INSTANTIATE_TEST_SUITE_P(Files, IniFileEncoding, testing::ValuesIn(kEncodingCases),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

// In the first case a regular file stands where a folder is needed, in the second the folder does
// not exist, and a write does not create it. Either way the error must carry the full settings
// path and not that of a helper file or of the folder, since the message shown to the user names
// it.
TEST(IniFileErrors, RefusedWritesNameTheFile) {
    TempFolder dir;
    std::string file = dir.path() + "/file";
    writeBytes(file, "");
    struct Case {
        const char* name;
        std::string path;
    };
    const Case cases[] = {
        {"ParentIsAFile", file + "/Pellow.ini"},
        {"FolderMissing", dir.path() + "/missing/Pellow.ini"},
    };
    for (const auto& c : cases) {
        IniFile ini(c.path);
        try {
            ini.WriteString("A", "x", "1");
            ADD_FAILURE() << c.name << ": no error";
        } catch (const FileError& e) {
            EXPECT_EQ(e.reason(), FailReason::NotWritten) << c.name;
            EXPECT_EQ(e.path(), c.path) << c.name;
        }
    }
}

TEST(IniFileErrors, TextThatCannotBeOneEntryIsRefused) {
    TempFolder dir;
    std::string path = dir.path() + "/Pellow.ini";
    writeBytes(path, "[A]\r\nPathA=/a/\r\n");
    IniFile ini(path);
    // A folder name may hold a line break on Linux; written as is, it would read back as another
    // folder.
    EXPECT_THROW(ini.WriteString("A", "PathA", "/a\nb/"), FileError);
    EXPECT_THROW(ini.WriteString("A", "PathA", "/a\rb/"), FileError);
    // A section name with a line break would split its header over two lines.
    EXPECT_THROW(ini.WriteString("A\nB", "PathA", "/a/"), FileError);
    // FF occurs in no valid UTF-8 text, so this value cannot be converted to any encoding of the
    // file.
    EXPECT_THROW(ini.WriteString("A", "PathA", "/\xFF/"), FileError);
    EXPECT_EQ(readBytes(path), "[A]\r\nPathA=/a/\r\n");
}

// A file without any write bit is refused whoever runs the program: root passes every access
// check, so asking the system whether it may write is not enough.
TEST(IniFileErrors, ReadOnlyFileIsRefusedEvenForRoot) {
    // None of these modes has a write bit for anyone. 0400 and 0500 let the owner alone read, and
    // 0000 nobody, so for that one reading the bytes back works only as root.
    for (mode_t mode : {0444, 0400, 0500, 0000}) {
        SCOPED_TRACE(mode);
        TempFolder dir;
        std::string path = dir.path() + "/Pellow.ini";
        writeBytes(path, "[A]\r\nx=1\r\n");
        IniFile ini(path);
        ::chmod(path.c_str(), mode);
        EXPECT_THROW(ini.WriteString("A", "x", "2"), FileError);
        EXPECT_THROW(ini.EraseSection("A"), FileError);
        EXPECT_EQ(readBytes(path), "[A]\r\nx=1\r\n");
        struct stat st {};
        ::stat(path.c_str(), &st);
        // Lifting the mode for a moment in order to write, or replacing the file with a new one of
        // ordinary rights, would show here.
        EXPECT_EQ(st.st_mode & 07777, mode);
    }
}

TEST(IniFileErrors, FileOrFolderTheUserMayNotWriteIsRefused) {
    TempFolder dir;
    std::string path = dir.path() + "/Pellow.ini";
    writeBytes(path, "[A]\r\nx=1\r\n");
    // With the folder handed to kNobody, the owner and mode of the file are what is tested: the
    // right to put a new file into the folder must not be used to replace a file the user may not
    // write.
    ASSERT_EQ(::chown(dir.path().c_str(), kNobody, kNobody), 0);
    ::chmod(path.c_str(), 0644);  // root's file, readable by all
    // Turns the outcome into a string, because that is what asNobody passes back: empty when the
    // write was refused, "written" when it went through. An exception of another type is not
    // counted as a refusal.
    auto refused = [&path] {
        try {
            IniFile(path).WriteString("A", "x", "2");
        } catch (const FileError&) {
            return std::string();
        }
        return std::string("written");
    };
    EXPECT_EQ(asNobody(refused), "") << "another user's file";
    // Now the reverse: the file is the user's own, but mode 0555 stops new entries in its folder.
    // The write is refused rather than done in some other way, and the old bytes stay.
    ASSERT_EQ(::chown(path.c_str(), kNobody, kNobody), 0);
    ::chmod(dir.path().c_str(), 0555);
    EXPECT_EQ(asNobody(refused), "") << "a folder the user may not write";
    ::chmod(dir.path().c_str(), 0755);
    EXPECT_EQ(readBytes(path), "[A]\r\nx=1\r\n");
}

// Run through sudo, the program replaces a user's file; the user must still own it afterwards.
TEST(IniFile, ReplacementKeepsOwnerAndGroup) {
    TempFolder dir;
    std::string path = dir.path() + "/Pellow.ini";
    writeBytes(path, "[A]\r\nx=1\r\n");
    ASSERT_EQ(::chown(path.c_str(), kNobody, kNobody), 0);
    ::chmod(path.c_str(), 0640);
    IniFile ini(path);
    ini.WriteString("A", "x", "2");
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // A file newly created by root would belong to root, so owner, group and mode must be carried
    // over from the old one. Missing the owner with mode 0640 would lock the user out of his own
    // settings.
    EXPECT_EQ(st.st_uid, kNobody);
    EXPECT_EQ(st.st_gid, kNobody);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(ini.ReadString("A", "x", ""), "2");

    // ... and the user can go on writing it.
    ASSERT_EQ(::chown(dir.path().c_str(), kNobody, kNobody), 0);
    EXPECT_EQ(asNobody([&path] {
                  IniFile(path).WriteString("A", "x", "3");
                  return std::string();
              }),
              "");
    EXPECT_EQ(ini.ReadString("A", "x", ""), "3");
}

// Anything but a regular file at the settings path reads as an empty file and refuses writes,
// at once: a FIFO must not keep the program waiting for a writer.
TEST(IniFileErrors, NoRegularFileAtThePathNeverHangs) {
    struct Case {
        const char* name;
        // Has to return void, as the ASSERT macros leave the function they stand in by a plain
        // return. A failed one ends the lambda only, and the loop body goes on.
        std::function<void(const std::string&)> make;
    };
    const Case cases[] = {
        {"FIFO", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0666), 0); }},
        {"folder", [](const std::string& p) { ASSERT_EQ(::mkdir(p.c_str(), 0755), 0); }},
        {"device",
         [](const std::string& p) {
             ASSERT_EQ(::mknod(p.c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);  // like /dev/null
         }},
        {"socket",
         [](const std::string& p) {
             const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
             sockaddr_un addr{};
             addr.sun_family = AF_UNIX;
             // sun_path is a fixed array, and the path goes in together with its terminating zero,
             // so it must be shorter than the array.
             ASSERT_LT(p.size(), sizeof addr.sun_path);
             std::memcpy(addr.sun_path, p.c_str(), p.size() + 1);
             // bind is what creates the socket's entry in the folder. The entry stays after the
             // descriptor is closed, so the path still names a socket when the tests look at it.
             ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
             ::close(fd);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder dir;
        std::string path = dir.path() + "/Pellow.ini";
        c.make(path);
        // Comes before the alarm is set, and shows that the reason can be had without trying a
        // write.
        EXPECT_EQ(settingsFileProblem(path).reason(), FailReason::NotRegularFile);
        // A hang ends the test binary with SIGALRM instead of waiting for ever.
        ::alarm(20);
        IniFile ini(path);
        EXPECT_TRUE(ini.ReadSections().empty());
        EXPECT_EQ(ini.ReadInteger("Default", "cbIndex", -1), -1);
        EXPECT_THROW(ini.WriteString("A", "x", "1"), FileError);
        EXPECT_THROW(ini.EraseSection("A"), FileError);
        ::alarm(0);
        struct stat st {};
        // lstat looks at the entry itself. The refused write and erase must not have replaced it
        // with a regular file.
        ASSERT_EQ(::lstat(path.c_str(), &st), 0);
        EXPECT_FALSE(S_ISREG(st.st_mode)) << "left as it was";
    }
    TempFolder dir;
    // A result that tests as false means there is no problem. A file that is not there yet counts
    // as fine because the first write creates it.
    EXPECT_FALSE(settingsFileProblem(dir.path() + "/Pellow.ini")) << "a missing file is no problem";
    writeBytes(dir.path() + "/Pellow.ini", "");
    EXPECT_FALSE(settingsFileProblem(dir.path() + "/Pellow.ini"));
}

struct IntegerCase {
    const char* name;
    const char* text;
    std::int32_t expected;  // kDef when the text is no number
    friend void PrintTo(const IntegerCase& c, std::ostream* os) { *os << c.name; }
};
// No row expects -77 as a parsed number, so this result always means that the text was refused.
constexpr std::int32_t kDef = -77;

class ParseIniIntegerTest : public testing::TestWithParam<IntegerCase> {};

TEST_P(ParseIniIntegerTest, Parses) {
    EXPECT_EQ(parseIniInteger(GetParam().text, kDef), GetParam().expected);
}

// Decimal text must fit a signed 32-bit number, while hexadecimal text gives the 32 bits
// themselves: 2147483648 is refused, but 0x80000000, the same amount, is INT32_MIN. The limit for
// hexadecimal is on the value and not on the number of digits, so 0x00000001FF passes with ten
// digits and 0x100000000 fails with nine. Blanks are skipped in front only, and a sign goes with
// decimal digits alone.
INSTANTIATE_TEST_SUITE_P(
    Texts, ParseIniIntegerTest,
    testing::Values(
        IntegerCase{"Decimal", "4419", 4419}, IntegerCase{"Hex0x", "0x1143", 4419},
        IntegerCase{"Hex0X", "0X1143", 4419}, IntegerCase{"HexDollar", "$1143", 4419},
        IntegerCase{"HexX", "x1F", 31}, IntegerCase{"HexUpperX", "X1f", 31},
        IntegerCase{"HexMixedCase", "$aBcD", 0xABCD}, IntegerCase{"LeadingBlank", " 4419", 4419},
        IntegerCase{"LeadingTab", "\t4419", 4419}, IntegerCase{"TrailingBlank", "4419 ", kDef},
        IntegerCase{"Plus", "+4419", 4419}, IntegerCase{"Minus", "-4419", -4419},
        IntegerCase{"Zero", "0", 0}, IntegerCase{"MinusZero", "-0", 0},
        IntegerCase{"LeadingZeros", "0004419", 4419},
        IntegerCase{"AllBitsIsMinusOne", "$FFFFFFFF", -1},
        IntegerCase{"HighBit", "0x80000000", INT32_MIN},
        IntegerCase{"Max", "2147483647", INT32_MAX}, IntegerCase{"Min", "-2147483648", INT32_MIN},
        IntegerCase{"AboveMax", "2147483648", kDef}, IntegerCase{"BelowMin", "-2147483649", kDef},
        IntegerCase{"ManyDigits", "99999999999999999999999", kDef},
        IntegerCase{"HexAbove32Bits", "0x100000000", kDef},
        IntegerCase{"HexLeadingZeros", "0x00000001FF", 0x1FF},
        IntegerCase{"HexManyLeadingZeros", "$00000000000000000000FFFFFFFF", -1},
        IntegerCase{"LetterAfter", "4419a", kDef}, IntegerCase{"LettersOnly", "abc", kDef},
        IntegerCase{"Empty", "", kDef}, IntegerCase{"BlanksOnly", "   ", kDef},
        IntegerCase{"MinusOnly", "-", kDef}, IntegerCase{"PlusOnly", "+", kDef},
        IntegerCase{"PrefixOnly0x", "0x", kDef}, IntegerCase{"PrefixOnlyDollar", "$", kDef},
        IntegerCase{"PrefixOnlyX", "x", kDef}, IntegerCase{"SignBeforeHex", "-$10", kDef},
        IntegerCase{"HexAfterSign", "+0x10", kDef}, IntegerCase{"DoubleSign", "--1", kDef},
        IntegerCase{"BlankAfterSign", "- 1", kDef}, IntegerCase{"HexDigitInDecimal", "12F", kDef},
        IntegerCase{"DecimalPoint", "1.5", kDef},
        IntegerCase{"FullwidthDigit", "\xEF\xBC\x91", kDef}),
    [](const testing::TestParamInfo<IntegerCase>& testCase) {
        return std::string(testCase.param.name);
    });

// The parser alone refuses "4419 " for its trailing blank and knows no quotes. These values work
// because ReadInteger gets its text from the same reading as ReadString, trimmed and with the
// quotes removed. The empty value is present but is no number, so it gives the default 9.
TEST(IniFile, ReadIntegerGoesThroughTheReader) {
    TempFolder dir;
    std::string path = dir.path() + "/Pellow.ini";
    writeBytes(path, "[A]\r\ntrimmed= 4419 \r\nquoted=\"$1143\"\r\nempty=\r\n");
    IniFile ini(path);
    EXPECT_EQ(ini.ReadInteger("A", "trimmed", 0), 4419);
    EXPECT_EQ(ini.ReadInteger("A", "quoted", 0), 4419);
    EXPECT_EQ(ini.ReadInteger("A", "empty", 9), 9);
}

// settingsFilePath depends on HOME and XDG_CONFIG_HOME, which belong to the whole process. The
// fixture points HOME into the temporary folder, so that no test touches the real configuration,
// and puts both back afterwards.
class SettingsFilePathTest : public testing::Test {
  protected:
    void SetUp() override {
        for (const char* name : {"HOME", "XDG_CONFIG_HOME"}) {
            const char* v = std::getenv(name);
            // The value is copied before setenv runs, as the pointer from getenv may not outlive
            // it. nullopt keeps a variable that was not set apart from one that is set but empty,
            // so TearDown can remove the first and restore the second.
            saved.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
        }
        ::setenv("HOME", (dir.path() + "/home").c_str(), 1);
        ::unsetenv("XDG_CONFIG_HOME");
    }
    void TearDown() override {
        for (const auto& [name, value] : saved) {
            if (value)
                ::setenv(name.c_str(), value->c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
    }
    TempFolder dir;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved;
};

TEST_F(SettingsFilePathTest, BesideAWritableExecutable) {
    EXPECT_EQ(settingsFilePath(dir.path() + "/pellow3"), dir.path() + "/Pellow.ini");
}

TEST_F(SettingsFilePathTest, ConfigFolderWhenTheExecutableFolderIsNotWritable) {
    // A folder that does not exist is not writable, whoever runs the test.
    std::string exe = dir.path() + "/nowhere/pellow3";
    // The home folder of the fixture does not exist at this point, so the call also has to create
    // the folders on the way down to pellow3.
    EXPECT_EQ(settingsFilePath(exe), dir.path() + "/home/.config/pellow3/Pellow.ini");
    struct stat st {};
    ASSERT_EQ(::stat((dir.path() + "/home/.config/pellow3").c_str(), &st), 0);
    // The folder is for its user alone, whatever the umask lets through.
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    ::setenv("XDG_CONFIG_HOME", (dir.path() + "/xdg").c_str(), 1);
    // Once XDG_CONFIG_HOME is set it takes the place of HOME/.config, although the folder made by
    // the first call is still there.
    EXPECT_EQ(settingsFilePath(exe), dir.path() + "/xdg/pellow3/Pellow.ini");
    EXPECT_TRUE(fs::is_directory(dir.path() + "/xdg/pellow3"));
}

TEST_F(SettingsFilePathTest, ExistingFileBesideAReadOnlyExecutable) {
    fs::create_directory(dir.path() + "/bin");
    // The existing file is what makes the difference: an executable folder that cannot be written
    // otherwise leads to the configuration folder. The file is empty, so its being there is
    // enough.
    writeBytes(dir.path() + "/bin/Pellow.ini", "");
    ::chmod(dir.path().c_str(), 0755);
    ::chmod((dir.path() + "/bin").c_str(), 0555);
    const std::string exe = dir.path() + "/bin/pellow3";
    const std::string expected = dir.path() + "/bin/Pellow.ini";
    // Runs as another user because root passes the check for writing whatever the mode is, and
    // would not see the folder as read-only.
    EXPECT_EQ(asNobody([&] { return settingsFilePath(exe); }), expected);
    ::chmod((dir.path() + "/bin").c_str(), 0755);
}

// Root may write into /usr/bin, yet the packaged program must keep root's settings in root's
// configuration folder and never leave a file there that no package owns.
TEST_F(SettingsFilePathTest, NeverInASystemFolderEvenWhenWritable) {
    for (const char* exe : {"/usr/bin/pellow3", "/usr/local/bin/pellow3", "/opt/pellow3/pellow3",
                            "/bin/pellow3", "/pellow3", "/var/lib/x/pellow3"}) {
        SCOPED_TRACE(exe);
        EXPECT_EQ(settingsFilePath(exe), dir.path() + "/home/.config/pellow3/Pellow.ini");
    }
    // Asking for the path must not leave a trial file behind in the system folder.
    EXPECT_FALSE(fs::exists("/usr/bin/Pellow.ini"));
}

// Folders are matched by whole path components: /usr/bin lies below /usr, but /usrx/bin and
// /optional merely begin with the same letters as /usr and /opt. A slash at the end, as in /bin/,
// makes no difference.
TEST(SettingsFilePath, SystemFolders) {
    const std::pair<const char*, bool> cases[] = {
        {"/", true},
        {"/usr", true},
        {"/usr/bin", true},
        {"/usr/local/bin", true},
        {"/bin/", true},
        {"/sbin", true},
        {"/opt/pellow3", true},
        {"/etc", true},
        {"/lib64", true},
        {"/var/lib/pellow", true},
        {"/home/u/pellow3", false},
        {"/tmp/build/app", false},
        {"/usrx/bin", false},
        {"/optional", false},
        {"/srv/tools", false},
    };
    for (const auto& [folder, system] : cases) EXPECT_EQ(isSystemFolder(folder), system) << folder;
}

TEST(ProcessPath, IsThisTestBinary) {
    std::string path = executablePath();
    EXPECT_EQ(path.front(), '/');
    // This is the name the test program is built under, so renaming the program means changing it
    // here as well.
    EXPECT_EQ(fs::path(path).filename(), "ini_file_test");
    EXPECT_TRUE(fs::exists(path));
}

}  // namespace
}  // namespace pellow
