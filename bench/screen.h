#pragma once

#include <QRect>
#include <QWidget>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <string>

// A widget's rectangle on the screen.
inline QRect onScreen(const QWidget *widget)
{
    return {widget->mapToGlobal(QPoint(0, 0)), widget->size()};
}

// The pixels of a rectangle of the screen as the X server holds them, read
// back through a connection of the caller's own.
inline std::string screenBytes(Display *display, const QRect &rect)
{
    XImage *image = XGetImage(display, DefaultRootWindow(display), rect.x(), rect.y(),
                              unsigned(rect.width()), unsigned(rect.height()), AllPlanes, ZPixmap);
    if (!image)
        return {};
    std::string bytes(image->data, std::size_t(image->bytes_per_line) * unsigned(image->height));
    XDestroyImage(image);
    return bytes;
}
