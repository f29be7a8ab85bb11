#include "game/artwork.h"
#include "game/form1.h"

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

QPixmap render(const QString &resource, int logicalSize, qreal ratio)
{
    registerArtwork();
    const int side = int(std::ceil(logicalSize * ratio));
    QPixmap pixmap(side, side);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    QSvgRenderer(resource).render(&painter);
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
    return render(resourceOf(image), 65, qApp->devicePixelRatio());
}

QIcon windowIconArtwork()
{
    QIcon icon;
    for (int side : {16, 24, 32, 48, 64, 128, 256})
        icon.addPixmap(render(QStringLiteral(":/assets/icon.svg"), side, 1.0));
    return icon;
}
