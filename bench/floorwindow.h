#pragma once

#include <QLabel>
#include <QMainWindow>
#include <array>

class QTimer;

// A cell of the floor: a framed picture that swaps to the other one when
// pressed or lit.
class FloorCell : public QLabel
{
    Q_OBJECT

public:
    explicit FloorCell(QWidget *parent = nullptr);

    void setLit(bool lit);

protected:
    void mousePressEvent(QMouseEvent *event) override;

private:
    QPixmap m_pictures[2];
    bool m_lit = false;
};

// The floor the game is measured against: the least a Qt Widgets program of
// the game's shape does. A window of the game's size and colour with a
// one-item menu bar and a board of 16 picture cells, and a 1 s timer that
// lights the next cell at each tick.
class FloorWindow : public QMainWindow
{
    Q_OBJECT

public:
    explicit FloorWindow(QWidget *parent = nullptr);

    std::array<FloorCell *, 16> cells {};
    QTimer *timer = nullptr;
    // The cell the timer lit last.
    int lit = 15;
};
