/*
 * Draws the program's small pictures from the embedded SVG files and gives them out as pixmaps and
 * icons. Everything passes through render, which paints one file at a logical size and a pixel
 * ratio. Pixmaps are drawn at the screen's ratio and kept in static caches, while icons are drawn
 * afresh at fixed ratios. The file table is read by ImageIndex, so its order must follow that
 * enum.
 */
#include "gui/ImageList.h"

#include <QGuiApplication>
#include <QHash>
#include <QImage>
#include <QPainter>
#include <array>

#include "core/sync/DiffTree.h"
#include "gui/Picture.h"

namespace pellow {
namespace {

constexpr int kSize = 16;

// The file of each picture; the A and B variants of a category share one drawing.
constexpr std::array<const char*, kImageCount> kImageFiles = {
    ":/images/file.svg",      // imgFile
    ":/images/folder.svg",    // imgFolder
    ":/images/copy.svg",      // imgCopyToA
    ":/images/copy.svg",      // imgCopyToB
    ":/images/update.svg",    // imgUpdateA
    ":/images/update.svg",    // imgUpdateB
    ":/images/delete.svg",    // imgDeleteA
    ":/images/delete.svg",    // imgDeleteB
    ":/images/excluded.svg",  // imgExcluded
    ":/icons/pellow3.svg",    // imgSearch: the program's own magnifying glass
    ":/images/sync.svg",      // imgSync
};

// Paints logical * ratio pixels, then marks the pixmap with the ratio so that it keeps its logical
// size: 16 x 16 at ratio 2 gives 32 x 32 pixels that still take 16 x 16 in a layout.
QPixmap render(const QString& file, QSize logical, qreal ratio) {
    QImage image(logical * ratio, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    drawPicture(painter, file, QRectF(QPointF(0, 0), QSizeF(image.size())));
    painter.end();
    QPixmap pixmap = QPixmap::fromImage(image);
    pixmap.setDevicePixelRatio(ratio);
    return pixmap;
}

qreal screenRatio() {
    return qGuiApp ? qGuiApp->devicePixelRatio() : 1.0;
}

}  // namespace

QPixmap imageListPixmap(int index) {
    if (index < 0 || index >= kImageCount) return {};
    static QHash<int, QPixmap> cache;
    auto it = cache.find(index);
    // The key is the index alone, so a picture keeps the ratio the screen had when it was first
    // asked for.
    if (it == cache.end()) {
        it = cache.insert(index, render(QString::fromLatin1(kImageFiles[index]),
                                        QSize(kSize, kSize), screenRatio()));
    }
    return *it;
}

QIcon imageListIcon(int index) {
    if (index < 0 || index >= kImageCount) return {};
    QIcon icon;
    const QString file = QString::fromLatin1(kImageFiles[index]);
    for (qreal ratio : {1.0, 2.0}) icon.addPixmap(render(file, QSize(kSize, kSize), ratio));
    return icon;
}

ImageIndex categoryImage(Toggle operation) {
    switch (operation) {
        case Toggle::CopyToA:
            return imgCopyToA;
        case Toggle::CopyToB:
            return imgCopyToB;
        case Toggle::UpdateA:
            return imgUpdateA;
        case Toggle::UpdateB:
            return imgUpdateB;
        case Toggle::DeleteA:
            return imgDeleteA;
        case Toggle::DeleteB:
            return imgDeleteB;
    }
    return imgFile;
}

// Puts two cached pictures side by side in 32 x 16 logical pixels, the state image at x = 0 and
// the node's own at x = 16. At ratio 1.5 that makes 48 x 24 real pixels.
QPixmap nodePixmap(int imageIndex, int stateIndex) {
    if (stateIndex < 1) return imageListPixmap(imageIndex);
    static QHash<QPair<int, int>, QPixmap> cache;
    const auto key = qMakePair(imageIndex, stateIndex);
    auto it = cache.find(key);
    if (it == cache.end()) {
        const qreal ratio = screenRatio();
        QPixmap both(QSize(2 * kSize, kSize) * ratio);
        both.setDevicePixelRatio(ratio);
        both.fill(Qt::transparent);
        QPainter painter(&both);
        painter.drawPixmap(0, 0, imageListPixmap(stateIndex));
        painter.drawPixmap(kSize, 0, imageListPixmap(imageIndex));
        painter.end();
        it = cache.insert(key, both);
    }
    return *it;
}

QIcon applicationIcon() {
    QIcon icon;
    for (int size : {16, 32, 48, 64, 128, 256})
        icon.addPixmap(render(QStringLiteral(":/icons/pellow3.svg"), QSize(size, size), 1.0));
    return icon;
}

}  // namespace pellow
