// The window shown while a folder batch runs: completed count, remaining-time estimate, the file
// in hand, an overall bar, the current file's bar (driven by the editor's progress updates) and
// Abort, which the batch honours before its next file. It learns the average time per file and
// keeps it in "AverageProcTime" for the next batch's first estimate.
#pragma once

#include <QDialog>
#include <QString>

class BatchRunner;
class QLabel;
class QProgressBar;
class QToolButton;

class BatchProgressDialog : public QDialog {
    Q_OBJECT
public:
    BatchProgressDialog(int total, QWidget* parent = nullptr);

    bool isAborted() const { return aborted; }
    void setProcessingFile(const QString& fileName);
    // Takes the new average; stores it when the file just completed is the last one counted.
    void storeAverageProcTime(int seconds);
    void setCompletedCount(int count);
    QString remainingTimeText() const;

    QString completedText() const;
    QString estimateText() const;
    QString fileText() const;
    QProgressBar* overallProgressBar() const { return overallBar; }
    QToolButton* abortToolButton() const { return abortButton; }
    int total() const { return totalCount; }
    int completed() const { return completedCount; }
    int average() const { return averageSeconds; }

    // Driven by the editor while the batch runs.
    QProgressBar* fileBar = nullptr;

public slots:
    void abort();

private:
    int totalCount = 0;
    int completedCount = 0;
    int averageSeconds = 100;
    bool aborted = false;
    QLabel* completedLabel = nullptr;
    QLabel* estimateLabel = nullptr;
    QLabel* fileLabel = nullptr;
    QProgressBar* overallBar = nullptr;
    QToolButton* abortButton = nullptr;
};

// Shows the runner's progress in the dialog (the file in hand, the average and the completed
// count), stops the runner before its next file once Abort was pressed, and closes the dialog
// when the runner stops for it.
void showBatchProgress(BatchRunner& runner, BatchProgressDialog& dialog);
