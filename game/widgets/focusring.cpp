#include "game/widgets/focusring.h"

#include <QPainter>
#include <QWidget>
#include <algorithm>
#include <cmath>
#include <qdrawutil.h>

namespace {

// The dark line stands 15:1 from white, so every colour stands 3.8:1 or more from one of the two
// lines (the square root of 15).
constexpr double ringLinesApart = 15;

// The desktop's highlight, dark enough. The window's, since a control may keep colours of its
// own.
QColor focusRingDark(const QWidget &widget)
{
    const QPalette &desktop = widget.window()->palette();
    return contrasting(desktop.color(QPalette::Active, QPalette::Highlight), Qt::white,
                       ringLinesApart);
}

void paintRing(QPainter &painter, const QRect &edge, const QColor &outside, const QColor &inside)
{
    const QRect inner = edge.adjusted(1, 1, -1, -1);
    const QRegion outerLine = QRegion(edge) - QRegion(inner);
    const QRegion innerLine = QRegion(inner) - QRegion(inner.adjusted(1, 1, -1, -1));
    for (const QRect &part : outerLine)
        painter.fillRect(part, outside);
    for (const QRect &part : innerLine)
        painter.fillRect(part, inside);
}

} // namespace

double relativeLuminance(const QColor &colour)
{
    auto linear = [](double c) {
        return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(colour.redF()) + 0.7152 * linear(colour.greenF())
        + 0.0722 * linear(colour.blueF());
}

double contrastRatio(const QColor &a, const QColor &b)
{
    const double la = relativeLuminance(a), lb = relativeLuminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor contrasting(const QColor &colour, const QColor &other, double ratio)
{
    // Black and white stand equally far from a luminance of 0.18: above it, darker is farther.
    const double step = relativeLuminance(other) > 0.18 ? -0.02 : 0.02;
    QColor adjusted = colour.toHsl();
    while (contrastRatio(adjusted, other) < ratio && adjusted.lightnessF() > 0
           && adjusted.lightnessF() < 1)
        adjusted.setHslF(adjusted.hslHueF(), adjusted.hslSaturationF(),
                         std::clamp(adjusted.lightnessF() + step, 0.0, 1.0));
    return adjusted.toRgb();
}

// The greys in the roles that Qt's sunken panel takes them from. The ring's dark line covers the
// outer line, lit from the bottom right: 128 stands 3.8:1 from it, white more. The white line
// covers the inner one, in shadow at the top left: 128 stands 3.9:1 from white, 64 more.
void setSunkenFrameColours(QPalette &palette)
{
    palette.setColor(QPalette::Dark, QColor(128, 128, 128));
    palette.setColor(QPalette::Light, Qt::white);
    palette.setColor(QPalette::Shadow, QColor(64, 64, 64));
    palette.setColor(QPalette::Midlight, QColor(128, 128, 128));
    palette.setColor(QPalette::Button, QColor(128, 128, 128));
}

void paintBoxFrame(QPainter &painter, const QRect &edge, const QWidget &widget)
{
    if (widget.hasFocus()) {
        paintRing(painter, edge, focusRingDark(widget), Qt::white);
        return;
    }
    QPalette greys;
    setSunkenFrameColours(greys);
    qDrawWinPanel(&painter, edge, greys, true);
}

void paintButtonFocusRing(QPainter &painter, const QRect &edge, const QWidget &widget)
{
    const QColor dark = focusRingDark(widget);
    paintRing(painter, edge, dark, dark);
}
