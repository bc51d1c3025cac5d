#pragma once
// Temporary folders, files and environment values for the tests of the Windows implementation.

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <string_view>

namespace pellow {

namespace fs = std::filesystem;

// A fresh folder under the system's temporary folder, removed with everything in it at the end.
class WinTempFolder {
  public:
    WinTempFolder() {
        path_ =
            fs::temp_directory_path() / ("pellow-test-" + std::to_string(std::random_device()()));
        fs::create_directory(path_);
    }
    ~WinTempFolder() {
        // Through "\\?\" and "\" alone: the tests make paths longer than MAX_PATH, which
        // std::filesystem does not remove.
        const std::wstring top = L"\\\\?\\" + path_.wstring();
        if (!removeTree(top)) std::fprintf(stderr, "could not remove %ls\n", top.c_str());
    }
    WinTempFolder(const WinTempFolder&) = delete;
    WinTempFolder& operator=(const WinTempFolder&) = delete;

    const fs::path& path() const { return path_; }
    // The path as the program holds it: UTF-8.
    std::string text() const { return utf8(path_); }
    static std::string utf8(const fs::path& p) {
        const std::u8string s = p.u8string();
        return std::string(s.begin(), s.end());
    }

  private:
    // Removes `path` (a "\\?\" path) with everything in it, read-only entries too.
    static bool removeTree(const std::wstring& path) {
        ::SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
        WIN32_FIND_DATAW found;
        const HANDLE find = ::FindFirstFileW((path + L"\\*").c_str(), &found);
        if (find == INVALID_HANDLE_VALUE) return ::DeleteFileW(path.c_str());
        bool removed = true;
        do {
            const std::wstring name = found.cFileName;
            if (name != L"." && name != L"..") removed = removeTree(path + L"\\" + name) && removed;
        } while (::FindNextFileW(find, &found));
        ::FindClose(find);
        return ::RemoveDirectoryW(path.c_str()) && removed;
    }

    fs::path path_;
};

inline fs::path u8path(std::string_view text) {
    return fs::path(std::u8string(text.begin(), text.end()));
}

inline void writeFile(const fs::path& path, std::string_view content) {
    std::ofstream(path, std::ios::binary) << content;
}

inline std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Where wine's recycle bin keeps what it takes: the freedesktop.org trash of the Linux user, below
// the test's own XDG_DATA_HOME, as drive Z: shows it.
inline fs::path wineTrash() {
    const char* data = std::getenv("XDG_DATA_HOME");
    return u8path(std::string("Z:") + (data ? data : "/the tests set XDG_DATA_HOME")) / "Trash" /
           "files";
}

// Sets an environment variable for one test and restores it after.
class EnvValue {
  public:
    EnvValue(const wchar_t* name, const wchar_t* value) : name_(name) {
        wchar_t old[4096];
        const DWORD n = ::GetEnvironmentVariableW(name, old, 4096);
        had_ = n > 0 && n < 4096;
        if (had_) old_.assign(old, n);
        ::SetEnvironmentVariableW(name, value);
    }
    ~EnvValue() { ::SetEnvironmentVariableW(name_, had_ ? old_.c_str() : nullptr); }
    EnvValue(const EnvValue&) = delete;
    EnvValue& operator=(const EnvValue&) = delete;

  private:
    const wchar_t* name_;
    std::wstring old_;
    bool had_ = false;
};

}  // namespace pellow
