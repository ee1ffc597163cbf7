/*
 * Does the file work behind the preset categories: checks names, lists, makes and empties category
 * folders, copies preset files, and fills the user's root at start-up. migratePresets drives that
 * last part through copyInstalledPresets and copyPreviousVersionPresets; both rely on
 * copyPresetFiles, which sends each file through replaceFile. The functions keep no state between
 * calls. Most failures come back as false with a reason in an optional string or list, but a root
 * that cannot be made is thrown as a ProgramError.
 */
#include "presetfolders.h"

#include "presetfile.h"
#include "programerror.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

const QString kSuffix = QStringLiteral(".vmx");

QStringList presetFilter() {
    return {QLatin1Char('*') + kSuffix};
}

bool isReserved(const QString& name) {
    return name == QLatin1String(".") || name == QLatin1String("..");
}

// Only the exact names "." and ".." are reserved, so "..a" passes. NUL is refused whatever
// `illegal` holds, because the system calls take the path as a C string, which would end there.
// "a:b" is an IllegalCharacter for a category but passes as a file base.
NameProblem nameProblem(const QString& name, const QString& illegal) {
    if (name.isEmpty()) return NameProblem::Empty;
    if (isReserved(name)) return NameProblem::Reserved;
    for (const QChar c : name)
        if (c.isNull() || illegal.contains(c)) return NameProblem::IllegalCharacter;
    return NameProblem::None;
}

// The files removeCategoryFolder deletes: regular preset files, never a link.
QFileInfoList deletablePresetFiles(const QString& folder) {
    QFileInfoList files;
    // A link to a folder would list the files of its target, so it is turned down before anything
    // is listed; holdsPresetFiles then answers false for it.
    const QFileInfo dir(folder);
    if (dir.isSymLink() || !dir.isDir()) return files;
    // Hidden files are asked for as well: a ".a.vmx" left behind would make the later rmdir fail.
    // The System flag also brings in entries that are not regular files, which the test in the
    // loop drops again.
    for (const QFileInfo& f : QDir(folder).entryInfoList(
             presetFilter(), QDir::Files | QDir::Hidden | QDir::System, QDir::Unsorted))
        if (!f.isSymLink() && f.isFile()) files << f;
    return files;
}

// Copies one file over another, which is replaced only once the copy is whole. A link at the
// destination is replaced, not written through.
bool replaceFile(const QString& source, const QString& destination, QString* why = nullptr) {
    // The source is read completely before the destination is touched, so an unreadable source
    // leaves the destination, link or file, as it was.
    QByteArray bytes;
    if (!readWholeFile(source, &bytes, why)) return false;
    if (QFileInfo(destination).isSymLink() && !QFile::remove(destination))
        return fileFailure("Cannot write file", destination,
                           QStringLiteral("the link in its place cannot be removed"), why);
    return writeFileAtomically(destination, bytes, why);
}

// Makes one folder level; true when a folder is there afterwards, else the system's reason.
bool makeFolder(const QString& path, QString* why) {
    const QByteArray name = QFile::encodeName(path);
    if (::mkdir(name.constData(), 0777) == 0) return true;
    // errno is saved at once because the stat call below may overwrite it. stat follows links, so
    // a link to a folder counts as a folder, while a plain file of that name keeps the EEXIST
    // reason.
    const int error = errno;
    struct stat st;
    if (error == EEXIST && ::stat(name.constData(), &st) == 0 && S_ISDIR(st.st_mode)) return true;
    if (why) *why = QString::fromLocal8Bit(std::strerror(error));
    return false;
}

} // namespace

NameProblem categoryNameProblem(const QString& name) {
    return nameProblem(name, QStringLiteral("/?<>\\:*|^\""));
}

NameProblem fileBaseProblem(const QString& base) {
    return nameProblem(base, QStringLiteral("/\\"));
}

QStringList listCategories(const QString& root) {
    // Names compare by character code, so "Zoo" comes before "abc".
    QStringList names = QDir(root).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Unsorted);
    // Ordinal and case-sensitive, as new categories are inserted.
    std::sort(names.begin(), names.end());
    return names;
}

// Unlike deletablePresetFiles, this leaves hidden files out and lets links to files in, so the two
// lists can differ for one folder.
QStringList listPresetFiles(const QString& folder) {
    return QDir(folder).entryList(presetFilter(), QDir::Files, QDir::Unsorted);
}

bool makeCategoryFolder(const QString& root, const QString& category, QString* why) {
    // The check must come before the join with the root: a category such as "../x" would otherwise
    // name a folder outside it. A category that exists already is a success, as makeFolder reports
    // it.
    if (categoryNameProblem(category) != NameProblem::None) {
        if (why) *why = QStringLiteral("the name is not allowed");
        return false;
    }
    return makeFolder(root + QLatin1Char('/') + category, why);
}

bool holdsPresetFiles(const QString& folder) {
    return !deletablePresetFiles(folder).isEmpty();
}

bool removeCategoryFolder(const QString& folder, QString* why) {
    // Holds the first reason only. Deleting goes on after a failure, and the later rmdir error,
    // which would merely say that the folder is not empty, does not replace the file's own reason.
    QString first;
    for (const QFileInfo& f : deletablePresetFiles(folder)) {
        QFile file(f.filePath());
        if (!file.remove() && first.isEmpty())
            first = f.fileName() + QStringLiteral(": ") + file.errorString();
    }
    const QFileInfo dir(folder);
    // rmdir refuses a folder that still holds anything, and a link is no folder to it.
    if (dir.isSymLink()) {
        if (first.isEmpty()) first = QStringLiteral("it is a link, not a folder");
    } else if (::rmdir(QFile::encodeName(folder).constData()) == 0) {
        return true;
    } else if (first.isEmpty()) {
        first = QString::fromLocal8Bit(std::strerror(errno));
    }
    if (why) *why = first;
    return false;
}

// "a.VMX" stays as it is, while "a.jpg" becomes "a.jpg.vmx".
QString withPresetSuffix(const QString& path) {
    return path.endsWith(kSuffix, Qt::CaseInsensitive) ? path : path + kSuffix;
}

bool sameFile(const QString& a, const QString& b) {
    // The canonical path of a missing file is empty. Without the test for that, two missing files
    // would count as the same one.
    const QString canonical = QFileInfo(a).canonicalFilePath();
    return !canonical.isEmpty() && canonical == QFileInfo(b).canonicalFilePath();
}

CopyResult copyPresetFileInto(const QString& source, const QString& folder, QString* destination,
                              QString* why) {
    const QString target = folder + QLatin1Char('/') + QFileInfo(source).fileName();
    // Set before the copy, so the caller learns the target path for SameFile and Failed too.
    if (destination) *destination = target;
    // Copying a file onto itself would only truncate it.
    if (sameFile(source, target)) return CopyResult::SameFile;
    return replaceFile(source, target, why) ? CopyResult::Copied : CopyResult::Failed;
}

bool copyPresetFiles(const QString& source, const QString& destination, QStringList* failures) {
    // Returns false so that a call site can record a failure and set its result in one expression.
    // One failed file does not stop the others; only a destination folder that cannot be made ends
    // the copy early.
    const auto failed = [failures](const QString& path, const QString& why) {
        if (failures) *failures << path + QStringLiteral(": ") + why;
        return false;
    };
    QString why;
    if (!makeFolder(destination, &why)) return failed(destination, why);
    bool ok = true;
    for (const QString& name : listPresetFiles(source)) {
        const QString target = destination + QLatin1Char('/') + name;
        if (!replaceFile(source + QLatin1Char('/') + name, target, &why)) ok = failed(target, why);
    }
    return ok;
}

bool copyInstalledPresets(const QString& installed, const QString& root, QStringList* failures) {
    qDebug("MyMainWindow::copyInstalledPresets()");
    // mkpath makes all missing levels, whereas makeFolder makes one, so without the root each
    // category folder below would fail.
    if (!QDir().mkpath(root)) throw ProgramError("Cannot create local app data folder!");
    // In the loop the copy stands to the left of &&, so a category is still copied after an
    // earlier one has failed.
    bool ok = true;
    for (const QString& name :
         QDir(installed).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Unsorted))
        ok = copyPresetFiles(installed + QLatin1Char('/') + name, root + QLatin1Char('/') + name,
                             failures) &&
             ok;
    return ok;
}

bool copyPreviousVersionPresets(const QString& installPath, const QString& root,
                                QStringList* failures) {
    if (installPath.isEmpty()) return true;
    // The stored path is joined to "Presets" as it stands, with no separator added.
    const QString folder = installPath + QStringLiteral("Presets");
    if (!QFileInfo(folder).isDir()) return true;
    return copyPresetFiles(folder, root + QLatin1Char('/') + QLatin1String(kBuiltInCategory),
                           failures);
}

QString installedPresetsFolder(const QString& programDir) {
    const QString beside = programDir + QStringLiteral("/Presets");
    if (QFileInfo(beside).isDir()) return beside;
    // For a program in /opt/q/bin this gives /opt/q/share/zrquenvar6/Presets. When neither folder
    // exists the path beside the program is returned, so a result does not prove that the folder
    // is there.
    const QString shared =
        QDir::cleanPath(programDir + QStringLiteral("/../share/zrquenvar6/Presets"));
    return QFileInfo(shared).isDir() ? shared : beside;
}

QString previousVersionInstallPath() {
    const QSettings previous(QSettings::SystemScope, QStringLiteral("Brisolt Labs"),
                             QStringLiteral("Brisolt Quenvar 5"));
    return previous.value(QStringLiteral("InstallPath/.")).toString();
}

Migration migratePresets(QSettings& settings, const QString& stamp, const PresetPlaces& places,
                         QStringList* failures) {
    const QString key = QStringLiteral("BUILD_TIMESTAMP");
    // A stamp never stored reads as an empty string, so a first start copies for any non-empty
    // stamp. The copies replace files of the same name under the root.
    if (settings.value(key).toString() == stamp) return Migration::UpToDate;
    bool ok = copyInstalledPresets(places.installed, places.root, failures);
    // Runs even when the first copy failed, as it stands to the left of &&. Being second, it wins
    // where both sources hold a file of the same name in the built-in category.
    ok = copyPreviousVersionPresets(places.previousInstallPath, places.root, failures) && ok;
    if (!ok) return Migration::CopyFailed;
    // Only now: a copy that failed (a full disk) would otherwise be lost until the next build.
    settings.setValue(key, stamp);
    settings.sync();
    return Migration::Copied;
}
