#pragma once

#include <QEventLoop>
#include <QTimer>

// Runs the event loop for a while, so that windows are shown and painted.
inline void settle(int milliseconds)
{
    QEventLoop loop;
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    loop.exec();
}
