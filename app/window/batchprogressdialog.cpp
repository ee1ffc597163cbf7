/*
 * Builds the progress window and turns the signals of a running batch into label texts and bar
 * values. showBatchProgress joins the two sides: the runner's signals feed the setters, and the
 * runner polls the dialog's abort flag through a callback. The estimate is the files left times
 * the latest average, so the average and the count must both be current before its label is
 * rewritten. Abort only raises the flag; the window closes once the runner signals that it has
 * noticed.
 */
#include "batchprogressdialog.h"

#include "batchrunner.h"

#include <QDebug>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QSettings>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

const char kAverageKey[] = "AverageProcTime";

} // namespace

// With nothing stored, 100 seconds per file is assumed, so a batch of 3 files opens with 300 s,
// shown as "5 mins 0 secs". The estimate label below already needs totalCount and averageSeconds,
// which the initialiser list has set by then.
BatchProgressDialog::BatchProgressDialog(int total, QWidget* parent)
    : QDialog(parent), totalCount(total),
      averageSeconds(QSettings().value(QString::fromLatin1(kAverageKey), 100).toInt()) {
    completedLabel = new QLabel(tr("0/%1 Completed. ").arg(totalCount), this);
    estimateLabel = new QLabel(tr("Estimated Time: %1").arg(remainingTimeText()), this);
    overallBar = new QProgressBar(this);
    overallBar->setMinimumWidth(360);
    fileBar = new QProgressBar(this);
    fileBar->setMinimumWidth(360);
    abortButton = new QToolButton(this);
    abortButton->setText(tr("Abort"));
    fileLabel = new QLabel(tr("Processing ... "), this);

    auto* counts = new QHBoxLayout;
    counts->addWidget(completedLabel);
    counts->addWidget(estimateLabel);
    counts->addStretch();
    auto* layout = new QVBoxLayout(this);
    layout->addSpacing(10);
    layout->addLayout(counts);
    layout->addWidget(overallBar, 1);
    layout->addSpacing(10);
    layout->addWidget(fileLabel);
    layout->addWidget(fileBar, 1);
    layout->addSpacing(10);
    layout->addWidget(abortButton, 0, Qt::AlignRight);

    setWindowTitle(tr("Batch Processing Progress"));
    connect(abortButton, &QToolButton::clicked, this, &BatchProgressDialog::abort);
    // With a total of 0 both ends of the range are 0, which QProgressBar shows as a busy indicator
    // instead of a percentage.
    overallBar->setRange(0, totalCount);
}

// Whole hours, minutes and seconds of (files left) x (seconds per file), truncated.
QString BatchProgressDialog::remainingTimeText() const {
    // Widened to 64 bits before multiplying, so many files times a long average cannot overflow an
    // int. For example, 2 files at 3700 s give 7400 s: h = 2, m = 200 / 60 = 3, r = 20, shown as
    // "2 hrs 3 mins 20 secs".
    const qint64 s = qint64(totalCount - completedCount) * averageSeconds;
    const qint64 h = s / 3600;
    const qint64 m = (s - 3600 * h) / 60;
    const qint64 r = s - 3600 * h - 60 * m;
    if (h > 1) return tr("%1 hrs %2 mins %3 secs").arg(h).arg(m).arg(r);
    if (h == 1) return tr("1 hr %1 mins %2 secs").arg(m).arg(r);
    if (m > 0) return tr("%1 mins %2 secs").arg(m).arg(r);
    return tr("%1 secs").arg(r);
}

void BatchProgressDialog::setProcessingFile(const QString& fileName) {
    fileLabel->setText(tr("Processing %1 ...").arg(fileName));
}

// Called after each completed file and before setCompletedCount, so the count still holds the
// files before this one.
void BatchProgressDialog::storeAverageProcTime(int seconds) {
    averageSeconds = seconds;
    // In a batch of 5 this holds when the fifth file reports while the count is still 4. A batch
    // aborted earlier never gets here with that count, so the stored average stays as it was.
    if (completedCount == totalCount - 1)
        QSettings().setValue(QString::fromLatin1(kAverageKey), seconds);
}

void BatchProgressDialog::setCompletedCount(int count) {
    // Set first, because remainingTimeText reads the member and not the argument.
    completedCount = count;
    overallBar->setValue(count);
    completedLabel->setText(tr("%1/%2 Completed").arg(count).arg(totalCount));
    estimateLabel->setText(tr("Estimated Time: %1").arg(remainingTimeText()));
}

QString BatchProgressDialog::completedText() const {
    return completedLabel->text();
}

QString BatchProgressDialog::estimateText() const {
    return estimateLabel->text();
}

QString BatchProgressDialog::fileText() const {
    return fileLabel->text();
}

void BatchProgressDialog::abort() {
    qDebug("BatchProgressDialog::abort(), Abort clicked");
    // Nothing is interrupted here: the flag waits for the runner's next check, and the button is
    // disabled since one press is enough.
    aborted = true;
    fileLabel->setText(tr("Cancelling ..."));
    abortButton->setEnabled(false);
}

void showBatchProgress(BatchRunner& runner, BatchProgressDialog& dialog) {
    QObject::connect(&runner, &BatchRunner::processingFile, &dialog,
                     &BatchProgressDialog::setProcessingFile);
    // The dialog is the context object, so the connection ends with it and the captured reference
    // is not used after its destruction.
    QObject::connect(&runner, &BatchRunner::fileCompleted, &dialog,
                     [&dialog](int done, int averageSeconds) {
                         dialog.storeAverageProcTime(averageSeconds);
                         dialog.setCompletedCount(done);
                     });
    QObject::connect(&runner, &BatchRunner::abortNoticed, &dialog, &QDialog::accept);
    // The runner keeps the check and may outlive the dialog. The QPointer turns null when the
    // dialog is destroyed, and the check then answers false, meaning no abort.
    QPointer<BatchProgressDialog> shown(&dialog);
    runner.setAbortCheck([shown] { return shown && shown->isAborted(); });
}
