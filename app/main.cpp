#include <QApplication>

#include "app/MainWindow.h"

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Orvelle Pellow3"));
    pellow::MainWindow window;
    window.show();
    return QApplication::exec();
}
