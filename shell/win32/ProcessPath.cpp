#include "shell/ProcessPath.h"

#include <windows.h>

#include <array>
#include <string_view>

#include "shell/FileError.h"
#include "shell/win32/CommandLine.h"
#include "shell/win32/SystemCode.h"
#include "shell/win32/Utf16.h"

namespace pellow {
namespace {

bool isSeparator(wchar_t c) {
    return c == L'\\' || c == L'/';
}

// "C:\..." or "\\server\share...": a path that names its drive or share.
bool isAbsolute(std::wstring_view path) {
    const bool drive =
        path.size() >= 3 &&
        ((path[0] >= L'A' && path[0] <= L'Z') || (path[0] >= L'a' && path[0] <= L'z')) &&
        path[1] == L':' && isSeparator(path[2]);
    const bool share = path.size() >= 3 && isSeparator(path[0]) && isSeparator(path[1]);
    return drive || share;
}

std::wstring environment(const wchar_t* name) {
    std::wstring value(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n =
            ::GetEnvironmentVariableW(name, value.data(), static_cast<DWORD>(value.size()));
        if (n == 0) return {};
        if (n < value.size()) {
            value.resize(n);
            return value;
        }
        value.resize(n);
    }
}

// The path without its final separators; a drive's root keeps its one.
std::wstring_view trimmed(std::wstring_view path) {
    while (path.size() > 1 && isSeparator(path.back()) && !(path.size() == 3 && path[1] == L':'))
        path.remove_suffix(1);
    return path;
}

// Whether `path` is `top` or lies below it, with letters compared as the file system does.
bool isAtOrBelow(std::wstring_view path, std::wstring_view top) {
    top = trimmed(top);
    if (top.empty() || path.size() < top.size()) return false;
    if (::CompareStringOrdinal(path.data(), static_cast<int>(top.size()), top.data(),
                               static_cast<int>(top.size()), TRUE) != CSTR_EQUAL)
        return false;
    return path.size() == top.size() || isSeparator(top.back()) || isSeparator(path[top.size()]);
}

}  // namespace

std::string executablePath() {
    std::wstring buf(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = ::GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
        if (n == 0) throw FileError("pellow3.exe", lastError());
        if (n < buf.size()) {
            buf.resize(n);
            break;
        }
        buf.resize(buf.size() * 2);
    }
    // Started through a long path the name comes with its "\\?\" prefix, which no user writes.
    std::wstring_view path = buf;
    if (path.starts_with(L"\\\\?\\UNC\\")) return "\\\\" + toUtf8(path.substr(8));
    if (path.starts_with(L"\\\\?\\")) path.remove_prefix(4);
    return toUtf8(path);
}

std::vector<std::string> programArguments(int /*argc*/, const char* const* /*argv*/) {
    return splitCommandLine(::GetCommandLineW());
}

bool isSystemFolder(const std::string& folder) {
    const std::optional<std::wstring> path = toUtf16(folder);
    if (!path) return false;
    const std::wstring_view f = trimmed(*path);
    // The system drive's root, as "/" on Linux, and the folders Windows keeps for itself and for
    // installed programs; an unset variable names none.
    const std::wstring drive = environment(L"SystemDrive");
    if (f.size() == 3 && isSeparator(f[2]) && isAtOrBelow(f.substr(0, 2), drive)) return true;
    static constexpr std::array kSystemTops = {L"SystemRoot", L"ProgramFiles", L"ProgramFiles(x86)",
                                               L"ProgramW6432", L"ProgramData"};
    for (const wchar_t* name : kSystemTops)
        if (isAtOrBelow(f, environment(name))) return true;
    return false;
}

std::optional<std::string> userConfigFolder() {
    const std::wstring value = environment(L"APPDATA");
    if (!isAbsolute(value)) return std::nullopt;
    return toUtf8(value);
}

}  // namespace pellow
