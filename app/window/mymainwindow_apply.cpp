// The editor window's processing: noise estimate, full-size run, OK and CANCEL, progress.
#include "mymainwindow.h"
#include "mymainwindow_p.h"

#include "prompts.h"
#include "tracelog.h"
#include "zrimage.h"
#include "zrpresets.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QProgressDialog>
#include <QPointer>
#include <QTimer>
#include <QWindow>

#include <cstdio>
#include <cstring>

bool MyMainWindow::engineRunning() {
    return gImProc && gImProc->engineBusy();
}

bool MyMainWindow::putOffPastPreview(const QString& command, std::function<void()> run) {
    // The preview pumps events: a click or key arriving meanwhile would otherwise be refused
    // without a word, or replace what the preview still works on.
    if (!imageData || !imageData->previewRunning()) return false;
    if (!putOffCommands.contains(command)) {
        putOffCommands.insert(command);
        runPutOff(command, std::move(run));
    }
    return true;
}

void MyMainWindow::runPutOff(const QString& command, std::function<void()> run) {
    const bool engineCall = engineRunning();
    if (engineCall || (imageData && imageData->previewRunning())) {
        QPointer<MyMainWindow> self(this);
        const auto again = [self, command, run] {
            if (self) self->runPutOff(command, run);
        };
        // Past the preview's last pumped events too: from the event loop once it has returned.
        if (engineCall)
            gImProc->runWhenIdle(again);
        else
            QTimer::singleShot(0, this, again);
        return;
    }
    putOffCommands.remove(command);
    if (isVisible()) run();
}

void MyMainWindow::displayProfileChanged() {
    if (!imageData || !noiseEstimated) return;
    imageData->setup();
    doViewChanged();
}

namespace {

// With ZRQ_REPORT_PREVIEW set, every processed preview writes "preview: shown" to standard error
// once it is on the screen: painted, and every drawing request received by the window system
// (scripts take screenshots on that line). A window not yet exposed is looked at again later.
void reportPreviewWhenShown(QPointer<MyMainWindow> window) {
    if (!window || !window->isVisible()) return;
    QWindow* handle = window->windowHandle();
    if (!handle || !handle->isExposed()) {
        QTimer::singleShot(50, window, [window] { reportPreviewWhenShown(window); });
        return;
    }
    if (ZrImage* view = window->imageWidget()) view->repaint();
    QGuiApplication::sync();
    std::fputs("preview: shown\n", stderr);
    std::fflush(stderr);
}

} // namespace

void MyMainWindow::onProcDone() {
    unsavedResult = true;
    static const bool report = qEnvironmentVariableIsSet("ZRQ_REPORT_PREVIEW");
    // After this event: the view is updated once the processing has returned.
    if (report)
        QTimer::singleShot(0, this,
                           [w = QPointer<MyMainWindow>(this)] { reportPreviewWhenShown(w); });
}

void mainwindow::showProcessingError() {
    Prompts::message(PromptIcon::Warning, QStringLiteral("BrisoltQuenvar"),
                     MyMainWindow::tr("Processing error encountered."), {QStringLiteral("Ok")},
                     QStringLiteral("Ok"));
}

bool MyMainWindow::doPreProcessing(bool showUI) {
    trace("ZQ-MainWindow::doPreProcessing()", TraceMarker::Begin);
    if (!imageData || !imageData->sourceViewImage()) return true;
    const QImage* source = imageData->sourceViewImage();
    const PSImage image{pixelType, pixels, rowBytes, source->width(), source->height(), 0};
    NoiseParams estimate{};
    gImProc->estimateNoise(&image, &estimate);
    noiseEstimate = {estimate.lumaLevel, estimate.blueLevel, estimate.redLevel,
                     estimate.shadowLevel, estimate.highlightLevel};
    noiseEstimated = true;
    presetsPanel->photoChanged();
    if (params.RMD == 1) {
        piParam absolute;
        ZrImProc::relativeToAbsolute(params, absolute, noiseEstimate);
        setParameters(absolute);
    }
    // The values the image opens with are the first state undo can return to.
    imageData->restartHistory();
    if (!showUI || batching) return true;
    if (QListWidget* presets = presetsPanel->presetList(); presets->count() > 0)
        presetsPanel->doPresetEntered(presets->item(0));
    imageData->setup();
    if (ZrImage* view = imageWidget()) view->setZoom(2.0);
    doViewChanged();
    return true;
}

int MyMainWindow::processFullImage() {
    if (!imageData || !pixels) return -3;
    // The source stays untouched: a second save never processes processed pixels, and the
    // host's buffer is written only once the run has ended applied.
    const size_t bytes = size_t(height) * size_t(rowBytes);
    std::unique_ptr<uint8_t[]> copy(new (std::nothrow) uint8_t[bytes]);
    if (!copy) {
        errorCode = -1;
        return -1000;
    }
    std::memcpy(copy.get(), pixels, bytes);
    const QRect whole(0, 0, width, height);
    fullRunDone = true;
    const int rc = imageData->procImData(&params, &whole, pixelType, width, height, copy.get(),
                                         rowBytes, copy.get(), rowBytes, 1, true, noUI);
    if (rc == 1) {
        processedPixels = std::move(copy);
        errorCode = 0;
    } else {
        processedPixels.reset();
        errorCode = rc == 0 ? 1 : -1;
    }
    return rc;
}

bool MyMainWindow::applyResultToSource() {
    if (errorCode != 0 || !processedPixels || !pixels) return false;
    const size_t rowLength = size_t(width) * (pixelType == 1 ? 3 : 6);
    for (int y = 0; y < height; ++y)
        std::memcpy(pixels + ptrdiff_t(y) * rowBytes,
                    processedPixels.get() + ptrdiff_t(y) * rowBytes, rowLength);
    return true;
}

void MyMainWindow::okClicked() {
    if (putOffPastPreview(QStringLiteral("ok"), [this] { okClicked(); })) return;
    trace("ZQ-MainWindow::okClicked()", TraceMarker::Begin);
    // A second run, or a save of a half-processed result, while one runs: refused.
    if (engineRunning()) return;
    if (editMode == Standalone) {
        saveAs();
        return;
    }
    if (editMode == CommandLineFile) {
        saveInPlaceAndClose();
        return;
    }
    if (processFullImage() != 1) mainwindow::showProcessingError();
    QTimer::singleShot(1000, this, &QWidget::close);
}

void MyMainWindow::cancelClicked() {
    // Cancelling while an engine call runs happens once it has returned, so that its end
    // cannot overwrite the cancel.
    if (engineRunning()) {
        QPointer<MyMainWindow> self(this);
        gImProc->runWhenIdle([self] {
            if (self) self->cancelClicked();
        });
        return;
    }
    errorCode = 1;
    close();
}

bool MyMainWindow::updateProgressDialog(int done, int total, bool closeWhenDone) {
    if (progressDialog && progressDialog->wasCanceled()) {
        delete progressDialog;
        return false;
    }
    if (done >= total) {
        if (progressDialog && closeWhenDone)
            delete progressDialog;
        else
            progressActive = true;
        return true;
    }
    if (!progressDialog) {
        progressDialog =
            new QProgressDialog(nullptr, Qt::CustomizeWindowHint | Qt::WindowTitleHint);
        progressDialog->setWindowTitle(tr("Progress"));
        progressDialog->setLabelText(tr("The plug-in is processing the image ..."));
        progressDialog->setFixedWidth(480);
        progressDialog->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        progressDialog->setRange(0, total);
        progressDialog->setWindowModality(Qt::ApplicationModal);
        progressDialog->setMinimumDuration(0);
        progressDialog->show();
        progressDialog->raise();
    }
    if (progressActive) {
        progressDialog->setRange(0, total);
        progressActive = false;
    } else {
        progressDialog->setValue(done);
    }
    return true;
}

void MyMainWindow::updateProgressBar(int done, int total) {
    QProgressBar* bar = batching ? batchFileBar : progressBar;
    if (!bar) return;
    if (!progressActive) {
        progressActive = true;
        bar->setRange(0, total);
        if (!batching) {
            bar->show();
            progressLabel->setText(progressText);
            progressLabel->show();
        }
    }
    bar->setValue(done);
    // While a typed value is committed the user's input stays queued: it is what ended the
    // typing, and it must reach the window after the value, not in the middle of it.
    QCoreApplication::processEvents(inputHold > 0 ? QEventLoop::ExcludeUserInputEvents
                                                  : QEventLoop::AllEvents);
    if (done >= total) {
        progressActive = false;
        if (batching) {
            bar->reset();
        } else {
            bar->hide();
            progressLabel->hide();
        }
    }
}
