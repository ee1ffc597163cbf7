// Program start-up: the decisions taken from the command line and resources, and the built
// program run as a user or a host would start it.
#include "startup.h"
#include "zrqtest.h"

#include <QApplication>
#include <QLocalSocket>
#include <QSharedMemory>

#include <csignal>

namespace {

const QString kEngineLibrary = QStringLiteral("libzriquenvar50.so");

// The program copied into a folder of its own, with a chosen engine library beside it or none.
QString programInFolder(const QString& name, const QString& engineDir) {
    const QString dir = zrqtest::environment().root() + "/" + name;
    QDir().mkpath(dir);
    const QString exe = dir + "/zrquenvar6";
    QFile::copy(zrqtest::programPath(), exe);
    if (!engineDir.isEmpty())
        QFile::copy(engineDir + "/" + kEngineLibrary, dir + "/" + kEngineLibrary);
    return exe;
}

QString bindingPrompt(const QString& detail) {
    return QStringLiteral("prompt:  | Proc Engine Not Found - Error Code: 2000\\n") + detail +
           QStringLiteral("<p>The plug-in has encounterred an error, and it will terminate. "
                          "\\n<p>Please contact our techincal support with the dumped trace "
                          "file, or \\nSearch Brisolt Knowledge Base for possible solution. | "
                          "Dump Trace");
}

// Whether an instance's guard answers under `key`: its server takes a connection.
bool guardIsUp(const QString& key) {
    QLocalSocket probe;
    probe.connectToServer(key);
    const bool up = probe.waitForConnected(200);
    probe.abort();
    return up;
}

} // namespace

class StartupTest : public QObject {
    Q_OBJECT
private slots:
    void instanceKeyIsTheMd5OfTheFirstToken() {
        QCOMPARE(instanceKey(""), QStringLiteral("d41d8cd98f00b204e9800998ecf8427e"));
        QCOMPARE(instanceKey("Brisolt_Quenvar"),
                 QString::fromLatin1(
                     QCryptographicHash::hash("Brisolt_Quenvar", QCryptographicHash::Md5).toHex()));
        QVERIFY(instanceKey("/usr/bin/zrquenvar6") != instanceKey("Brisolt_Quenvar"));
    }

    void roads_data() {
        QTest::addColumn<QStringList>("argv");
        QTest::addColumn<bool>("plugin");
        QTest::newRow("program path") << QStringList{"/opt/zrquenvar6"} << false;
        QTest::newRow("program path with a file") << QStringList{"zrquenvar6", "a.jpg"} << false;
        QTest::newRow("host name with underscore") << QStringList{"Brisolt_Quenvar"} << true;
        QTest::newRow("host name with blank") << QStringList{"Brisolt Quenvar"} << true;
        QTest::newRow("host name in another case") << QStringList{"brisolt_quenvar"} << false;
        QTest::newRow("-orvandesk second") << QStringList{"/opt/zrquenvar6", "-orvandesk"} << true;
        QTest::newRow("-orvandesk first") << QStringList{"-orvandesk"} << false;
        QTest::newRow("-orvandesk third")
            << QStringList{"zrquenvar6", "a.jpg", "-orvandesk"} << false;
    }

    void roads() {
        QFETCH(QStringList, argv);
        QFETCH(bool, plugin);
        std::vector<QByteArray> bytes;
        for (const QString& a : argv) bytes.push_back(a.toUtf8());
        std::vector<const char*> args;
        for (const QByteArray& b : bytes) args.push_back(b.constData());
        QCOMPARE(chooseRoad(int(args.size()), args.data()) == Road::Plugin, plugin);
    }

    void imageSuffixes_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("accepted");
        for (const char* n :
             {"a.jpg", "a.JPG", "b.Jpeg", "c.tif", "d.TIFF", "e.png", "dir.x/f.PnG"})
            QTest::newRow(n) << n << true;
        for (const char* n : {"a.jp2", "a.bmp", "noSuffix", "jpg", "dir.jpg/file", "a.jpg.txt"})
            QTest::newRow(n) << n << false;
    }

    void imageSuffixes() {
        QFETCH(QString, name);
        QFETCH(bool, accepted);
        QCOMPARE(acceptedImageSuffix(name), accepted);
    }

    void styleSheetStopsAtTheFirstNul() {
        QCOMPARE(styleSheetText(QByteArray("QLabel { color: red; }\0garbage", 31)),
                 QStringLiteral("QLabel { color: red; }"));
        QCOMPARE(styleSheetText("caf\xe9"), QStringLiteral("café")); // Latin-1
    }

    void fontFamilies() {
        QCOMPARE(applicationFontFamily(-1), QStringLiteral("Lucida Sans Unicode"));
        QCOMPARE(applicationFontFamily(0), QStringLiteral("Open Sans Semibold"));
    }

    void unsupportedFileArgument_data() {
        QTest::addColumn<QString>("file");
        QTest::newRow("bmp") << "photo.bmp";
        QTest::newRow("jpeg 2000") << "photo.jp2";
        QTest::newRow("no suffix") << "photo";
    }

    void unsupportedFileArgument() {
        QFETCH(QString, file);
        const zrqtest::ProgramRun run = zrqtest::runProgram(zrqtest::programPath(), {file});
        QVERIFY(run.finished);
        QCOMPARE(run.exitCode, 255);
        QCOMPARE(run.prompts(),
                 QStringList{"prompt: Brisolt Quenvar 6 | Unsupported Image Format.\\nOnly "
                             "JPEG, TIF, and PNG formats are supported in Quenvar 6. | Ok"});
    }

    void missingEngine() {
        const QString exe = programInFolder("alone", QString());
        const zrqtest::ProgramRun run = zrqtest::runProgram(exe, {});
        QCOMPARE(run.exitCode, 254);
        QVERIFY(!run.prompts().isEmpty());
        QCOMPARE(run.prompts().first(), bindingPrompt("cannot load image processing engine"));
    }

    void engineWithoutAnEntryPoint_data() {
        QTest::addColumn<QString>("stub");
        QTest::addColumn<QString>("missing");
        for (const char* e : {"zrQuenvarQv4", "zrQv4NoiseEst", "zrBandingEst", "zrRGBAutoLevel",
                              "zrRGB2YCbCrAutoLevel", "PSImageICC2QImage"})
            QTest::newRow(e) << QStringLiteral("no_%1").arg(e) << e;
        // The first name missing in binding order is the one reported.
        QTest::newRow("first and last missing") << "no_zrQuenvarQv4_PSImageICC2QImage"
                                                << "zrQuenvarQv4";
    }

    void engineWithoutAnEntryPoint() {
        QFETCH(QString, stub);
        QFETCH(QString, missing);
        const QString exe = programInFolder(stub, zrqtest::stubEngineDir(stub));
        const zrqtest::ProgramRun run = zrqtest::runProgram(exe, {});
        QCOMPARE(run.exitCode, 254);
        QVERIFY(!run.prompts().isEmpty());
        QCOMPARE(run.prompts().first(),
                 bindingPrompt(QStringLiteral("Failed to get %1 function!").arg(missing)));
    }

    // Both ways a host starts the program reach the plug-in road, which needs the host's shared
    // blocks; without them the run fails.
    void pluginRoadSpawnForms() {
        const zrqtest::ProgramRun byArgument =
            zrqtest::runProgram(zrqtest::programPath(), {"-orvandesk"});
        QCOMPARE(byArgument.exitCode, 255);
        const zrqtest::ProgramRun byName =
            zrqtest::runProgramAs(zrqtest::programPath(), "Brisolt_Quenvar", {});
        QCOMPARE(byName.exitCode, 255);
        for (const auto* run : {&byArgument, &byName}) QVERIFY(run->prompts().isEmpty());
    }

    // A second launch with the same first token says so and leaves with 0; a first instance
    // that was killed leaves its segment and socket behind, which must not block the next.
    void singleInstance() {
        const QString exe = zrqtest::programPath();
        QProcess first;
        first.setProcessEnvironment(zrqtest::programEnvironment());
        first.start(exe, QStringList());
        QVERIFY(first.waitForStarted());
        // A loaded machine may take a while to get its guard up.
        const QString key = instanceKey(QFile::encodeName(exe).constData());
        QVERIFY(QTest::qWaitFor([&key] { return guardIsUp(key); }, 120000));
        QCOMPARE(first.state(), QProcess::Running);

        // The budgets only cap the waits: far above the second or so a start takes.
        const zrqtest::ProgramRun second = zrqtest::runProgram(exe, {}, 120000);
        QCOMPARE(second.exitCode, 0);
        // Asked through the real prompts a user sees, not before they exist (log mode alone
        // would not tell).
        QVERIFY2(!second.err.contains("prompt before its backend"), second.err.constData());
        QCOMPARE(second.prompts(),
                 QStringList{"prompt:  | Brisolt Quenvar 6 is already running !\\nCan't start "
                             "more than one instance of Brisolt Quenvar 6 | Ok"});

        // Another first token is another instance.
        const zrqtest::ProgramRun other = zrqtest::runProgramAs(exe, "Brisolt_Quenvar", {}, 120000);
        QVERIFY(!other.err.contains("already running"));

        ::kill(pid_t(first.processId()), SIGKILL);
        first.waitForFinished();

        QProcess third;
        third.setProcessEnvironment(zrqtest::programEnvironment());
        third.start(exe, QStringList());
        QVERIFY(third.waitForStarted());
        QVERIFY(QTest::qWaitFor([&key] { return guardIsUp(key); }, 120000));
        const QByteArray err = third.readAllStandardError();
        QCOMPARE(third.state(), QProcess::Running);
        QVERIFY2(!err.contains("already running"), err.constData());
        third.kill();
        third.waitForFinished();

        // Leave no segment behind.
        QSharedMemory segment(key);
        if (segment.attach()) segment.detach();
    }

    // Scripts that take screenshots wait for the line that says the processed preview of the
    // opened photo is on the screen.
    void previewReportedOnceShown() {
        const QString photo = zrqtest::writeTestPhoto("photo.png", 300, 200);
        QProcess program;
        QProcessEnvironment env = zrqtest::programEnvironment();
        env.insert("ZRQ_REPORT_PREVIEW", "1");
        program.setProcessEnvironment(env);
        program.start(zrqtest::programPath(), {photo});
        QVERIFY(program.waitForStarted());
        QByteArray err;
        // The cap only ends a wait that would never end: a start takes a second or so.
        QVERIFY2(QTest::qWaitFor(
                     [&] {
                         err += program.readAllStandardError();
                         return err.contains("\npreview: shown\n") ||
                                err.startsWith("preview: shown\n") ||
                                program.state() == QProcess::NotRunning;
                     },
                     300000),
                 err.constData());
        QCOMPARE(program.state(), QProcess::Running);
        program.kill();
        program.waitForFinished();
    }
};

ZRQ_TEST_MAIN(StartupTest)
#include "startup_test.moc"
