#include "app/Start.h"

#include <cstdio>
#include <exception>
#include <iostream>

#include "core/Unattended.h"
#include "core/Wording.h"
#include "core/settings/IniFile.h"
#include "shell/ProcessPath.h"
#include "shell/Terminal.h"

namespace pellow {

std::optional<Start> readStart(int argc, char** argv) {
    Start start;
    start.unattendedName = unattendedSettingName(argc, argv);
    start.severalArguments = severalArgumentsText(commandArguments(argc, argv));
    try {
        start.iniPath = settingsFilePath(executablePath());
    } catch (const std::exception& error) {
        std::fprintf(stderr, "pellow3: %s\n", errorText(error).c_str());
        return std::nullopt;
    }
    start.iniProblem = settingsFileProblem(start.iniPath);
    return start;
}

int startWithoutWindow(const Start& start, std::string_view whyNoWindow) {
    if (!start.unattendedName) {
        const std::string_view why =
            start.severalArguments.empty() ? whyNoWindow : std::string_view(start.severalArguments);
        std::fprintf(stderr, "pellow3: %.*s\n", static_cast<int>(why.size()), why.data());
        return 1;
    }
    if (start.iniProblem) {
        std::fprintf(stderr, "pellow3: %s\n", failureText(start.iniProblem).c_str());
        return static_cast<int>(ExitCode::SettingNotFound);
    }
    // Without a window (cron, ssh) the unattended run shows nothing and reports on stderr.
    return static_cast<int>(runUnattendedHeadless(start.iniPath, *start.unattendedName, std::cerr,
                                                  standardErrorIsTerminal()));
}

}  // namespace pellow
