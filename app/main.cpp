#include <unistd.h>

#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>

#include "app/ImageList.h"
#include "app/MainWindow.h"
#include "app/Unattended.h"
#include "settings/IniFile.h"
#include "shell/DesktopLauncher.h"
#include "shell/ProcessPath.h"

namespace {

bool hasDisplay() {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        const char* value = std::getenv(name);
        if (value && *value) return true;
    }
    return false;
}

}  // namespace

int main(int argc, char* argv[]) {
    // Read before Qt sees the arguments: it would take a setting named "-style" as its own option.
    const auto unattendedName = pellow::unattendedSettingName(argc, argv);

    std::string iniPath;
    try {
        iniPath = pellow::settingsFilePath(pellow::executablePath());
    } catch (const std::exception& error) {
        std::fprintf(stderr, "pellow3: %s\n", error.what());
        return 1;
    }

    if (!hasDisplay()) {
        if (!unattendedName) {
            std::fprintf(stderr, "pellow3: no display to open the window on (DISPLAY is not set); "
                                 "give a setting's name to run it without a window\n");
            return 1;
        }
        // Without a display (cron, ssh) the unattended run shows nothing and reports on stderr.
        try {
            return static_cast<int>(pellow::runUnattendedHeadless(
                iniPath, *unattendedName, std::cerr, isatty(STDERR_FILENO) == 1));
        } catch (const std::exception& error) {
            std::fprintf(stderr, "pellow3: %s\n", error.what());
            return static_cast<int>(pellow::ExitCode::EntriesFailed);
        }
    }

    int qtArgc = 1;
    QApplication app(qtArgc, argv);
    QApplication::setApplicationName(QStringLiteral("Orvelle Pellow3"));
    QApplication::setApplicationDisplayName(QStringLiteral("Orvelle Pellow3"));
    QGuiApplication::setDesktopFileName(QString::fromLatin1(pellow::kApplicationId.data(), pellow::kApplicationId.size()));
    QApplication::setWindowIcon(pellow::applicationIcon());

    pellow::MainWindow window(std::move(iniPath), {}, unattendedName);
    if (!unattendedName) window.show();
    return QApplication::exec();
}
