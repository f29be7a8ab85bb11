#pragma once

#include <QLabel>
#include <QMainWindow>

// The floor the game is measured against: the least a Qt Widgets program of
// the game's shape does. A window of the game's size and colour with a
// one-item menu bar, a 1 s timer, and one cell that swaps its picture when
// pressed.
class FloorCell : public QLabel
{
    Q_OBJECT

public:
    explicit FloorCell(QWidget *parent = nullptr);

protected:
    void mousePressEvent(QMouseEvent *event) override;

private:
    QPixmap m_pictures[2];
    int m_shown = 0;
};

class FloorWindow : public QMainWindow
{
    Q_OBJECT

public:
    explicit FloorWindow(QWidget *parent = nullptr);

    FloorCell *cell = nullptr;
};
