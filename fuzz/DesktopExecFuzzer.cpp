// Any setting name, quoted into a launcher's Exec value and read back by the Desktop Entry rules,
// is exactly one argument equal to the name; its file name stays inside the desktop folder.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "shell/DesktopLauncher.h"
#include "tests/launcher/DesktopExecParser.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string name(reinterpret_cast<const char*>(data), size);
    // No command line can carry a NUL; the launcher refuses such a name.
    if (name.find('\0') != std::string::npos) return 0;

    // The name serves as the executable path too, so both quotings are checked.
    const std::string exec = pellow::launcherExecValue(name, name);
    if (exec.find('\n') != std::string::npos) std::abort();  // must stay one key-file line
    auto args = pellow::test::parseDesktopExec(exec);
    if (!args || args->size() != 2 || (*args)[0] != name || (*args)[1] != name) std::abort();

    const std::string file = pellow::launcherFileName(name);
    if (file.size() > 255 || file.find('/') != std::string::npos || file == ".desktop")
        std::abort();
    return 0;
}
