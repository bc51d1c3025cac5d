#pragma once
// What the program's standard streams are connected to, and standard error as text.

#include <iosfwd>

namespace pellow {

// Whether standard error goes to a terminal, where a progress line may be rewritten in place.
bool standardErrorIsTerminal();

// Standard error as a stream of UTF-8 text. On Windows a console is written in UTF-16
// (WriteConsoleW), so that Japanese shows whatever the console's code page, and with its
// terminal sequences on, so that a progress line is rewritten in place; a file or a pipe gets the
// UTF-8 bytes, as on Linux.
std::ostream& standardError();

}  // namespace pellow
