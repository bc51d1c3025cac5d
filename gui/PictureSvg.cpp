#include <QPainter>
#include <QSvgRenderer>

#include "gui/Picture.h"

// Q_INIT_RESOURCE must be used outside any namespace.
static void initPictureResources() {
    Q_INIT_RESOURCE(resources);
    Q_INIT_RESOURCE(toggles);
}

namespace pellow {
namespace {

// The pictures live in a static library: their resources are registered by hand, once.
void registerPictures() {
    static const bool done = (initPictureResources(), true);
    (void)done;
}

}  // namespace

void drawPicture(QPainter& painter, const QString& name, const QRectF& target) {
    registerPictures();
    QSvgRenderer(name).render(&painter, target);
}

}  // namespace pellow
