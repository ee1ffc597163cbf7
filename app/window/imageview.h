// The centre area of the window: the start page (drop hint and BROWSE...) until an image is
// loaded, then the image view, made anew for every image.
#pragma once

#include <QWidget>

class QLabel;
class QToolButton;
class QVBoxLayout;
class ZrImage;

class ImageView : public QWidget {
    Q_OBJECT
public:
    explicit ImageView(QImage* viewImage, QWidget* parent = nullptr);

    void setImage(QImage* viewImage);
    ZrImage* imageWidget() const { return image; }
    // JPG, TIF, PNG, JPEG or TIFF (any case) of the first URL of a drag.
    static bool acceptedDropSuffix(const QString& path);

signals:
    void openFileClicked();
    void fileDropped(const QString& path);
    void requestUpdate(const QRect& rect);
    void modeChange(const QRect& rect, int mode);

public slots:
    void updateImageView(const QRect& rect);
    void onBrowseButtonClicked();

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    ZrImage* image = nullptr;
    QVBoxLayout* layout;
    QLabel* dropHint;
    QLabel* orLabel;
    QToolButton* browseButton;
    QWidget* startPanel;
};
