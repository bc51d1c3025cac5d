/*
 * Gives the main window its fixed title, leaving everything else to QMainWindow.
 */
#include "app/MainWindow.h"

namespace pellow {

MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent) {
    setWindowTitle(QStringLiteral("Orvelle Pellow3"));
}

}  // namespace pellow
