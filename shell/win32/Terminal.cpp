#include "shell/Terminal.h"

#include <windows.h>

namespace pellow {

// A console answers GetConsoleMode; a file, a pipe or the NUL device does not.
bool standardErrorIsTerminal() {
    DWORD mode = 0;
    return ::GetConsoleMode(::GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

}  // namespace pellow
