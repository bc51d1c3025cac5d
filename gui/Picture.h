#pragma once
// The program's pictures, named by their SVG resources (":/images/copy.svg", ":/toggles/…",
// ":/icons/pellow3.svg"). A build with Qt Svg draws the SVGs; one without it (Windows, where no Qt
// Svg is at hand) has PNGs rendered from the same SVGs at build time, at a few scales, and draws
// the nearest one that is not smaller than asked.

class QPainter;
class QRectF;
class QString;

namespace pellow {

// Draws the picture called name into target, in the painter's units.
void drawPicture(QPainter& painter, const QString& name, const QRectF& target);

}  // namespace pellow
