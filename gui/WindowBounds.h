#pragma once
// A top-level window's outer bounds kept in section "Default" of the settings file: read at start
// and applied once the window manager's frame is known, kept on the screen the window opens on,
// and written back when the window closes.

#include <QMargins>
#include <QObject>
#include <QRect>
#include <optional>

class QWidget;

namespace pellow {

class IniFile;

class WindowBounds : public QObject {
  public:
    // Watches `window` from now on, to fit it to its screen when it shows; owned by the window.
    explicit WindowBounds(QWidget& window);

    // Reads the saved outer bounds and applies them as far as they can be before the window is
    // framed: an absent place keeps the current one, an absent size the current client size.
    void restore(const IniFile& ini);
    // Writes the outer bounds to save; throws FileError when the file cannot be written.
    void save(IniFile& ini) const;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    // Outer bounds to save: the maximized bounds when maximized, the bounds a minimized window
    // would be restored to, else the current ones.
    QRect savedBounds() const;
    // The window manager's frame around the window; none while it is not known.
    QMargins knownFrame() const;
    // Applies the restored outer bounds once that frame is known.
    void applyRestoredBounds();
    // Gives the window the outer bounds `outer` (its client those less `frame`), moved only as far
    // as needed for all of it to lie on the screen it opens on, and shrunk only when it is
    // larger; what the settings file holds is not touched.
    void fitToScreen(QRect outer, const QMargins& frame);

    QWidget& window_;
    // The outer bounds read at start, applied when the frame becomes known; a size of 0 keeps the
    // current client size in that direction.
    std::optional<QRect> restored_;
};

}  // namespace pellow
