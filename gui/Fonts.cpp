#include "gui/Fonts.h"

#include <QStringList>

namespace pellow {
namespace {
QFont pixelFont(const QStringList& families, bool bold) {
    QFont font;
    font.setFamilies(families);
    font.setPixelSize(12);
    font.setBold(bold);
    return font;
}
}  // namespace

QFont proportionalGothic(bool bold) {
    return pixelFont({QStringLiteral("ＭＳ Ｐゴシック"), QStringLiteral("IPAPGothic")}, bold);
}

QFont monospaceGothic(bool bold) {
    return pixelFont({QStringLiteral("ＭＳ ゴシック"), QStringLiteral("IPAGothic")}, bold);
}

}  // namespace pellow
