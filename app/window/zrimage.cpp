#include "zrimage.h"

#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <cstdlib>

ZrImage::ZrImage(QImage* viewImage, QWidget* parent) : QFrame(parent), image(viewImage) {
    setBackgroundRole(QPalette::Light);
    // Around the image: a dark neutral that does not change how the photo's tones look.
    QPalette p = palette();
    p.setColor(QPalette::Light, QColor(48, 50, 52));
    setPalette(p);
    setAutoFillBackground(true);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    // A click on the photo takes the focus from the preset list or a value box, so that the
    // keys that follow are the window's (S, L, Up ...), not the list's or the box's.
    setFocusPolicy(Qt::ClickFocus);
}

QSize ZrImage::scaledSize() const {
    if (!image) return {0, 0};
    return {qRound(image->width() * zoom), qRound(image->height() * zoom)};
}

double ZrImage::fitZoom() const {
    if (!image || image->isNull() || width() <= 0 || height() <= 0) return 1.0;
    return std::min({1.0, double(width()) / image->width(), double(height()) / image->height()});
}

int ZrImage::decimation() const {
    return std::max(1, int(1.0 / zoom));
}

QPoint ZrImage::imageToWidget(const QPoint& p) const {
    return {qRound(p.x() * zoom) + orig.x(), qRound(p.y() * zoom) + orig.y()};
}

QRect ZrImage::visibleImageRect() const {
    const QSize s = scaledSize();
    const int x0 = std::max(orig.x(), 0);
    const int wv = std::min(width() - x0, s.width());
    const int y0 = std::max(orig.y(), 0);
    const int hv = std::min(height() - y0, s.height());
    const auto r = [this](double v) { return int(std::floor(v / zoom + 0.5)); };
    return QRect(QPoint(r(x0 - orig.x()), r(y0 - orig.y())),
                 QPoint(r(x0 + wv - 1 - orig.x()), r(y0 + hv - 1 - orig.y())));
}

void ZrImage::clampAndNotify() {
    const QSize s = scaledSize();
    const auto clampAxis = [](int& o, int view, int scaled) {
        if (scaled < view) {
            o = (view - scaled) / 2;
        } else {
            if (o + scaled < view) o = view - scaled;
            if (o > 0) o = 0;
        }
    };
    int ox = orig.x(), oy = orig.y();
    clampAxis(ox, width(), s.width());
    clampAxis(oy, height(), s.height());
    orig = QPoint(ox, oy);
    emit viewRectChanged(visibleImageRect(), decimation());
}

void ZrImage::setZoom(double z) {
    if (z <= zoom && zoom <= z + 0.001) return;
    const double fit = fitZoom();
    if (z <= fit) z = fit;
    if (z > 4.0) z = 4.0;
    const QRect v = visibleImageRect();
    const QPoint c(qRound((v.left() + v.right()) * 0.5), qRound((v.top() + v.bottom()) * 0.5));
    const QPoint w = imageToWidget(c);
    const double r = z / zoom;
    orig = QPoint(w.x() + qRound((orig.x() - w.x()) * r), w.y() + qRound((orig.y() - w.y()) * r));
    zoom = z;
    clampAndNotify();
    update();
    emit viewRectChanged(visibleImageRect(), decimation());
}

void ZrImage::updateOrigPositionWithOffset(const QPoint& d) {
    orig += QPoint(qRound(d.x() * zoom), qRound(d.y() * zoom));
    clampAndNotify();
    update();
}

void ZrImage::updateView(const QRect& r) {
    update(QRect(imageToWidget(r.topLeft()), imageToWidget(r.bottomRight())));
}

void ZrImage::setToolCursor(int t) {
    unsetCursor();
    setCursor(t == 3 ? Qt::CrossCursor : t == 4 ? Qt::OpenHandCursor : Qt::ArrowCursor);
}

void ZrImage::paintEvent(QPaintEvent* event) {
    QFrame::paintEvent(event);
    if (!image || image->isNull()) return;
    const QRectF target(event->rect());
    const QRectF source(
        QPointF((target.left() - orig.x()) / zoom, (target.top() - orig.y()) / zoom),
        QPointF((target.left() + target.width() - orig.x()) / zoom,
                (target.top() + target.height() - orig.y()) / zoom));
    QPainter p(this);
    p.drawImage(target, *image, source);
}

void ZrImage::resizeEvent(QResizeEvent* event) {
    const double fit = fitZoom();
    if (fit > zoom) setZoom(fit);
    clampAndNotify();
    update();
    QFrame::resizeEvent(event);
}

void ZrImage::mousePressEvent(QMouseEvent* e) {
    if (tool != 4 || e->button() != Qt::LeftButton) return;
    // What the press sets off before it arrives here (a preview that pumps events) can let the
    // release through before this press. Such a click is over: the release has shown
    // the processed view again, and the original must not stay on screen with the button up.
    // (Time stamps are the window system's 32-bit milliseconds, which wrap.)
    const bool late = releasedFirst && e->timestamp() != 0 &&
                      qint32(quint32(e->timestamp()) - quint32(releaseTime)) <= 0;
    releasedFirst = false;
    if (late) return;
    pressed = true;
    pressPos = e->pos();
    emit mousePressedOnImage(true);
    lastPos = e->pos();
}

void ZrImage::mouseMoveEvent(QMouseEvent* e) {
    if (tool != 4 || !(e->buttons() & Qt::LeftButton)) return;
    moving = true;
    const QPoint d(qRound((e->pos().x() - lastPos.x()) / zoom),
                   qRound((e->pos().y() - lastPos.y()) / zoom));
    updateOrigPositionWithOffset(d);
    lastPos = e->pos();
}

void ZrImage::mouseReleaseEvent(QMouseEvent* e) {
    if (tool != 4 || e->button() != Qt::LeftButton) return;
    if (moving) {
        lastPos = e->pos();
        if (std::abs(e->pos().x() - pressPos.x()) < 5 && std::abs(e->pos().y() - pressPos.y()) < 5)
            emit smallMouseMovement();
    }
    moving = false;
    releasedFirst = !pressed;
    pressed = false;
    releaseTime = e->timestamp();
    emit mousePressedOnImage(false);
    lastPos = e->pos();
}
