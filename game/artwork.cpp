#include "game/artwork.h"
#include "game/picturebox.h"

#include <QGuiApplication>
#include <QPainter>
#include <QSvgRenderer>
#include <cmath>

// The art is compiled into this static library; registering it here makes
// every program that draws it link it in.
static void registerArtwork()
{
    static const bool registered = [] {
        Q_INIT_RESOURCE(assets);
        return true;
    }();
    Q_UNUSED(registered);
}

namespace {

QPixmap render(QSvgRenderer &renderer, int logicalSize, qreal ratio)
{
    const int side = int(std::ceil(logicalSize * ratio));
    QPixmap pixmap(side, side);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    renderer.render(&painter);
    painter.end();
    pixmap.setDevicePixelRatio(qreal(side) / logicalSize);
    return pixmap;
}

QString resourceOf(CellImage image)
{
    switch (image) {
    case CellImage::Door:
        return QStringLiteral(":/assets/door.svg");
    case CellImage::Creature:
        return QStringLiteral(":/assets/creature.svg");
    case CellImage::Saved:
        return QStringLiteral(":/assets/saved.svg");
    }
    return {};
}

} // namespace

QPixmap artwork(CellImage image)
{
    registerArtwork();
    QSvgRenderer renderer(resourceOf(image));
    return render(renderer, 65, qApp->devicePixelRatio());
}

QIcon windowIconArtwork()
{
    registerArtwork();
    QSvgRenderer renderer(QStringLiteral(":/assets/icon.svg"));
    // The sizes window managers show; larger ones come from the installed SVG
    // icon, and each costs start-up time here.
    QIcon icon;
    for (int side : {16, 24, 32, 48, 64})
        icon.addPixmap(render(renderer, side, 1.0));
    return icon;
}
