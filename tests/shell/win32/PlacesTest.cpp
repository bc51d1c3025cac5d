// What the Windows implementation gives the core for single files and the program's start: files
// read whole, write access, atomic writes that keep a replaced file's attributes, desktop
// shortcuts, the command line, the settings file's place and the system's codes in Japanese.

#include <windows.h>
// After windows.h, which they need.
#include <objidl.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "core/Wording.h"
#include "core/settings/IniFile.h"
#include "shell/AtomicWrite.h"
#include "shell/FileAccess.h"
#include "shell/Launcher.h"
#include "shell/PathText.h"
#include "shell/ProcessPath.h"
#include "shell/TempNames.h"
#include "shell/win32/CommandLine.h"
#include "shell/win32/Utf16.h"
#include "win32/WinTestSupport.h"

namespace pellow {
namespace {

using namespace std::string_literals;

// Compares category and number exactly. A comparison with std::errc would go through the
// category's mapping, where several Win32 codes can share one meaning, and would not show which
// code came back.
bool isWin32Code(const std::error_code& code, DWORD expected) {
    return code.category() == std::system_category() && code.value() == static_cast<int>(expected);
}

// Reads through the standard library, independent of the readFile under test. Binary mode keeps
// line ends as they are; a file that cannot be opened gives an empty string.
std::string contentOf(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The names in a folder: no temporary file may stay behind.
std::vector<std::string> namesIn(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder))
        names.push_back(WinTempFolder::utf8(e.path().filename()));
    // The order of a directory iterator is unspecified, so the names are sorted before they are
    // compared with a fixed list.
    std::sort(names.begin(), names.end());
    return names;
}

TEST(WinFileAccess, ReadOnlyFileIsReadButRefusesWriting) {
    const WinTempFolder tmp;
    writeFile(tmp.path() / "ro.txt", "data");
    writeFile(tmp.path() / "rw.txt", "more");
    ASSERT_TRUE(::SetFileAttributesW((tmp.path() / "ro.txt").c_str(), FILE_ATTRIBUTE_READONLY));
    const std::string ro = joinPath(tmp.text(), "ro.txt");
    const std::string rw = joinPath(tmp.text(), "rw.txt");

    // The read-only attribute does not hinder reading: the bytes arrive without an error and the
    // protection is told by a flag of its own.
    const FileContents c = readFile(ro);
    EXPECT_FALSE(c.error);
    EXPECT_EQ(c.bytes, "data");
    EXPECT_TRUE(c.writeProtected);
    EXPECT_FALSE(readFile(rw).writeProtected);

    EXPECT_EQ(kindAt(ro, FollowLink::No), EntryKind::File);
    EXPECT_EQ(kindAt(ro, FollowLink::Yes), EntryKind::File);
    EXPECT_EQ(kindAt(tmp.text(), FollowLink::Yes), EntryKind::Folder);
    EXPECT_EQ(kindAt(joinPath(tmp.text(), "none"), FollowLink::No), EntryKind::Missing);
    // A path that is no link is its own target, so callers need not ask first.
    EXPECT_EQ(linkTarget(ro), ro);

    // Both kinds of ids must give the same answers here. For the read-only file the exact Win32
    // code is expected, for the absent one only that it counts as not found.
    for (AccessIds ids : {AccessIds::Real, AccessIds::Effective}) {
        EXPECT_TRUE(isWin32Code(writeAccess(ro, ids), ERROR_ACCESS_DENIED));
        EXPECT_FALSE(writeAccess(rw, ids));
        EXPECT_FALSE(writeAccess(tmp.text(), ids));
        EXPECT_TRUE(isNotFound(writeAccess(joinPath(tmp.text(), "none"), ids)));
    }
    // Asking wrote nothing: the folder's probe is gone and the files are as they were.
    EXPECT_EQ(namesIn(tmp.path()), (std::vector<std::string>{"ro.txt", "rw.txt"}));
    // Asking for write access to an existing file must not truncate it.
    EXPECT_EQ(contentOf(tmp.path() / "rw.txt"), "more");
}

TEST(WinFileAccess, ReadRefusesWhatIsNoFileOrTooLarge) {
    const WinTempFolder tmp;
    writeFile(tmp.path() / u8path("設定.ini"), "12345");
    // The empty name stands for the folder itself. The file has 5 bytes: a limit of 4 refuses it
    // and the limit of 5 after the loop reads it whole, so the limit is the largest size still
    // allowed.
    const struct {
        const char* name;
        std::size_t limit;
        std::errc error;
    } cases[] = {
        {"", kNoSizeLimit, std::errc::is_a_directory},
        {"設定.ini", 4, std::errc::file_too_large},
        {"none", kNoSizeLimit, std::errc::no_such_file_or_directory},
    };
    for (const auto& c : cases) {
        const FileContents read = readFile(joinPath(tmp.text(), c.name), c.limit);
        // Compared with a std::errc, so a generic code and a Win32 code that maps to the same
        // condition both pass.
        EXPECT_EQ(read.error.code(), c.error) << c.name;
        // With an error there are no bytes at all, so a caller cannot mistake the first part of a
        // large file for its content.
        EXPECT_EQ(read.bytes, "") << c.name;
    }
    EXPECT_EQ(readFile(joinPath(tmp.text(), "設定.ini"), 5).bytes, "12345");
}

TEST(WinFileAccess, MakeFoldersMakesEveryMissingLevel) {
    const WinTempFolder tmp;
    // Three missing levels in one call, with both separators and a name outside ASCII.
    const std::string deep = tmp.text() + "\\a/フォルダ\\c";
    makeFolders(deep, Permissions::PrivateToUser);
    EXPECT_EQ(kindAt(deep, FollowLink::No), EntryKind::Folder);
    // The second call finds each level in place. That is no error, and the folder stays.
    makeFolders(deep, Permissions::Ordinary);  // all there already
    EXPECT_EQ(kindAt(deep, FollowLink::No), EntryKind::Folder);
}

TEST(WinAtomicWrite, ReplaceKeepsReadOnlyAndHidden) {
    const WinTempFolder tmp;
    const fs::path old = tmp.path() / "Pellow.ini";
    writeFile(old, "old");
    ASSERT_TRUE(::SetFileAttributesW(old.c_str(), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN));
    {
        // The constructor already writes the content to a temporary file in the same folder;
        // Replacing names the file whose attributes it takes over. The block ends the object's
        // life before the folder is listed, so a leftover would show.
        AtomicWrite write(tmp.text(), "new", Replacing{"Pellow.ini"});
        ASSERT_FALSE(write.error());
        // A FileError that converts to false means success. The old file is read-only, and the
        // replacement has to succeed all the same.
        const FileError placed = write.replace("Pellow.ini");
        EXPECT_FALSE(placed) << placed.code().message();
    }
    EXPECT_EQ(contentOf(old), "new");
    const DWORD attributes = ::GetFileAttributesW(old.c_str());
    EXPECT_EQ(attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN),
              static_cast<DWORD>(FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN));
    EXPECT_EQ(namesIn(tmp.path()), std::vector<std::string>{"Pellow.ini"});
}

TEST(WinAtomicWrite, PlaceNewNeverReplaces) {
    const WinTempFolder tmp;
    writeFile(tmp.path() / "taken", "old");
    fs::create_directory(tmp.path() / "folder");
    {
        AtomicWrite write(tmp.text(), "new", Permissions::Executable);
        ASSERT_TRUE(write.folderOpen());
        // "TAKEN" is refused because Windows finds the existing "taken" under it. A refusal uses
        // nothing up: the same object tries three names in vain and then places its file as
        // "free".
        for (const char* name : {"taken", "TAKEN", "folder"}) {
            const FileError error = write.placeNew(name);
            EXPECT_EQ(error.code(), std::errc::file_exists) << name;
            // The error carries the path that was wanted, not that of the temporary file, since
            // this is what a user gets to see.
            EXPECT_EQ(error.path(), joinPath(tmp.text(), name));
        }
        // Reads a neighbour in the folder the object holds open, here to look at what occupies the
        // name.
        const FileContents beside = write.readBeside("taken", 100);
        EXPECT_EQ(beside.bytes, "old");
        EXPECT_FALSE(write.placeNew("free"));
    }
    EXPECT_EQ(contentOf(tmp.path() / "taken"), "old");
    EXPECT_EQ(contentOf(tmp.path() / "free"), "new");
    EXPECT_EQ(namesIn(tmp.path()), (std::vector<std::string>{"folder", "free", "taken"}));
}

TEST(WinAtomicWrite, UnplacedFileIsRemovedAndMissingFolderIsNotOpen) {
    const WinTempFolder tmp;
    {
        // Written but never placed: the destructor has to remove the temporary file, which is why
        // the object sits in a block of its own.
        const AtomicWrite write(tmp.text(), "new", Permissions::Ordinary);
        EXPECT_FALSE(write.error());
    }
    EXPECT_TRUE(namesIn(tmp.path()).empty());
    // A missing folder does not throw. The object exists with the folder not open and an error
    // that says not found, so callers have to check before placing.
    const AtomicWrite missing(joinPath(tmp.text(), "none"), "x", Permissions::Ordinary);
    EXPECT_FALSE(missing.folderOpen());
    EXPECT_TRUE(missing.error().notFound());
}

// Names a shortcut must carry whole: Japanese, blanks, quotes and backslashes before them.
const char* const kCarriedNames[] = {
    "日本語の設定", "with space", "say \"hi\" twice", "back\\slash\\",
    "end\\\"q\\\\", "\"",         "tab\tinside",      "  ",
};

// Lets a unique_ptr own a COM interface. COM objects count their references and free themselves,
// so Release takes the place of delete; a null pointer never reaches it.
template <class T>
struct Release {
    void operator()(T* p) const { p->Release(); }
};

// COM for the test's thread.
class Com {
  public:
    // SUCCEEDED also accepts S_FALSE, the answer when COM is already set up on this thread. That
    // call counts too and needs its CoUninitialize like the first.
    Com() { EXPECT_TRUE(SUCCEEDED(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))); }
    ~Com() { ::CoUninitialize(); }
    // A copy would uninitialize COM twice for one initialization.
    Com(const Com&) = delete;
    Com& operator=(const Com&) = delete;
};

// What Windows itself reads from a .lnk file: the program and the arguments, split as the
// program started through it splits them.
struct Shortcut {
    std::string program;
    // The first element is the "x" put in front by loadShortcut, not something from the file.
    std::vector<std::string> arguments;
};

// Each failure returns an empty Shortcut, which then fails the caller's comparisons. The
// interfaces go into owning pointers as soon as they arrive, so the early returns leak nothing.
// Needs a live Com in the calling test.
Shortcut loadShortcut(const fs::path& file) {
    IShellLinkW* rawLink = nullptr;
    if (FAILED(::CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                  reinterpret_cast<void**>(&rawLink))))
        return {};
    const std::unique_ptr<IShellLinkW, Release<IShellLinkW>> link(rawLink);
    IPersistFile* rawFile = nullptr;
    if (FAILED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&rawFile))))
        return {};
    const std::unique_ptr<IPersistFile, Release<IPersistFile>> persist(rawFile);
    if (FAILED(persist->Load(file.c_str(), STGM_READ))) return {};
    std::vector<wchar_t> program(MAX_PATH, L'\0');
    std::vector<wchar_t> arguments(32768, L'\0');
    if (FAILED(link->GetPath(program.data(), MAX_PATH, nullptr, SLGP_RAWPATH)) ||
        FAILED(link->GetArguments(arguments.data(), static_cast<int>(arguments.size()))))
        return {};
    // The shortcut stores its arguments without a program name, but the first item on a command
    // line is split by different rules. The "x" takes that first place, so that the stored
    // arguments are read as ordinary ones.
    return {toUtf8(program.data()), splitCommandLine(L"x " + std::wstring(arguments.data()))};
}

TEST(WinShortcut, CarriesTheSettingNameWhole) {
    const WinTempFolder tmp;
    // Stays alive for the whole loop, since both making and loading a shortcut use COM objects of
    // this thread.
    const Com com;
    const std::string program = joinPath(tmp.text(), "pellow3.exe");
    for (const char* name : kCarriedNames) {
        ASSERT_TRUE(launcherCanCarry(name)) << name;
        const std::string bytes = launcherContents(program, name);
        // The way back: the setting's name is recovered from the bytes alone, before a file
        // exists.
        EXPECT_EQ(launcherSetting(bytes), name);
        // Placed as the core places it, then read by Windows from the file.
        const std::string fileName = launcherFileName(name);
        AtomicWrite write(tmp.text(), bytes, Permissions::Executable);
        // placeNew refuses a name that is taken, so the loop also shows that these settings all
        // get different file names in the one folder.
        ASSERT_FALSE(write.placeNew(fileName)) << name;
        EXPECT_TRUE(fileName.ends_with(".lnk")) << fileName;
        const Shortcut shortcut = loadShortcut(tmp.path() / u8path(fileName));
        // Only the letter case may differ, which has no meaning in a Windows path. The program
        // does not exist in the folder, so the path must come back as stored.
        EXPECT_TRUE(equalIgnoringAsciiCase(shortcut.program, program)) << shortcut.program;
        EXPECT_EQ(shortcut.arguments, (std::vector<std::string>{"x", name})) << name;
    }
}

TEST(WinShortcut, OnlyOurOwnShortcutNamesASetting) {
    const Com com;
    EXPECT_EQ(launcherSetting(""), std::nullopt);
    // The text of a Linux desktop entry is not taken for a shortcut here, even though it names a
    // setting.
    EXPECT_EQ(launcherSetting("[Desktop Entry]\nX-Pellow3-Setting=Work\n"), std::nullopt);
    // A shortcut made elsewhere: its description names no setting of ours.
    std::string made = launcherContents("C:\\Tools\\other.exe", "Work");
    const std::string ours = made;
    // The name as stored in UTF-16, little endian: each letter is followed by a zero byte. The s
    // suffix keeps the length; as a plain C string the pattern would end after "W".
    const std::size_t at = made.rfind("W\0o\0r\0k\0"s);
    ASSERT_NE(at, std::string::npos);
    // One changed byte turns "Work" into "Xork". The unchanged copy still gives its setting below,
    // so the refusal comes from this byte alone.
    made[at] = 'X';
    EXPECT_EQ(launcherSetting(made), std::nullopt);
    EXPECT_EQ(launcherSetting(ours), "Work");
}

TEST(WinShortcut, WhatItCannotCarry) {
    const struct {
        std::string text;
        bool carried;
    } cases[] = {
        {"Work", true},
        {"日本語", true},
        {"", false},  // an empty argument is dropped
        {"line\nbreak", false},
        {"bell\a", false},
        {"caf\xE9", false},  // no UTF-8
        {std::string(256, 'x'), true},
        {std::string(258, 'x'), false},  // quoted, beyond MAX_PATH - 1
        {std::string(200, '"'), false},  // each quote takes two units
    };
    // The limit applies to the quoted form in UTF-16 units: 256 letters and two quotes make 258,
    // which fits into 259, while 258 letters make 260. The 200 quotes double to 400 and come to
    // 402 with the outer pair.
    for (const auto& c : cases) EXPECT_EQ(launcherCanCarry(c.text), c.carried) << c.text;
}

TEST(WinShortcut, FileNamesWindowsTakes) {
    // Number 1 adds nothing, higher ones add " (n)". Device names are reserved in any letter case
    // and with any extension, so "nul.txt" gets an underscore while "COM10" and "Console" do not.
    // A final dot or blank is replaced, but "end." with number 3 keeps its dot because the suffix
    // follows it.
    const struct {
        const char* setting;
        int number;
        const char* file;
    } cases[] = {
        {"Work", 1, "Work.lnk"},
        {"Work", 2, "Work (2).lnk"},
        {"a/b\\c:d*e?f\"g<h>i|j", 1, "a_b_c_d_e_f_g_h_i_j.lnk"},
        {"CON", 1, "_CON.lnk"},
        {"nul.txt", 1, "_nul.txt.lnk"},
        {"Com1", 1, "_Com1.lnk"},
        {"COM10", 1, "COM10.lnk"},
        {"Console", 1, "Console.lnk"},
        {"end.", 1, "end_.lnk"},
        {"end ", 1, "end_.lnk"},
        {"end.", 3, "end. (3).lnk"},
        {".hidden", 1, ".hidden.lnk"},
        {"", 1, "_.lnk"},
        {"日本語", 1, "日本語.lnk"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(launcherFileName(c.setting, c.number), c.file) << c.setting;
    // The length limit covers the whole file name: the setting's part has to give way to "
    // (12).lnk", which takes 9 bytes.
    EXPECT_LE(launcherFileName(std::string(300, 'x'), 12).size(), kMaxNameBytes);
}

TEST(WinShortcut, DesktopIsAFullPath) {
    const std::optional<std::string> desktop = desktopFolder();
    ASSERT_TRUE(desktop);
    // Skips the drive letter and expects a colon and a backslash after it, so a relative path
    // fails.
    EXPECT_EQ(desktop->substr(1, 2), ":\\") << *desktop;
}

TEST(WinCommandLine, QuotedArgumentsArriveWhole) {
    for (const char* name : kCarriedNames) {
        const std::wstring line = L"pellow3.exe " + quoteArgument(*toUtf16(name));
        // Quoting and splitting must be exact opposites. A backslash before a quote is the hard
        // case: it has to be doubled there, yet stay single elsewhere.
        EXPECT_EQ(splitCommandLine(line), (std::vector<std::string>{"pellow3.exe", name})) << name;
    }
    // The quoted empty argument survives as an empty string, and the blank inside the quoted
    // program path does not split it.
    EXPECT_EQ(splitCommandLine(L"\"C:\\Program Files\\pellow3.exe\" \"\" a"),
              (std::vector<std::string>{"C:\\Program Files\\pellow3.exe", "", "a"}));
    // CommandLineToArgvW answers an empty line with the running program's path; splitCommandLine
    // must give no arguments instead.
    EXPECT_TRUE(splitCommandLine(L"").empty());
}

// The output of arguments_echo.exe, started beside this test with `arguments` quoted.
std::vector<std::string> echoedArguments(const std::vector<std::string>& arguments) {
    const std::string echo = joinPath(parentFolder(executablePath()), "arguments_echo.exe");
    std::wstring line = quoteArgument(*toUtf16(echo));
    for (const std::string& a : arguments) line += L" " + quoteArgument(*toUtf16(a));
    // TRUE makes both ends of the pipe inheritable. The read end is taken back right after, so the
    // child receives only the end it writes to.
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE readEnd = nullptr;
    HANDLE writeEnd = nullptr;
    if (!::CreatePipe(&readEnd, &writeEnd, &inherit, 0)) return {};
    ::SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = writeEnd;
    startup.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION process{};
    // CreateProcessW may write into the command line, so it gets the string's own buffer and not a
    // constant. Handles must be inherited here, or the child could not use the pipe as its output.
    const BOOL started = ::CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                          nullptr, &startup, &process);
    ::CloseHandle(writeEnd);
    std::string output;
    char buf[4096];
    DWORD n = 0;
    // Ends when the last write end is closed. The one of this process was closed above; if it were
    // still open, ReadFile would wait forever once the child is done. Reading comes before waiting
    // for the process, because a child facing a full pipe would never finish.
    while (started && ::ReadFile(readEnd, buf, sizeof buf, &n, nullptr) && n > 0)
        output.append(buf, n);
    ::CloseHandle(readEnd);
    if (!started) return {};
    ::WaitForSingleObject(process.hProcess, INFINITE);
    ::CloseHandle(process.hProcess);
    ::CloseHandle(process.hThread);
    std::vector<std::string> echoed;
    // Each argument ends with a zero byte, which no argument can contain. Blanks and quotes
    // therefore need no escaping, and an empty argument arrives as an empty string.
    for (std::size_t start = 0, end; (end = output.find('\0', start)) != std::string::npos;
         start = end + 1)
        echoed.push_back(output.substr(start, end - start));
    return echoed;
}

// The program reads its UTF-16 command line: a name beyond the ANSI code page arrives whole.
TEST(WinCommandLine, TheProgramReadsItsArgumentsAsUnicode) {
    // Japanese and Greek do not fit one ANSI code page together, and the emoji takes two UTF-16
    // units. The last two try a final backslash and a run of blanks.
    const std::vector<std::string> arguments = {"日本語 \"設定\"", "Ελληνικά", "😀", "a\\",
                                                "two  blanks"};
    const std::vector<std::string> echoed = echoedArguments(arguments);
    // One more for the program's own name in front. Fatal, because the range below starts one past
    // the beginning.
    ASSERT_EQ(echoed.size(), arguments.size() + 1);
    EXPECT_TRUE(echoed.front().ends_with("arguments_echo.exe")) << echoed.front();
    EXPECT_EQ(std::vector<std::string>(echoed.begin() + 1, echoed.end()), arguments);
}

TEST(WinSettingsFile, BesideTheProgramOrUnderAppData) {
    const WinTempFolder tmp;
    const std::string programs = joinPath(tmp.text(), "Programs");
    // Ends with a separator on purpose of the comparison below: the expected path has a single
    // backslash there, so the two must not be doubled.
    const std::string appData = joinPath(tmp.text(), "AppData") + "\\";
    makeFolders(programs, Permissions::Ordinary);
    makeFolders(appData, Permissions::Ordinary);
    // Makes the test's own folder count as a system folder, and APPDATA points beside it, so the
    // real ones are not touched.
    const EnvValue programData(L"ProgramData", toUtf16(programs)->c_str());
    const EnvValue config(L"APPDATA", toUtf16(appData)->c_str());

    const std::string beside = tmp.text() + "\\Pellow.ini";
    EXPECT_EQ(settingsFilePath(tmp.text() + "\\pellow3.exe"), beside);
    EXPECT_EQ(settingsFilePath(tmp.text() + "/pellow3.exe"), beside);
    // A system folder holds no settings file of ours unless one is there already.
    const std::string own = joinPath(tmp.text(), "AppData\\pellow3");
    EXPECT_EQ(settingsFilePath(programs + "\\pellow3.exe"), own + "\\Pellow.ini");
    // Nothing above made this folder: settingsFilePath creates it when it chooses the place under
    // AppData.
    EXPECT_EQ(kindAt(own, FollowLink::No), EntryKind::Folder);
    // An empty file is enough: its existence decides, not its content.
    writeFile(tmp.path() / "Programs" / "Pellow.ini", "");
    EXPECT_EQ(settingsFilePath(programs + "\\pellow3.exe"), programs + "\\Pellow.ini");
}

TEST(WinCodeText, EveryWin32CodeOfFilesHasAJapaneseText) {
    const DWORD codes[] = {
        ERROR_SHARING_VIOLATION,
        ERROR_LOCK_VIOLATION,
        ERROR_ACCESS_DENIED,
        ERROR_FILE_NOT_FOUND,
        ERROR_PATH_NOT_FOUND,
        ERROR_DISK_FULL,
        ERROR_HANDLE_DISK_FULL,
        ERROR_WRITE_PROTECT,
        ERROR_NOT_READY,
        ERROR_DIR_NOT_EMPTY,
        ERROR_ALREADY_EXISTS,
        ERROR_FILE_EXISTS,
        ERROR_FILENAME_EXCED_RANGE,
        ERROR_INVALID_NAME,
        ERROR_BAD_NETPATH,
        ERROR_NETNAME_DELETED,
        ERROR_CANT_ACCESS_FILE,
        ERROR_CRC,
        ERROR_DEV_NOT_EXIST,
        ERROR_BAD_NET_NAME,
        ERROR_NETWORK_ACCESS_DENIED,
        1295 /* ERROR_DISK_QUOTA_EXCEEDED */,
        ERROR_NOT_SAME_DEVICE,
        ERROR_USER_MAPPED_FILE,
        ERROR_DELETE_PENDING,
        ERROR_FILE_CORRUPT,
        ERROR_DEVICE_NOT_CONNECTED,
        ERROR_CANT_RESOLVE_FILENAME,
        ERROR_PRIVILEGE_NOT_HELD,
        ERROR_NOT_ENOUGH_MEMORY,
    };
    // Each number is wrapped in the system category, as a failed Windows call would report it.
    for (DWORD code : codes) {
        const std::string text =
            systemCodeText(std::error_code(static_cast<int>(code), std::system_category()));
        // From the table: Japanese, and not the number with the system's own message.
        EXPECT_FALSE(text.starts_with("システムエラー")) << code;
        EXPECT_TRUE(isValidUtf8(text)) << code;
        // In UTF-8, hiragana and katakana begin with the byte E3, so a text without it has no
        // Japanese syllables and did not come from the table.
        EXPECT_TRUE(text.find("\xE3") != std::string::npos) << code << ": " << text;
    }
    // The POSIX domain's table stays as it was.
    EXPECT_EQ(systemCodeText(std::make_error_code(std::errc::no_such_file_or_directory)),
              "ファイルまたはフォルダがありません");
}

}  // namespace
}  // namespace pellow
