#pragma once
// Temporary folders, files and environment values for the tests of the Windows implementation.

#include <windows.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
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
        // Through "\\?\": the tests make paths longer than MAX_PATH.
        const fs::path top = L"\\\\?\\" + path_.wstring();
        std::error_code ignored;
        for (const auto& e : fs::recursive_directory_iterator(top, ignored))
            ::SetFileAttributesW(e.path().c_str(), FILE_ATTRIBUTE_NORMAL);
        fs::remove_all(top, ignored);
        if (fs::exists(top, ignored)) std::fprintf(stderr, "could not remove %ls\n", top.c_str());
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
    fs::path path_;
};

inline fs::path u8path(std::string_view text) {
    return fs::path(std::u8string(text.begin(), text.end()));
}

inline void writeFile(const fs::path& path, std::string_view content) {
    std::ofstream(path, std::ios::binary) << content;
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
