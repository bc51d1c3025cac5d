/*
 * Makes launchers in a throwaway home folder and checks that a setting name, however odd, reaches
 * the program unchanged as one argument. A finished launcher is read back by the strict parser, by
 * desktop-file-validate, or by starting it through gio with a script that records its arguments.
 * The tests are joined by the process environment: the fixture points HOME and the XDG folders at
 * the new home before the test body runs, and child processes inherit them. Tables of cases drive
 * the larger tests; further tests cover what may be replaced, which names are refused and how the
 * desktop folder is found.
 */
#include "core/DesktopLauncher.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "shell/posix/DesktopEntry.h"
#include "tests/launcher/DesktopExecParser.h"

namespace fs = std::filesystem;
using pellow::test::desktopEntryValue;
using pellow::test::parseDesktopExec;
using pellow::test::readKeyFileString;

namespace {

// Binary mode keeps the bytes as they are. A file that cannot be opened reads as "", so a missing
// launcher shows up in readLauncher as missing keys.
std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The unnamed stream is closed at the end of the statement, so the whole text is in the file
// before the caller goes on. An existing file is cut to nothing first; the folder has to exist.
void writeFile(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// Hidden entries are listed too, so a leftover temporary file is seen. The order is unspecified:
// sort before comparing several names. Throws when the folder does not exist.
std::vector<std::string> entryNames(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename());
    return names;
}

// A home folder of its own, with HOME and the XDG folders pointing into it.
class TempHome : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp replaces the X's in place, so it needs a writable string, and home_ can be taken
        // from it only afterwards.
        std::string pattern = (fs::temp_directory_path() / "pellow-launcher-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        home_ = pattern;
        ::setenv("HOME", home_.c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (home_ / ".config").c_str(), 1);
        // gio, started by some tests, sees only this home: no session bus, no desktop's data.
        for (const char* name : {"XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME",
                                 "XDG_DATA_DIRS", "XDG_CONFIG_DIRS", "XDG_RUNTIME_DIR"})
            ::setenv(name, (home_ / ".xdg" / name).c_str(), 1);
        // Nothing creates this socket, so a connection to it fails. SetUp sets names but makes no
        // folder under the home: MissingDesktopFolderWritesNothing expects the home to be empty.
        const std::string noBus = "unix:path=" + (home_ / ".xdg/no-bus").string();
        ::setenv("DBUS_SESSION_BUS_ADDRESS", noBus.c_str(), 1);
        ::setenv("GIO_USE_VFS", "local", 1);
    }
    // remove_all deletes a symbolic link itself and does not follow it, so planted links need no
    // extra care.
    void TearDown() override { fs::remove_all(home_); }

    // Left to the test instead of SetUp, so that a test can also run with no desktop folder or
    // with one of another name.
    fs::path makeDesktop(const std::string& name = "Desktop") {
        fs::create_directories(home_ / name);
        return home_ / name;
    }

    fs::path home_;
};

// The blank, the "%" and the quotes call for different steps of the Exec encoding: quoting,
// doubling and backslashes. Nothing needs to exist at this path; tests that start a launcher use
// FakeProgram.
const std::string kExecutable = "/opt/My Apps/100% \"pellow\"/pellow3";

// The program and its arguments that a launcher of settingName for executable starts.
std::vector<std::string> launcherCommand(const std::string& executable,
                                         const std::string& settingName) {
    // sh takes the words after the script as $0 and $1, so the path and the name are data and are
    // not parsed as shell code. The quotes around "$1" keep "a  b" or an empty name as one
    // argument, and exec puts the program in the shell's place.
    return {"/bin/sh", "-c", "exec \"$0\" \"$1\"", executable, settingName};
}

// What a launcher file says, read by the Desktop Entry rules.
struct LauncherText {
    // nullopt when the key is missing, and also when its value breaks the quoting rules.
    std::optional<std::vector<std::string>> exec;
    std::optional<std::string> name;
    std::optional<std::string> path;
    // The mark that ties the file to a setting. An empty string means a mark for the empty name;
    // nullopt means no readable mark.
    std::optional<std::string> setting;
};

LauncherText readLauncher(const fs::path& file) {
    const std::string text = readFile(file);
    // Undoes the key-file escapes. A missing key and a bad escape both give nullopt.
    auto value = [&text](std::string_view key) -> std::optional<std::string> {
        auto raw = desktopEntryValue(text, key);
        return raw ? readKeyFileString(*raw) : std::nullopt;
    };
    // Exec goes on raw, because parseDesktopExec undoes the key-file escapes itself; a second pass
    // would eat backslashes that belong to the quoting.
    auto exec = desktopEntryValue(text, "Exec");
    return {exec ? parseDesktopExec(*exec) : std::nullopt, value("Name"), value("Path"),
            value("X-Pellow3-Setting")};
}

// Runs a program with the test's environment; its exit status and all it printed.
std::pair<int, std::string> run(const std::vector<std::string>& command) {
    // With O_CLOEXEC the two original ends close when the program starts, while the copies made by
    // dup2 stay open as its output and error streams.
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return {-1, "pipe failed"};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        ::dup2(out[1], STDERR_FILENO);
        // The pointers refer to the strings in command, which outlive the exec. The list must end
        // with a null pointer, and command must hold at least the program's name.
        std::vector<char*> argv;
        for (const auto& arg : command) argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        ::execvp(argv[0], argv.data());
        // stderr is the pipe by now, so the reason ends up in the returned output. 127 is the
        // shell's status for a command not found, and _exit leaves out the exit handlers copied
        // from the test process.
        std::fprintf(stderr, "cannot start %s: %s\n", argv[0], std::strerror(errno));
        ::_exit(127);
    }
    ::close(out[1]);
    // The parent has just closed its own write end; otherwise read would never return 0. Reading
    // comes before waitpid, since a child that fills the pipe waits until somebody empties it. The
    // end comes when every process that inherited the write end has closed it.
    std::string output;
    char buffer[4096];
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) != 0;) {
        // A signal may interrupt the read without any data being lost, so it is tried again.
        // Another error ends the loop with what has been read so far.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        output.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(out[0]);
    int status = 0;
    // After a failed fork no process holds the write end, so the loop above ends at once and this
    // line reports the failure.
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return {-1, output};
    // An end by a signal gives -1, so 0 stands for a normal exit with status 0.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

// The validator can print warnings or hints and still exit with 0, so its output must be empty as
// well. If the tool is not installed, run gives 127 and the check fails.
void expectValid(const fs::path& file) {
    auto [status, output] = run({"desktop-file-validate", file});
    EXPECT_EQ(status, 0) << file << "\n" << output;
    EXPECT_EQ(output, "") << file;
}

// A stand-in for the program, in a folder whose path holds "%", blanks, a quote and "$": each run
// writes the number of its arguments, its own path and its arguments, each ended by a NUL, to the
// file "argv" beside it.
class FakeProgram {
  public:
    explicit FakeProgram(const fs::path& home) : folder_(home / "my 100% \"tools\" $x") {
        fs::create_directories(folder_);
        // The record is written under another name and then moved, so nextRun, which waits for
        // "argv", cannot read half of it. A run with the argument Work leaves "1", the script's
        // path and "Work", with a NUL after each.
        writeFile(path(),
                  "#!/bin/sh\n"
                  "dir=${0%/*}\n"
                  "printf '%s\\0' \"$#\" \"$0\" \"$@\" > \"$dir/argv.part\" &&\n"
                  "    mv \"$dir/argv.part\" \"$dir/argv\"\n");
        // The stream creates the file without execute permission, and the script cannot be started
        // without it.
        fs::permissions(path(),
                        fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    }

    std::string path() const { return folder_ / "pellow3"; }

    // Waits for the next run and returns its own path and its arguments; empty when none came.
    std::vector<std::string> nextRun() const {
        const fs::path record = folder_ / "argv";
        // gio may return before the program has written its record, so this polls for up to 3000
        // times 10 ms, about 30 seconds.
        for (int i = 0; i < 3000 && !fs::exists(record); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (!fs::exists(record)) {
            ADD_FAILURE() << "the program was not started";
            return {};
        }
        const std::string text = readFile(record);
        // Removed so that the next call waits for a new run instead of reading this one again.
        fs::remove(record);
        std::vector<std::string> fields;
        // A NUL ends a field, so an empty argument is kept as an empty field, and text after the
        // last NUL is dropped.
        for (std::size_t start = 0, end; (end = text.find('\0', start)) != std::string::npos;
             start = end + 1)
            fields.push_back(text.substr(start, end - start));
        // The count must match what follows: "1", the path and one argument are 3 fields, and 3 -
        // 2 = 1. The size is tested first because size() - 2 would wrap around below 2.
        if (fields.size() < 2 || fields[0] != std::to_string(fields.size() - 2)) {
            ADD_FAILURE() << "garbled record of the arguments";
            return {};
        }
        // Drops the count, which leaves the program's path followed by its arguments.
        fields.erase(fields.begin());
        return fields;
    }

  private:
    fs::path folder_;
};

// Starts a launcher as the desktop does (GLib, through `gio launch`) and returns the path and
// arguments the program received.
std::vector<std::string> startThroughGio(const fs::path& file, const FakeProgram& program) {
    // Needs the environment from TempHome::SetUp: a null from getenv cannot be made into a path.
    // The folder gets owner-only access, as the XDG rules ask of a runtime folder.
    const fs::path runtime = std::getenv("XDG_RUNTIME_DIR");
    fs::create_directories(runtime);
    fs::permissions(runtime, fs::perms::owner_all);
    auto [status, output] = run({"gio", "launch", file});
    EXPECT_EQ(status, 0) << file << "\n" << output;
    // The failure is already recorded; going on would wait the full 30 seconds for a program that
    // gio did not start.
    if (status != 0) return {};
    return program.nextRun();
}

struct NameCase {
    // Becomes the last part of the test's name, so it must consist of letters and digits and be
    // unique in its table.
    const char* label;
    std::string name;
    std::string fileName;
};

// Must stay above the tables that use it: objects in one source file are initialised in the order
// of their definitions.
const std::string kLongName = [] {
    std::string s;
    for (int i = 0; i < 300; ++i) s += "あ";  // 900 bytes
    return s;
}();

// Only the file name is altered; the argument and the setting are expected to keep the original
// name. A slash, line feed, tab or return becomes "_", and so does each dot in the leading run:
// "../../x" gives "___.._x", where the later dots stay. KeyFileLines would start a second group
// with its own Exec if its line feeds were written raw.
const NameCase kNameCases[] = {
    {"Plain", "Work", "Work.desktop"},
    {"Blanks", "My  Data", "My  Data.desktop"},
    {"LeadingAndTrailingBlanks", "  Work ", "  Work .desktop"},
    {"DoubleQuotes", "say \"hi\"", "say \"hi\".desktop"},
    {"Backslash", "C:\\Backup\\", "C:\\Backup\\.desktop"},
    {"Percent", "100% %f %% %", "100% %f %% %.desktop"},
    {"Dollar", "$HOME ${x} $1 $0", "$HOME ${x} $1 $0.desktop"},
    {"Backtick", "`ls`", "`ls`.desktop"},
    {"ShellCharacters", "'; rm -rf ~ | & * ? # ( ) < >", "'; rm -rf ~ | & * ? # ( ) < >.desktop"},
    {"OptionLike", "--help", "--help.desktop"},
    {"Slash", "a/b", "a_b.desktop"},
    {"ParentPath", "../../x", "___.._x.desktop"},
    {"LineFeed", "line1\nline2", "line1_line2.desktop"},
    {"TrailingLineFeed", "Work\n", "Work_.desktop"},
    {"KeyFileLines", "x\n[Desktop Entry]\nExec=y", "x_[Desktop Entry]_Exec=y.desktop"},
    {"Tab", "a\tb", "a_b.desktop"},
    {"CarriageReturn", "a\rb", "a_b.desktop"},
    {"Empty", "", "_.desktop"},
    {"Dot", ".", "_.desktop"},
    {"DotDot", "..", "__.desktop"},
    {"LeadingDot", ".hidden", "_hidden.desktop"},
    {"Japanese", "仕事のバックアップ", "仕事のバックアップ.desktop"},
    {"C1Character", "a\u0085b", "a\u0085b.desktop"},
    // 247 bytes are left for the name; the 83rd character would be split, so 82 remain.
    {"Long", kLongName, kLongName.substr(0, 82 * 3) + ".desktop"},
};

// GoogleTest finds this by the argument's type, so it has to be in the same namespace as the
// struct. Failure messages then show the label instead of the raw bytes.
void PrintTo(const NameCase& c, std::ostream* os) {
    *os << c.label;
}

// TempHome supplies the fixture and WithParamInterface the parameter, so each case runs in a home
// folder of its own.
class LauncherName : public TempHome, public ::testing::WithParamInterface<NameCase> {};

TEST_P(LauncherName, ReachesTheProgramAsExactlyOneArgument) {
    const NameCase& c = GetParam();
    fs::path desktop = makeDesktop();
    ASSERT_TRUE(pellow::createDesktopLauncher(kExecutable, c.name));

    // Exactly one new entry, directly in the desktop folder, no temporary file left.
    EXPECT_EQ(entryNames(desktop), std::vector<std::string>{c.fileName});
    fs::path file = desktop / c.fileName;
    // lstat does not follow links, so a link in the launcher's place would fail the check for a
    // regular file.
    struct stat st {};
    ASSERT_EQ(::lstat(file.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    // The mask takes in the set-id and sticky bits too, so the mode has to be exactly 0755,
    // whatever the umask.
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    // 255 bytes is the usual limit for one file name on Linux file systems. It counts bytes, not
    // characters.
    EXPECT_LE(c.fileName.size(), 255u);

    LauncherText launcher = readLauncher(file);
    ASSERT_TRUE(launcher.exec) << readFile(file);
    EXPECT_EQ(*launcher.exec, launcherCommand(kExecutable, c.name)) << readFile(file);
    // An empty name is replaced by a title for display, while the setting below must still be the
    // empty string. There a missing key would be nullopt, which does not equal "".
    EXPECT_EQ(launcher.name, c.name.empty() ? "Orvelle Pellow3" : c.name);
    EXPECT_EQ(launcher.path, "/opt/My Apps/100% \"pellow\"/");
    EXPECT_EQ(launcher.setting, c.name);
}

// The mark that decides which launcher may be replaced reads back as the name it was written with.
TEST_P(LauncherName, ContentsGiveTheirSettingBack) {
    const std::string& name = GetParam().name;
    // Works on the text alone, with no launcher file, and pairs the program's writer with its own
    // reader instead of the tests' parser.
    EXPECT_EQ(pellow::launcherSetting(pellow::launcherContents(kExecutable, name)), name);
}

TEST_P(LauncherName, PassesDesktopFileValidate) {
    fs::path desktop = makeDesktop();
    ASSERT_TRUE(pellow::createDesktopLauncher(kExecutable, GetParam().name));
    expectValid(desktop / GetParam().fileName);
}

// GLib looks up Exec's first word before it turns "%%" back into "%": the program's path holds "%".
TEST_P(LauncherName, StartsExactlyItsSettingThroughGio) {
    FakeProgram program(home_);
    fs::path desktop = makeDesktop();
    ASSERT_TRUE(pellow::createDesktopLauncher(program.path(), GetParam().name));
    // nextRun has checked the argument count, so this also proves that an empty name arrives as
    // one empty argument and is not lost.
    EXPECT_EQ(startThroughGio(desktop / GetParam().fileName, program),
              (std::vector<std::string>{program.path(), GetParam().name}));
}

INSTANTIATE_TEST_SUITE_P(Names, LauncherName, ::testing::ValuesIn(kNameCases),
                         [](const auto& testCase) { return std::string(testCase.param.label); });

struct UnfitCase {
    const char* label;
    std::string name;
};

// "a\x01" and "b" are separate literals because b is a hex digit and would join the escape. The
// NUL case gives its length, as a plain literal would end at the NUL. The last case holds the
// first two bytes of a three-byte character.
const UnfitCase kUnfitCases[] = {
    {"StartOfHeading",
     "a\x01"
     "b"},
    {"Escape", "\x1b[31mred"},
    {"Delete", "a\x7f"},
    {"Nul", std::string("a\0b", 3)},
    {"NotUtf8", "caf\xe9"},
    {"CutUtf8Character", "\xe3\x81"},
};

void PrintTo(const UnfitCase& c, std::ostream* os) {
    *os << c.label;
}

class UnfitName : public TempHome, public ::testing::WithParamInterface<UnfitCase> {};

// A key file cannot carry these; written raw or replaced, the launcher would start no setting or
// another one.
TEST_P(UnfitName, IsRefusedAndNothingIsWritten) {
    fs::path desktop = makeDesktop();
    pellow::LauncherResult result = pellow::createDesktopLauncher(kExecutable, GetParam().name);
    EXPECT_FALSE(result);
    EXPECT_TRUE(result.unfitName);
    EXPECT_EQ(result.error.code(), std::errc::illegal_byte_sequence);
    // Even a refusal names the file the launcher would have had.
    EXPECT_EQ(result.path(), (desktop / pellow::launcherFileName(GetParam().name)).string());
    EXPECT_TRUE(entryNames(desktop).empty());
}

INSTANTIATE_TEST_SUITE_P(Names, UnfitName, ::testing::ValuesIn(kUnfitCases),
                         [](const auto& testCase) { return std::string(testCase.param.label); });

// Here the path holds the control character and the name is fine, so the launcher is refused with
// unfitName false: that flag blames the name alone.
TEST_F(TempHome, ExecutablePathThatNoLauncherCanCarryIsRefused) {
    fs::path desktop = makeDesktop();
    pellow::LauncherResult result = pellow::createDesktopLauncher("/opt/a\x1b/pellow3", "Work");
    EXPECT_FALSE(result);
    EXPECT_FALSE(result.unfitName);
    EXPECT_TRUE(entryNames(desktop).empty());
}

struct CollisionCase {
    const char* label;
    std::vector<std::string> names;      // different settings, in the order they get launchers
    std::vector<std::string> fileNames;  // their launchers
};

// The names in a row differ but lead to the same file name, so later ones get a number. The long
// names differ only after the cut: 255 bytes less 8 for ".desktop" and 4 for " (2)" leave 243,
// which is 81 characters of 3 bytes.
const CollisionCase kCollisionCases[] = {
    {"SlashAndUnderscore",
     {"a/b", "a_b", "a\nb"},
     {"a_b.desktop", "a_b (2).desktop", "a_b (3).desktop"}},
    {"EmptyAndDots", {"", ".", "_"}, {"_.desktop", "_ (2).desktop", "_ (3).desktop"}},
    {"LeadingDots", {"..", "__", "._"}, {"__.desktop", "__ (2).desktop", "__ (3).desktop"}},
    // " (2)" takes 4 more bytes: one more character goes.
    {"LongNames",
     {kLongName, kLongName + "x"},
     {kLongName.substr(0, 82 * 3) + ".desktop", kLongName.substr(0, 81 * 3) + " (2).desktop"}},
};

void PrintTo(const CollisionCase& c, std::ostream* os) {
    *os << c.label;
}

class CollidingNames : public TempHome, public ::testing::WithParamInterface<CollisionCase> {};

TEST_P(CollidingNames, GetALauncherEachAndReplaceOnlyTheirOwn) {
    const CollisionCase& c = GetParam();
    FakeProgram program(home_);
    fs::path desktop = makeDesktop();
    // The first round hands out the file names in order, with a program path that the second round
    // has to replace.
    for (std::size_t i = 0; i < c.names.size(); ++i) {
        pellow::LauncherResult result = pellow::createDesktopLauncher("/old/pellow3", c.names[i]);
        ASSERT_TRUE(result);
        EXPECT_EQ(result.path(), (desktop / c.fileNames[i]).string());
    }
    // Each setting again, the last first, with the program moved: each replaces its own launcher.
    for (std::size_t i = c.names.size(); i-- > 0;) {
        // Going backwards shows that a launcher is found by its mark and not by the order of the
        // calls. The loop tests i before lowering it, so three names give 2, 1, 0 and the unsigned
        // index does not wrap inside the body.
        pellow::LauncherResult result = pellow::createDesktopLauncher(program.path(), c.names[i]);
        ASSERT_TRUE(result);
        EXPECT_EQ(result.path(), (desktop / c.fileNames[i]).string());
    }

    std::vector<std::string> names = entryNames(desktop);
    std::ranges::sort(names);
    std::vector<std::string> expected = c.fileNames;
    std::ranges::sort(expected);
    // The same set of files as after the first round: the second one added no further number and
    // left no temporary file.
    EXPECT_EQ(names, expected);
    for (std::size_t i = 0; i < c.names.size(); ++i) {
        const fs::path file = desktop / c.fileNames[i];
        EXPECT_EQ(readLauncher(file).setting, c.names[i]) << file;
        expectValid(file);
        // A launcher still holding /old/pellow3 would not start the script, so this also proves
        // that the new path was written.
        EXPECT_EQ(startThroughGio(file, program),
                  (std::vector<std::string>{program.path(), c.names[i]}));
    }
}

INSTANTIATE_TEST_SUITE_P(Names, CollidingNames, ::testing::ValuesIn(kCollisionCases),
                         [](const auto& testCase) { return std::string(testCase.param.label); });

// The second call must find its own mark in Work.desktop and overwrite it, instead of moving on to
// "Work (2).desktop".
TEST_F(TempHome, ReplacesAnExistingLauncher) {
    fs::path desktop = makeDesktop();
    ASSERT_TRUE(pellow::createDesktopLauncher("/old/pellow3", "Work"));
    ASSERT_TRUE(pellow::createDesktopLauncher("/new/pellow3", "Work"));
    EXPECT_EQ(entryNames(desktop), std::vector<std::string>{"Work.desktop"});
    auto args = readLauncher(desktop / "Work.desktop").exec;
    ASSERT_TRUE(args);
    EXPECT_EQ(*args, launcherCommand("/new/pellow3", "Work"));
}

// Setting names do not differ by letter case alone: "WORK" is the setting "Work", and replaces the
// launcher made for "Work" that holds its file name (as on a file system that ignores case).
TEST_F(TempHome, TheSameSettingInOtherLettersReplacesItsLauncher) {
    fs::path desktop = makeDesktop();
    ASSERT_TRUE(pellow::createDesktopLauncher(kExecutable, "Work"));
    // Puts the launcher marked "Work" under the file name that "WORK" asks for. If the marks were
    // compared with regard to case, the next call would take it for another setting's and write
    // "WORK (2).desktop".
    fs::rename(desktop / "Work.desktop", desktop / "WORK.desktop");
    pellow::LauncherResult result = pellow::createDesktopLauncher(kExecutable, "WORK");
    ASSERT_TRUE(result);
    EXPECT_EQ(result.path(), (desktop / "WORK.desktop").string());
    EXPECT_EQ(entryNames(desktop), std::vector<std::string>{"WORK.desktop"});
    // The mark is rewritten too and now has the letters of the latest call.
    EXPECT_EQ(readLauncher(desktop / "WORK.desktop").setting, "WORK");
}

// What a desktop entry is as far as a test can tell: its kind, and its bytes or link target.
std::string snapshot(const fs::path& entry) {
    // symlink_status looks at the entry itself, so a link is reported as a link and not as its
    // target.
    const auto status = fs::symlink_status(entry);
    if (fs::is_symlink(status)) return "link to " + fs::read_symlink(entry).string();
    if (fs::is_regular_file(status)) return "file " + readFile(entry);
    // For a folder or a fifo just the kind is noted. Opening a fifo with no writer would block,
    // and a change inside a folder does not show here.
    return "kind " + std::to_string(static_cast<int>(status.type()));
}

struct ForeignCase {
    const char* label;
    // Puts the entry at the given path, whose parent folder already exists. It returns void
    // because the ASSERT_ macros need that.
    void (*plant)(const fs::path& entry);
};

const ForeignCase kForeignCases[] = {
    {"UsersOwnLauncher",
     [](const fs::path& entry) {
         writeFile(entry, "[Desktop Entry]\nType=Application\nName=Work\nExec=true\n");
     }},
    {"LauncherOfAnotherSetting",
     [](const fs::path& entry) {
         // "Work2" begins with "Work", so a comparison of the beginning alone would wrongly match.
         writeFile(entry,
                   "[Desktop Entry]\nType=Application\nName=x\nExec=true\n"
                   "X-Pellow3-Setting=Work2\n");
     }},
    {"MarkOutsideTheEntryGroup",
     [](const fs::path& entry) {
         // The right mark in the wrong group: it counts only inside [Desktop Entry].
         writeFile(entry,
                   "[Desktop Entry]\nType=Application\nName=x\nExec=true\n"
                   "[Desktop Action a]\nX-Pellow3-Setting=Work\n");
     }},
    {"Folder", [](const fs::path& entry) { fs::create_directories(entry / "inside"); }},
    {"Fifo", [](const fs::path& entry) { ASSERT_EQ(::mkfifo(entry.c_str(), 0644), 0); }},
    {"LinkToOurOwnLauncher",
     [](const fs::path& entry) {
         fs::create_directories(entry.parent_path().parent_path() / "elsewhere");
         // The target carries a valid mark for Work, so code that followed the link would take the
         // entry for its own. The relative link is resolved from the desktop folder, which leads
         // to "elsewhere" beside it.
         writeFile(entry.parent_path().parent_path() / "elsewhere/Work.desktop",
                   "[Desktop Entry]\nX-Pellow3-Setting=Work\n");
         fs::create_symlink("../elsewhere/Work.desktop", entry);
     }},
};

void PrintTo(const ForeignCase& c, std::ostream* os) {
    *os << c.label;
}

class ForeignEntry : public TempHome, public ::testing::WithParamInterface<ForeignCase> {};

// Whatever holds the launcher's name and is not this setting's launcher stays as it is.
TEST_P(ForeignEntry, IsNeverReplaced) {
    fs::path desktop = makeDesktop();
    const fs::path entry = desktop / "Work.desktop";
    GetParam().plant(entry);
    const std::string before = snapshot(entry);

    pellow::LauncherResult result = pellow::createDesktopLauncher(kExecutable, "Work");
    ASSERT_TRUE(result);
    EXPECT_EQ(result.path(), (desktop / "Work (2).desktop").string());
    EXPECT_EQ(snapshot(entry), before);
    EXPECT_EQ(readLauncher(desktop / "Work (2).desktop").setting, "Work");
    std::vector<std::string> names = entryNames(desktop);
    std::ranges::sort(names);
    // In sorted order the numbered name comes first, because a blank is lower than a dot.
    EXPECT_EQ(names, (std::vector<std::string>{"Work (2).desktop", "Work.desktop"}));
}

INSTANTIATE_TEST_SUITE_P(Entries, ForeignEntry, ::testing::ValuesIn(kForeignCases),
                         [](const auto& testCase) { return std::string(testCase.param.label); });

TEST_F(TempHome, MissingDesktopFolderWritesNothing) {
    EXPECT_FALSE(pellow::createDesktopLauncher(kExecutable, "Work"));
    // No makeDesktop call came before, so an empty home shows that the folder was not created
    // either.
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
    // The usual Desktop folder exists as well, so a launcher made without regard to user-dirs.dirs
    // would turn up here.
    EXPECT_TRUE(entryNames(home_ / "Desktop").empty());
}

struct UnreadableUserDirsCase {
    const char* label;
    void (*plant)(const fs::path& file);
};

// Opening a fifo for reading normally blocks until a writer comes, and none does here. A folder
// can be opened but not read as a file.
const UnreadableUserDirsCase kUnreadableUserDirsCases[] = {
    {"Fifo", [](const fs::path& file) { ASSERT_EQ(::mkfifo(file.c_str(), 0644), 0); }},
    {"Folder", [](const fs::path& file) { fs::create_directories(file / "inside"); }},
};

void PrintTo(const UnreadableUserDirsCase& c, std::ostream* os) {
    *os << c.label;
}

class UnreadableUserDirs : public TempHome,
                           public ::testing::WithParamInterface<UnreadableUserDirsCase> {};

// Something other than a file at user-dirs.dirs is no reason to wait: the desktop is $HOME/Desktop.
// The lookup runs in a child that an alarm ends, so a read that blocks fails the test.
TEST_P(UnreadableUserDirs, FallsBackToTheHomeDesktopWithoutWaiting) {
    fs::create_directories(home_ / ".config");
    GetParam().plant(home_ / ".config/user-dirs.dirs");
    // The folder itself is not created; the child compares just the path that desktopFolder
    // returns.
    const std::string expected = (home_ / "Desktop").string();
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::alarm(10);
        ::_exit(pellow::desktopFolder() == expected ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // The alarm ends a blocked child by a signal after 10 seconds, so a signal means waiting and
    // exit status 1 means a wrong folder.
    EXPECT_FALSE(WIFSIGNALED(status)) << "the lookup blocked";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "another folder than " << expected;
}

INSTANTIATE_TEST_SUITE_P(Entries, UnreadableUserDirs, ::testing::ValuesIn(kUnreadableUserDirsCases),
                         [](const auto& testCase) { return std::string(testCase.param.label); });

// A link planted under the launcher's name is left alone; its target is never written.
TEST_F(TempHome, NeverWritesThroughASymbolicLink) {
    fs::path desktop = makeDesktop();
    // Unlike the link in kForeignCases, this one leads to a file without a mark. Writing through
    // the link would change "keep".
    writeFile(home_ / "victim", "keep");
    fs::create_symlink(home_ / "victim", desktop / "Work.desktop");
    ASSERT_TRUE(pellow::createDesktopLauncher(kExecutable, "Work"));
    EXPECT_TRUE(fs::is_symlink(desktop / "Work.desktop"));
    EXPECT_EQ(readFile(home_ / "victim"), "keep");
    EXPECT_EQ(readLauncher(desktop / "Work (2).desktop").setting, "Work");
}

// Every name, numbered ones included, is taken by something else: the launcher cannot be placed.
TEST_F(TempHome, FailedRenameLeavesNoTemporaryFile) {
    fs::path desktop = makeDesktop();
    // Number 1 gives the plain "Work.desktop", and 2 to 99 give the numbered names, so 99 folders
    // use up every candidate.
    for (int number = 1; number <= 99; ++number)
        fs::create_directories(desktop / pellow::launcherFileName("Work", number) / "inside");
    pellow::LauncherResult result = pellow::createDesktopLauncher(kExecutable, "Work");
    EXPECT_FALSE(result);
    EXPECT_EQ(result.error.code(), std::errc::file_exists);
    EXPECT_EQ(result.path(), (desktop / "Work.desktop").string());
    // Exactly the planted folders remain. The loop after it names a hidden leftover in the failure
    // message.
    EXPECT_EQ(entryNames(desktop).size(), 99u);
    for (const auto& name : entryNames(desktop)) EXPECT_FALSE(name.starts_with(".")) << name;
}

TEST_F(TempHome, NameWithNulIsRefused) {
    fs::path desktop = makeDesktop();
    EXPECT_FALSE(pellow::createDesktopLauncher(kExecutable, std::string("a\0b", 3)));
    EXPECT_TRUE(entryNames(desktop).empty());
}

struct UserDirsCase {
    const char* label;
    std::string text;
    // nullopt when no line gives a usable folder.
    std::optional<std::string> folder;
};

// "/h" stands for the home folder. A slash at the end is dropped, so "$HOME/" gives "/h". In
// LastValidLineWins the third line is relative and therefore ignored, which leaves the second,
// "/h/B". "$HOMEDIR" must not be read as "$HOME" with more text after it.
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

// Needs no TempHome: the text and the home folder are passed in, so neither files nor the
// environment matter.
class UserDirs : public ::testing::TestWithParam<UserDirsCase> {};

TEST_P(UserDirs, NamesTheDesktopFolder) {
    EXPECT_EQ(pellow::desktopFolderFromUserDirs(GetParam().text, "/h"), GetParam().folder);
}

INSTANTIATE_TEST_SUITE_P(Lines, UserDirs, ::testing::ValuesIn(kUserDirsCases),
                         [](const auto& testCase) { return std::string(testCase.param.label); });

// The reader itself against Exec values written by hand.
TEST(DesktopExecParser, FollowsTheQuotingRules) {
    using Args = std::vector<std::string>;
    // The values are written as they stand in the file, before any unescaping. In the raw literal,
    // a\\\\b becomes a\\b after the key-file step and a\b after the quoting step. With half the
    // backslashes, the quoting step meets \b, which is no valid escape, and the value is rejected.
    struct Case {
        std::string value;
        // nullopt means the value must be rejected, which is not the same as an empty list of
        // arguments.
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
        {"prog \"a\\sb\"", Args{"prog", "a b"}},
        {"prog a\\", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parseDesktopExec(c.value), c.args) << c.value;
}

}  // namespace
