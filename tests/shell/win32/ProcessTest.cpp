// The Windows meaning of the program's own path, its environment's folders and its temporary
// names.

#include <windows.h>

#include <gtest/gtest.h>

#include "shell/ProcessPath.h"
#include "shell/TempNames.h"
#include "win32/WinTestSupport.h"

namespace pellow {
namespace {

// Checks the path, folder and temporary-name helpers against real Win32 behaviour. The folder
// tests first put known values into the environment through EnvValue, which restores the old ones
// when it leaves scope, so their results don't depend on the machine.
TEST(WinProcessPath, TheExecutableIsAFullWindowsPath) {
    const std::string path = executablePath();
    EXPECT_TRUE(path.ends_with("\\win32_shell_test.exe")) << path;
    EXPECT_EQ(path.substr(1, 2), ":\\") << path;
}

// A value counts only if it names a fixed place: a drive letter followed by either slash, or a
// share. "C:relative" depends on the current folder of drive C, so it gives nullopt, just as an
// empty or unset variable does.
TEST(WinProcessPath, ConfigFolderIsAppDataWhenADriveOrSharePath) {
    struct Case {
        const wchar_t* value;  // nullptr: unset
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {L"C:\\Users\\u\\AppData\\Roaming", "C:\\Users\\u\\AppData\\Roaming"},
        {L"d:/data", "d:/data"},
        {L"\\\\server\\share\\x", "\\\\server\\share\\x"},
        {L"C:\\ユーザー", "C:\\ユーザー"},
        {L"relative\\x", std::nullopt},
        {L"C:relative", std::nullopt},
        {L"", std::nullopt},
        {nullptr, std::nullopt},
    };
    for (const Case& c : cases) {
        const EnvValue env(L"APPDATA", c.value);
        EXPECT_EQ(userConfigFolder(), c.expected) << (c.value ? "set" : "unset");
    }
}

TEST(WinProcessPath, SystemFoldersAreWindowsAndInstalledPrograms) {
    const EnvValue root(L"SystemRoot", L"C:\\Windows");
    const EnvValue programs(L"ProgramFiles", L"C:\\Program Files");
    const EnvValue drive(L"SystemDrive", L"C:");
    struct Case {
        const char* folder;
        bool system;
    };
    // Matching ignores case and slash direction but stops at whole components: "C:\WindowsApps2"
    // begins with the text "C:\Windows" yet is not inside it. The drive root matches only itself,
    // so the Desktop folder below it is no system folder.
    const Case cases[] = {
        {"C:\\", true},
        {"c:/", true},
        {"C:\\Windows", true},
        {"c:\\windows\\System32\\", true},
        {"C:\\Program Files\\Pellow3", true},
        {"C:\\Program Files (x86)x", false},
        {"C:\\WindowsApps2", false},
        {"C:\\Users\\u\\Desktop", false},
        {"D:\\", false},
        {"E:\\Tools", false},
    };
    for (const Case& c : cases) EXPECT_EQ(isSystemFolder(c.folder), c.system) << c.folder;
}

TEST(WinTempNames, FreshNamesCarryThisProcessAndDiffer) {
    const std::string a = newTempName();
    const std::string b = newTempName();
    EXPECT_TRUE(isTempName(a)) << a;
    // Both names carry the same process id, so something besides it has to vary.
    EXPECT_NE(a, b);
    EXPECT_EQ(tempNamePid(a), static_cast<std::int32_t>(::GetCurrentProcessId()));
}

}  // namespace
}  // namespace pellow
