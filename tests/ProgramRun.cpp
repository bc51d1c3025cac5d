// What runs of the built program share on every platform: its place, its settings and its
// environment.

#include "ProgramRun.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace pellow::test {

namespace fs = std::filesystem;

std::string settingSection(const std::string& name, const std::string& pathA,
                           const std::string& pathB, int options) {
    return "[" + name + "]\r\nPathA=" + pathA + "\r\nPathB=" + pathB +
           "\r\nOptions=" + std::to_string(options) + "\r\n";
}

Program::Program(std::string root) : root_(std::move(root)) {
    const char* build = std::getenv("PELLOW_BUILD_DIR");
    if (build == nullptr) {
        ADD_FAILURE() << "PELLOW_BUILD_DIR is not set";
        return;
    }
    fs::create_directories(root_ + "/prog");
    fs::create_directories(home() + "/.local/share");
    fs::create_directories(home() + "/.config");
    const fs::path built = fs::path(build) / "app" / kExecutable;
    std::error_code linkError;
    fs::create_hard_link(built, executable(), linkError);
    if (linkError) fs::copy_file(built, executable());
}

std::vector<std::string> Program::environment() const {
    std::vector<std::string> env = {"HOME=" + home(), "XDG_CONFIG_HOME=" + home() + "/.config",
                                    "XDG_DATA_HOME=" + home() + "/.local/share",
                                    "XDG_STATE_HOME=" + home() + "/.local/state"};
#ifdef _WIN32
    // wine keeps its recycle bin in the XDG trash of HOME above; Windows names its own folders.
    for (const char* name : {"APPDATA", "LOCALAPPDATA", "USERPROFILE"})
        env.push_back(std::string(name) + "=" + home());
#endif
    env.insert(env.end(), extraEnv_.begin(), extraEnv_.end());
    return env;
}

std::string Program::errorText() const {
    std::ifstream in(errorPath(), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace pellow::test
