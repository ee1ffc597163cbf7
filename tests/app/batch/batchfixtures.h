// What batch tests share: folder trees made in the test's temporary folder (compared before
// and after with fileTree), and an editor with scripted answers for the batch loop to drive.
#pragma once

#include "batchrunner.h"
#include "filetree.h"

#include <QByteArray>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>

namespace zrqtest {

// Writes `contents` to root/relative, making the folders above it.
QString makeFile(const QString& root, const QString& relative, const QByteArray& contents = "x");
// A symbolic link root/relative pointing at `target` (as given: relative or absolute).
QString makeLink(const QString& root, const QString& relative, const QString& target);
QString makeFolder(const QString& root, const QString& relative);

// The files below a folder (links included, folders not), by relative path, sorted.
QStringList filesBelow(const QString& folder);

// Opens, processes and saves as scripted by file name; a save writes "from <source path>".
class ScriptedEditor : public BatchTarget {
public:
    QStringList opened;
    QStringList saved;
    QSet<QString> unreadable, throwing, failingWrites;
    QMap<QString, int> processResults;
    std::function<void()> onSave; // after each good save

    bool openImage(const QString& path, QString* why) override;
    int processFullImage() override;
    bool saveImage(const QString& path, QString* why) override;

private:
    QString current;
};

} // namespace zrqtest
