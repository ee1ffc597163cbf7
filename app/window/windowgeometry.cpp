#include "windowgeometry.h"

#include <QEvent>
#include <QScreen>
#include <QWidget>
#include <QWindow>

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

namespace {

// Watches a window until it is on screen with its frame known, fits it then and goes away. The
// frame comes with the window manager's reparenting (a move event on X11) or with the platform
// window itself; the expose event marks the window as on screen. A window that never gets a
// frame is already fitted as it is.
class FramedFit : public QObject {
public:
    explicit FramedFit(QWidget* window) : QObject(window), window_(window) {
        window->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        switch (event->type()) {
        case QEvent::Show:
            // The platform window exists from here on.
            if (QWindow* handle = window_->windowHandle()) handle->installEventFilter(this);
            break;
        case QEvent::Expose:
        case QEvent::Move:
        case QEvent::Resize:
            fitOnceFramed();
            break;
        default:
            break;
        }
        return false;
    }

private:
    void fitOnceFramed() {
        QWindow* handle = window_->windowHandle();
        if (!handle || !handle->isExposed() || handle->frameMargins().isNull()) return;
        // Before fitting: the fit's own resize and move must not bring it back.
        handle->removeEventFilter(this);
        window_->removeEventFilter(this);
        fitIntoScreen(window_);
        deleteLater();
    }

    QWidget* window_;
};

} // namespace

void keepInsideScreen(QWidget* window) {
    fitIntoScreen(window);
    new FramedFit(window);
}
