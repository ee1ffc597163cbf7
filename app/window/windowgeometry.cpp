#include "windowgeometry.h"

#include <QScreen>
#include <QWidget>

#include <algorithm>

QRect fitFrameInto(const QRect& frame, const QSize& minimum, const QRect& available) {
    if (available.isEmpty() || available.contains(frame)) return frame;
    const QSize size = frame.size().boundedTo(available.size()).expandedTo(minimum);
    const auto place = [](int at, int length, int areaStart, int areaLength) {
        return std::max(areaStart, std::min(at, areaStart + areaLength - length));
    };
    return QRect(place(frame.x(), size.width(), available.x(), available.width()),
                 place(frame.y(), size.height(), available.y(), available.height()), size.width(),
                 size.height());
}

void fitIntoScreen(QWidget* window) {
    if (window->windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen)) return;
    const QScreen* screen = window->screen();
    if (!screen) return;
    const QRect frame = window->frameGeometry();
    const QSize decoration = frame.size() - window->size();
    const QSize minimum = window->minimumSizeHint().expandedTo(window->minimumSize());
    const QRect fitted = fitFrameInto(frame, minimum + decoration, screen->availableGeometry());
    if (fitted == frame) return;
    window->resize(fitted.size() - decoration);
    if (fitted.topLeft() != frame.topLeft()) window->move(fitted.topLeft());
}
