/*
 * Shows either a start panel or one image widget in the same layout, and turns browse clicks and
 * dropped files into signals instead of opening anything itself. A drag is judged by its first URL
 * as it enters, and the drop then emits that URL's path for a receiver to open. setImage swaps the
 * image widget, so a pointer got from imageWidget() before the call is dead afterwards.
 */
#include "imageview.h"
#include "filenames.h"

#include "startup.h"
#include "zrimage.h"

#include <QDebug>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMimeData>
#include <QToolButton>
#include <QVBoxLayout>

ImageView::ImageView(QImage* viewImage, QWidget* parent) : QWidget(parent) {
    if (objectName().isEmpty()) setObjectName(QStringLiteral("ImageView"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    setMinimumSize(460, 490);
    QFile qss(QStringLiteral(":/qss/browseButton.qss"));
    const QString buttonStyle =
        qss.open(QIODevice::ReadOnly) ? styleSheetText(qss.readAll()) : QString();
    QFont font = this->font();
    font.setPointSize(12);
    dropHint = new QLabel(tr("Drag & Drop an image here to start"));
    dropHint->setFont(font);
    orLabel = new QLabel(tr("or"));
    orLabel->setFont(font);
    browseButton = new QToolButton;
    browseButton->setFixedSize(120, 30);
    browseButton->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    browseButton->setText(tr("BROWSE..."));
    browseButton->setStyleSheet(buttonStyle);
    connect(browseButton, &QToolButton::clicked, this, &ImageView::onBrowseButtonClicked);

    startPanel = new QWidget(this);
    startPanel->setFixedSize(400, 120);
    startPanel->setStyleSheet(QStringLiteral("background-color: rgb(68,73,77);"));
    auto* panelLayout = new QVBoxLayout(startPanel);
    panelLayout->addWidget(dropHint, 0, Qt::AlignHCenter);
    panelLayout->addWidget(orLabel, 0, Qt::AlignHCenter);
    panelLayout->addSpacing(10);
    panelLayout->addWidget(browseButton, 0, Qt::AlignHCenter);

    layout = new QVBoxLayout(this);
    layout->setSpacing(0);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(startPanel, 0, Qt::AlignHCenter | Qt::AlignVCenter);
    if (viewImage) setImage(viewImage);
}

void ImageView::setImage(QImage* viewImage) {
    // The old widget is deleted at once and its signal connections go with it, so whoever was
    // connected to it has to connect to the new one.
    if (image) {
        layout->removeWidget(image);
        delete image;
    }
    image = new ZrImage(viewImage, this);
    image->resize(size());
    layout->addWidget(image);
    // Hidden, not deleted. Nothing here shows it again, so once an image has been set the panel
    // stays away.
    startPanel->hide();
}

void ImageView::onBrowseButtonClicked() {
    emit openFileClicked();
}

bool ImageView::acceptedDropSuffix(const QString& path) {
    return acceptedImageSuffix(path);
}

void ImageView::dragEnterEvent(QDragEnterEvent* event) {
    if (!event->mimeData()->hasFormat(QStringLiteral("text/uri-list"))) return;
    const QList<QUrl> urls = event->mimeData()->urls();
    if (urls.isEmpty()) return;
    const QString path = localFileOf(urls.first());
    qDebug() << "DragEnterEvent: fileExt=" << QFileInfo(path).suffix().toUpper();
    // Without this acceptance Qt delivers no drop here, which is why dropEvent asks only for a
    // non-empty path.
    if (acceptedDropSuffix(path)) event->acceptProposedAction();
}

void ImageView::dropEvent(QDropEvent* event) {
    const QList<QUrl> urls = event->mimeData()->urls();
    if (urls.isEmpty()) return;
    const QString path = localFileOf(urls.first());
    if (!path.isEmpty()) emit fileDropped(path);
}

void ImageView::updateImageView(const QRect& r) {
    // r is in image coordinates; both corners are mapped to the widget, so only the part they span
    // is repainted.
    if (image)
        image->update(
            QRect(image->imageToWidget(r.topLeft()), image->imageToWidget(r.bottomRight())));
}
