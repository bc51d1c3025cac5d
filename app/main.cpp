#include <QApplication>
#include <cstdio>
#include <exception>

#include "app/ImageList.h"
#include "app/MainWindow.h"
#include "settings/IniFile.h"
#include "shell/ProcessPath.h"

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Orvelle Pellow3"));
    QApplication::setApplicationDisplayName(QStringLiteral("Orvelle Pellow3"));
    QApplication::setWindowIcon(pellow::applicationIcon());

    std::string iniPath;
    try {
        iniPath = pellow::settingsFilePath(pellow::executablePath());
    } catch (const std::exception& error) {
        std::fprintf(stderr, "pellow3: %s\n", error.what());
        return 1;
    }
    pellow::MainWindow window(std::move(iniPath));
    window.show();
    return QApplication::exec();
}
