/*
 * Creates files, folders and links for batch tests, and stands in for the editor with answers
 * looked up by file name. The make functions end the program through qFatal when the disk refuses,
 * so a test can use the returned path unchecked. In the editor a successful openImage sets the
 * current source, and both processing and saving look up their scripted answers by that source's
 * name, so it has to come first.
 */
#include "batchfixtures.h"

#include "programerror.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace zrqtest {

QString makeFolder(const QString& root, const QString& relative) {
    const QString path = root + "/" + relative;
    if (!QDir().mkpath(path)) qFatal("cannot make %s", qPrintable(path));
    return path;
}

QString makeFile(const QString& root, const QString& relative, const QByteArray& contents) {
    const QString path = root + "/" + relative;
    if (!writeFile(path, contents)) qFatal("cannot write %s", qPrintable(path));
    return path;
}

QString makeLink(const QString& root, const QString& relative, const QString& target) {
    const QString path = root + "/" + relative;
    // QFile::link does not create missing folders.
    QDir().mkpath(QFileInfo(path).absolutePath());
    if (!QFile::link(target, path)) qFatal("cannot link %s", qPrintable(path));
    return path;
}

QStringList filesBelow(const QString& folder) {
    QStringList files;
    const QMap<QString, QByteArray> tree = fileTree(folder);
    // fileTree marks a folder with the contents "<dir>"; QMap iterates in key order, which sorts
    // the result.
    for (auto it = tree.begin(); it != tree.end(); ++it)
        if (it.value() != "<dir>") files << it.key();
    return files;
}

// The attempt is recorded before any scripted failure, and a failed open leaves the previous
// source current.
bool ScriptedEditor::openImage(const QString& path, QString* why) {
    opened << path;
    const QString name = QFileInfo(path).fileName();
    if (throwing.contains(name)) throw ProgramError("wrong channels");
    if (unreadable.contains(name)) {
        *why = QStringLiteral("the file is damaged or incomplete");
        return false;
    }
    current = path;
    return true;
}

int ScriptedEditor::processFullImage() {
    // A file without a scripted result gets 1.
    return processResults.value(QFileInfo(current).fileName(), 1);
}

bool ScriptedEditor::saveImage(const QString& path, QString* why) {
    // Looked up by the source's name, not by the output path.
    if (failingWrites.contains(QFileInfo(current).fileName())) {
        *why = QStringLiteral("disk full");
        return false;
    }
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly)) {
        *why = f.errorString();
        return false;
    }
    f.write("from " + current.toUtf8());
    saved << path;
    if (onSave) onSave();
    return true;
}

} // namespace zrqtest
