// Writes its command line's arguments as programArguments gives them to standard output, as
// UTF-8, each followed by a NUL: what the program itself would read.

#include <cstdio>
#include <string>

#include "shell/ProcessPath.h"

int main(int argc, char** argv) {
    for (const std::string& argument : pellow::programArguments(argc, argv)) {
        std::fwrite(argument.data(), 1, argument.size(), stdout);
        std::fputc('\0', stdout);
    }
    return 0;
}
