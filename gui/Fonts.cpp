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

// The designed faces first, under their Japanese and English names; then the Japanese faces of
// newer Windows, for a Windows installed without the older ones; then the IPA faces of Linux.
QFont proportionalGothic(bool bold) {
    return pixelFont({QStringLiteral("ＭＳ Ｐゴシック"), QStringLiteral("MS PGothic"),
                      QStringLiteral("Yu Gothic UI"), QStringLiteral("Meiryo UI"),
                      QStringLiteral("MS UI Gothic"), QStringLiteral("IPAPGothic")},
                     bold);
}

QFont monospaceGothic(bool bold) {
    return pixelFont({QStringLiteral("ＭＳ ゴシック"), QStringLiteral("MS Gothic"),
                      QStringLiteral("BIZ UDGothic"), QStringLiteral("IPAGothic")},
                     bold);
}

}  // namespace pellow
