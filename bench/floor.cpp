/*
 * Shows the floor window and runs the Qt event loop until it closes.
 */
#include "bench/floorwindow.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    FloorWindow window;
    window.show();
    return app.exec();
}
