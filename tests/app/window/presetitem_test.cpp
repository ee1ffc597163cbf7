// The preset as a list entry: what a new entry holds, and a file read into a list.
#include "presetitem.h"
#include "zrqtest.h"

#include <QApplication>
#include <QFile>
#include <QListWidget>

// Checks a list entry on its own, then in a round trip through preset files. A default entry is
// compared with the default parameters, then given changed ones. After that, hand-written XML goes
// to disk, a reader turns it into entries of a list widget, and one of those entries is written to
// a second file and read into another list. The entries belong to their list, so pointers to them
// hold only while that list lives.
class PresetItemTest : public QObject {
    Q_OBJECT
private slots:
    void newEntry() {
        PresetItem item;
        // A plain QListWidgetItem reports type 0, so this value tells preset entries apart.
        QCOMPARE(item.type(), 256);
        QVERIFY(item.parameters == piParam::defaults());
        QVERIFY(!item.Mod);
        QCOMPARE(item.versionMajor, 0);
        QCOMPARE(item.relativeFlag, 0);
        QVERIFY(item.name().isEmpty() && item.filePath().isEmpty() && item.text().isEmpty());
        piParam p = piParam::defaults();
        p.MST = 0.3;
        item.setParameters(p);
        QVERIFY(item.parameters == p);
    }

    // Written from one list, read into another: the entries show their names, keep their
    // fields and share the file.
    void fileIntoList() {
        // QFile creates no folders, so the tmp folder must already exist or the open below fails.
        const QString path = zrqtest::environment().root() + QStringLiteral("/tmp/two.vmx");
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("<root><BrisoltLabs><BrisoltQuenvar Version=\"6.0.0\">"
                "<A NAME=\"Soft Skin\" AUTHOR=\"me\" CAMERA=\"cam\" ISO=\"800\" IMAGETYPE=\"RAW\" "
                "DESCRIPTION=\"d\" CATEGORY=\"c\" Mod=\"0\"><Parameters Overall_Strength=\"300\" "
                "Correct_Black_Level=\"1000\" Banding_Width=\"20000\"/></A>"
                "<B NAME=\"Strong\" Mod=\"1\"/></BrisoltQuenvar></BrisoltLabs></root>");
        // Closing flushes the buffered text; the reader opens the file by its path and could
        // otherwise find it incomplete.
        f.close();
        QListWidget list;
        QCOMPARE(presetListReader(QStringLiteral("BrisoltQuenvar"), &list).readPresetFile(path), 2);
        QCOMPARE(list.count(), 2);
        // The cast gives null for an entry of another class, and the check below stops the test
        // before such a pointer is used.
        auto* first = dynamic_cast<PresetItem*>(list.item(0));
        auto* second = dynamic_cast<PresetItem*>(list.item(1));
        QVERIFY(first && second);
        QCOMPARE(first->type(), 256);
        QCOMPARE(first->text(), QStringLiteral("Soft Skin"));
        QCOMPARE(first->name(), QStringLiteral("Soft Skin"));
        QCOMPARE(first->author(), QStringLiteral("me"));
        QCOMPARE(first->camera(), QStringLiteral("cam"));
        QCOMPARE(first->iso(), QStringLiteral("800"));
        QCOMPARE(first->imageType(), QStringLiteral("RAW"));
        QCOMPARE(first->description(), QStringLiteral("d"));
        QCOMPARE(first->category(), QStringLiteral("c"));
        // Strength is stored in thousandths: 300 in the file reads as 0.3.
        QCOMPARE(first->parameters.MST, 0.3);
        QVERIFY(!first->Mod);
        QCOMPARE(second->text(), QStringLiteral("Strong"));
        QVERIFY(second->Mod);
        // B has no Parameters element, so its values stay at the defaults.
        QVERIFY(second->parameters == piParam::defaults());
        QCOMPARE(first->filePath(), path);
        QCOMPARE(second->filePath(), path);

        // An entry is written as it stands.
        const QString copy = zrqtest::environment().root() + QStringLiteral("/tmp/copy.vmx");
        QVERIFY(PresetFileWriter().writePresetFile(copy, *first));
        QListWidget again;
        // One, not two: the copy holds just the entry passed to the writer, although its source
        // file held both.
        QCOMPARE(presetListReader(QStringLiteral("BrisoltQuenvar"), &again).readPresetFile(copy),
                 1);
        QCOMPARE(again.item(0)->text(), QStringLiteral("Soft Skin"));
    }
};

ZRQ_TEST_MAIN(PresetItemTest)
#include "presetitem_test.moc"
