// The window's batch command: the set-up dialog, the checks, the progress dialog and the loop
// over the window's own open, full-size processing and save; afterwards the window holds the
// image it held before.
#include "appidentity.h"
#include "batchprogressdialog.h"
#include "batchrunner.h"
#include "batchsetupdialog.h"
#include "imagewrite.h"
#include "mixpanel.h"
#include "mymainwindow.h"
#include "prompts.h"
#include "tracelog.h"

#include <QCoreApplication>
#include <QDir>
#include <QLabel>

namespace {

class WindowBatchTarget : public BatchTarget {
public:
    explicit WindowBatchTarget(MyMainWindow& w) : window(w) {}

    bool openImage(const QString& path, QString* why) override {
        if (window.openImage(path)) return true;
        if (why) *why = window.loadFailureReason();
        return false;
    }

    int processFullImage() override {
        const int rc = window.processFullImage();
        // With "STARTUP_MODE" 1 the next file starts from the relative record, which its own
        // noise estimate makes absolute when it opens.
        if (rc == 1) window.params = window.resultParameters();
        return rc;
    }

    bool saveImage(const QString& path, QString* why) override {
        return window.saveImage({{QString::fromLatin1(saveoption::kFileUrl), path}}, why);
    }

private:
    MyMainWindow& window;
};

} // namespace

// A batch that skipped files says so at its end: how many were processed, and which were
// skipped and why (the first few in the box, all of them in its details).
void MyMainWindow::reportSkippedFiles(const QStringList& skipped) {
    const int shown = 10;
    QStringList lines = skipped.mid(0, shown);
    if (skipped.size() > shown)
        lines << tr("... and %1 more (Show Details...)").arg(skipped.size() - shown);
    PromptRequest r;
    r.kind = PromptKind::Message;
    r.icon = PromptIcon::Warning;
    r.title = tr(ZRQ_PRODUCT " - Batch Processing");
    r.text = tr("%1 of %2 files processed; %3 skipped:")
                 .arg(batchDoneCount)
                 .arg(batchFileCount)
                 .arg(skipped.size());
    r.informative = lines.join(QLatin1Char('\n'));
    r.detail = skipped.join(QLatin1Char('\n'));
    r.buttons = {{QStringLiteral("Ok"), QString()}};
    r.defaultCode = QStringLiteral("Ok");
    Prompts::ask(r);
}

void MyMainWindow::batchProcess() {
    if (putOffPastPreview(QStringLiteral("batch"), [this] { batchProcess(); })) return;
    trace("ZQ-MainWindow::batchProcess()", TraceMarker::Begin);
    // The batch replaces the buffers a running engine call works on; a plug-in run has no
    // files to come back to.
    if (batching || engineRunning() || editMode == Plugin || !pixels) return;
    if (!paramsModified()) {
        Prompts::message(PromptIcon::Warning, tr("Batch Processing - Parameters Not Set"),
                         tr("Please set the Noise Reduction parameters (either \nthrough "
                            "selecting a preset or adjusting sliders)."),
                         {QStringLiteral("Ok")}, QStringLiteral("Ok"));
        return;
    }
    BatchSetupDialog setup;
    if (!execBatchSetupDialog(setup)) return;
    WindowBatchTarget target(*this);
    BatchRunner runner(target);
    const QString refusal = runner.prepare(setup.batchSettings());
    if (!refusal.isEmpty()) {
        Prompts::message(PromptIcon::Critical, tr(ZRQ_PRODUCT " - Batch Processing"), refusal,
                         {QStringLiteral("Ok")}, QStringLiteral("Ok"));
        return;
    }

    // The current image comes back afterwards, so that a later Save or OK never writes over
    // the last file of the batch. The pixels stay where they are while the buffers are held.
    EngineImage kept = std::move(loaded);
    const OIIO::ImageSpec keptSpec = imageSpec;
    const QString keptPath = filePath;
    const QString keptInformation = headerLabel->text();
    const piParam keptParams = params;
    const QMap<QString, double> keptParamMap = paramMap;

    batchFileCount = runner.batchFileCount;
    batchDoneCount = batchFailedCount = 0;
    batchAborted = false;
    batching = true;
    const Qt::WindowStates shownState = windowState();
    const bool hide = setup.hideWindow();
    if (hide) setWindowState(shownState | Qt::WindowMinimized);
    headerLabel->clear();
    // Without a parent while the window is minimised: a dialog over it could go with it and
    // take Abort out of reach.
    auto* progress = new BatchProgressDialog(batchFileCount, hide ? nullptr : this);
    progress->setWindowModality(Qt::ApplicationModal);
    progress->show();
    batchProgressDialog = progress;
    batchFileBar = progress->fileBar;
    showBatchProgress(runner, *progress);
    // Events are handled between files too, so that the dialog is painted and an Abort click
    // counts before the next file.
    const auto pumpEvents = [] { QCoreApplication::processEvents(); };
    connect(&runner, &BatchRunner::fileCompleted, this, pumpEvents);
    connect(&runner, &BatchRunner::fileFailed, this, pumpEvents);
    QStringList skipped; // "file: reason", in the order met
    const QString sourceFolder = setup.batchSettings().sourceFolder;
    connect(&runner, &BatchRunner::fileFailed, this,
            [&skipped, sourceFolder](const QString& path, const QString& reason) {
                skipped << QDir(sourceFolder).relativeFilePath(path) + QStringLiteral(": ") +
                               reason;
            });
    pumpEvents();

    runner.run();

    batching = false;
    batchFileBar = nullptr;
    batchProgressDialog = nullptr;
    batchDoneCount = runner.batchDoneCount;
    batchFailedCount = runner.failedCount;
    batchAborted = runner.batchAborted;
    progress->setCompletedCount(batchFileCount);
    delete progress;
    if (hide) {
        setWindowState(shownState);
        activateWindow();
    }

    if (pixels != kept.pixels.get()) {
        loaded = std::move(kept);
        imageSpec = keptSpec;
        filePath = keptPath;
        paramMap = keptParamMap;
        params = keptParams;
        updateSliders();
        // The image coming back is no load of the user's: no usage event for it.
        const bool allowed = allowUsageData;
        allowUsageData = false;
        adoptLoadedImage();
        allowUsageData = allowed;
    } else {
        loaded = std::move(kept);
    }
    headerLabel->setText(keptInformation);
    traceValue("ZQ-MainWindow::batchProcess() - end, completed", batchDoneCount);
    if (!skipped.isEmpty()) reportSkippedFiles(skipped);
    if (allowUsageData && analytics)
        analytics->track(QStringLiteral("Batch"),
                         UsageEvents::batch(batchFileCount, runner.elapsedMs()));
}
