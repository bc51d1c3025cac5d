#include "shell/Terminal.h"

#include <unistd.h>

namespace pellow {

bool standardErrorIsTerminal() {
    return ::isatty(STDERR_FILENO) == 1;
}

}  // namespace pellow
