/*
 * Answers what the process's standard error and graphical session are like, from isatty and the
 * environment.
 */
#include "shell/Terminal.h"

#include <unistd.h>

#include <cstdlib>
#include <iostream>

namespace pellow {

bool standardErrorIsTerminal() {
    return ::isatty(STDERR_FILENO) == 1;
}

std::ostream& standardError() {
    return std::cerr;
}

bool sessionHasDisplay() {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
        const char* value = std::getenv(name);
        // A variable set to nothing counts as unset.
        if (value != nullptr && *value != '\0') return true;
    }
    return false;
}

}  // namespace pellow
