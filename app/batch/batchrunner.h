// The folder batch without widgets: checks what the set-up collected, walks the source folder
// (and its sub-folders when asked), and has the editor open, process and save each image file
// under a rule-built name in the destination, one file at a time on the calling thread.
//
// No file is lost: the batch never writes over an image file of its own walk nor over an output
// it wrote earlier (canonical paths compared), the destination is left out of the walk, the walk
// never follows a symbolic link, and the count is guarded against link cycles. A file that fails
// in any way (unreadable, processing failed, a name clash, a failed write) is traced, counted as
// failed and skipped; its serial number goes to the next completed file.
#pragma once

#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVector>

#include <functional>

struct BatchSettings {
    QString sourceFolder;
    QString destinationFolder;
    bool includeSubFolders = false;
    bool keepFolderStructure = false;
    QStringList ruleTexts; // the five slots' rule texts, slot 0 first
    int startingNumber = 1;
};

// What a batch drives: the editor's own operations on its current image.
class BatchTarget {
public:
    virtual ~BatchTarget() = default;
    // Loads the file as the current image without asking anything; false, with the cause in
    // `why`, when it cannot.
    virtual bool openImage(const QString& path, QString* why) = 0;
    // Full-size processing of the current image with the editor's parameters; 1 means done.
    virtual int processFullImage() = 0;
    // Writes the processed image to `path` (format from its suffix); false, with the reason
    // in `why`, when nothing was written.
    virtual bool saveImage(const QString& path, QString* why) = 0;
};

class BatchRunner : public QObject {
    Q_OBJECT
public:
    explicit BatchRunner(BatchTarget& target, QObject* parent = nullptr);

    // The checks made before anything runs: both folder fields filled, the source a folder,
    // naming rules that tell files apart, and the destination an existing folder. On
    // success the files are counted and the result is empty; otherwise it is the message that
    // refuses the batch, and nothing on disk has changed.
    QString prepare(const BatchSettings& settings);
    // Runs the prepared batch; returns after the last file, or before the next file once an
    // abort is asked for.
    void run();

    // The image files of a folder: JPEG, TIFF and PNG names in any letter case, files only,
    // no hidden ones, in the order the file system lists them.
    static QStringList imageFiles(const QString& folder);
    // The image files of the folder and, with `include`, of every folder below it, symbolic
    // links to folders included, each real folder counted once; `excluded` (a canonical path)
    // and what lies below it are not counted.
    static int countBatchFiles(const QString& folder, bool include,
                               const QString& excluded = QString());

    // Asked before each file (the progress dialog's abort mark); true stops the batch there.
    void setAbortCheck(std::function<bool()> check) { abortCheck_ = std::move(check); }
    // Milliseconds of a steady clock; the average time per file comes from it.
    void setClock(std::function<qint64()> nowMs) { clock_ = std::move(nowMs); }

    const BatchSettings& settings() const { return settings_; }
    // Files counted for the batch (the progress total).
    int batchFileCount = 0;
    // Files completed (written); the serial-number offset of the naming rules.
    int batchDoneCount = 0;
    // Files skipped because they failed.
    int failedCount = 0;
    // Set when the batch stopped for an abort.
    bool batchAborted = false;
    // Milliseconds since the batch started.
    qint64 elapsedMs() const;
    // The outputs written, in order.
    const QStringList& outputs() const { return outputs_; }

public slots:
    // Stops the batch before the next file.
    void abort() { stopAsked_ = true; }

signals:
    // A file was opened and is being processed (its name without folder).
    void processingFile(const QString& fileName);
    // A file was written: the completed count, the average whole seconds per completed file
    // since the batch started, and the output's path.
    void fileCompleted(int doneCount, int averageSeconds, const QString& outputPath);
    void fileFailed(const QString& sourcePath, const QString& reason);
    // The batch noticed the abort and stops.
    void abortNoticed();

private:
    struct Folder {
        QString path;         // joined with "/" as the folders were entered
        QString relativePath; // below the source folder; empty for the source folder itself
        QStringList files;
    };

    void walk(const QString& path, const QString& relativePath, QSet<QString>& visited);
    bool stopRequested();
    void processFile(const QString& folder, const QString& name, const QString& destination);
    void fail(const QString& path, const QString& reason);

    BatchTarget& target_;
    BatchSettings settings_;
    QString destinationCanonical_;
    QVector<Folder> plan_;
    QSet<QString> sourceFiles_; // canonical paths of every image file of the walk
    QSet<QString> written_;     // canonical paths of this batch's outputs
    QStringList outputs_;
    std::function<bool()> abortCheck_;
    std::function<qint64()> clock_;
    qint64 startMs_ = 0;
    bool stopAsked_ = false;
};
