#pragma once
// Every modal message box of the program goes through here, so tests can answer them through a
// hook instead of a person.

#include <QMessageBox>
#include <QString>
#include <exception>
#include <functional>
#include <map>

namespace pellow {

struct MessageBoxRequest {
    QMessageBox::Icon icon;
    QString title;
    QString text;
    QMessageBox::StandardButtons buttons;
    QMessageBox::StandardButton defaultButton;
    // Texts that replace the platform's captions of some buttons.
    std::map<QMessageBox::StandardButton, QString> buttonTexts = {};
};

// Shows a modal box owned by parent and returns the button chosen.
QMessageBox::StandardButton showMessageBox(QWidget* parent, const MessageBoxRequest& request);

// Shows an error that ended a handler (a refused write of the settings file): title
// "Orvelle Pellow3", error icon, the error's Japanese text (errorText in core/Wording.h) followed
// by ".".
void showHandlerError(QWidget* parent, const std::exception& error);

// While set, showMessageBox asks the hook instead of showing a box (tests). Pass {} to clear.
using MessageBoxHook = std::function<QMessageBox::StandardButton(const MessageBoxRequest&)>;
void setMessageBoxHook(MessageBoxHook hook);

}  // namespace pellow
