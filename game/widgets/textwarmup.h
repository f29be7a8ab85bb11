#pragma once

class QString;
class QWidget;

// Draws a text once off the screen in a widget's font, at the widget's resolution, so that the
// font is loaded and the text's glyphs are in the glyph cache before the widget shows the text.
void warmText(const QWidget *widget, const QString &text);
