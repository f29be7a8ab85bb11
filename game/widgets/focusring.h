#pragma once

#include <QColor>

class QPainter;
class QPalette;
class QRect;
class QWidget;

// Where the keyboard focus is. The focused control's outermost two pixels turn into a ring, each
// pixel of which differs by 3:1 or more from what it shows unfocused, and which stands out from
// whatever touches it, the pink window, a door or a text box of any style. The styles' own frames
// and focus marks do neither in every style, so the window draws the doors' and text boxes' frames
// in both states, and the ring over the edge that Fusion draws on the buttons.

// A door's or a text box's frame: unfocused, sunken, in greys of the window's own; focused, a ring
// of a dark line in the desktop's highlight colour outside and a white one inside. The white line
// stands out from whatever dark shows inside, the dark one from the rest (the two stand 15:1
// apart).
void paintBoxFrame(QPainter &painter, const QRect &edge, const QWidget &widget);

// Gives palette the unfocused frame's greys, for a sunken frame that the style draws: the score
// boxes are framed like the text boxes.
void setSunkenFrameColours(QPalette &palette);

// A button's ring: both lines dark, on the edge of a face that is light in every style.
void paintButtonFocusRing(QPainter &painter, const QRect &edge, const QWidget &widget);

// WCAG 2's relative luminance of colour, from 0 (black) to 1 (white), and the contrast ratio of
// two colours, from 1 to 21.
double relativeLuminance(const QColor &colour);
double contrastRatio(const QColor &a, const QColor &b);
// colour in its own hue, darker or lighter, as far as it takes to stand ratio from other, or as
// far as it goes.
QColor contrasting(const QColor &colour, const QColor &other, double ratio);
