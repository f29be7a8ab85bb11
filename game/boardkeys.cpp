#include "game/boardkeys.h"

#include <QGuiApplication>
#include <QKeyEvent>

namespace {

constexpr int topRowColumns[4] = {0, 2, 3, 1};
constexpr char usNames[] = "1234QWERASDFZXCV";

// On X11 and Wayland a key's scan code is its xkb keycode, the same whatever the layout:
// the block's rows begin at 10, 24, 38 and 52.
bool scanCodesAreXkbKeycodes()
{
    const QString platform = QGuiApplication::platformName();
    return platform == QLatin1String("xcb") || platform.startsWith(QLatin1String("wayland"));
}

} // namespace

int cellColumn(int cell)
{
    return cell < 4 ? topRowColumns[cell] : cell % 4;
}

int cellRow(int cell)
{
    return cell / 4;
}

int boardPosition(int cell)
{
    return cellRow(cell) * 4 + cellColumn(cell);
}

int cellAt(int position)
{
    for (int cell = 0; cell < 16; ++cell) {
        if (boardPosition(cell) == position)
            return cell;
    }
    return -1;
}

int boardKeyPosition(const QKeyEvent &event)
{
    const quint32 code = event.nativeScanCode();
    if (code != 0 && scanCodesAreXkbKeycodes()) {
        constexpr quint32 rowStarts[4] = {10, 24, 38, 52};
        for (int row = 0; row < 4; ++row) {
            if (code >= rowStarts[row] && code < rowStarts[row] + 4)
                return row * 4 + int(code - rowStarts[row]);
        }
        return -1;
    }
    // No scan code to go by: the key's letter or digit, which Qt numbers as their ASCII codes.
    for (int position = 0; position < 16; ++position) {
        if (event.key() == usNames[position])
            return position;
    }
    return -1;
}

QString boardKeyName(int position)
{
    return QString(QLatin1Char(usNames[position]));
}
