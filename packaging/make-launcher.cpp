// Check tool: writes a desktop launcher exactly as the program's menu command does, into the
// desktop folder that HOME and XDG_CONFIG_HOME name, and prints the file's path.
// Usage: pellow3_make_launcher <executable> <setting name>

#include <cstdio>

#include "core/DesktopLauncher.h"

int main(int argc, char* argv[]) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <executable> <setting name>\n", argv[0]);
        return 2;
    }
    const pellow::LauncherResult result = pellow::createDesktopLauncher(argv[1], argv[2]);
    if (!result) {
        std::fprintf(stderr, "%s: no launcher written: %s: %s\n", argv[0],
                     result.error.path().c_str(), result.error.code().message().c_str());
        return 1;
    }
    std::printf("%s\n", result.path().c_str());
    return 0;
}
