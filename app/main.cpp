#include <QApplication>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "app/Start.h"
#include "core/Unattended.h"
#include "core/Wording.h"
#include "gui/ImageList.h"
#include "gui/MainWindow.h"
#include "gui/MessageBox.h"
#include "gui/Translations.h"
#include "shell/Launcher.h"
#include "shell/Terminal.h"

namespace {

constexpr const char* kFallbackPlatform = "offscreen";

// The first platform plugin that QT_QPA_PLATFORM asks for, without its arguments.
std::string_view requestedPlatform() {
    const char* value = std::getenv("QT_QPA_PLATFORM");
    std::string_view first = value ? value : "";
    return first.substr(0, first.find_first_of(";:"));
}

// Platforms with no screen anybody looks at: a box shown there waits for ever.
bool isWindowless(std::string_view platform) {
    return platform == "offscreen" || platform == "minimal";
}

// The platform plugins that show windows on this system's desktop, in the order to try them.
std::string desktopPlatforms() {
#ifdef _WIN32
    return "windows";
#else
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    return wayland != nullptr && *wayland != '\0' ? "wayland;xcb" : "xcb";
#endif
}

// Starts Qt on the display when there is one and it really opens; null otherwise.
// Qt aborts the process when no platform plugin starts, so the offscreen plugin is put last in
// the list it tries: ending up there means the display could not be opened.
std::unique_ptr<QApplication> openDisplay(bool unattended, int& argc, char** argv) {
    if (!pellow::sessionHasDisplay()) return nullptr;
    const std::string_view requested = requestedPlatform();
    if (isWindowless(requested)) {
        // An interactive start on such a platform is a developer's choice; nobody answers there.
        if (unattended) return nullptr;
        return std::make_unique<QApplication>(argc, argv);
    }
    std::string platforms = requested.empty() ? std::string() : std::getenv("QT_QPA_PLATFORM");
    if (platforms.empty()) platforms = desktopPlatforms();
    qputenv("QT_QPA_PLATFORM", (platforms + ";" + kFallbackPlatform).c_str());
    auto app = std::make_unique<QApplication>(argc, argv);
    if (QGuiApplication::platformName() == QLatin1String(kFallbackPlatform)) return nullptr;
    return app;
}

}  // namespace

int main(int argc, char* argv[]) {
    // Read before Qt sees the arguments: it would take a setting named "-style" as its own option.
    auto start = pellow::readStart(argc, argv);
    if (!start) return 1;

    int qtArgc = 1;
    auto app = openDisplay(start->unattendedName.has_value(), qtArgc, argv);
    if (!app) {
        return pellow::startWithoutWindow(*start, pellow::noDisplayText());
    }

    QApplication::setApplicationName(QStringLiteral("Orvelle Pellow3"));
    QGuiApplication::setDesktopFileName(
        QString::fromLatin1(pellow::kApplicationId.data(), pellow::kApplicationId.size()));
    QApplication::setWindowIcon(pellow::applicationIcon());
    pellow::useJapanese(*app);

    if (start->iniProblem) {
        pellow::showMessageBox(nullptr,
                               {QMessageBox::Critical, QStringLiteral("エラー"),
                                QString::fromUtf8(pellow::failureText(start->iniProblem)) + u'.',
                                QMessageBox::Ok, QMessageBox::Ok});
        return static_cast<int>(pellow::ExitCode::SettingNotFound);
    }

    pellow::MainWindow window(std::move(start->iniPath), {}, start->unattendedName);
    if (!start->unattendedName) window.show();
    return QApplication::exec();
}
