#include <QPainter>
#include <QSvgRenderer>

#include "gui/Picture.h"

// Q_INIT_RESOURCE must be used outside any namespace.
static void initPictureResources() {
    Q_INIT_RESOURCE(resources);
    Q_INIT_RESOURCE(toggles);
}

namespace pellow {

void registerPictures() {
    static const bool done = (initPictureResources(), true);
    (void)done;
}

void drawPicture(QPainter& painter, const QString& name, const QRectF& target) {
    registerPictures();
    QSvgRenderer(name).render(&painter, target);
}

}  // namespace pellow
