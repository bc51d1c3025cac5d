// The recycle bin takes an entry without asking again: the entry leaves its folder and lies in
// wine's bin, the freedesktop.org trash below the test's XDG_DATA_HOME, with its data. Were the
// shell to ask, it would find no display here and the test would fail instead of waiting.

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>

#include "shell/FilePort.h"
#include "win32/WinTestSupport.h"

namespace pellow {
namespace {

TEST(WinRecycleBin, TakesAFileWithoutAskingAgain) {
    WinTempFolder tmp;
    // The bin keeps what earlier runs put there: a name of this run's own.
    const std::string name = "recycled-" + std::to_string(std::random_device()()) + ".txt";
    writeFile(tmp.path() / name, "the user's data");
    FilePort& port = systemFilePort();
    std::string physical;
    std::error_code error;
    const FolderHandle root = port.openRoot(tmp.text(), false, physical, error);
    ASSERT_TRUE(root) << error.message();

    TrashWay way = TrashWay::Link;
    std::string trashedAs;
    error = port.moveToTrash(*root, name, physical + "/" + name, way, trashedAs);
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
