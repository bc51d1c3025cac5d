#include <QFile>
#include <QHash>
#include <QPaintDevice>
#include <QPainter>
#include <QPixmap>
#include <QString>
#include <QStringList>
#include <array>
#include <cmath>

#include "gui/Picture.h"

// Q_INIT_RESOURCE must be used outside any namespace.
static void initPictureResources() {
    Q_INIT_RESOURCE(pictures);
}

namespace pellow {
namespace {

// The pictures live in a static library: their resources are registered by hand, once.
void registerPictures() {
    static const bool done = (initPictureResources(), true);
    (void)done;
}

// The scales the build renders each picture at, as "<name>@<n>x.png" (see gui/CMakeLists.txt).
constexpr std::array<int, 6> kScales{1, 2, 3, 4, 8, 16};

QString renderedName(const QString& name, int scale) {
    return name + u'@' + QString::number(scale) + QStringLiteral("x.png");
}

// The picture rendered at the smallest scale that covers the pixels asked for, else the largest.
QPixmap renderedPicture(const QString& name, qreal pixelWidth) {
    static QHash<QString, QPixmap> cache;
    const QPixmap* chosen = nullptr;
    for (int scale : kScales) {
        const QString file = renderedName(name, scale);
        auto it = cache.find(file);
        if (it == cache.end()) {
            if (!QFile::exists(file)) continue;
            it = cache.insert(file, QPixmap(file));
        }
        chosen = &*it;
        if (it->width() >= pixelWidth) break;
    }
    return chosen ? *chosen : QPixmap();
}

}  // namespace

void drawPicture(QPainter& painter, const QString& name, const QRectF& target) {
    registerPictures();
    const qreal ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    const QPixmap picture = renderedPicture(name, std::ceil(target.width() * ratio));
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawPixmap(target, picture, QRectF(picture.rect()));
    painter.restore();
}

}  // namespace pellow
