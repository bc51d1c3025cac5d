/*
 * Turns UTF-8 strings, byte counts and nanosecond times into display text.
 */
#include "gui/Texts.h"

#include <QDateTime>
#include <QLocale>

namespace pellow {

QString fromUtf8(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

QString shortSizeText(std::uint64_t bytes) {
    static const char* const units[] = {"KB", "MB", "GB", "TB", "PB"};
    if (bytes < 1024) return QStringLiteral("%1 バイト").arg(bytes);
    double value = double(bytes) / 1024;
    int unit = 0;
    // Stops at PB, where larger values just gain digits. 1,610,612,736 bytes pass through
    // 1,572,864 KB and 1536 MB to 1.5 GB.
    while (value >= 1024 && unit + 1 < int(std::size(units))) {
        value /= 1024;
        ++unit;
    }
    // One decimal below 10, none from there on.
    return QStringLiteral("%1 %2")
        .arg(value, 0, 'f', value < 10 ? 1 : 0)
        .arg(QLatin1String(units[unit]));
}

QString sizeText(std::uint64_t bytes) {
    if (bytes < 1024) return shortSizeText(bytes);
    return QStringLiteral("%1 (%L2 バイト)").arg(shortSizeText(bytes)).arg(bytes);
}

QString timeText(std::int64_t nanosecondsSinceEpoch) {
    // Whole division drops anything finer than a millisecond.
    return QDateTime::fromMSecsSinceEpoch(nanosecondsSinceEpoch / 1000000)
        .toString(QStringLiteral("yyyy/MM/dd HH:mm:ss"));
}

}  // namespace pellow
