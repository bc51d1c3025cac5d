// Times one survey, or one survey and synchronisation, of a setting: through the main window on
// the display Qt opens, or as the run without a display does. Prints milliseconds on stdout.
//
//   gui_driver INI NAME headless      the unattended run without a window (survey and run)
//   gui_driver INI NAME gui-run       Search, then Synchronise, in the shown main window; the
//                                     run's closing survey is timed apart
//   gui_driver INI NAME gui-survey    Search in the shown main window
//
// Prints "<ms of the survey and the run> <ms of the closing survey>" (0 where there is none).

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QWindow>
#include <cstdio>
#include <iostream>
#include <string>

#include "core/Unattended.h"
#include "gui/MainWindow.h"

namespace {

int usage() {
    std::fprintf(stderr, "usage: gui_driver INI NAME headless|gui-run|gui-survey\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) return usage();
    const std::string ini = argv[1], name = argv[2], mode = argv[3];
    QElapsedTimer clock;
    if (mode == "headless") {
        clock.start();
        const auto code = pellow::runUnattendedHeadless(ini, name, std::cerr, false);
        std::printf("%lld 0\n", static_cast<long long>(clock.elapsed()));
        return static_cast<int>(code);
    }
    if (mode != "gui-run" && mode != "gui-survey") return usage();

    int qtArgc = 1;
    QApplication app(qtArgc, argv);
    // The second survey is the run's closing one: note when it starts.
    int surveys = 0;
    qint64 closingStart = 0;
    pellow::MainWindow window(ini, [&](const pellow::SyncSettings& setting, pellow::DiffTree& tree,
                                       pellow::SurveyObserver& observer) {
        if (++surveys == 2) closingStart = clock.elapsed();
        return pellow::runSurvey(setting, tree, observer);
    });
    window.show();
    while (!window.windowHandle() || !window.windowHandle()->isExposed())
        QApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    QApplication::processEvents();

    auto* list = window.findChild<QComboBox*>(QStringLiteral("cbSetting"));
    const int index = list->findText(QString::fromStdString(name), Qt::MatchFixedString);
    if (index < 0) return usage();
    // Picked as the user picks it: the list's own choice, which loads the setting.
    list->setCurrentIndex(index);
    Q_EMIT list->activated(index);

    clock.start();
    window.findChild<QAction*>(QStringLiteral("aSearch"))->trigger();
    if (mode == "gui-survey") {
        std::printf("%lld 0\n", static_cast<long long>(clock.elapsed()));
        return 0;
    }
    window.findChild<QAction*>(QStringLiteral("aSync"))->trigger();
    const qint64 end = clock.elapsed();
    std::printf("%lld %lld\n", static_cast<long long>(closingStart ? closingStart : end),
                static_cast<long long>(closingStart ? end - closingStart : 0));
    return 0;
}
