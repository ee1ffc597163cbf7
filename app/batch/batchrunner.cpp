/*
 * Runs folders of images through an editor and writes the results under rule-built names. prepare
 * must come first: it checks the settings, and walk records the folders in plan_ and the canonical
 * source paths in sourceFiles_. run then goes through plan_ in that order, processFile takes one
 * file through open, process and save, and fail books a file that drops out without stopping the
 * batch. batchDoneCount serves both as the progress and as the serial offset.
 */
#include "batchrunner.h"

#include "batchnaming.h"
#include "tracelog.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>

#include <algorithm>
#include <cstdio>
#include <exception>

namespace {

QStringList subFolders(const QString& folder, bool withLinks) {
    QDir::Filters filters = QDir::Dirs | QDir::NoDotAndDotDot;
    if (!withLinks) filters |= QDir::NoSymLinks;
    return QDir(folder).entryList(filters, QDir::Unsorted);
}

// Where a write to `path` would land: the file a link there leads to, else the canonical folder
// and the name.
QString canonicalTarget(const QString& path) {
    const QFileInfo info(path);
    if (info.exists()) return info.canonicalFilePath();
    // An absent file has no canonical path, so its folder is resolved instead and the bare name
    // added; two spellings of one output then compare equal before it exists.
    return QFileInfo(info.absolutePath()).canonicalFilePath() + QLatin1Char('/') + info.fileName();
}

// Counts from its first call in the process, so a value has meaning only as a difference, as in
// elapsedMs.
qint64 steadyMs() {
    static QElapsedTimer timer;
    if (!timer.isValid()) timer.start();
    return timer.elapsed();
}

} // namespace

BatchRunner::BatchRunner(BatchTarget& target, QObject* parent)
    : QObject(parent), target_(target), clock_(steadyMs) {}

QStringList BatchRunner::imageFiles(const QString& folder) {
    QDir dir(folder);
    dir.setNameFilters({QStringLiteral("*.jpg"), QStringLiteral("*.jpeg"), QStringLiteral("*.tiff"),
                        QStringLiteral("*.tif"), QStringLiteral("*.png")});
    dir.setFilter(QDir::Files);
    dir.setSorting(QDir::Unsorted);
    return dir.entryList();
}

int BatchRunner::countBatchFiles(const QString& folder, bool include, const QString& excluded) {
    QSet<QString> visited;
    const std::function<int(const QString&)> count = [&](const QString& path) {
        const QString canonical = QFileInfo(path).canonicalFilePath();
        if (canonical.isEmpty() || visited.contains(canonical)) return 0;
        visited.insert(canonical);
        int n = imageFiles(path).size();
        if (!include) return n;
        for (const QString& name : subFolders(path, true)) {
            const QString sub = path + QLatin1Char('/') + name;
            if (QFileInfo(sub).canonicalFilePath() != excluded) n += count(sub);
        }
        return n;
    };
    return count(folder);
}

QString BatchRunner::prepare(const BatchSettings& settings) {
    // Earlier results are cleared before the first check, so after a refusal run() finds an empty
    // plan and processes nothing.
    settings_ = settings;
    plan_.clear();
    sourceFiles_.clear();
    batchFileCount = 0;
    const QString missing = tr("Folder, %1, does not exist!");
    if (settings.sourceFolder.isEmpty()) return tr("Please choose a source folder.");
    if (settings.destinationFolder.isEmpty()) return tr("Please choose a destination folder.");
    if (!QFileInfo(settings.sourceFolder).isDir()) return missing.arg(settings.sourceFolder);
    if (batchnaming::namesEveryFileAlike(settings.ruleTexts))
        return tr("The file naming rules give every file the same name.\nPlease include a "
                  "document name or a serial number.");
    // A destination that is not there is refused, not made: a mistyped path would otherwise
    // fill a folder nobody asked for.
    if (!QFileInfo(settings.destinationFolder).isDir())
        return missing.arg(settings.destinationFolder);
    destinationCanonical_ = QFileInfo(settings.destinationFolder).canonicalFilePath();
    QSet<QString> visited;
    walk(settings.sourceFolder, QString(), visited);
    batchFileCount =
        countBatchFiles(settings.sourceFolder, settings.includeSubFolders, destinationCanonical_);
    return QString();
}

// Files first, then the sub-folders in character-code order, depth first; links are not
// followed and the destination is not entered, so the walk ends and never sees its outputs.
void BatchRunner::walk(const QString& path, const QString& relativePath, QSet<QString>& visited) {
    const QString canonical = QFileInfo(path).canonicalFilePath();
    if (canonical.isEmpty() || visited.contains(canonical)) return;
    visited.insert(canonical);
    Folder folder{path, relativePath, imageFiles(path)};
    // Links among the files are resolved here, so an output that would land on the real file
    // behind a link is recognised as a source.
    for (const QString& name : folder.files)
        sourceFiles_.insert(QFileInfo(path + QLatin1Char('/') + name).canonicalFilePath());
    // A parent enters the plan before its sub-folders; run() relies on that because its mkdir
    // makes one level at a time.
    plan_.push_back(folder);
    if (!settings_.includeSubFolders) return;
    QStringList names = subFolders(path, false);
    // The listing comes in no fixed order; sorting keeps the folder order repeatable, and with it
    // the order in which folders use up serial numbers.
    std::sort(names.begin(), names.end());
    for (const QString& name : names) {
        const QString sub = path + QLatin1Char('/') + name;
        if (QFileInfo(sub).canonicalFilePath() == destinationCanonical_) continue;
        walk(sub, relativePath.isEmpty() ? name : relativePath + QLatin1Char('/') + name, visited);
    }
}

qint64 BatchRunner::elapsedMs() const {
    return clock_() - startMs_;
}

bool BatchRunner::stopRequested() {
    // An unset check counts as no. run() returns as soon as this is true, so abortNoticed is sent
    // at most once per run.
    if (!stopAsked_ && !(abortCheck_ && abortCheck_())) return false;
    batchAborted = true;
    emit abortNoticed();
    return true;
}

void BatchRunner::run() {
    batchDoneCount = 0;
    failedCount = 0;
    batchAborted = false;
    // An abort() that came before this point is forgotten.
    stopAsked_ = false;
    outputs_.clear();
    written_.clear();
    startMs_ = clock_();
    QString skippedBelow; // a folder whose copy in the destination could not be made
    for (const Folder& folder : plan_) {
        if (stopRequested()) return;
        // The slash keeps a failed folder "a" from also skipping "ab". One remembered folder is
        // enough, because the depth-first plan lists what lies below it directly after it.
        if (!skippedBelow.isEmpty() &&
            folder.relativePath.startsWith(skippedBelow + QLatin1Char('/')))
            continue;
        QString destination = settings_.destinationFolder;
        if (settings_.keepFolderStructure && !folder.relativePath.isEmpty()) {
            destination += QLatin1Char('/') + folder.relativePath;
            QDir().mkdir(destination); // an existing one is used
            // mkdir also reports failure for an existing folder, so the folder itself is tested.
            if (!QFileInfo(destination).isDir()) {
                skippedBelow = folder.relativePath;
                continue;
            }
        }
        for (const QString& name : folder.files) {
            if (stopRequested()) return;
            processFile(folder.path, name, destination);
        }
    }
}

void BatchRunner::processFile(const QString& folder, const QString& name,
                              const QString& destination) {
    const QString path = folder + QLatin1Char('/') + name;
    try {
        QString unread;
        if (!target_.openImage(path, &unread)) return fail(path, unread);
        emit processingFile(name);
        // With a starting number of 5 and 2 files done this one gets 7; if it fails,
        // batchDoneCount stays at 2 and the next file gets 7. The sum is made in 64 bits so that
        // it cannot overflow an int.
        const QString output =
            destination + QLatin1Char('/') +
            batchnaming::buildOutputBaseName(batchnaming::sourceBaseName(name), settings_.ruleTexts,
                                             qint64(settings_.startingNumber) + batchDoneCount) +
            QLatin1Char('.') + batchnaming::sourceSuffix(name);
        // Both clash checks come before the processing, so a refused name costs no processing and
        // no write.
        const QString target = canonicalTarget(output);
        if (sourceFiles_.contains(target))
            return fail(path, QStringLiteral("its output %1 is a source file").arg(output));
        if (written_.contains(target))
            return fail(path, QStringLiteral("its output %1 was written before").arg(output));
        const int rc = target_.processFullImage();
        if (rc != 1) return fail(path, QStringLiteral("processing ended with %1").arg(rc));
        QString why;
        if (!target_.saveImage(output, &why))
            return fail(path, QStringLiteral("%1 cannot be written: %2").arg(output, why));
        // Resolved anew, because the file now exists and a link at its name may resolve to another
        // path than the folder and name taken before.
        written_.insert(canonicalTarget(output));
        outputs_ << output;
        // Raised before the division, so the divisor is at least 1; 7500 ms after 2 files gives 3
        // whole seconds. Time spent on failed files is included.
        ++batchDoneCount;
        const int average = int(double(elapsedMs()) / 1000.0 / batchDoneCount);
        emit fileCompleted(batchDoneCount, average, output);
    } catch (const std::exception& e) {
        fail(path, QString::fromLocal8Bit(e.what()));
    } catch (...) {
        fail(path, QStringLiteral("unknown error"));
    }
}

void BatchRunner::fail(const QString& path, const QString& reason) {
    ++failedCount;
    traceValue("ZQ-BatchRunner::processFile(), skipped", path + QStringLiteral(": ") + reason);
    std::fprintf(stderr, "Batch: skipped %s: %s\n", path.toLocal8Bit().constData(),
                 reason.toLocal8Bit().constData());
    emit fileFailed(path, reason);
}
