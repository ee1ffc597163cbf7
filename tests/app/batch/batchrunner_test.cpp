// The batch loop against a scripted editor: the folders walked and in what order, the names
// written with and without sub-folders, failures of every kind skipped and counted, never a
// write over a source file or an earlier output, refusals that leave the tree as it was, the
// count guarded against link loops, abort after a given file, and the average time per file.
#include "batchrunner.h"
#include "batchfixtures.h"
#include "zrqtest.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSignalSpy>

#include <set>

using namespace zrqtest;

namespace {

QString root() {
    return environment().root();
}

QStringList ruleSlots(const QString& a, const QString& b = "None", const QString& c = "None") {
    return {a, b, c, "None", "None"};
}

BatchSettings settings(const QString& source, const QString& destination, bool include = false,
                       bool keep = false, const QStringList& rules = ruleSlots("Document Name")) {
    BatchSettings s;
    s.sourceFolder = source;
    s.destinationFolder = destination;
    s.includeSubFolders = include;
    s.keepFolderStructure = keep;
    s.ruleTexts = rules;
    s.startingNumber = 1;
    return s;
}

// Paths below `base`, sorted.
QStringList relativeTo(const QString& base, const QStringList& paths) {
    QStringList out;
    for (const QString& p : paths) out << QDir(base).relativeFilePath(p);
    out.sort();
    return out;
}

QByteArray contents(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A source tree with images in nested folders, files that are not images, a hidden image, a
// link loop, a link to a folder of the tree and one to a folder outside it.
QString makeTree() {
    const QString src = root() + "/src";
    makeFile(src, "b.jpg");
    makeFile(src, "a.PNG");
    makeFile(src, "notes.txt");
    makeFile(src, ".hidden.jpg");
    makeFile(src, "A/c.tif");
    makeFile(src, "C/g.png"); // after A, before b: character codes, not the alphabet
    makeFile(src, "b/d.jpeg");
    makeFile(src, "b/deep/e.TIFF");
    makeFolder(src, "empty");
    makeFolder(src, ".cache");
    makeFile(src, ".cache/f.jpg");
    makeLink(src, "loop", src);
    makeLink(src, "linked", src + "/A");
    makeFile(root(), "outside/x.jpg");
    makeLink(src, "outlink", root() + "/outside");
    return src;
}

} // namespace

class BatchRunnerTest : public QObject {
    Q_OBJECT

private slots:
    // The destination the batches write into exists, as the batch asks of it.
    void init() { QVERIFY(QDir().mkpath(root() + "/dst")); }
    void cleanup() {
        for (const char* folder : {"/src", "/dst", "/outside", "/made", "/new"}) {
            const QString path = root() + folder;
            // A link is removed itself: emptying it would empty what it points at.
            if (QFileInfo(path).isSymLink())
                QFile::remove(path);
            else
                QDir(path).removeRecursively();
        }
    }

    // Files first, then sub-folders in character-code order, depth first; hidden entries and
    // links are not visited. Links to folders are counted as the count always did, each real
    // folder once.
    void walkWritesTheExpectedNames_data() {
        QTest::addColumn<bool>("include");
        QTest::addColumn<bool>("keep");
        QTest::addColumn<QStringList>("outputs");
        QTest::addColumn<QStringList>("folders"); // of the opened files, in order
        QTest::addColumn<int>("counted");
        QTest::newRow("source folder only")
            << false << false << QStringList{"a.PNG", "b.jpg"} << QStringList{"src", "src"} << 2;
        QTest::newRow("sub-folders into one destination")
            << true << false << QStringList{"a.PNG", "b.jpg", "c.tif", "d.jpeg", "e.TIFF", "g.png"}
            << QStringList{"src", "src", "src/A", "src/C", "src/b", "src/b/deep"} << 7;
        QTest::newRow("sub-folders mirrored")
            << true << true
            << QStringList{"A/c.tif", "C/g.png", "a.PNG", "b.jpg", "b/d.jpeg", "b/deep/e.TIFF"}
            << QStringList{"src", "src", "src/A", "src/C", "src/b", "src/b/deep"} << 7;
    }

    void walkWritesTheExpectedNames() {
        QFETCH(bool, include);
        QFETCH(bool, keep);
        QFETCH(QStringList, outputs);
        QFETCH(QStringList, folders);
        QFETCH(int, counted);
        const QString src = makeTree();
        const auto before = fileTree(src);
        ScriptedEditor editor;
        BatchRunner runner(editor);
        QCOMPARE(runner.prepare(settings(src, root() + "/dst", include, keep)), QString());
        QCOMPARE(runner.batchFileCount, counted);
        runner.run();
        QCOMPARE(filesBelow(root() + "/dst"), outputs);
        QStringList openedFolders;
        for (const QString& p : editor.opened)
            openedFolders << QDir(root()).relativeFilePath(QFileInfo(p).path());
        QCOMPARE(openedFolders, folders);
        QCOMPARE(runner.batchDoneCount, outputs.size());
        QCOMPARE(runner.failedCount, 0);
        QCOMPARE(fileTree(src), before);
        // Each output came from the source file of its name.
        for (const QString& output : outputs) {
            const QByteArray from = contents(root() + "/dst/" + output);
            QVERIFY2(from.startsWith("from " + src.toUtf8() + "/"), from);
            QCOMPARE(QFileInfo(QString::fromUtf8(from.mid(5))).fileName(),
                     QFileInfo(output).fileName());
        }
        // Every visited folder has its namesake, even without images; links have none.
        QCOMPARE(QFileInfo(root() + "/dst/empty").isDir(), keep);
        QVERIFY(!QFileInfo::exists(root() + "/dst/loop"));
        QVERIFY(!QFileInfo::exists(root() + "/dst/outlink"));
    }

    // The serial number counts completed files only: a skipped file passes its number on.
    void serialNumbersFollowCompletedFiles_data() {
        QTest::addColumn<QString>("start");
        QTest::addColumn<QStringList>("outputs");
        QTest::newRow("from 1") << "1" << QStringList{"001.jpg"};
        QTest::newRow("from 5, two files") << "5" << QStringList{"005.jpg", "006.jpg"};
    }

    void serialNumbersFollowCompletedFiles() {
        QFETCH(QString, start);
        QFETCH(QStringList, outputs);
        const QString src = root() + "/src";
        makeFile(src, "a.jpg");
        makeFile(src, "b.jpg");
        if (outputs.size() > 1) makeFile(src, "c.jpg");
        ScriptedEditor editor;
        editor.unreadable = {"a.jpg"};
        BatchRunner runner(editor);
        BatchSettings s =
            settings(src, root() + "/dst", false, false, ruleSlots("3 Digit Serial Number"));
        s.startingNumber = start.toInt();
        QCOMPARE(runner.prepare(s), QString());
        runner.run();
        QCOMPARE(filesBelow(root() + "/dst"), outputs);
        QCOMPARE(runner.failedCount, 1);
        if (outputs.size() == 1)
            QCOMPARE(contents(root() + "/dst/001.jpg"), "from " + (src + "/b.jpg").toUtf8());
    }

    // Whatever goes wrong with one file, the loop counts it, says why, goes on with the next and
    // gives the next completed file the serial number.
    void failuresAreSkippedAndCounted_data() {
        QTest::addColumn<QString>("failure");
        QTest::addColumn<QString>("reason");
        QTest::newRow("unreadable") << "unreadable"
                                    << "the file is damaged or incomplete";
        QTest::newRow("the reader raises") << "throws"
                                           << "wrong channels";
        QTest::newRow("processing fails") << "-600"
                                          << "processing ended with -600";
        QTest::newRow("processing cancelled") << "0"
                                              << "processing ended with 0";
        QTest::newRow("the write fails") << "write"
                                         << "cannot be written: disk full";
    }

    void failuresAreSkippedAndCounted() {
        QFETCH(QString, failure);
        QFETCH(QString, reason);
        const QString src = root() + "/src";
        makeFile(src, "bad.jpg");
        makeFile(src, "good.jpg");
        makeFile(src, "sub/more.png");
        ScriptedEditor editor;
        if (failure == "unreadable")
            editor.unreadable = {"bad.jpg"};
        else if (failure == "throws")
            editor.throwing = {"bad.jpg"};
        else if (failure == "write")
            editor.failingWrites = {"bad.jpg"};
        else
            editor.processResults.insert("bad.jpg", failure.toInt());
        BatchRunner runner(editor);
        QSignalSpy failed(&runner, &BatchRunner::fileFailed);
        QCOMPARE(runner.prepare(settings(
                     src, root() + "/dst", true, false,
                     ruleSlots("Document Name", "_ (underscore)", "1 Digit Serial Number"))),
                 QString());
        StderrCapture err;
        runner.run();
        const QByteArray said = err.take();
        QCOMPARE(runner.failedCount, 1);
        QCOMPARE(runner.batchDoneCount, 2);
        QCOMPARE(failed.size(), 1);
        QCOMPARE(failed[0][0].toString(), src + "/bad.jpg");
        QVERIFY2(failed[0][1].toString().contains(reason), qPrintable(failed[0][1].toString()));
        QVERIFY2(said.contains("Batch: skipped " + (src + "/bad.jpg").toUtf8()), said);
        QCOMPARE(filesBelow(root() + "/dst"), QStringList({"good_1.jpg", "more_2.png"}));
    }

    // The batch never writes over a file of its walk nor over one of its own outputs: such a
    // file fails and nothing is written for it.
    void clashesFail_data() {
        QTest::addColumn<QString>("layout");
        QTest::addColumn<QStringList>("rules");
        QTest::addColumn<int>("done");
        QTest::addColumn<int>("failed");
        QTest::newRow("destination is the source, names kept")
            << "same" << ruleSlots("Document Name") << 0 << 2;
        QTest::newRow("destination is the source, names changed")
            << "same" << ruleSlots("Document Name", "_ (underscore)", "1 Digit Serial Number") << 2
            << 0;
        QTest::newRow("destination reached through a link to the source")
            << "linked" << ruleSlots("Document Name") << 0 << 2;
        QTest::newRow("two sub-folders give one name")
            << "twins" << ruleSlots("DOCUMENT NAME") << 1 << 1;
        QTest::newRow("an output name is a link to a source file")
            << "trap" << ruleSlots("Document Name") << 1 << 1;
    }

    void clashesFail() {
        QFETCH(QString, layout);
        QFETCH(QStringList, rules);
        QFETCH(int, done);
        QFETCH(int, failed);
        const QString src = root() + "/src";
        QString dst = root() + "/dst";
        bool include = false;
        if (layout == "twins") {
            makeFile(src, "A/p.jpg", "first");
            makeFile(src, "B/P.jpg", "second");
            include = true;
        } else {
            makeFile(src, "p.jpg", "first");
            makeFile(src, "q.jpg", "second");
        }
        if (layout == "same") dst = src;
        if (layout == "linked") {
            QDir(root() + "/dst").removeRecursively();
            dst = makeLink(root(), "dst", src);
        }
        if (layout == "trap") makeLink(root(), "dst/p.jpg", src + "/p.jpg");
        const auto before = fileTree(src);
        ScriptedEditor editor;
        BatchRunner runner(editor);
        QCOMPARE(runner.prepare(settings(src, dst, include, false, rules)), QString());
        runner.run();
        QCOMPARE(runner.batchDoneCount, done);
        QCOMPARE(runner.failedCount, failed);
        QCOMPARE(editor.saved.size(), done);
        // The sources are as they were; outputs beside them are new files.
        const auto after = fileTree(src);
        for (auto it = before.begin(); it != before.end(); ++it)
            QCOMPARE(after.value(it.key()), it.value());
        if (layout == "trap")
            QCOMPARE(fileTree(root() + "/dst").value("p.jpg"),
                     "<link> " + (src + "/p.jpg").toUtf8());
    }

    // Outputs written inside the source are never walked: not in the batch that wrote them (the
    // destination stays out of the walk) nor by mirroring it deeper and deeper.
    void destinationInsideTheSourceIsLeftOut_data() {
        QTest::addColumn<bool>("keep");
        QTest::newRow("one destination") << false;
        QTest::newRow("mirrored") << true;
    }

    void destinationInsideTheSourceIsLeftOut() {
        QFETCH(bool, keep);
        const QString src = root() + "/src";
        makeFile(src, "p.jpg");
        makeFile(src, "sub/q.jpg");
        const QString dst = src + "/out";
        QVERIFY(QDir().mkpath(dst));
        for (int round = 0; round < 2; ++round) {
            ScriptedEditor editor;
            BatchRunner runner(editor);
            QCOMPARE(runner.prepare(settings(src, dst, true, keep)), QString());
            QCOMPARE(runner.batchFileCount, 2);
            runner.run();
            QCOMPARE(relativeTo(src, editor.opened), QStringList({"p.jpg", "sub/q.jpg"}));
        }
        QCOMPARE(filesBelow(dst),
                 keep ? QStringList({"p.jpg", "sub/q.jpg"}) : QStringList({"p.jpg", "q.jpg"}));
    }

    // A mirror folder that cannot be made skips its folder and everything below it.
    void unmadeMirrorSkipsItsBranch() {
        const QString src = root() + "/src";
        makeFile(src, "p.jpg");
        makeFile(src, "A/a.jpg");
        makeFile(src, "A/deep/d.jpg");
        makeFile(src, "B/b.jpg");
        makeFile(root(), "dst/A", "a file where the folder would go");
        ScriptedEditor editor;
        BatchRunner runner(editor);
        QCOMPARE(runner.prepare(settings(src, root() + "/dst", true, true)), QString());
        runner.run();
        QCOMPARE(filesBelow(root() + "/dst"), QStringList({"A", "B/b.jpg", "p.jpg"}));
        QCOMPARE(relativeTo(src, editor.opened), QStringList({"B/b.jpg", "p.jpg"}));
    }

    // Refused before anything runs, with the reason, and nothing on disk changes.
    void refusalsLeaveTheTreeUnchanged_data() {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("destination");
        QTest::addColumn<QStringList>("rules");
        QTest::addColumn<QString>("message");
        const QString r = root();
        const QStringList name = ruleSlots("Document Name");
        const QString missing = "Folder, %1, does not exist!";
        QTest::newRow("empty source")
            << "" << r + "/dst" << name << "Please choose a source folder.";
        QTest::newRow("empty destination") << r + "/src"
                                           << "" << name << "Please choose a destination folder.";
        QTest::newRow("missing source")
            << r + "/nosuch" << r + "/dst" << name << missing.arg(r + "/nosuch");
        QTest::newRow("source is a file")
            << r + "/src/p.jpg" << r + "/dst" << name << missing.arg(r + "/src/p.jpg");
        QTest::newRow("destination under a file")
            << r + "/src" << r + "/src/p.jpg/out" << name << missing.arg(r + "/src/p.jpg/out");
        QTest::newRow("destination is a file")
            << r + "/src" << r + "/src/p.jpg" << name << missing.arg(r + "/src/p.jpg");
        QTest::newRow("missing destination")
            << r + "/src" << r + "/made/deeper" << name << missing.arg(r + "/made/deeper");
        const QString alike =
            "The file naming rules give every file the same name.\nPlease include a document "
            "name or a serial number.";
        QTest::newRow("all none") << r + "/src" << r + "/new" << ruleSlots("None") << alike;
        QTest::newRow("dates and underscores only")
            << r + "/src" << r + "/new" << ruleSlots("mmdd (date)", "_ (underscore)", "ddmm (date)")
            << alike;
    }

    void refusalsLeaveTheTreeUnchanged() {
        QFETCH(QString, source);
        QFETCH(QString, destination);
        QFETCH(QStringList, rules);
        QFETCH(QString, message);
        makeFile(root(), "src/p.jpg");
        makeFile(root(), "src/sub/q.jpg");
        const auto before = fileTree(root());
        ScriptedEditor editor;
        BatchRunner runner(editor);
        QCOMPARE(runner.prepare(settings(source, destination, true, true, rules)), message);
        runner.run();
        QCOMPARE(fileTree(root()), before);
        QVERIFY(editor.opened.isEmpty());
    }

    // A destination that is not there is refused with the folder's name, and not made.
    void missingDestinationIsRefused() {
        makeFile(root(), "src/p.jpg");
        ScriptedEditor editor;
        BatchRunner runner(editor);
        const QString destination = root() + "/dst/new";
        QCOMPARE(runner.prepare(settings(root() + "/src", destination)),
                 QString("Folder, %1, does not exist!").arg(destination));
        QVERIFY(!QFileInfo::exists(destination));
    }

    void countIsGuardedAgainstLinkLoops_data() {
        QTest::addColumn<bool>("include");
        QTest::addColumn<int>("count");
        QTest::newRow("source folder only") << false << 1;
        QTest::newRow("with sub-folders") << true << 3;
    }

    void countIsGuardedAgainstLinkLoops() {
        QFETCH(bool, include);
        QFETCH(int, count);
        const QString src = root() + "/src";
        makeFile(src, "p.jpg");
        makeFile(src, "a/q.jpg");
        makeFile(src, "a/b/r.png");
        makeLink(src, "a/b/up", "../..");
        makeLink(src, "self", ".");
        QCOMPARE(BatchRunner::countBatchFiles(src, include), count);
    }

    // Abort stops before the next file: the file in hand is finished and saved, nothing after
    // it is opened; the next batch runs whole again.
    void abortAfterFileK_data() {
        QTest::addColumn<int>("k");
        QTest::newRow("before the first file") << 0;
        QTest::newRow("after the first file") << 1;
        QTest::newRow("after the third file, in a sub-folder") << 3;
    }

    void abortAfterFileK() {
        QFETCH(int, k);
        const QString src = root() + "/src";
        for (const char* f : {"p.jpg", "q.jpg", "A/r.jpg", "A/s.jpg", "B/t.jpg"}) makeFile(src, f);
        ScriptedEditor editor;
        BatchRunner runner(editor);
        QSignalSpy noticed(&runner, &BatchRunner::abortNoticed);
        runner.setAbortCheck([&runner, k] { return runner.batchDoneCount >= k; });
        QCOMPARE(runner.prepare(settings(src, root() + "/dst", true, true)), QString());
        runner.run();
        QVERIFY(runner.batchAborted);
        QCOMPARE(noticed.size(), 1);
        QCOMPARE(editor.opened.size(), k);
        QCOMPARE(filesBelow(root() + "/dst").filter(".jpg").size(), k);

        runner.setAbortCheck(nullptr);
        QDir(root() + "/dst").removeRecursively();
        QVERIFY(QDir().mkpath(root() + "/dst"));
        QCOMPARE(runner.prepare(settings(src, root() + "/dst", true, true)), QString());
        runner.run();
        QVERIFY(!runner.batchAborted);
        QCOMPARE(filesBelow(root() + "/dst").size(), 5);
    }

    void abortSlotFromAProgressReport() {
        const QString src = root() + "/src";
        for (const char* f : {"p.jpg", "q.jpg", "r.jpg"}) makeFile(src, f);
        ScriptedEditor editor;
        BatchRunner runner(editor);
        connect(&runner, &BatchRunner::fileCompleted, &runner, &BatchRunner::abort);
        QCOMPARE(runner.prepare(settings(src, root() + "/dst")), QString());
        runner.run();
        QCOMPARE(editor.saved.size(), 1);
        QVERIFY(runner.batchAborted);
    }

    // The average is the whole time since the start over the completed files, in whole seconds.
    void averageSecondsFromTheClock() {
        const QString src = root() + "/src";
        for (const char* f : {"p.jpg", "q.jpg", "r.jpg"}) makeFile(src, f);
        ScriptedEditor editor;
        BatchRunner runner(editor);
        qint64 now = 5000;
        runner.setClock([&now] { return now; });
        const qint64 steps[] = {10500, 50000, 100};
        int file = 0;
        editor.onSave = [&] { now += steps[file++]; };
        QSignalSpy completed(&runner, &BatchRunner::fileCompleted);
        QCOMPARE(runner.prepare(settings(src, root() + "/dst")), QString());
        runner.run();
        QCOMPARE(completed.size(), 3);
        QCOMPARE(completed[0][0].toInt(), 1);
        QCOMPARE(completed[0][1].toInt(), 10); // 10.5 s
        QCOMPARE(completed[1][1].toInt(), 30); // 60.5 s / 2
        QCOMPARE(completed[2][0].toInt(), 3);
        QCOMPARE(completed[2][1].toInt(), 20); // 60.6 s / 3
        QCOMPARE(runner.elapsedMs(), 60600);
    }
};

ZRQ_TEST_MAIN_WITH(QCoreApplication, BatchRunnerTest)
#include "batchrunner_test.moc"
