#pragma once
// What the program is attached to: its standard streams, standard error as text, and a display.

#include <iosfwd>

namespace pellow {

// Whether standard error goes to a terminal, where a progress line may be rewritten in place.
bool standardErrorIsTerminal();

// Standard error as a stream of UTF-8 text. On Windows a console is written in UTF-16
// (WriteConsoleW), so that Japanese shows whatever the console's code page, and with its
// terminal sequences on, so that a progress line is rewritten in place; a file or a pipe gets the
// UTF-8 bytes, as on Linux.
std::ostream& standardError();

// Whether the session has a display to show windows on. On Linux one is named (DISPLAY or
// WAYLAND_DISPLAY; whether it really opens is for the window library to find out); on Windows the
// process runs on the interactive window station, not on a service's or a scheduled task's that
// runs whether the user is logged on or not, where a window would wait unseen for ever.
bool sessionHasDisplay();

}  // namespace pellow
