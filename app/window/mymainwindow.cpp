#include "mymainwindow.h"

#include "appidentity.h"
#include "programerror.h"
#include "prompts.h"
#include "tracelog.h"
#include "zrimproc.h"

#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QPixmap>

#include <algorithm>
#include <cmath>

MyMainWindow::MyMainWindow(QWidget* parent, Qt::WindowFlags flags) : QMainWindow(parent, flags) {
    trace("ZQ-MainWindow::MainWindow()", TraceMarker::Begin);
    setWindowTitle(tr(ZRQ_PRODUCT));
    view = new QLabel(this);
    view->setAlignment(Qt::AlignCenter);
    view->setMinimumSize(640, 480);
    view->setStyleSheet(QStringLiteral("background-color: #303030;"));
    setCentralWidget(view);
    resize(1200, 800);
    trace("ZQ-MainWindow::mainWindow()  - end", static_cast<const void*>(this));
}

MyMainWindow::~MyMainWindow() = default;

bool MyMainWindow::eventFilter(QObject* watched, QEvent* event) {
    return QMainWindow::eventFilter(watched, event);
}

bool MyMainWindow::openImage(const QString& path) {
    bool ok = false;
    try {
        ok = loadImageFile(path, loaded);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Could not read %s: %s\n", path.toLocal8Bit().constData(), e.what());
    }
    if (!ok) {
        Prompts::message(PromptIcon::Warning, tr(ZRQ_PRODUCT),
                         tr("This image failed to load due to unsupported format.\nDo you want to "
                            "try another image?"),
                         {QStringLiteral("Yes"), QStringLiteral("No")}, QStringLiteral("No"));
        return false;
    }
    filePath = path;
    setWindowTitle(QFileInfo(path).fileName() + QStringLiteral(" - ") + tr(ZRQ_PRODUCT));
    emit imageLoaded(true);
    showImage();
    return true;
}

void MyMainWindow::showImage() {
    if (!gImProc || !loaded.pixels) return;
    const double scale = std::min({1.0, 1600.0 / loaded.width, 1000.0 / loaded.height});
    const int w = std::max(1, int(std::floor(loaded.width * scale)));
    const int h = std::max(1, int(std::floor(loaded.height * scale)));
    QImage display(w, h, QImage::Format_ARGB32);
    PSImage src{loaded.pixelType, loaded.pixels.get(), loaded.rowBytes,
                loaded.width,     loaded.height,       0};
    if (gImProc->PS2QImage(&src, display.bits(), int(display.bytesPerLine()), w, h, float(scale)) <
        0)
        return;
    view->setPixmap(QPixmap::fromImage(display));
}
