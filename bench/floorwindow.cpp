/*
 * Builds a bare window of sixteen framed picture cells on a pink client area, with a one-item menu
 * and a one-second timer that moves a single lit cell across the board. Each cell swaps between
 * its dark and bright picture on a left click or when the timer lights or unlights it.
 */
#include "bench/floorwindow.h"

#include <QMenuBar>
#include <QMouseEvent>
#include <QTimer>

namespace {

QPixmap filled(const QColor &colour)
{
    QPixmap pixmap(65, 65);
    pixmap.fill(colour);
    return pixmap;
}

} // namespace

FloorCell::FloorCell(QWidget *parent)
    : QLabel(parent)
    , m_pictures {filled(QColor(96, 64, 32)), filled(QColor(255, 255, 128))}
{
    setFrameStyle(QFrame::WinPanel | QFrame::Sunken);
    setAlignment(Qt::AlignCenter);
    setPixmap(m_pictures[0]);
}

void FloorCell::setLit(bool lit)
{
    m_lit = lit;
    setPixmap(m_pictures[m_lit ? 1 : 0]);
}

void FloorCell::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton)
        setLit(!m_lit);
    QLabel::mousePressEvent(event);
}

FloorWindow::FloorWindow(QWidget *parent)
    : QMainWindow(parent)
{
    setWindowTitle(QStringLiteral("floor"));
    auto *client = new QWidget(this);
    client->setAutoFillBackground(true);
    QPalette pink = client->palette();
    pink.setColor(QPalette::Window, QColor(255, 192, 255));
    client->setPalette(pink);
    setCentralWidget(client);

    for (int k = 0; k < 16; ++k) {
        cells[k] = new FloorCell(client);
        // Cell k sits at column k % 4 and row k / 4, so cell 5 is at (96, 112); 69-pixel cells on
        // a 72-pixel pitch leave 3-pixel gaps.
        cells[k]->setGeometry(24 + 72 * (k % 4), 40 + 72 * (k / 4), 69, 69);
    }

    menuBar()
        ->addMenu(QStringLiteral("Game"))
        ->addAction(QStringLiteral("Quit"), this, &QWidget::close);
    // Adding the menu bar's height keeps the client area 391 pixels tall.
    resize(608, 391 + menuBar()->sizeHint().height());

    timer = new QTimer(this);
    timer->setTimerType(Qt::PreciseTimer);
    timer->setInterval(1000);
    connect(timer, &QTimer::timeout, this, [this] {
        // Since lit starts at 15, the first tick unlights cell 15 and lights cell 0; cells lit by
        // clicks stay lit.
        cells[lit]->setLit(false);
        lit = (lit + 1) % 16;
        cells[lit]->setLit(true);
    });
    timer->start();
}
