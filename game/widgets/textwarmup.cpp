#include "game/widgets/textwarmup.h"

#include <QFontMetricsF>
#include <QImage>
#include <QPainter>
#include <QWidget>

void warmText(const QWidget *widget, const QString &text)
{
    const qreal ratio = widget->devicePixelRatioF();
    const QSizeF size = QFontMetricsF(widget->font(), widget).size(0, text) + QSizeF(1, 0);
    QImage image((size * ratio).toSize().expandedTo({1, 1}), QImage::Format_ARGB32_Premultiplied);
    // The same resolution as the widget's, which picks the same font at the same pixel size.
    image.setDotsPerMeterX(qRound(widget->logicalDpiX() / 0.0254));
    image.setDotsPerMeterY(qRound(widget->logicalDpiY() / 0.0254));
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setFont(widget->font());
    // Unhinted glyphs are drawn and kept for each quarter of a pixel they may start at.
    for (qreal x : {0.0, 0.25, 0.5, 0.75})
        painter.drawText(QRectF(QPointF(x, 0), size), 0, text);
}
