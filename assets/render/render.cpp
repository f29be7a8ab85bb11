// Renders one SVG drawing at the given pixel sides, at build time, so that the
// game neither links nor starts the SVG renderer:
//   nupipokari_render [--png] SVG OUTPUT_STEM SIDE...
// writes OUTPUT_STEM-SIDE.argb for each side: the square image's premultiplied
// 32-bit ARGB pixels in this machine's byte order, row after row, as QImage
// holds them. Raw pixels need no decoder at start-up; the resource compiler
// compresses them. With --png it writes OUTPUT_STEM-SIDE.png files, for the
// desktop's icon theme.

#include <QCoreApplication>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>
#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const bool png = argc > 1 && QByteArray(argv[1]) == "--png";
    const int first = png ? 2 : 1;
    if (argc < first + 3) {
        std::fprintf(stderr, "usage: %s [--png] SVG OUTPUT_STEM SIDE...\n", argv[0]);
        return 2;
    }
    QSvgRenderer renderer(QString::fromLocal8Bit(argv[first]));
    if (!renderer.isValid()) {
        std::fprintf(stderr, "%s: not a drawing\n", argv[first]);
        return 1;
    }
    for (int k = first + 2; k < argc; ++k) {
        const int side = QByteArray(argv[k]).toInt();
        QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        renderer.render(&painter);
        painter.end();
        const QString path = QString::fromLocal8Bit(argv[first + 1]) + QLatin1Char('-')
            + QString::number(side) + (png ? QStringLiteral(".png") : QStringLiteral(".argb"));
        QFile file(path);
        const auto bytes = reinterpret_cast<const char *>(image.constBits());
        const bool written = side > 0 && file.open(QIODevice::WriteOnly)
            && (png ? image.save(&file, "PNG")
                    : file.write(bytes, image.sizeInBytes()) == image.sizeInBytes());
        if (!written) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
            return 1;
        }
    }
    return 0;
}
