#include "shell/DesktopLauncher.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/launcher/DesktopExecParser.h"

namespace fs = std::filesystem;
using pellow::test::desktopEntryValue;
using pellow::test::parseDesktopExec;
using pellow::test::unescapeKeyFileValue;

namespace {

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void writeFile(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

std::vector<std::string> entryNames(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename());
    return names;
}

// A home folder of its own, with HOME and XDG_CONFIG_HOME pointing into it.
class TempHome : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "pellow-launcher-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        home_ = pattern;
        ::setenv("HOME", home_.c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (home_ / ".config").c_str(), 1);
    }
    void TearDown() override { fs::remove_all(home_); }

    fs::path makeDesktop(const std::string& name = "Desktop") {
        fs::create_directories(home_ / name);
        return home_ / name;
    }

    fs::path home_;
};

const std::string kExecutable = "/opt/My Apps/100% \"pellow\"/pellow3";

struct NameCase {
    const char* label;
    std::string name;
    std::string fileName;
};

const std::string kLongName = [] {
    std::string s;
    for (int i = 0; i < 300; ++i) s += "あ";  // 900 bytes
    return s;
}();

const NameCase kNameCases[] = {
    {"Plain", "Work", "Work.desktop"},
    {"Blanks", "My  Data", "My  Data.desktop"},
    {"DoubleQuotes", "say \"hi\"", "say \"hi\".desktop"},
    {"Backslash", "C:\\Backup\\", "C:\\Backup\\.desktop"},
    {"Percent", "100% %f %% %", "100% %f %% %.desktop"},
    {"Dollar", "$HOME ${x}", "$HOME ${x}.desktop"},
    {"Backtick", "`ls`", "`ls`.desktop"},
    {"ShellCharacters", "'; rm -rf ~ | & * ? # ( ) < >", "'; rm -rf ~ | & * ? # ( ) < >.desktop"},
    {"Slash", "a/b", "a_b.desktop"},
    {"ParentPath", "../../x", ".._.._x.desktop"},
    {"LineFeed", "line1\nline2", "line1_line2.desktop"},
    {"Tab", "a\tb", "a_b.desktop"},
    {"CarriageReturn", "a\rb", "a_b.desktop"},
    {"Empty", "", "_.desktop"},
    {"Dot", ".", "_.desktop"},
    {"DotDot", "..", "_.desktop"},
    {"Japanese", "仕事のバックアップ", "仕事のバックアップ.desktop"},
    // 247 bytes are left for the name; the 83rd character would be split, so 82 remain.
    {"Long", kLongName, kLongName.substr(0, 82 * 3) + ".desktop"},
};

void PrintTo(const NameCase& c, std::ostream* os) {
    *os << c.label;
}

class LauncherName : public TempHome, public ::testing::WithParamInterface<NameCase> {};

TEST_P(LauncherName, ReachesTheProgramAsExactlyOneArgument) {
    const NameCase& c = GetParam();
    fs::path desktop = makeDesktop();
    ASSERT_TRUE(pellow::createDesktopLauncher(kExecutable, c.name));

    // Exactly one new entry, directly in the desktop folder, no temporary file left.
    EXPECT_EQ(entryNames(desktop), std::vector<std::string>{c.fileName});
    fs::path file = desktop / c.fileName;
    struct stat st {};
    ASSERT_EQ(::lstat(file.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    EXPECT_LE(c.fileName.size(), 255u);

    std::string text = readFile(file);
    std::optional<std::string> exec = desktopEntryValue(text, "Exec");
    ASSERT_TRUE(exec);
    auto args = parseDesktopExec(*exec);
    ASSERT_TRUE(args) << *exec;
    EXPECT_EQ(*args, (std::vector<std::string>{kExecutable, c.name})) << *exec;

    auto name = unescapeKeyFileValue(desktopEntryValue(text, "Name").value_or(""));
    EXPECT_EQ(name, c.name.empty() ? "Orvelle Pellow3" : c.name);
    auto path = unescapeKeyFileValue(desktopEntryValue(text, "Path").value_or(""));
    EXPECT_EQ(path, "/opt/My Apps/100% \"pellow\"/");
}

INSTANTIATE_TEST_SUITE_P(Names, LauncherName, ::testing::ValuesIn(kNameCases),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_F(TempHome, MissingDesktopFolderWritesNothing) {
    EXPECT_FALSE(pellow::createDesktopLauncher(kExecutable, "Work"));
    EXPECT_TRUE(entryNames(home_).empty());
}

TEST_F(TempHome, UserDirsDesktopIsHonoured) {
    makeDesktop("Desktop");
    fs::path desktop = makeDesktop("Schreibtisch");
    fs::create_directories(home_ / ".config");
    writeFile(home_ / ".config/user-dirs.dirs",
              "# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n");
    ASSERT_TRUE(pellow::createDesktopLauncher(kExecutable, "Work"));
    EXPECT_TRUE(fs::exists(desktop / "Work.desktop"));
    EXPECT_TRUE(entryNames(home_ / "Desktop").empty());
}

TEST_F(TempHome, ReplacesAnExistingLauncher) {
    fs::path desktop = makeDesktop();
    ASSERT_TRUE(pellow::createDesktopLauncher("/old/pellow3", "Work"));
    ASSERT_TRUE(pellow::createDesktopLauncher("/new/pellow3", "Work"));
    EXPECT_EQ(entryNames(desktop), std::vector<std::string>{"Work.desktop"});
    auto args =
        parseDesktopExec(desktopEntryValue(readFile(desktop / "Work.desktop"), "Exec").value());
    ASSERT_TRUE(args);
    EXPECT_EQ(args->front(), "/new/pellow3");
}

// A link planted under the launcher's name is replaced; its target is never written.
TEST_F(TempHome, NeverWritesThroughASymbolicLink) {
    fs::path desktop = makeDesktop();
    writeFile(home_ / "victim", "keep");
    fs::create_symlink(home_ / "victim", desktop / "Work.desktop");
    ASSERT_TRUE(pellow::createDesktopLauncher(kExecutable, "Work"));
    EXPECT_FALSE(fs::is_symlink(desktop / "Work.desktop"));
    EXPECT_EQ(readFile(home_ / "victim"), "keep");
}

TEST_F(TempHome, FailedRenameLeavesNoTemporaryFile) {
    fs::path desktop = makeDesktop();
    fs::create_directories(desktop / "Work.desktop/inside");
    EXPECT_FALSE(pellow::createDesktopLauncher(kExecutable, "Work"));
    EXPECT_EQ(entryNames(desktop), std::vector<std::string>{"Work.desktop"});
}

TEST_F(TempHome, NameWithNulIsRefused) {
    fs::path desktop = makeDesktop();
    EXPECT_FALSE(pellow::createDesktopLauncher(kExecutable, std::string("a\0b", 3)));
    EXPECT_TRUE(entryNames(desktop).empty());
}

struct UserDirsCase {
    const char* label;
    std::string text;
    std::optional<std::string> folder;
};

const UserDirsCase kUserDirsCases[] = {
    {"HomeRelative", "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n", "/h/Schreibtisch"},
    {"Absolute", "XDG_DESKTOP_DIR=\"/data/desk/\"\n", "/data/desk"},
    {"HomeItself", "XDG_DESKTOP_DIR=\"$HOME/\"", "/h"},
    {"BlanksAndComments", "# c\n  XDG_DESKTOP_DIR = \"$HOME/D\"  # c\n", "/h/D"},
    {"Escapes", "XDG_DESKTOP_DIR=\"$HOME/My \\\"Desk\\\" \\$x\"\n", "/h/My \"Desk\" $x"},
    {"LastValidLineWins",
     "XDG_DESKTOP_DIR=\"$HOME/A\"\nXDG_DESKTOP_DIR=\"$HOME/B\"\n"
     "XDG_DESKTOP_DIR=\"B\"\n",
     "/h/B"},
    {"RelativeIgnored", "XDG_DESKTOP_DIR=\"Desktop\"\n", std::nullopt},
    {"OtherVariable", "XDG_DESKTOP_DIRS=\"$HOME/A\"\nXDG_DOWNLOAD_DIR=\"$HOME/B\"\n", std::nullopt},
    {"HomePrefixOnly", "XDG_DESKTOP_DIR=\"$HOMEDIR/A\"\n", std::nullopt},
    {"Unquoted", "XDG_DESKTOP_DIR=$HOME/A\n", std::nullopt},
    {"NoClosingQuote", "XDG_DESKTOP_DIR=\"$HOME/A\n", std::nullopt},
};

void PrintTo(const UserDirsCase& c, std::ostream* os) {
    *os << c.label;
}

class UserDirs : public ::testing::TestWithParam<UserDirsCase> {};

TEST_P(UserDirs, NamesTheDesktopFolder) {
    EXPECT_EQ(pellow::desktopFolderFromUserDirs(GetParam().text, "/h"), GetParam().folder);
}

INSTANTIATE_TEST_SUITE_P(Lines, UserDirs, ::testing::ValuesIn(kUserDirsCases),
                         [](const auto& info) { return std::string(info.param.label); });

// The reader itself against Exec values written by hand.
TEST(DesktopExecParser, FollowsTheQuotingRules) {
    using Args = std::vector<std::string>;
    struct Case {
        std::string value;
        std::optional<Args> args;
    } cases[] = {
        {"prog a  b", Args{"prog", "a", "b"}},
        {"\"/a b/prog\" \"\"", Args{"/a b/prog", ""}},
        {R"("a\\\\b" "\\"" "\\$\\`")", Args{"a\\b", "\"", "$`"}},
        {"\"100%%\"", Args{"100%"}},
        {"\"x\\n\\ty\"", Args{"x\n\ty"}},
        {"prog %f", std::nullopt},
        {"prog %", std::nullopt},
        {"prog a\\\\b", std::nullopt},
        {"prog it's", std::nullopt},
        {"prog \"a\"b", std::nullopt},
        {"prog \"a", std::nullopt},
        {"prog \"a\\\\b\"", std::nullopt},
        {"prog \\q", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parseDesktopExec(c.value), c.args) << c.value;
}

bool haveDesktopFileValidate() {
    return std::system("command -v desktop-file-validate >/dev/null 2>&1") == 0;
}

// Runs desktop-file-validate; returns its exit status and what it printed.
std::pair<int, std::string> desktopFileValidate(const fs::path& file) {
    ::setenv("PELLOW_VALIDATE_FILE", file.c_str(), 1);
    FILE* pipe = ::popen("desktop-file-validate \"$PELLOW_VALIDATE_FILE\" 2>&1", "r");
    std::string output;
    char buffer[256];
    while (pipe != nullptr && std::fgets(buffer, sizeof buffer, pipe) != nullptr) output += buffer;
    int status = pipe != nullptr ? ::pclose(pipe) : -1;
    return {status, output};
}

TEST_P(LauncherName, PassesDesktopFileValidate) {
    if (!haveDesktopFileValidate()) GTEST_SKIP() << "desktop-file-validate is not installed";
    fs::path desktop = makeDesktop();
    ASSERT_TRUE(pellow::createDesktopLauncher(kExecutable, GetParam().name));
    auto [status, output] = desktopFileValidate(desktop / GetParam().fileName);
    EXPECT_EQ(status, 0) << output;
    EXPECT_EQ(output, "");
}

}  // namespace
