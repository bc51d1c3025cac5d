#pragma once
// What the program reads before it decides whether to open a window, and its start without one.
// Shared by the build with the window and the build without it.

#include <optional>
#include <string>
#include <string_view>

#include "shell/FileError.h"

namespace pellow {

struct Start {
    std::optional<std::string> unattendedName;  // set when started with exactly one setting name
    std::string severalArguments;  // what to tell when started with several arguments, or empty
    std::string iniPath;           // the settings file beside the executable
    FileError iniProblem;          // why that file cannot be used; no failure when it can
};

// Reads the command line and locates the settings file; null after saying why on stderr when the
// program cannot find its own location.
std::optional<Start> readStart(int argc, char** argv);

// The start without a window: with a setting name, its unattended run reporting on stderr;
// with several arguments, how to quote a name with blanks, and with none, `whyNoWindow`, on stderr
// and exit code 1.
int startWithoutWindow(const Start& start, std::string_view whyNoWindow);

}  // namespace pellow
