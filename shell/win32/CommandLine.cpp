#include "shell/win32/CommandLine.h"

#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <memory>

#include "shell/win32/Utf16.h"

namespace pellow {

std::wstring quoteArgument(std::wstring_view argument) {
    std::wstring quoted = L"\"";
    std::size_t backslashes = 0;
    for (wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Backslashes count only before a quote: there each stands for half of itself.
        quoted.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
        quoted += c;
        backslashes = 0;
    }
    quoted.append(2 * backslashes, L'\\');
    return quoted += L'"';
}

std::vector<std::string> splitCommandLine(std::wstring_view line) {
    // CommandLineToArgvW gives the running program's path for an empty line.
    if (line.empty()) return {};
    const std::wstring text(line);
    int count = 0;
    const std::unique_ptr<LPWSTR, decltype(&::LocalFree)> argv(
        ::CommandLineToArgvW(text.c_str(), &count), &::LocalFree);
    std::vector<std::string> arguments;
    if (!argv) return arguments;
    for (int i = 0; i < count; ++i) arguments.push_back(toUtf8(argv.get()[i]));
    return arguments;
}

}  // namespace pellow
