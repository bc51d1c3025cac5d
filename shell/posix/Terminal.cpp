#include "shell/Terminal.h"

#include <unistd.h>

#include <iostream>

namespace pellow {

bool standardErrorIsTerminal() {
    return ::isatty(STDERR_FILENO) == 1;
}

std::ostream& standardError() {
    return std::cerr;
}

}  // namespace pellow
