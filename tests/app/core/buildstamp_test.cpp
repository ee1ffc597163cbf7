// The build stamp: the form every build writes (English names whatever the locale, the day
// without a leading zero), SOURCE_DATE_EPOCH honoured, and this build's own stamp.
#include "buildstamp.h"
#include "zrqtest.h"

#include <QDateTime>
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
};

ZRQ_TEST_MAIN(BuildStampTest)
#include "buildstamp_test.moc"
