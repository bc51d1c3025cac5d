// The recycle bin takes an entry once the user says yes. wine asks before every recycling (the
// port never tells the shell not to ask), so this test runs on an X display of its own (xvfb-run)
// and answers the question with Yes, as the user would. The entry leaves its folder and lies in
// wine's bin, the freedesktop.org trash below the test's XDG_DATA_HOME, with its data.

#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <random>
#include <string>
#include <thread>

#include "WinTempFolder.h"
#include "shell/FilePort.h"

namespace pellow {
namespace {

namespace fs = std::filesystem;

// Answers the shell's question on the desktop `desk` with Yes as soon as it is asked, until `stop`.
void sayYes(HDESK desk, const std::atomic<bool>& stop, std::atomic<bool>& asked) {
    ::SetThreadDesktop(desk);
    while (!stop) {
        if (const HWND box = ::FindWindowW(L"#32770", nullptr)) {
            asked = true;
            ::PostMessageW(box, WM_COMMAND, MAKEWPARAM(IDYES, BN_CLICKED), 0);
            return;
        }
        ::Sleep(50);
    }
}

TEST(WinRecycleBin, TakesAFileTheUserAgreesToRecycle) {
    WinTempFolder tmp;
    // The bin keeps what earlier runs put there: a name of this run's own.
    const std::string name = "recycled-" + std::to_string(std::random_device()()) + ".txt";
    writeFile(tmp.path() / name, "the user's data");
    FilePort& port = systemFilePort();
    std::string physical;
    std::error_code error;
    const FolderHandle root = port.openRoot(tmp.text(), false, physical, error);
    ASSERT_TRUE(root) << error.message();

    // A desktop of the test's own, whose windows go to this display: the process's first
    // desktop may have been made by a test run without one.
    const std::wstring deskName = L"pellow-recycle-" + std::to_wstring(::GetCurrentProcessId());
    const HDESK desk =
        ::CreateDesktopW(deskName.c_str(), nullptr, nullptr, 0, GENERIC_ALL, nullptr);
    ASSERT_TRUE(desk);
    ASSERT_TRUE(::SetThreadDesktop(desk));
    std::atomic<bool> stop{false}, asked{false};
    std::thread user(sayYes, desk, std::cref(stop), std::ref(asked));
    TrashWay way = TrashWay::Move;
    error = port.moveToTrash(*root, name, physical + "/" + name, way);
    stop = true;
    user.join();
    EXPECT_TRUE(asked);
    EXPECT_FALSE(error) << error.message();
    EXPECT_EQ(way, TrashWay::Move);
    EXPECT_FALSE(fs::exists(tmp.path() / name));
    const fs::path kept = wineTrash() / u8path(name);
    EXPECT_EQ(readFile(kept), "the user's data");
    fs::remove(kept);
    fs::remove(wineTrash().parent_path() / "info" / u8path(name + ".trashinfo"));
}

}  // namespace
}  // namespace pellow
