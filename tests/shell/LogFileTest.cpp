/*
 * Checks log files and their helpers against real files in a temporary folder, reading the result
 * back through the standard library instead of the code under test. Errors come back as values
 * that test true on failure, so EXPECT_FALSE on a call means that it succeeded. The last test
 * changes the process's environment and puts it back at the end.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "TempFolder.h"
#include "shell/LogFile.h"

namespace pellow {
namespace {

namespace fs = std::filesystem;
using test::TempFolder;

std::string fileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

TEST(LogFile, IsMadeNewAppendedToAndRewrittenInPlace) {
    TempFolder dir;
    const std::string path = dir / "run.log";
    LogFile log;
    ASSERT_FALSE(log.create(path, Permissions::PrivateToUser));
    LogFile second;
    EXPECT_EQ(second.create(path, Permissions::PrivateToUser), std::errc::file_exists);
    // A log whose create failed stays unusable: the append reports an error, and the text compared
    // below has no "never" in it.
    EXPECT_TRUE(second.append("never"));
    EXPECT_FALSE(log.append("summary\n"));
    EXPECT_FALSE(log.append("line\n"));
    // Overwrites the first four bytes, so "summary" turns into "SUMMary"; the next append must
    // still land at the end of the file, not at offset 4.
    EXPECT_FALSE(log.writeAt(0, "SUMM"));
    EXPECT_FALSE(log.append("last\n"));
    EXPECT_FALSE(log.sync());
    EXPECT_FALSE(log.close());
    EXPECT_TRUE(log.append("after close"));
    EXPECT_EQ(fileText(path), "SUMMary\nline\nlast\n");
#ifndef _WIN32
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
#endif
}

TEST(LogFile, StartOfAFileIsReadAndFilesAreRemoved) {
    TempFolder dir;
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before it is read.
    std::ofstream(dir / "f") << "0123456789";
    EXPECT_EQ(readFileStart(dir / "f", 4).bytes, "0123");
    EXPECT_EQ(readFileStart(dir / "f", 100).bytes, "0123456789");
    EXPECT_TRUE(readFileStart(dir / "missing", 4).error.notFound());
    fs::create_directory(dir / "folder");
    EXPECT_TRUE(readFileStart(dir / "folder", 4).error);
    // A folder is refused with an error and left in place, even when empty.
    EXPECT_TRUE(removeFile(dir / "folder"));
    EXPECT_TRUE(fs::exists(dir / "folder"));
    EXPECT_FALSE(removeFile(dir / "f"));
    EXPECT_FALSE(fs::exists(dir / "f"));
    EXPECT_TRUE(isNotFound(removeFile(dir / "f")));
#ifndef _WIN32
    // A link is never followed: the program reads only files of its own.
    std::ofstream(dir / "target") << "elsewhere";
    fs::create_symlink(dir / "target", dir / "link");
    EXPECT_TRUE(readFileStart(dir / "link", 4).error);
#endif
}

#ifndef _WIN32
TEST(LogFile, StateFolderFollowsTheEnvironment) {
    const struct {
        const char* stateHome;  // null: unset
        const char* home;
        std::optional<std::string> folder;
    } cases[] = {
        {"/state", "/home/u", "/state/pellow3"},
        {"relative", "/home/u", "/home/u/.local/state/pellow3"},
        {"", "/home/u", "/home/u/.local/state/pellow3"},
        {nullptr, "/home/u", "/home/u/.local/state/pellow3"},
        {nullptr, "relative", std::nullopt},
    };
    const std::string savedHome = std::getenv("HOME");
    const char* savedState = std::getenv("XDG_STATE_HOME");
    // Copies the text, because the pointer from getenv may no longer be valid once setenv or
    // unsetenv has run.
    const std::optional<std::string> state =
        savedState ? std::optional<std::string>(savedState) : std::nullopt;
    for (const auto& c : cases) {
        if (c.stateHome)
            ::setenv("XDG_STATE_HOME", c.stateHome, 1);
        else
            ::unsetenv("XDG_STATE_HOME");
        ::setenv("HOME", c.home, 1);
        EXPECT_EQ(userStateFolder(), c.folder) << (c.stateHome ? c.stateHome : "(unset)");
    }
    ::setenv("HOME", savedHome.c_str(), 1);
    if (state)
        ::setenv("XDG_STATE_HOME", state->c_str(), 1);
    else
        ::unsetenv("XDG_STATE_HOME");
}
#endif

}  // namespace
}  // namespace pellow
