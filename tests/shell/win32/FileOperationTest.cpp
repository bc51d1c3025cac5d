// The file operation over the Windows port: a new folder tree (deeper than a walk keeps handles
// open) built under a temporary name and renamed into place, a folder merged into, old files
// replaced (a read-only one too), each copy the same bytes with the source's times, and no
// temporary left behind.

#include "core/sync/FileOperation.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "shell/TempNames.h"
#include "win32/WinTestSupport.h"

namespace pellow {
namespace {

namespace fs = std::filesystem;

class Recorder final : public FileOperationObserver {
  public:
    ErrorAnswer fileError(const FileError& error) override {
        errors.push_back(std::string(error.what()) + ": " + error.code().message());
        return ErrorAnswer::Skip;
    }
    std::vector<std::string> errors;
};

std::int64_t lastWrite(const fs::path& path) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    EXPECT_TRUE(::GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) << path;
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(data.ftLastWriteTime.dwHighDateTime)
                                         << 32 |
                                     data.ftLastWriteTime.dwLowDateTime);
}

TEST(WinFileOperation, CopiesTreesAndReplacesOldFilesByteForByte) {
    WinTempFolder source, destination;
    const fs::path& a = source.path();
    const fs::path& b = destination.path();
    std::string big(2 * 1024 * 1024 + 3, '\0');
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 31 % 253);
    writeFile(a / "top.txt", "new top");
    writeFile(a / "big.bin", big);
    fs::create_directories(a / "Sub" / u8path("日本") / "empty");
    writeFile(a / "Sub" / "inner.txt", "inner");
    writeFile(a / "Sub" / u8path("日本") / "deep.bin", big.substr(0, 70'000));
    fs::create_directory(a / "Merge");
    writeFile(a / "Merge" / "x.txt", "x");
    // Deeper than the handles a walk keeps open, on both sides.
    fs::path deep = L"\\\\?\\" + (a / "Sub").wstring();
    for (int i = 0; i < 40; ++i) deep /= "d";
    fs::create_directories(deep);
    writeFile(deep / "bottom.txt", "bottom");

    writeFile(b / "top.txt", "the old top, longer than the new one");
    ::SetFileAttributesW((b / "top.txt").c_str(), FILE_ATTRIBUTE_READONLY);
    writeFile(b / "big.bin", "old");
    fs::create_directory(b / "Merge");
    writeFile(b / "Merge" / "y.txt", "stays");

    FileRequest request;
    request.op = FileOp::Copy;
    request.sourceRoot = source.text();
    request.destinationRoot = destination.text() + "\\";
    for (const char* item : {"top.txt", "big.bin", "Sub", "Merge"})
        request.items.push_back(FileRequestItem{item, std::nullopt, std::nullopt});
    Recorder observer;
    const FileOperationSummary summary = runFileOperation(request, observer);
    EXPECT_EQ(observer.errors, std::vector<std::string>{});
    EXPECT_EQ(summary.done, 4u);
    EXPECT_EQ(summary.failed, 0u);

    std::size_t files = 0;
    for (const auto& e : fs::recursive_directory_iterator(a)) {
        const fs::path copy = b / fs::relative(e.path(), a);
        ASSERT_TRUE(fs::exists(copy)) << copy;
        EXPECT_EQ(fs::is_directory(copy), e.is_directory()) << copy;
        if (e.is_directory()) continue;
        ++files;
        EXPECT_EQ(readFile(copy), readFile(e.path())) << copy;
        EXPECT_EQ(lastWrite(copy), lastWrite(e.path())) << copy;
    }
    EXPECT_EQ(files, 6u);
    EXPECT_EQ(readFile(b / "Merge" / "y.txt"), "stays");
    for (const auto& e : fs::recursive_directory_iterator(b))
        EXPECT_FALSE(isTempName(WinTempFolder::utf8(e.path().filename()))) << e.path();
}

}  // namespace
}  // namespace pellow
