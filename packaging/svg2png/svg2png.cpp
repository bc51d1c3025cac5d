// Build-time tool: renders one of the program's SVG pictures into a PNG file or a Windows icon.
// Usage: pellow3_svg2png <in.svg> <out.png> <size>   a square PNG of size × size pixels
//        pellow3_svg2png <in.svg> <out.png> x<n>     a PNG of n times the SVG's own size
//        pellow3_svg2png <in.svg> <out.ico> ico      an icon of 16, 24, 32, 48 and 256 pixels

#include <QBuffer>
#include <QByteArray>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QList>
#include <QPainter>
#include <QSvgRenderer>
#include <QtEndian>
#include <cstdio>
#include <cstdlib>

namespace {

QImage render(QSvgRenderer& renderer, QSize size) {
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    renderer.render(&painter);
    painter.end();
    return image;
}

QByteArray pngBytes(const QImage& image) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

template <class T>
void append(QByteArray& out, T value) {
    value = qToLittleEndian(value);
    out.append(reinterpret_cast<const char*>(&value), sizeof value);
}

// An .ico file whose images are PNGs, as Windows reads them since Vista: a directory of entries
// (width and height 0 meaning 256), then the PNG data each entry points at.
QByteArray iconFile(QSvgRenderer& renderer) {
    const QList<int> sizes{16, 24, 32, 48, 256};
    QList<QByteArray> images;
    for (int size : sizes) images.append(pngBytes(render(renderer, QSize(size, size))));
    QByteArray out;
    append<quint16>(out, 0);  // reserved
    append<quint16>(out, 1);  // an icon, not a cursor
    append<quint16>(out, static_cast<quint16>(sizes.size()));
    quint32 offset = 6 + 16 * static_cast<quint32>(sizes.size());
    for (qsizetype i = 0; i < sizes.size(); ++i) {
        const auto side = static_cast<quint8>(sizes[i] >= 256 ? 0 : sizes[i]);
        append<quint8>(out, side);
        append<quint8>(out, side);
        append<quint8>(out, 0);    // no palette
        append<quint8>(out, 0);    // reserved
        append<quint16>(out, 1);   // colour planes
        append<quint16>(out, 32);  // bits per pixel
        append<quint32>(out, static_cast<quint32>(images[i].size()));
        append<quint32>(out, offset);
        offset += static_cast<quint32>(images[i].size());
    }
    for (const QByteArray& image : images) out.append(image);
    return out;
}

}  // namespace

int main(int argc, char* argv[]) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s <in.svg> <out> <size>|x<n>|ico\n", argv[0]);
        return 2;
    }
    // Fonts for any text in the SVG need a GUI application; no display is needed. A build has no
    // session, so Qt's note about the missing runtime folder is noise here.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& message) {
        if (!message.startsWith(QLatin1String("QStandardPaths:")))
            std::fprintf(stderr, "%s\n", qPrintable(message));
    });
    QGuiApplication app(argc, argv);

    const QString in = QString::fromLocal8Bit(argv[1]);
    const QString out = QString::fromLocal8Bit(argv[2]);
    const QByteArray form = argv[3];
    QSvgRenderer renderer(in);
    if (!renderer.isValid()) {
        std::fprintf(stderr, "%s: not a valid SVG file\n", argv[1]);
        return 1;
    }
    renderer.setAspectRatioMode(Qt::KeepAspectRatio);

    QByteArray bytes;
    if (form == "ico") {
        bytes = iconFile(renderer);
    } else {
        const bool scaled = form.startsWith('x');
        const int n = std::atoi(form.constData() + (scaled ? 1 : 0));
        if (n <= 0) {
            std::fprintf(stderr, "%s: not a size\n", argv[3]);
            return 2;
        }
        bytes = pngBytes(render(renderer, scaled ? renderer.defaultSize() * n : QSize(n, n)));
    }
    QFile file(out);
    if (bytes.isEmpty() || !file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() ||
        !file.flush()) {
        std::fprintf(stderr, "%s: cannot write the file\n", argv[2]);
        return 1;
    }
    return 0;
}
