/*
 * Shows a modal message box and returns the button chosen, unless a hook is set, which then
 * answers instead.
 */
#include "app/MessageBox.h"

#include <QPushButton>

#include <utility>

namespace pellow {
namespace {
// Built on first call, so it is ready even during static initialisation.
MessageBoxHook& hook() {
    static MessageBoxHook h;
    return h;
}
}  // namespace

// An empty hook brings the real box back.
void setMessageBoxHook(MessageBoxHook h) { hook() = std::move(h); }

QMessageBox::StandardButton showMessageBox(QWidget* parent, const MessageBoxRequest& request) {
    if (hook()) return hook()(request);
    QMessageBox box(request.icon, request.title, request.text, request.buttons, parent);
    box.setDefaultButton(request.defaultButton);
    for (const auto& [button, text] : request.buttonTexts) box.button(button)->setText(text);
    return static_cast<QMessageBox::StandardButton>(box.exec());
}

}  // namespace pellow
