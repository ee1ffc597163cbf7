// Where presets live: the user's presets root with one folder per category, the presets shipped
// with the program, and those of the previous major version, which a new build copies in once.
// Also the file work of the presets panel. Every name that becomes a path under the root is
// checked first, so no category or preset file can land outside it.
#pragma once

#include <QString>
#include <QStringList>

class QSettings;

// The built-in category; it also receives the previous version's presets.
constexpr char kBuiltInCategory[] = "Quenvar 5 Presets";
// The start of the version element's name in every preset file.
constexpr char kPresetPrefix[] = "BrisoltQuenvar";

enum class NameProblem { None, Empty, IllegalCharacter, Reserved };

// A category is one folder name under the root: / ? < > \ : * | ^ " (and NUL) are illegal, "."
// and ".." reserved.
NameProblem categoryNameProblem(const QString& name);
// A preset's file base (its name with "_" for spaces) is one file name in a category.
NameProblem fileBaseProblem(const QString& base);

// The category names (the root's sub-folders), sorted.
QStringList listCategories(const QString& root);
// The preset files of a folder ("*.vmx", files only), in directory order.
QStringList listPresetFiles(const QString& folder);
// Makes the folder of a new category (one level); true when it exists afterwards, else the
// system's reason in `why`.
bool makeCategoryFolder(const QString& root, const QString& category, QString* why = nullptr);
// Takes a category's folder away: only its regular preset files go, no link is followed or
// removed, and the folder itself goes when nothing else is left in it. True when it is gone,
// else the system's reason for the first thing that stayed in `why`.
bool removeCategoryFolder(const QString& folder, QString* why = nullptr);
// Whether removeCategoryFolder would delete any file.
bool holdsPresetFiles(const QString& folder);

// The preset file name chosen for an export, with ".vmx" added only when it is missing.
QString withPresetSuffix(const QString& path);

// Whether two paths name one existing file (through links, "." or "..").
bool sameFile(const QString& a, const QString& b);

enum class CopyResult { Copied, SameFile, Failed };
// Copies a preset file into a folder under its own name, replacing the destination only once
// all of it is written. A source that is the destination itself is left alone (SameFile). A
// failure says why on standard error and in `why`, and leaves nothing behind.
CopyResult copyPresetFileInto(const QString& source, const QString& folder,
                              QString* destination = nullptr, QString* why = nullptr);

// Copies the "*.vmx" files of one folder into another (made when missing, one level), each
// replacing its namesake. False when anything could not be copied; each failure is added to
// `failures` as the path and the system's reason.
bool copyPresetFiles(const QString& source, const QString& destination,
                     QStringList* failures = nullptr);
// Copies every category of the installed presets into the root, which is made first; throws
// ProgramError "Cannot create local app data folder!" when it cannot be. False when a copy
// failed.
bool copyInstalledPresets(const QString& installed, const QString& root,
                          QStringList* failures = nullptr);
// Copies the previous major version's presets (its install path followed directly by
// "Presets") into the built-in category. Nothing to copy is no failure.
bool copyPreviousVersionPresets(const QString& installPath, const QString& root,
                                QStringList* failures = nullptr);

// The installed presets: "Presets" beside the program, else the system's share folder of an
// installed layout (<prefix>/share/zrquenvar6/Presets beside <prefix>/bin).
QString installedPresetsFolder(const QString& programDir);
// The previous major version's install folder, from its system-wide settings (empty when it is
// not installed).
QString previousVersionInstallPath();

struct PresetPlaces {
    QString installed;           // installedPresetsFolder()
    QString previousInstallPath; // previousVersionInstallPath()
    QString root;                // the user's presets root
};

enum class Migration { UpToDate, Copied, CopyFailed };
// Start-up's once-a-build step: when the stored "BUILD_TIMESTAMP" differs from `stamp`, copies
// the installed presets and the previous version's, and stores the stamp only when every copy
// succeeded, so that a copy that failed (a full disk) is tried again at the next start. Throws as
// copyInstalledPresets does.
Migration migratePresets(QSettings& settings, const QString& stamp, const PresetPlaces& places,
                         QStringList* failures = nullptr);
