// Any setting name that a launcher can carry, quoted into a launcher's Exec value and read back by
// the Desktop Entry rules, reaches the program as exactly one argument equal to the name, and the
// Exec line holds no control character; any name's file names stay inside the desktop folder and
// are never hidden.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/DesktopLauncher.h"
#include "shell/posix/DesktopEntry.h"
#include "tests/launcher/DesktopExecParser.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string name(reinterpret_cast<const char*>(data), size);

    for (int number : {1, 2, 99}) {
        const std::string file = pellow::launcherFileName(name, number);
        if (file.size() > 255 || file.find('/') != std::string::npos || file.starts_with('.'))
            std::abort();
    }

    // The launcher refuses what it cannot carry.
    if (!pellow::launcherCanCarry(name)) return 0;
    // The name serves as the executable path too, so both quotings are checked.
    const std::string exec = pellow::launcherExecValue(name, name);
    for (char c : exec) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7f) std::abort();  // one key-file line, valid for the validator
    }
    auto args = pellow::test::parseDesktopExec(exec);
    const std::vector<std::string> expected = {std::string(pellow::kLauncherShell), "-c",
                                               std::string(pellow::kLauncherScript), name, name};
    if (!args || *args != expected) std::abort();
    return 0;
}
