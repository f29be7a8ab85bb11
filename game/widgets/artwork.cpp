#include "game/widgets/artwork.h"
#include "game/widgets/picturebox.h"

#include <QGuiApplication>
#include <QResource>
#include <cmath>

// The art is compiled into a static library; registering it here makes every
// program that draws it link it in.
static void registerArtwork()
{
    static const bool registered = [] {
        Q_INIT_RESOURCE(artwork);
        return true;
    }();
    Q_UNUSED(registered);
}

namespace {

constexpr int cellSide = 65;
// The pixel sides rendered at build time, smallest first.
constexpr int cellSides[] = {NUPIPOKARI_CELL_SIDES};
constexpr int iconSides[] = {NUPIPOKARI_ICON_SIDES};

// A square of raw premultiplied pixels as assets/render wrote it. Raw pixels
// spare start-up an image decoder, which cost more than the rest of the art.
QImage rendered(const char *name, int side)
{
    const QResource resource(QStringLiteral(":/art/%1-%2.argb").arg(QLatin1String(name)).arg(side));
    const QByteArray bytes = resource.uncompressedData();
    if (bytes.size() != qsizetype(side) * side * 4)
        return {};
    return QImage(reinterpret_cast<const uchar *>(bytes.constData()), side, side, side * 4,
                  QImage::Format_ARGB32_Premultiplied)
        .copy();
}

const char *nameOf(CellImage image)
{
    switch (image) {
    case CellImage::Door:
        return "door";
    case CellImage::Creature:
        return "creature";
    case CellImage::Saved:
        return "saved";
    }
    return "door";
}

} // namespace

QPixmap artwork(CellImage image)
{
    registerArtwork();
    const int side = int(std::ceil(cellSide * qApp->devicePixelRatio()));
    // The rendering of this side, else the next larger one scaled down.
    int source = cellSides[std::size(cellSides) - 1];
    for (int candidate : cellSides) {
        if (candidate >= side) {
            source = candidate;
            break;
        }
    }
    QImage picture = rendered(nameOf(image), source);
    if (source != side)
        picture = picture.scaled(side, side, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    picture.setDevicePixelRatio(qreal(side) / cellSide);
    return QPixmap::fromImage(std::move(picture));
}

QIcon windowIconArtwork()
{
    registerArtwork();
    QIcon icon;
    for (int side : iconSides)
        icon.addPixmap(QPixmap::fromImage(rendered("icon", side)));
    return icon;
}
