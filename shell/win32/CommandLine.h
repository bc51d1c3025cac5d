#pragma once
// Command lines on Windows: one UTF-16 text that the started program splits into its arguments,
// by the rules of CommandLineToArgvW (which the C runtime's splitting follows for quoted text).

#include "shell/win32/Private.h"

#include <string>
#include <string_view>
#include <vector>

namespace pellow {

// `argument` as a command line carries it whole: in double quotes, with a quote and the
// backslashes before one escaped.
std::wstring quoteArgument(std::wstring_view argument);

// The arguments of `line` as UTF-8, the program's path first (CommandLineToArgvW); only the
// program's path when the line holds nothing else, nothing when it is empty.
std::vector<std::string> splitCommandLine(std::wstring_view line);

}  // namespace pellow
