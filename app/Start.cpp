#include "app/Start.h"

#include <exception>
#include <ostream>
#include <vector>

#include "core/Unattended.h"
#include "core/Wording.h"
#include "core/settings/IniFile.h"
#include "shell/ProcessPath.h"
#include "shell/Terminal.h"

namespace pellow {

std::optional<Start> readStart(int argc, char** argv) {
    // On Windows argv holds the ANSI code page's form of the command line, which may not hold a
    // setting's name: the platform gives the whole command line as UTF-8.
    const std::vector<std::string> arguments = programArguments(argc, argv);
    std::vector<const char*> args;
    args.reserve(arguments.size());
    for (const std::string& a : arguments) args.push_back(a.c_str());
    const int count = static_cast<int>(args.size());
    Start start;
    start.unattendedName = unattendedSettingName(count, args.data());
    start.severalArguments = severalArgumentsText(commandArguments(count, args.data()));
    try {
        start.iniPath = settingsFilePath(executablePath());
    } catch (const std::exception& error) {
        standardError() << "pellow3: " << errorText(error) << '\n';
        return std::nullopt;
    }
    start.iniProblem = settingsFileProblem(start.iniPath);
    return start;
}

int startWithoutWindow(const Start& start, std::string_view whyNoWindow) {
    if (!start.unattendedName) {
        const std::string_view why =
            start.severalArguments.empty() ? whyNoWindow : std::string_view(start.severalArguments);
        standardError() << "pellow3: " << why << '\n';
        return 1;
    }
    if (start.iniProblem) {
        standardError() << "pellow3: " << failureText(start.iniProblem) << '\n';
        return static_cast<int>(ExitCode::SettingNotFound);
    }
    // Without a window (cron, ssh) the unattended run shows nothing and reports on stderr.
    return static_cast<int>(runUnattendedHeadless(start.iniPath, *start.unattendedName,
                                                  standardError(), standardErrorIsTerminal()));
}

}  // namespace pellow
