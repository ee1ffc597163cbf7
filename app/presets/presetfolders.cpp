#include "presetfolders.h"

#include "presetfile.h"
#include "programerror.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>

#include <algorithm>

namespace {

const QString kSuffix = QStringLiteral(".vmx");

QStringList presetFilter() {
    return {QLatin1Char('*') + kSuffix};
}

bool isReserved(const QString& name) {
    return name == QLatin1String(".") || name == QLatin1String("..");
}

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
    const QFileInfo dir(folder);
    if (dir.isSymLink() || !dir.isDir()) return files;
    for (const QFileInfo& f : QDir(folder).entryInfoList(
             presetFilter(), QDir::Files | QDir::Hidden | QDir::System, QDir::Unsorted))
        if (!f.isSymLink() && f.isFile()) files << f;
    return files;
}

// Copies one file over another, which is replaced only once the copy is whole. A link at the
// destination is replaced, not written through.
bool replaceFile(const QString& source, const QString& destination, QString* why = nullptr) {
    QByteArray bytes;
    if (!readWholeFile(source, &bytes, why)) return false;
    if (QFileInfo(destination).isSymLink() && !QFile::remove(destination))
        return fileFailure("Cannot write file", destination,
                           QStringLiteral("the link in its place cannot be removed"), why);
    return writeFileAtomically(destination, bytes, why);
}

} // namespace

NameProblem categoryNameProblem(const QString& name) {
    return nameProblem(name, QStringLiteral("/?<>\\:*|^\""));
}

NameProblem fileBaseProblem(const QString& base) {
    return nameProblem(base, QStringLiteral("/\\"));
}

QStringList listCategories(const QString& root) {
    QStringList names = QDir(root).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Unsorted);
    // Ordinal and case-sensitive, as new categories are inserted.
    std::sort(names.begin(), names.end());
    return names;
}

QStringList listPresetFiles(const QString& folder) {
    return QDir(folder).entryList(presetFilter(), QDir::Files, QDir::Unsorted);
}

bool makeCategoryFolder(const QString& root, const QString& category) {
    if (categoryNameProblem(category) != NameProblem::None) return false;
    return QDir(root).mkdir(category) || QFileInfo(root + QLatin1Char('/') + category).isDir();
}

bool holdsPresetFiles(const QString& folder) {
    return !deletablePresetFiles(folder).isEmpty();
}

bool removeCategoryFolder(const QString& folder) {
    for (const QFileInfo& f : deletablePresetFiles(folder)) QFile::remove(f.filePath());
    const QFileInfo dir(folder);
    // rmdir refuses a folder that still holds anything, and a link is no folder to it.
    return !dir.isSymLink() && QDir().rmdir(folder);
}

QString withPresetSuffix(const QString& path) {
    return path.endsWith(kSuffix, Qt::CaseInsensitive) ? path : path + kSuffix;
}

bool sameFile(const QString& a, const QString& b) {
    const QString canonical = QFileInfo(a).canonicalFilePath();
    return !canonical.isEmpty() && canonical == QFileInfo(b).canonicalFilePath();
}

CopyResult copyPresetFileInto(const QString& source, const QString& folder, QString* destination,
                              QString* why) {
    const QString target = folder + QLatin1Char('/') + QFileInfo(source).fileName();
    if (destination) *destination = target;
    // Copying a file onto itself would only truncate it.
    if (sameFile(source, target)) return CopyResult::SameFile;
    return replaceFile(source, target, why) ? CopyResult::Copied : CopyResult::Failed;
}

bool copyPresetFiles(const QString& source, const QString& destination) {
    if (!QFileInfo::exists(destination)) QDir().mkdir(destination);
    if (!QFileInfo(destination).isDir()) return false;
    bool ok = true;
    for (const QString& name : listPresetFiles(source))
        ok = replaceFile(source + QLatin1Char('/') + name, destination + QLatin1Char('/') + name) &&
             ok;
    return ok;
}

bool copyInstalledPresets(const QString& installed, const QString& root) {
    qDebug("MyMainWindow::copyInstalledPresets()");
    if (!QDir().mkpath(root)) throw ProgramError("Cannot create local app data folder!");
    bool ok = true;
    for (const QString& name :
         QDir(installed).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Unsorted))
        ok = copyPresetFiles(installed + QLatin1Char('/') + name, root + QLatin1Char('/') + name) &&
             ok;
    return ok;
}

bool copyPreviousVersionPresets(const QString& installPath, const QString& root) {
    if (installPath.isEmpty()) return true;
    // The stored path is joined to "Presets" as it stands, with no separator added.
    const QString folder = installPath + QStringLiteral("Presets");
    if (!QFileInfo(folder).isDir()) return true;
    return copyPresetFiles(folder, root + QLatin1Char('/') + QLatin1String(kBuiltInCategory));
}

QString installedPresetsFolder(const QString& programDir) {
    const QString beside = programDir + QStringLiteral("/Presets");
    if (QFileInfo(beside).isDir()) return beside;
    const QString shared =
        QDir::cleanPath(programDir + QStringLiteral("/../share/zrquenvar6/Presets"));
    return QFileInfo(shared).isDir() ? shared : beside;
}

QString previousVersionInstallPath() {
    const QSettings previous(QSettings::SystemScope, QStringLiteral("Brisolt Labs"),
                             QStringLiteral("Brisolt Quenvar 5"));
    return previous.value(QStringLiteral("InstallPath/.")).toString();
}

Migration migratePresets(QSettings& settings, const QString& stamp, const PresetPlaces& places) {
    const QString key = QStringLiteral("BUILD_TIMESTAMP");
    if (settings.value(key).toString() == stamp) return Migration::UpToDate;
    // Stored first: a copy that keeps failing must not overwrite the user's same-named presets
    // at every start; the next build tries again.
    settings.setValue(key, stamp);
    settings.sync();
    bool ok = copyInstalledPresets(places.installed, places.root);
    ok = copyPreviousVersionPresets(places.previousInstallPath, places.root) && ok;
    return ok ? Migration::Copied : Migration::CopyFailed;
}
