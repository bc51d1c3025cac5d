/*
 * Declares the main window, a QMainWindow with just a constructor of its own.
 */
#pragma once

#include <QMainWindow>

namespace pellow {

class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit MainWindow(QWidget* parent = nullptr);
};

}  // namespace pellow
