// The navigator: a thumbnail of the whole image with the rectangle the image view shows;
// dragging in it pans the image view.
#pragma once

#include <QFrame>
#include <QImage>
#include <QPixmap>

#include <memory>

class QLabel;

class NavView : public QFrame {
    Q_OBJECT
public:
    explicit NavView(QImage* image, QWidget* parent = nullptr);

    void setImage(QImage* image);
    double thumbnailScale() const { return scale; }
    QSize thumbnailSize() const { return thumbnail ? thumbnail->size() : QSize(); }
    QRect viewRectangle() const { return viewRect; }

signals:
    void moveOrig(const QPoint& offset);
    void panningCompleted();

public slots:
    void displayImageRect(const QRect& rect, int decimation);
    void setRoi(const QRect&) {}

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void redraw();

    double scale = 1.0;
    QSize imageSize{-1, -1};
    QRect viewRect;
    QPoint lastPos;
    bool dragging = false;
    QLabel* label;
    std::unique_ptr<QPixmap> thumbnail;
};
