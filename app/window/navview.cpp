/*
 * Draws a scaled-down copy of an image in a fixed-size frame with a rectangle over the part being
 * viewed, and turns left-button drags into pan offsets. setImage makes the thumbnail and its
 * scale; displayImageRect uses that scale to bring image coordinates down, and mouseMoveEvent
 * divides by it to go back up. Until setImage has had a non-null image there is no thumbnail, and
 * drawing, rectangle updates and presses do nothing.
 */
#include "navview.h"

#include <QLabel>
#include <QMouseEvent>
#include <QPainter>

NavView::NavView(QImage* image, QWidget* parent) : QFrame(parent) {
    if (objectName().isEmpty()) setObjectName(QStringLiteral("NavView"));
    resize(272, 202);
    QSizePolicy policy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    policy.setHorizontalStretch(0);
    policy.setVerticalStretch(0);
    setSizePolicy(policy);
    setMinimumSize(270, 200);
    setFrameShape(QFrame::StyledPanel);
    setFrameShadow(QFrame::Sunken);
    label = new QLabel(this);
    label->setObjectName(QStringLiteral("navViewLabel"));
    label->setGeometry(0, 0, 270, 200);
    label->setMinimumSize(138, 130);
    label->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
    if (image) setImage(image);
}

void NavView::setImage(QImage* image) {
    if (!image || image->isNull()) return;
    const int w = image->width(), h = image->height();
    imageSize = QSize(w, h);
    // The smaller ratio wins so that both sides fit 270 x 200. A 5400 x 3000 image gives s = 0.05
    // and t = 0.067, so scale is 0.05 and the thumbnail 270 x 151; the added 1 keeps a very thin
    // image at least one pixel thick.
    const double s = 270.0 / w, t = 200.0 / h;
    QSize size;
    if (s > t) {
        scale = t;
        size = QSize(int(w * t + 1), 200);
    } else {
        scale = s;
        size = QSize(270, int(h * s + 1));
    }
    thumbnail = std::make_unique<QPixmap>(size);
    QPainter p(thumbnail.get());
    p.drawImage(QRect(QPoint(0, 0), size), *image);
    p.end();
    viewRect = QRect(QPoint(0, 0), size);
    redraw();
}

void NavView::redraw() {
    if (!thumbnail) return;
    // Drawn on a copy, so the stored thumbnail stays free of old rectangles.
    QPixmap copy = *thumbnail;
    QPainter p(&copy);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QColor(70, 130, 180), 2, Qt::SolidLine));
    p.drawRect(QRect(QPoint(viewRect.left() + 1, viewRect.top() + 1),
                     QPoint(viewRect.right() - 1, viewRect.bottom() - 1)));
    p.end();
    label->clear();
    label->setPixmap(copy);
}

void NavView::displayImageRect(const QRect& r, int) {
    if (!thumbnail) return;
    viewRect = QRect(QPoint(int(r.left() * scale), int(r.top() * scale)),
                     QPoint(int(r.right() * scale), int(r.bottom() * scale)));
    redraw();
}

void NavView::mousePressEvent(QMouseEvent* e) {
    // Nothing to pan before an image is shown.
    if (e->button() != Qt::LeftButton || !thumbnail) return;
    dragging = true;
    lastPos = e->pos();
}

void NavView::mouseMoveEvent(QMouseEvent* e) {
    if (!dragging || !(e->buttons() & Qt::LeftButton)) return;
    // Previous minus current position: dragging 10 pixels left at scale 0.05 emits +200 image
    // pixels.
    emit moveOrig(QPoint(int((lastPos.x() - e->pos().x()) / scale),
                         int((lastPos.y() - e->pos().y()) / scale)));
    lastPos = e->pos();
}

void NavView::mouseReleaseEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton || !dragging) return;
    dragging = false;
    emit panningCompleted();
}
