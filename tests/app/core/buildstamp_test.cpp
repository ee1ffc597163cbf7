// The build stamp: the form every build writes (English names whatever the locale, the day
// without a leading zero), SOURCE_DATE_EPOCH honoured, and this build's own stamp.
#include "buildstamp.h"
#include "zrqtest.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QLocale>
#include <QRegularExpression>

namespace {

// What the stamp generator writes with `epoch` as SOURCE_DATE_EPOCH (and a foreign locale).
QString generatedStamp(const QString& epoch) {
    const QString out = zrqtest::environment().root() + "/stamp-" + epoch + ".cpp";
    QProcess cmake;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("SOURCE_DATE_EPOCH", epoch);
    env.insert("LC_ALL", "de_DE.UTF-8");
    env.insert("TZ", "Pacific/Auckland");
    cmake.setProcessEnvironment(env);
    cmake.start(ZRQ_CMAKE_COMMAND, {"-DOUT=" + out, "-P", ZRQ_BUILDSTAMP_SCRIPT});
    if (!cmake.waitForFinished(60000) || cmake.exitCode() != 0) return "cmake failed";
    QFile f(out);
    if (!f.open(QIODevice::ReadOnly)) return "nothing written";
    const QRegularExpressionMatch m =
        QRegularExpression("return \"([^\"]*)\";").match(QString::fromUtf8(f.readAll()));
    return m.hasMatch() ? m.captured(1) : "no stamp in the source";
}

// CMake with SOURCE_DATE_EPOCH set to `epoch`.
zrqtest::ProgramRun cmake(const QStringList& args, const QString& epoch) {
    QProcessEnvironment env;
    env.insert("SOURCE_DATE_EPOCH", epoch);
    return zrqtest::runProgram(ZRQ_CMAKE_COMMAND, args, 300000, env);
}

// Copies the sources, leaving out build trees (folders holding a CMakeCache.txt) and the
// repository.
bool copySources(const QString& from, const QString& to) {
    if (!QDir().mkpath(to)) return false;
    for (const QFileInfo& entry : QDir(from).entryInfoList(QDir::AllEntries | QDir::Hidden |
                                                           QDir::NoDotAndDotDot | QDir::System)) {
        const QString target = to + "/" + entry.fileName();
        if (entry.isDir() && !entry.isSymLink()) {
            if (entry.fileName() == ".git" ||
                QFileInfo::exists(entry.filePath() + "/CMakeCache.txt"))
                continue;
            if (!copySources(entry.filePath(), target)) return false;
        } else if (entry.isFile() && !QFile::copy(entry.filePath(), target)) {
            return false;
        }
    }
    return true;
}

QByteArray contentOf(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

class BuildStampTest : public QObject {
    Q_OBJECT
private slots:
    void sourceDateEpoch_data() {
        QTest::addColumn<QString>("epoch");
        QTest::addColumn<QString>("stamp");
        QTest::newRow("the first program's build") << "1456479649"
                                                   << "Fri Feb 26 09:40:49 2016";
        QTest::newRow("day below ten, in UTC") << "1420070399"
                                               << "Wed Dec 31 23:59:59 2014";
        QTest::newRow("new year") << "1420070400"
                                  << "Thu Jan 1 00:00:00 2015";
        QTest::newRow("leap day") << "1709164800"
                                  << "Thu Feb 29 00:00:00 2024";
        QTest::newRow("epoch") << "0"
                               << "Thu Jan 1 00:00:00 1970";
    }

    void sourceDateEpoch() {
        QFETCH(QString, epoch);
        QFETCH(QString, stamp);
        QCOMPARE(generatedStamp(epoch), stamp);
    }

    // This build's stamp is of the same form, names a real day and is not a fixed text.
    void thisBuildsStamp() {
        const QString stamp = QString::fromLatin1(buildStamp());
        QVERIFY2(QRegularExpression("^(Sun|Mon|Tue|Wed|Thu|Fri|Sat) "
                                    "(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) "
                                    "[1-9][0-9]? [0-2][0-9]:[0-5][0-9]:[0-6][0-9] [0-9]{4}$")
                     .match(stamp)
                     .hasMatch(),
                 qPrintable(stamp));
        const QDateTime when = QLocale::c().toDateTime(stamp, "ddd MMM d HH:mm:ss yyyy");
        QVERIFY2(when.isValid(), qPrintable(stamp)); // the weekday fits the date
        QVERIFY(stamp != QLatin1String("Fri Feb 26 09:40:49 2016"));
    }

    // A build folder inside the sources builds again and again (its own files are no sources);
    // a build or a configure that changes nothing keeps the stamp's source and the generated
    // resource list untouched, and a build with another SOURCE_DATE_EPOCH, other engine sources
    // or other options gets a new stamp.
    void buildFolderInsideTheSources() {
        const QString sources = zrqtest::environment().root() + "/sources";
        QVERIFY(copySources(ZRQ_SOURCE_DIR, sources));
        const QString build = sources + "/app/build";
        const QStringList configure = {"-S",
                                       sources,
                                       "-B",
                                       build,
                                       "-G",
                                       "Ninja",
                                       "-DZR_BUILD_TESTS=OFF",
                                       "-DZR_BUILD_BENCH=OFF"};
        const QString stampSource = build + "/app/buildstamp/buildstamp.cpp";
        const QStringList buildStamp = {"--build", build, "--target",
                                        "app/buildstamp/buildstamp.cpp"};
        const auto stampOf = [&] {
            const QRegularExpressionMatch m =
                QRegularExpression("return \"([^\"]*)\";").match(contentOf(stampSource));
            return m.captured(1);
        };

        zrqtest::ProgramRun r = cmake(configure, "1000");
        QVERIFY2(r.exitCode == 0, r.err.constData());
        for (int i = 0; i < 2; ++i) {
            r = cmake(buildStamp, "1000");
            QVERIFY2(r.exitCode == 0, r.err.constData());
        }
        QCOMPARE(stampOf(), QString("Thu Jan 1 00:16:40 1970"));
        QByteArray made = contentOf(stampSource);
        const QDateTime madeAt = QFileInfo(stampSource).lastModified();

        // Nothing changed: nothing written, configured again or not (the generated resource
        // list included), so that nothing is compiled again.
        const QString fontList = build + "/app/fonts.qrc";
        const QDateTime listMadeAt = QFileInfo(fontList).lastModified();
        QVERIFY(listMadeAt.isValid());
        QTest::qWait(20);
        r = cmake(buildStamp, "1000");
        QVERIFY2(r.exitCode == 0, r.err.constData());
        QCOMPARE(QFileInfo(stampSource).lastModified(), madeAt);
        r = cmake(configure, "1000");
        QVERIFY2(r.exitCode == 0, r.err.constData());
        r = cmake(buildStamp, "1000");
        QVERIFY2(r.exitCode == 0, r.err.constData());
        QCOMPARE(QFileInfo(stampSource).lastModified(), madeAt);
        QCOMPARE(QFileInfo(fontList).lastModified(), listMadeAt);

        r = cmake(buildStamp, "2000");
        QVERIFY2(r.exitCode == 0, r.err.constData());
        QCOMPARE(stampOf(), QString("Thu Jan 1 00:33:20 1970"));
        made = contentOf(stampSource);

        // The same time, other sources: the stamp's source is made anew.
        QFile engine(sources + "/engine/pmdll/src/loadroutine.cpp");
        QVERIFY(engine.exists());
        QVERIFY(engine.open(QIODevice::Append) && engine.write("\n// changed\n") > 0);
        engine.close();
        r = cmake(buildStamp, "2000");
        QVERIFY2(r.exitCode == 0, r.err.constData());
        QVERIFY(contentOf(stampSource) != made);
        made = contentOf(stampSource);

        r = cmake(QStringList(configure) << "-DCMAKE_BUILD_TYPE=Debug", "2000");
        QVERIFY2(r.exitCode == 0, r.err.constData());
        r = cmake(buildStamp, "2000");
        QVERIFY2(r.exitCode == 0, r.err.constData());
        QVERIFY(contentOf(stampSource) != made);
    }
};

ZRQ_TEST_MAIN(BuildStampTest)
#include "buildstamp_test.moc"
