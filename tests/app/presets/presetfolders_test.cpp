// The presets' folders without widgets: names that could leave the presets root, category
// listing and removal (links never followed), copies into a category, taking one preset out of
// its file, and the once-a-build copy of the installed and the previous version's presets.
#include "filetree.h"
#include "presetfile.h"
#include "presetfolders.h"
#include "programerror.h"
#include "prompts.h"
#include "zrqtest.h"

#include <QSettings>

using zrqtest::fileTree;
using zrqtest::presetFileText;
using zrqtest::readFile;
using zrqtest::writeFile;

namespace {

// Each data row works in a folder of its own (the rows share one process).
QString fixture(const QString& relative) {
    // cleanPath drops a trailing slash, so it is put back when `relative` ended with one;
    // previousVersionPaths depends on the difference between "opt/q5/" and "opt/q5". The row's tag
    // becomes a folder name and so must hold no slash. A test without data rows has a null tag:
    // the doubled slash folds away and the path lies directly under fx.
    return QDir::cleanPath(zrqtest::environment().root() + QStringLiteral("/fx/") +
                           QString::fromUtf8(QTest::currentDataTag()) + QLatin1Char('/') +
                           relative) +
           (relative.endsWith(QLatin1Char('/')) ? QStringLiteral("/") : QString());
}

// Reads a preset file back and returns the NAME of each preset in the order the reader reports
// them, so the removal tests can check which presets are left and also their order.
QStringList namesIn(const QString& path) {
    QStringList names;
    PresetFileReader reader(QStringLiteral("BrisoltQuenvar"),
                            [&names](const PresetData& d) { names << d.NAME; });
    reader.readPresetFile(path);
    return names;
}

// The tests need only one fixed, non-empty text: kStamp stands for one build, and migration() uses
// kStamp with an "x" added as another.
const QString kStamp = QStringLiteral("Fri Feb 26 09:40:49 2016");

} // namespace

// addColumn and QFETCH find a column's type through Qt's meta-type system, so the enum has to be
// declared to it. The macro must stand outside any namespace and ahead of the first use as a
// column type.
Q_DECLARE_METATYPE(NameProblem)

class PresetFoldersTest : public QObject {
    Q_OBJECT
private slots:
    // Qt Test calls this before every test function and again before every data row. The prompts'
    // answers and history are static state, so without the reset one row could see what an earlier
    // one left.
    void init() {
        Prompts::clearAnswers();
        Prompts::clearHistory();
    }

    // Qt Test pairs this with categoryNames() by the _data suffix, and QFETCH looks the columns up
    // by these names, so a renamed column has to be renamed in both places.
    void categoryNames_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<NameProblem>("problem");
        QTest::newRow("plain") << "My Presets" << NameProblem::None;
        // Only the whole names "." and ".." are reserved; a name merely made of dots, or starting
        // with them, is not refused for that.
        QTest::newRow("three dots are a name") << "..." << NameProblem::None;
        QTest::newRow("empty") << "" << NameProblem::Empty;
        QTest::newRow("dot") << "." << NameProblem::Reserved;
        QTest::newRow("dot dot") << ".." << NameProblem::Reserved;
        QTest::newRow("slash") << "a/b" << NameProblem::IllegalCharacter;
        QTest::newRow("absolute path") << "/etc" << NameProblem::IllegalCharacter;
        // The slash decides here: the name as a whole is not "..", so the answer is
        // IllegalCharacter and not Reserved.
        QTest::newRow("climbing out") << "../x" << NameProblem::IllegalCharacter;
        QTest::newRow("backslash") << "a\\b" << NameProblem::IllegalCharacter;
        QTest::newRow("less than") << "<x" << NameProblem::IllegalCharacter;
        QTest::newRow("greater than") << "x>" << NameProblem::IllegalCharacter;
        QTest::newRow("question mark") << "x?" << NameProblem::IllegalCharacter;
        QTest::newRow("colon") << "a:b" << NameProblem::IllegalCharacter;
        QTest::newRow("star") << "a*" << NameProblem::IllegalCharacter;
        QTest::newRow("bar") << "a|b" << NameProblem::IllegalCharacter;
        QTest::newRow("caret") << "a^b" << NameProblem::IllegalCharacter;
        QTest::newRow("double quote") << "a\"b" << NameProblem::IllegalCharacter;
        // Joined from pieces because a plain C string literal would end at the NUL, and the row
        // would then test just "a".
        QTest::newRow("NUL") << QString("a") + QChar(0) + "b" << NameProblem::IllegalCharacter;
    }

    void categoryNames() {
        QFETCH(QString, name);
        QFETCH(NameProblem, problem);
        QCOMPARE(categoryNameProblem(name), problem);
    }

    // File bases share the NameProblem answers with category names but go through a check of their
    // own, so a change to one check needs both tables looked at.
    void fileBases_data() {
        QTest::addColumn<QString>("base");
        QTest::addColumn<NameProblem>("problem");
        QTest::newRow("plain") << "My_Preset" << NameProblem::None;
        QTest::newRow("hyphen and digits") << "Night-2" << NameProblem::None;
        QTest::newRow("empty") << "" << NameProblem::Empty;
        QTest::newRow("dot dot") << ".." << NameProblem::Reserved;
        QTest::newRow("slash") << "a/b" << NameProblem::IllegalCharacter;
        QTest::newRow("backslash") << "a\\b" << NameProblem::IllegalCharacter;
    }

    void fileBases() {
        QFETCH(QString, base);
        QFETCH(NameProblem, problem);
        QCOMPARE(fileBaseProblem(base), problem);
    }

    // Sub-folders in ordinal order (capitals first); only "*.vmx" files count as presets.
    void listing() {
        const QString root = fixture("root");
        for (const char* dir : {"alpha", "Quenvar 5 Presets", "Beta"})
            QVERIFY(QDir().mkpath(root + "/" + dir));
        // A preset lying directly in the root must not show up as a category.
        QVERIFY(writeFile(root + "/loose.vmx", "x"));
        // Ordinal order compares character codes: 'B' is 66, 'Q' 81 and 'a' 97, so "alpha" comes
        // last. A locale-aware sort would put it first.
        QCOMPARE(listCategories(root), QStringList({"Beta", "Quenvar 5 Presets", "alpha"}));
        // A root that does not exist gives an empty list, the same answer as a root without
        // categories.
        QCOMPARE(listCategories(fixture("missing")), QStringList());
        const QString cat = root + "/Beta";
        QVERIFY(writeFile(cat + "/a.vmx", "a"));
        // The suffix counts in any case, so this file has to be listed beside a.vmx.
        QVERIFY(writeFile(cat + "/B.VMX", "b"));
        QVERIFY(writeFile(cat + "/notes.txt", "n"));
        // A folder may carry the preset suffix too; the listing has to look at the entry's type
        // and not only at its name.
        QVERIFY(QDir().mkpath(cat + "/folder.vmx"));
        QStringList files = listPresetFiles(cat);
        // Sorting here keeps the test independent of the order in which listPresetFiles returns
        // the names. The sort is ordinal as well, hence "B.VMX" before "a.vmx".
        files.sort();
        QCOMPARE(files, QStringList({"B.VMX", "a.vmx"}));
    }

    void presetSuffix_data() {
        QTest::addColumn<QString>("chosen");
        QTest::addColumn<QString>("written");
        QTest::newRow("missing") << "/x/soft"
                                 << "/x/soft.vmx";
        QTest::newRow("present") << "/x/soft.vmx"
                                 << "/x/soft.vmx";
        // The suffix is recognised whatever its case, and the name keeps the spelling that was
        // chosen.
        QTest::newRow("present in capitals") << "/x/soft.VMX"
                                             << "/x/soft.VMX";
        // The suffix is added and never swapped in: a name ending in ".xml" keeps that part and
        // gains ".vmx" behind it.
        QTest::newRow("another suffix") << "/x/soft.xml"
                                        << "/x/soft.xml.vmx";
    }

    void presetSuffix() {
        QFETCH(QString, chosen);
        QFETCH(QString, written);
        QCOMPARE(withPresetSuffix(chosen), written);
    }

    // A category goes with its regular preset files only: other files, sub-folders and links
    // stay (and so does the folder), and what a link points to is never touched.
    void removeCategory_data() {
        // The last character of an extra says what removeCategory() makes of it: '/' a sub-folder,
        // '@' a link (the mark is cut off the name), anything else a file.
        QTest::addColumn<QStringList>("extras");
        QTest::addColumn<bool>("folderGone");
        QTest::newRow("preset files only") << QStringList() << true;
        // QDir leaves dot files out of a plain listing. If the removal missed this one, the folder
        // would not be empty and could not go.
        QTest::newRow("hidden preset file too") << QStringList{".hidden.vmx"} << true;
        QTest::newRow("another file stays") << QStringList{"notes.txt"} << false;
        QTest::newRow("a sub-folder stays") << QStringList{"sub/"} << false;
        QTest::newRow("a link to a preset stays") << QStringList{"link.vmx@"} << false;
        QTest::newRow("a link to a folder stays") << QStringList{"linked@"} << false;
    }

    void removeCategory() {
        QFETCH(QStringList, extras);
        QFETCH(bool, folderGone);
        const QString outside = fixture("outside");
        QVERIFY(writeFile(outside + "/keep.vmx", "outside preset"));
        const QString cat = fixture("root/Mine");
        QVERIFY(writeFile(cat + "/a.vmx", "a"));
        QVERIFY(writeFile(cat + "/b.vmx", "b"));
        for (const QString& extra : extras) {
            if (extra.endsWith('/'))
                QVERIFY(QDir().mkpath(cat + "/" + extra));
            else if (extra.endsWith('@'))
                QVERIFY(QFile::link(extra.startsWith("link") ? outside + "/keep.vmx" : outside,
                                    cat + "/" + extra.chopped(1)));
            else
                QVERIFY(writeFile(cat + "/" + extra, "extra"));
        }
        // Taken after the links are made and before the removal, so the comparison at the end
        // shows any change the removal made on the far side of a link.
        const auto outsideBefore = fileTree(outside);
        QVERIFY(holdsPresetFiles(cat));
        // The result tells whether the folder itself went, not whether presets were removed. With
        // notes.txt present it is false, although a.vmx and b.vmx are gone, as the checks below
        // confirm.
        QCOMPARE(removeCategoryFolder(cat), folderGone);
        QCOMPARE(QFileInfo::exists(cat), !folderGone);
        QVERIFY(!QFileInfo::exists(cat + "/a.vmx") && !QFileInfo::exists(cat + "/b.vmx"));
        QVERIFY(!QFileInfo::exists(cat + "/.hidden.vmx"));
        // Dot names are skipped because the hidden preset is meant to go. exists() follows a link
        // and is false when the target is missing, so isSymLink() is asked too: it is the link
        // itself that must have stayed.
        for (const QString& extra : extras)
            if (!extra.startsWith('.'))
                QVERIFY2(QFileInfo(cat + "/" + QString(extra).remove('@')).exists() ||
                             QFileInfo(cat + "/" + QString(extra).remove('@')).isSymLink(),
                         qPrintable(extra));
        QCOMPARE(fileTree(outside), outsideBefore);
    }

    // A category that is itself a link is not entered: nothing of the folder it names goes.
    void linkedCategoryIsNotEntered() {
        const QString outside = fixture("outside");
        QVERIFY(writeFile(outside + "/mine.vmx", "x"));
        const QString cat = fixture("root/Linked");
        // QFile::link does not create parent folders, so the root has to be there first.
        QVERIFY(QDir().mkpath(fixture("root")));
        QVERIFY(QFile::link(outside, cat));
        // An empty relative path names the whole fixture folder, so this one snapshot covers both
        // the link in the root and the folder it points to.
        const auto before = fileTree(fixture(""));
        // False although mine.vmx can be reached through the link: both calls have to test for a
        // link before they look at the contents.
        QVERIFY(!holdsPresetFiles(cat));
        QVERIFY(!removeCategoryFolder(cat));
        QCOMPARE(fileTree(fixture("")), before);
    }

    void copyIntoCategory() {
        const QString source = fixture("elsewhere/Soft.vmx");
        QVERIFY(writeFile(source, presetFileText({{"Soft", 1, 300}})));
        const QString cat = fixture("root/Mine");
        QVERIFY(QDir().mkpath(cat));
        // Receives the path of the copy, which is the category plus the source's file name. The
        // argument is optional; copyOntoItself() and failedCopy() leave it out.
        QString destination;
        QCOMPARE(copyPresetFileInto(source, cat, &destination), CopyResult::Copied);
        QCOMPARE(destination, cat + "/Soft.vmx");
        QCOMPARE(readFile(destination), readFile(source));
    }

    // The same file, by its own path or through a link, is never truncated by a copy onto
    // itself.
    void copyOntoItself_data() {
        QTest::addColumn<bool>("throughLink");
        QTest::newRow("same path") << false;
        QTest::newRow("through a link") << true;
    }

    void copyOntoItself() {
        QFETCH(bool, throughLink);
        const QString cat = fixture("root/Mine");
        const QByteArray text = presetFileText({{"Soft", 1, 300}});
        QVERIFY(writeFile(cat + "/Soft.vmx", text));
        QString source = cat + "/Soft.vmx";
        if (throughLink) {
            QVERIFY(QDir().mkpath(fixture("elsewhere")));
            // The link has the same name, so the copy's destination is the linked file.
            QVERIFY(QFile::link(source, fixture("elsewhere/Soft.vmx")));
            source = fixture("elsewhere/Soft.vmx");
        }
        // In the link row the two paths differ as text yet lead to one file, so comparing path
        // strings would not be enough. Opening the destination for writing would empty the source
        // before it was read.
        QCOMPARE(copyPresetFileInto(source, cat), CopyResult::SameFile);
        QCOMPARE(readFile(cat + "/Soft.vmx"), text);
        QVERIFY(sameFile(source, cat + "/Soft.vmx"));
        // Other.vmx does not exist: a missing file is not the same as any other, and asking about
        // it is no error.
        QVERIFY(!sameFile(source, cat + "/Other.vmx"));
    }

    // A copy that cannot be made leaves nothing behind and says why.
    void failedCopy_data() {
        QTest::addColumn<bool>("sourceMissing");
        QTest::newRow("unreadable source") << true;
        QTest::newRow("destination taken by a folder") << false;
    }

    void failedCopy() {
        QFETCH(bool, sourceMissing);
        const QString source = fixture("elsewhere/Soft.vmx");
        if (!sourceMissing) QVERIFY(writeFile(source, presetFileText({{"Soft", 1, 300}})));
        const QString cat = fixture("root/Mine");
        // The folder blocks the destination in both rows. The row with the missing source
        // therefore also shows that the read error is reported even when the destination is
        // unusable.
        QVERIFY(QDir().mkpath(cat + "/Soft.vmx"));
        // The snapshot holds just the blocking folder, so a partial or temporary file left in the
        // category by the failed copy would show up in the comparison at the end.
        const auto before = fileTree(cat);
        // The capture has to be in place before the copy, as the reason is written to stderr and
        // the return value says only Failed.
        zrqtest::StderrCapture err;
        QCOMPARE(copyPresetFileInto(source, cat), CopyResult::Failed);
        const QByteArray said = err.take();
        QVERIFY2(said.contains(sourceMissing
                                   ? "Error: Cannot read file " + source.toUtf8()
                                   : "Error: Cannot write file " + (cat + "/Soft.vmx").toUtf8()),
                 said.constData());
        QCOMPARE(fileTree(cat), before);
    }

    // One preset of several leaves its file; the others stay as they were written.
    void removeOnePreset_data() {
        QTest::addColumn<int>("index");
        QTest::addColumn<QStringList>("left");
        QTest::newRow("first") << 0 << QStringList{"B", "C"};
        QTest::newRow("middle") << 1 << QStringList{"A", "C"};
        QTest::newRow("last") << 2 << QStringList{"A", "B"};
    }

    void removeOnePreset() {
        QFETCH(int, index);
        QFETCH(QStringList, left);
        const QString path = fixture("root/Mine/three.vmx");
        // The middle value of each entry ends up as the preset's Mod attribute, so B is the one
        // preset here with Mod="0"; the last check on Mod below builds on that.
        QVERIFY(writeFile(path, presetFileText({{"A", 1, 100}, {"B", 0, 200}, {"C", 1, 300}})));
        const QString name = QStringList{"A", "B", "C"}.at(index);
        // The index counts from 0, and the name has to be that of the preset at this index;
        // removeRefused() shows what happens when the two disagree.
        QVERIFY(removePresetFromFile(path, "BrisoltQuenvar", index, name));
        QCOMPARE(namesIn(path), left);
        const QByteArray text = readFile(path);
        QVERIFY(!text.contains("NAME=\"" + name.toUtf8() + "\""));
        // Attributes the reader does not keep survive, and so does a predefined preset's Mod.
        QCOMPARE(text.count("GoodFor=\"RAW\""), 2);
        // Mod="0" belongs to B alone. It must vanish when index 1 is removed and still be there
        // when A or C is.
        QCOMPARE(text.contains("Mod=\"0\""), index != 1);
        QVERIFY(text.startsWith("<?xml version=\"1.0\""));
    }

    void removeOnlyPresetRemovesFile() {
        const QString path = fixture("root/Mine/one.vmx");
        QVERIFY(writeFile(path, presetFileText({{"A", 1, 100}})));
        // Taking out the last preset deletes the file instead of leaving an empty document behind,
        // and that counts as success.
        QVERIFY(removePresetFromFile(path, "BrisoltQuenvar", 0, "A"));
        QVERIFY(!QFileInfo::exists(path));
    }

    // A file without an XML declaration keeps being readable after the rewrite.
    void removeFromFileWithoutDeclaration() {
        const QString path = fixture("root/Mine/bare.vmx");
        QVERIFY(writeFile(path, "<root><BrisoltLabs><BrisoltQuenvar Version=\"6.0.0\">"
                                "<A NAME=\"A\" Mod=\"1\"/><B NAME=\"B\" Mod=\"1\"/>"
                                "</BrisoltQuenvar></BrisoltLabs></root>"));
        // A rewrite must cope with a document that starts at its root element, so it cannot take a
        // declaration at the front for granted.
        QVERIFY(removePresetFromFile(path, "BrisoltQuenvar", 0, "A"));
        QCOMPARE(namesIn(path), QStringList{"B"});
    }

    // A file that changed since it was read, or cannot be parsed, is left as it is.
    void removeRefused_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("name");
        // Index 1 holds B while the caller expects C. Going by the index alone would delete a
        // preset the user did not pick.
        QTest::newRow("another preset there now")
            << presetFileText({{"A", 1, 100}, {"B", 1, 200}}) << 1 << "C";
        // The name does match the preset at index 0, but the index is 1: the name only confirms
        // the position and is not used to search for the preset elsewhere.
        QTest::newRow("index past the end") << presetFileText({{"A", 1, 100}}) << 1 << "A";
        // The preset asked for is intact and sits at the right index; the unclosed elements after
        // it are the reason to refuse, so the document has to be parsed to its end before anything
        // is written.
        QTest::newRow("broken document")
            << QByteArray("<root><BrisoltQuenvar Version=\"6.0.0\"><A NAME=\"A\"/><B NAME=\"B\">")
            << 0 << "A";
    }

    void removeRefused() {
        QFETCH(QByteArray, text);
        QFETCH(int, index);
        QFETCH(QString, name);
        const QString path = fixture("root/Mine/x.vmx");
        QVERIFY(writeFile(path, text));
        zrqtest::StderrCapture err;
        QVERIFY(!removePresetFromFile(path, "BrisoltQuenvar", index, name));
        QVERIFY(err.take().startsWith("Error: "));
        // Compared byte for byte, so even a rewrite that kept the same presets but changed the
        // formatting would fail.
        QCOMPARE(readFile(path), text);
    }

    // The three checks depend on their order, as each adds a folder to those before. With neither
    // folder present the answer is bin/Presets, though it does not exist; with only the share
    // folder it is that one; with both, the one beside the program wins.
    void installedFolder() {
        const QString prefix = fixture("usr");
        QVERIFY(QDir().mkpath(prefix + "/bin"));
        QCOMPARE(installedPresetsFolder(prefix + "/bin"), prefix + "/bin/Presets");
        QVERIFY(QDir().mkpath(prefix + "/share/zrquenvar6/Presets"));
        QCOMPARE(installedPresetsFolder(prefix + "/bin"), prefix + "/share/zrquenvar6/Presets");
        QVERIFY(QDir().mkpath(prefix + "/bin/Presets"));
        QCOMPARE(installedPresetsFolder(prefix + "/bin"), prefix + "/bin/Presets");
    }

    // The previous version's install path comes from its system-wide settings file.
    void previousInstallPath() {
        // This has to run before the settings file is written: without a stored path the result is
        // an empty string.
        QCOMPARE(previousVersionInstallPath(), QString());
        const QString ini =
            zrqtest::environment().root() + "/etc-xdg/Brisolt Labs/Brisolt Quenvar 5.conf";
        // The value sits in the InstallPath group under a key that is a single dot. Its trailing
        // slash must come back unchanged, since "Presets" is later appended to the path directly.
        QVERIFY(writeFile(ini, "[InstallPath]\n.=/opt/quenvar5/\n"));
        QCOMPARE(previousVersionInstallPath(), QString("/opt/quenvar5/"));
    }

    // Installed categories land in the root (loose files and other files do not); the previous
    // version's presets go into the built-in category after them and win a name clash; the
    // user's other files stay; the stamp is stored, and the same build copies nothing again.
    void migration() {
        const QString installed = fixture("bin/Presets");
        // Each file's text names its origin, so the final tree shows which copy won. Soft.vmx
        // exists in the installed and the previous folder and ends as "previous soft"; Hard.vmx
        // exists in the installed folder and the user's root and ends as "installed hard".
        QVERIFY(writeFile(installed + "/Quenvar 5 Presets/Soft.vmx", "installed soft"));
        QVERIFY(writeFile(installed + "/Quenvar 5 Presets/Hard.vmx", "installed hard"));
        QVERIFY(writeFile(installed + "/Quenvar 5 Presets/readme.txt", "readme"));
        QVERIFY(writeFile(installed + "/Night/Dark.vmx", "installed dark"));
        QVERIFY(writeFile(installed + "/Loose.vmx", "loose"));
        const QString previous = fixture("opt/q5/");
        QVERIFY(writeFile(previous + "Presets/Soft.vmx", "previous soft"));
        QVERIFY(writeFile(previous + "Presets/Old.vmx", "previous old"));
        const QString root = fixture("data/Presets");
        QVERIFY(writeFile(root + "/Quenvar 5 Presets/Hard.vmx", "user's old copy"));
        QVERIFY(writeFile(root + "/Quenvar 5 Presets/Mine.vmx", "user's own"));
        QVERIFY(writeFile(root + "/Night/Mine.vmx", "user's own night"));

        // The settings live in an ini file inside the fixture, so the build stamp starts out
        // absent and the first migration has to copy.
        QSettings settings(fixture("settings.ini"), QSettings::IniFormat);
        const PresetPlaces places{installed, previous, root};
        QCOMPARE(migratePresets(settings, kStamp, places), Migration::Copied);
        QCOMPARE(settings.value("BUILD_TIMESTAMP").toString(), kStamp);
        // fileTree gives relative paths with their contents, and "<dir>" for a folder. Comparing
        // the whole map also proves absence: Loose.vmx and readme.txt would appear as extra
        // entries.
        const QMap<QString, QByteArray> expected{
            {"Quenvar 5 Presets", "<dir>"},
            {"Quenvar 5 Presets/Soft.vmx", "previous soft"},
            {"Quenvar 5 Presets/Hard.vmx", "installed hard"},
            {"Quenvar 5 Presets/Old.vmx", "previous old"},
            {"Quenvar 5 Presets/Mine.vmx", "user's own"},
            {"Night", "<dir>"},
            {"Night/Dark.vmx", "installed dark"},
            {"Night/Mine.vmx", "user's own night"},
        };
        QCOMPARE(fileTree(root), expected);

        // Deleting a copied preset makes the next call visible: had it copied anything despite the
        // matching stamp, Dark.vmx would be back.
        QFile::remove(root + "/Night/Dark.vmx");
        QCOMPARE(migratePresets(settings, kStamp, places), Migration::UpToDate);
        QVERIFY(!QFileInfo::exists(root + "/Night/Dark.vmx"));
        // Another build copies again.
        QCOMPARE(migratePresets(settings, kStamp + "x", places), Migration::Copied);
        QVERIFY(QFileInfo::exists(root + "/Night/Dark.vmx"));
    }

    // The previous version's path is glued to "Presets" as stored: without a trailing
    // separator it names another folder, and nothing is copied. Neither is a missing folder
    // a failure.
    void previousVersionPaths_data() {
        // "copied" is about the file arriving, not about the return value:
        // copyPreviousVersionPresets has to return true in all the rows.
        QTest::addColumn<QString>("stored");
        QTest::addColumn<bool>("copied");
        QTest::newRow("trailing separator") << "opt/q5/" << true;
        // Gluing gives "opt/q5Presets", which does not exist, so Old.vmx in "opt/q5/Presets" is
        // not found.
        QTest::newRow("no trailing separator") << "opt/q5" << false;
        QTest::newRow("no preset folder") << "opt/empty/" << false;
        QTest::newRow("not installed") << "" << false;
    }

    void previousVersionPaths() {
        QFETCH(QString, stored);
        QFETCH(bool, copied);
        QVERIFY(writeFile(fixture("opt/q5/Presets/Old.vmx"), "previous old"));
        QVERIFY(QDir().mkpath(fixture("opt/empty")));
        const QString root = fixture("data/Presets");
        QVERIFY(QDir().mkpath(root));
        // An empty path is passed on as it is; fixture("") would turn it into the fixture folder
        // and the row would no longer mean "not installed".
        QVERIFY(copyPreviousVersionPresets(stored.isEmpty() ? QString() : fixture(stored), root));
        QCOMPARE(QFileInfo::exists(root + "/Quenvar 5 Presets/Old.vmx"), copied);
    }

    // A copy that fails says where and why, and leaves the stamp unstored: the next start tries
    // again, and once everything is copied the stamp is stored.
    void failedCopyIsTriedAgain_data() {
        // An obstacle ending in '/' is made as a folder, any other as a file. In the failure text
        // ROOT stands for the presets root, whose path is known only once the test runs.
        QTest::addColumn<QString>("obstacle");
        QTest::addColumn<QString>("failure");
        QTest::newRow("category folder taken by a file") << "Night"
                                                         << "Night: File exists";
        QTest::newRow("preset file taken by a folder")
            << "Night/Dark.vmx/"
            << "Night/Dark.vmx: ROOT/Night/Dark.vmx is a folder";
    }

    void failedCopyIsTriedAgain() {
        QFETCH(QString, obstacle);
        QFETCH(QString, failure);
        const QString installed = fixture("bin/Presets");
        QVERIFY(writeFile(installed + "/Night/Dark.vmx", "installed dark"));
        // A second category with nothing in its way, to show that one failure does not stop the
        // rest of the copy.
        QVERIFY(writeFile(installed + "/Day/Light.vmx", "installed light"));
        const QString root = fixture("data/Presets");
        if (obstacle.endsWith('/'))
            QVERIFY(QDir().mkpath(root + "/" + obstacle));
        else
            QVERIFY(writeFile(root + "/" + obstacle, "in the way"));
        QSettings settings(fixture("settings.ini"), QSettings::IniFormat);
        const PresetPlaces places{installed, QString(), root};
        QStringList failures;
        QCOMPARE(migratePresets(settings, kStamp, places, &failures), Migration::CopyFailed);
        // Exactly one failure is expected, starting with the full path of the blocked entry. For
        // the first row that is the root followed by "/Night: File exists". replace() changes the
        // string it is called on, hence the copy of `failure`.
        QCOMPARE(failures, QStringList{root + "/" + QString(failure).replace("ROOT", root)});
        QVERIFY(!settings.contains("BUILD_TIMESTAMP"));
        // The other category was copied all the same.
        QCOMPARE(readFile(root + "/Day/Light.vmx"), QByteArray("installed light"));

        // The obstacle gone, the next start of the same build copies what was missing.
        QVERIFY(QFile::remove(root + "/Night") || QDir(root + "/Night").removeRecursively());
        // Light.vmx is already in place from the failed run, so the retry also has to get past
        // files that were copied before.
        QCOMPARE(migratePresets(settings, kStamp, places), Migration::Copied);
        QCOMPARE(readFile(root + "/Night/Dark.vmx"), QByteArray("installed dark"));
        QCOMPARE(settings.value("BUILD_TIMESTAMP").toString(), kStamp);
        QCOMPARE(migratePresets(settings, kStamp, places), Migration::UpToDate);
    }

    // A root that cannot be made is a ProgramError; the stamp is not stored.
    void rootCannotBeMade() {
        // A file in the place of the parent folder makes creating data/Presets fail for every
        // user; taking away write permission would not stop a test run as root.
        QVERIFY(writeFile(fixture("data"), "a file where the folder should be"));
        QSettings settings(fixture("settings.ini"), QSettings::IniFormat);
        const PresetPlaces places{fixture("bin/Presets"), QString(), fixture("data/Presets")};
        try {
            migratePresets(settings, kStamp, places);
            // Reached only if migratePresets returns normally; without it a missing exception
            // would go unnoticed.
            QFAIL("no error raised");
        } catch (const ProgramError& e) {
            QCOMPARE(QString(e.what()), QString("Cannot create local app data folder!"));
        }
        QVERIFY(!settings.contains("BUILD_TIMESTAMP"));
    }

    // A link in the user's category with an installed preset's name is replaced, not written
    // through.
    void migrationReplacesLinksNotTheirTargets() {
        const QString installed = fixture("bin/Presets");
        QVERIFY(writeFile(installed + "/Night/Dark.vmx", "installed dark"));
        QVERIFY(writeFile(fixture("outside/target.vmx"), "outside"));
        const QString root = fixture("data/Presets");
        QVERIFY(QDir().mkpath(root + "/Night"));
        QVERIFY(QFile::link(fixture("outside/target.vmx"), root + "/Night/Dark.vmx"));
        QVERIFY(copyInstalledPresets(installed, root));
        // Writing to Dark.vmx through the link would have changed this file, so its old text shows
        // the link was not followed.
        QCOMPARE(readFile(fixture("outside/target.vmx")), QByteArray("outside"));
        QVERIFY(!QFileInfo(root + "/Night/Dark.vmx").isSymLink());
        // Reading follows links, so this check alone could not tell a replaced link from one
        // written through; it needs the two before it.
        QCOMPARE(readFile(root + "/Night/Dark.vmx"), QByteArray("installed dark"));
    }
};

// The Q_OBJECT class is defined in a .cpp file, so the moc output has to be included after the
// class, at the end.
ZRQ_TEST_MAIN(PresetFoldersTest)
#include "presetfolders_test.moc"
