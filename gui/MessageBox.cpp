/*
 * Turns a request record into a modal QMessageBox and returns the button pressed, unless an
 * installed hook answers first; handler errors take the same path, so the hook receives them too.
 */
#include "gui/MessageBox.h"

#include <QPushButton>

#include <utility>

#include "core/Wording.h"
#include "gui/Fonts.h"

namespace pellow {
namespace {
// A function-local static is constructed on first use, so the hook can be set whatever the order
// of static initialisation.
MessageBoxHook& hook() {
    static MessageBoxHook h;
    return h;
}
}  // namespace

void setMessageBoxHook(MessageBoxHook h) {
    hook() = std::move(h);
}

QMessageBox::StandardButton showMessageBox(QWidget* parent, const MessageBoxRequest& request) {
    if (hook()) return hook()(request);
    QMessageBox box(request.icon, request.title, request.text, request.buttons, parent);
    box.setFont(proportionalGothic());
    // Setting names and paths are shown as typed, never as markup.
    box.setTextFormat(Qt::PlainText);
    box.setDefaultButton(request.defaultButton);
    // button() returns null for a button the box lacks, so buttonTexts may name only buttons that
    // are also in buttons.
    for (const auto& [button, text] : request.buttonTexts) box.button(button)->setText(text);
    return static_cast<QMessageBox::StandardButton>(box.exec());
}

void showHandlerError(QWidget* parent, const std::exception& error) {
    showMessageBox(parent,
                   {QMessageBox::Critical, QStringLiteral("Orvelle Pellow3"),
                    QString::fromUtf8(errorText(error)) + u'.', QMessageBox::Ok, QMessageBox::Ok});
}

}  // namespace pellow
