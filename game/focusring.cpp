#include "game/focusring.h"

#include <QPainter>
#include <QWidget>
#include <cmath>

namespace {

// The dark line's luminance at most: white then stands 15:1 against it, so every colour stands
// 3.8:1 or more against one of the two lines (the square root of 15).
constexpr double darkestLight = 0.02;

} // namespace

double relativeLuminance(const QColor &colour)
{
    auto linear = [](double c) {
        return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(colour.redF()) + 0.7152 * linear(colour.greenF())
        + 0.0722 * linear(colour.blueF());
}

// The desktop's highlight, darkened in its own hue until it is dark enough. The window's, since
// a control may keep colours of its own.
QColor focusRingDark(const QWidget &widget)
{
    const QPalette &desktop = widget.window()->palette();
    QColor dark = desktop.color(QPalette::Active, QPalette::Highlight).toHsl();
    while (relativeLuminance(dark) > darkestLight)
        dark.setHslF(dark.hslHueF(), dark.hslSaturationF(),
                     std::max(0.0, dark.lightnessF() - 0.02));
    return dark.toRgb();
}

QColor focusRingLight()
{
    return Qt::white;
}

void paintFocusRing(QPainter &painter, const QRect &edge, const QWidget &widget)
{
    const QRect inner = edge.adjusted(1, 1, -1, -1);
    const QRegion outerLine = QRegion(edge) - QRegion(inner);
    const QRegion innerLine = QRegion(inner) - QRegion(inner.adjusted(1, 1, -1, -1));
    const QColor dark = focusRingDark(widget);
    for (const QRect &part : outerLine)
        painter.fillRect(part, dark);
    for (const QRect &part : innerLine)
        painter.fillRect(part, focusRingLight());
}
