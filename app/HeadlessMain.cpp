// The program built without its window: it runs a named setting unattended and reports on stderr.
#include "app/Start.h"
#include "core/Wording.h"

int main(int argc, char* argv[]) {
    const auto start = pellow::readStart(argc, argv);
    if (!start) return 1;
    return pellow::startWithoutWindow(*start, pellow::builtWithoutWindowText());
}
