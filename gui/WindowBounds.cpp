/*
 * Carries a window's outer rectangle from one run to the next in two stages, because the frame's
 * size is unknown until the window manager has added it. restore() places the window roughly and
 * keeps the rectangle in restored_; the event filter then applies it once, through
 * applyRestoredBounds() and fitToScreen(), when a show, move, resize or expose event finds the
 * frame known. save() writes the outer rectangle too, so both directions use the same terms.
 */
#include "gui/WindowBounds.h"

#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <QWindow>
#include <algorithm>
#include <cstdint>
#include <limits>

#include "core/settings/IniFile.h"
#include "core/settings/SettingKeys.h"

namespace pellow {

WindowBounds::WindowBounds(QWidget& window) : QObject(&window), window_(window) {
    window_.installEventFilter(this);
}

void WindowBounds::restore(const IniFile& ini) {
    // Until the window is framed its outer bounds are its client's.
    constexpr std::int32_t absent = std::numeric_limits<std::int32_t>::min();
    // The smallest 32-bit integer marks a missing key, so negative coordinates, as on a screen
    // left of the primary one, still count as saved values.
    auto read = [&ini](const char* key, int current) {
        const std::int32_t value = ini.ReadInteger(kDefaultSection, key, absent);
        return value == absent ? current : value;
    };
    const int top = read(kKeyTop, window_.y());
    const int left = read(kKeyLeft, window_.x());
    const int width = read(kKeyWidth, 0);
    const int height = read(kKeyHeight, 0);
    restored_ = QRect(left, top, width, height);
    window_.move(left, top);
    window_.resize(width > 0 ? width : window_.width(), height > 0 ? height : window_.height());
}

void WindowBounds::save(IniFile& ini) const {
    const QRect bounds = savedBounds();
    ini.WriteInteger(kDefaultSection, kKeyTop, bounds.top());
    ini.WriteInteger(kDefaultSection, kKeyLeft, bounds.left());
    ini.WriteInteger(kDefaultSection, kKeyWidth, bounds.width());
    ini.WriteInteger(kDefaultSection, kKeyHeight, bounds.height());
}

bool WindowBounds::eventFilter(QObject* watched, QEvent* event) {
    // Expose events go to the native window, not to the widget, so that window is watched as well,
    // from the first Show on.
    if (watched == window_.windowHandle()) {
        if (event->type() == QEvent::Expose) applyRestoredBounds();
        return false;
    }
    if (watched != &window_) return false;
    switch (event->type()) {
        case QEvent::Show:
            // The window is framed by the time it is first exposed.
            if (QWindow* w = window_.windowHandle()) w->installEventFilter(this);
            fitToScreen(window_.frameGeometry(), knownFrame());
            [[fallthrough]];
        case QEvent::Move:
        case QEvent::Resize:
            applyRestoredBounds();
            break;
        default:
            break;
    }
    return false;
}

QRect WindowBounds::savedBounds() const {
    if (window_.isMinimized() && !window_.isMaximized()) {
        const QRect frame = window_.frameGeometry();
        const QRect client = window_.geometry();
        // normalGeometry() leaves out the frame, so the margins between the current frame and
        // client rectangles are added to it.
        const QMargins margins(client.left() - frame.left(), client.top() - frame.top(),
                               frame.right() - client.right(), frame.bottom() - client.bottom());
        return window_.normalGeometry().marginsAdded(margins);
    }
    return window_.frameGeometry();
}

QMargins WindowBounds::knownFrame() const {
    const QWindow* handle = window_.windowHandle();
    const QMargins frame = handle ? handle->frameMargins() : QMargins();
    // While the window manager takes the window into its frame, the platform may report
    // nonsense for a moment.
    if (frame.left() < 0 || frame.top() < 0 || frame.right() < 0 || frame.bottom() < 0) return {};
    return frame;
}

void WindowBounds::applyRestoredBounds() {
    if (!restored_ || !window_.isVisible() || window_.isMaximized() || window_.isMinimized() ||
        window_.isFullScreen())
        return;
    const QMargins frame = knownFrame();
    // restored_ is kept here, so that a later event can try again.
    if (frame.isNull()) return;
    QRect outer = *restored_;
    // Cleared before fitToScreen(), whose setGeometry() can raise move and resize events that lead
    // back here.
    restored_.reset();
    if (outer.width() <= 0) outer.setWidth(window_.width() + frame.left() + frame.right());
    if (outer.height() <= 0) outer.setHeight(window_.height() + frame.top() + frame.bottom());
    fitToScreen(outer, frame);
}

void WindowBounds::fitToScreen(QRect outer, const QMargins& frame) {
    if (window_.isMaximized() || window_.isMinimized() || window_.isFullScreen()) return;
    const QScreen* on = QGuiApplication::screenAt(outer.center());
    if (on == nullptr) on = window_.screen();
    if (on == nullptr) return;
    // Moved only as far as it must be to lie on the screen, and shrunk only when it is larger.
    const QRect room = on->availableGeometry();
    outer.setSize(outer.size().boundedTo(room.size()));
    // QRect's right() is left + width - 1, so a room from 0 to 1919 and a width of 800 give 1120
    // as the largest left. The size is bounded first because std::clamp needs its lower limit not
    // to exceed the upper one.
    outer.moveLeft(std::clamp(outer.left(), room.left(), room.right() + 1 - outer.width()));
    outer.moveTop(std::clamp(outer.top(), room.top(), room.bottom() + 1 - outer.height()));
    if (outer != window_.frameGeometry()) window_.setGeometry(outer.marginsRemoved(frame));
}

}  // namespace pellow
