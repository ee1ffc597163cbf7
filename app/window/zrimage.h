// The canvas of the editor: paints the image data's view image at a zoom and an offset, pans it
// with the hand tool, and reports the visible rectangle and the preview's decimation.
#pragma once

#include <QFrame>
#include <QImage>
#include <QPoint>

class ZrImage : public QFrame {
    Q_OBJECT
public:
    explicit ZrImage(QImage* viewImage, QWidget* parent = nullptr);

    void setZoom(double zoom);
    double zoomFactor() const { return zoom; }
    // The factor that shows the whole image, never above 1.0 (1.0 without an image or size).
    double fitZoom() const;
    QRect visibleImageRect() const;
    // max(1, trunc(1 / zoom))
    int decimation() const;
    QPoint imageToWidget(const QPoint& p) const;
    QPoint origin() const { return orig; }
    void setToolCursor(int tool);
    void setToolMode(int tool) { this->tool = tool; }
    int toolMode() const { return tool; }

signals:
    void drawAlphaFlood(QPoint&, int);
    void drawAlphaLine(QPoint&, QPoint&, int, int);
    void viewRectChanged(const QRect& rect, int decimation);
    void setRoi(const QRect& rect);
    void viewChanged();
    void mousePressedOnImage(bool pressed);
    void smallMouseMovement();

public slots:
    void updateView(const QRect& rect);
    void updateView(const QRect&, int, QImage) {}
    void updateOrigPositionWithOffset(const QPoint& offset);
    void setAutoComp(bool) {}

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QSize scaledSize() const;
    void clampAndNotify();

    int tool = 1;
    bool moving = false;
    QPoint lastPos;
    QPoint pressPos;
    // Whether the left button's press reached the view; a release without one came before its
    // press (releasedFirst), at releaseTime (the event's time stamp; 0: unknown).
    bool pressed = false;
    bool releasedFirst = false;
    ulong releaseTime = 0;
    double zoom = 1.0;
    QPoint orig;
    QImage* image;
};
