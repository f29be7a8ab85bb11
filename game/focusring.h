#pragma once

#include <QColor>

class QPainter;
class QRect;
class QWidget;

// The mark of the control that has the keyboard focus: a ring of two lines along the control's
// edge, a dark one in the desktop's highlight colour outside and a light one inside. The two
// differ so much that whatever touches the ring, the pink window, a door or a text box of any
// style, one of them stands out from it.

// The ring's colours for widget's palette.
QColor focusRingDark(const QWidget &widget);
QColor focusRingLight();

// Paints the ring on the outermost two pixels of edge.
void paintFocusRing(QPainter &painter, const QRect &edge, const QWidget &widget);

// WCAG 2's relative luminance of colour, from 0 (black) to 1 (white).
double relativeLuminance(const QColor &colour);
