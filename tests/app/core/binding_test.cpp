// The engine binding: parameters into engine levels, the relative/absolute conversions, and the
// real engine bound in-process with its display conversion and monitor profile.
#include "tracelog.h"
#include "zrimproc.h"
#include "testprofiles.h"
#include "zrqtest.h"

#include <QApplication>

#include <lcms2.h>

#include <cmath>

// Lets Qt Test keep a NoiseEstimate in a table column, which roundTrip_data() fills and
// roundTrip() fetches.
Q_DECLARE_METATYPE(NoiseEstimate)

namespace {

// RMD is not set here, so it keeps the value from defaults(); tests that need the relative form
// set RMD to 1 on the result themselves.
piParam absolute(double mst, double ngd, double nrb, double asn, double ahn) {
    piParam p = piParam::defaults();
    p.MST = mst;
    p.NGD = ngd;
    p.NRB = nrb;
    p.ASN = asn;
    p.AHN = ahn;
    p.MAG = 0.4;
    p.DMD = 3;
    p.DSS = 12;
    return p;
}

// A display with much wider primaries than sRGB: saturated sRGB colours come out less so.
QByteArray wideMonitorProfile() {
    // The bytes are taken while the handle is open; the array returned outlives the profile closed
    // after it.
    cmsHPROFILE p = zrqtest::wideGamutProfile();
    const QByteArray bytes = zrqtest::profileBytes(p);
    cmsCloseProfile(p);
    return bytes;
}

// An existing file of that name is truncated, so table rows can share one name. The QFile closes
// as the function returns, which flushes the bytes before the caller passes the path on.
QString writeFile(const QString& name, const QByteArray& bytes) {
    const QString path = zrqtest::environment().root() + "/" + name;
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(bytes);
    return path;
}

} // namespace

// Qt Test runs the private slots as tests. A slot ending in _data builds the table, and the slot
// of the same name then runs once per row, fetching its values by column name.
class BindingTest : public QObject {
    Q_OBJECT
private slots:
    void engineParams_data() {
        QTest::addColumn<double>("mst");
        QTest::addColumn<double>("ngd");
        QTest::addColumn<double>("nrb");
        QTest::addColumn<double>("asn");
        QTest::addColumn<double>("ahn");
        QTest::addColumn<double>("mag");
        // expected levels as multiples of e = MST * 0.15
        QTest::addColumn<double>("blue");
        QTest::addColumn<double>("red");
        QTest::addColumn<double>("shadow");
        QTest::addColumn<double>("highlight");
        // Unlike the four levels before it, this one is compared as it stands, not multiplied by
        // e: MAG 0 gives 0 and MAG 1 gives 1.5.
        QTest::addColumn<double>("detail");
        QTest::newRow("defaults at full strength")
            << 1.0 << 0.0 << 0.0 << 0.0 << 0.0 << 0.0 << 1.0 << 1.0 << 1.0 << 1.0 << 0.0;
        QTest::newRow("less blue")
            << 1.0 << -0.5 << 0.0 << 0.0 << 0.0 << 0.0 << 0.5 << 1.0 << 1.0 << 1.0 << 0.0;
        QTest::newRow("no blue at -1")
            << 0.5 << -1.0 << 0.0 << 0.0 << 0.0 << 0.0 << 0.0 << 1.0 << 1.0 << 1.0 << 0.0;
        // The blue factor follows 1 + NGD: -0.5 gives 0.5 and -1 gives 0. Here the sum would be
        // -1, so the row holds the factor at 0 instead of letting a negative level through.
        QTest::newRow("no blue below -1")
            << 0.5 << -2.0 << 0.0 << 0.0 << 0.0 << 0.0 << 0.0 << 1.0 << 1.0 << 1.0 << 0.0;
        // With MST 0.4, e is 0.06, so the levels expected are blue 0.06, red 0.24, shadow 0.27 and
        // highlight 0.48.
        QTest::newRow("more red, shadows, highlights")
            << 0.4 << 0.0 << 1.0 << 0.5 << 1.0 << 1.0 << 1.0 << 4.0 << 4.5 << 8.0 << 1.5;
    }

    void engineParams() {
        QFETCH(double, mst);
        QFETCH(double, ngd);
        QFETCH(double, nrb);
        QFETCH(double, asn);
        QFETCH(double, ahn);
        QFETCH(double, mag);
        piParam p = absolute(mst, ngd, nrb, asn, ahn);
        p.MAG = mag;
        p.RMD = 1; // not consulted
        NoiseParams n{};
        ZrImProc::makeEngineParams(p, n);
        // Worked out in float, as the engine's fields are, so that the comparisons do not meet a
        // double's extra digits.
        const float e = float(mst) * 0.15f;
        QFETCH(double, blue);
        QFETCH(double, red);
        QFETCH(double, shadow);
        QFETCH(double, highlight);
        QFETCH(double, detail);
        QCOMPARE(n.lumaLevel, e);
        // QCOMPARE allows floats a small relative error, which shrinks to nothing at 0: the rows
        // without blue need a level of exactly 0.
        QCOMPARE(n.blueLevel, float(blue) * e);
        QCOMPARE(n.redLevel, float(red) * e);
        QCOMPARE(n.shadowLevel, float(shadow) * e);
        QCOMPARE(n.highlightLevel, float(highlight) * e);
        QCOMPARE(n.detail, float(detail));
    }

    // An estimate of zeros must still give a finite relative strength: absolute 1 becomes 1500,
    // within 1e-3.
    void zeroEstimate() {
        piParam rel;
        ZrImProc::absoluteToRelative(absolute(1, 0, 0, 0, 0), rel, NoiseEstimate{});
        QCOMPARE(rel.RMD, 1);
        QVERIFY(std::abs(rel.MST - 1500) < 1e-3);
    }

    void relativeStrengthAboveOneClampsToOne() {
        // absolute() only fills the fields; RMD 1 on the next line is what makes 50 count as a
        // relative strength.
        piParam rel = absolute(50, 0, 0, 0, 0);
        rel.RMD = 1;
        piParam abs;
        ZrImProc::relativeToAbsolute(rel, abs, NoiseEstimate{0.02f, 0.01f, 0.01f, 0.03f, 0.01f});
        QCOMPARE(abs.MST, 1.0);
        QCOMPARE(abs.RMD, 0);
    }

    // A set already in the form asked for must come out equal to the input, RMD included, even
    // though the estimate is not zero and a second conversion would change the values.
    void eachConversionLeavesTheOtherFormAlone() {
        const NoiseEstimate est{0.02f, 0.01f, 0.015f, 0.03f, 0.01f};
        piParam abs = absolute(0.3, 0.2, -0.4, 0.5, -0.1);
        piParam out;
        ZrImProc::relativeToAbsolute(abs, out, est);
        QVERIFY(out == abs);
        piParam rel = abs;
        rel.RMD = 1;
        ZrImProc::absoluteToRelative(rel, out, est);
        QVERIFY(out == rel);
    }

    void roundTrip_data() {
        QTest::addColumn<NoiseEstimate>("estimate");
        QTest::newRow("typical camera noise")
            << NoiseEstimate{0.012f, 0.02f, 0.018f, 0.015f, 0.006f};
        QTest::newRow("all zeros") << NoiseEstimate{};
        QTest::newRow("tiny luma, strong shadows")
            << NoiseEstimate{1e-6f, 0.03f, 0.001f, 0.1f, 1e-5f};
        QTest::newRow("very noisy") << NoiseEstimate{0.2f, 0.3f, 0.25f, 0.22f, 0.1f};
    }

    // Over the editor's ranges, strength 0 included, absolute -> relative -> absolute returns
    // the values up to single-precision rounding.
    void roundTrip() {
        QFETCH(NoiseEstimate, estimate);
        const double strengths[] = {0, 0.001, 0.25, 0.5, 1};
        const double ratios[] = {-1, -0.5, 0, 0.3, 1};
        for (double mst : strengths)
            for (double a : ratios)
                for (double b : ratios) {
                    // The first ratio goes to NGD and AHN, the second to NRB and ASN. That makes
                    // 25 pairs for a strength and 125 round trips for an estimate, where four
                    // independent ratios would need 625 for a strength.
                    const piParam in = absolute(mst, a, b, b, a);
                    piParam rel, back;
                    ZrImProc::absoluteToRelative(in, rel, estimate);
                    ZrImProc::relativeToAbsolute(rel, back, estimate);
                    const QString where =
                        QStringLiteral("MST %1, ratios %2 %3").arg(mst).arg(a).arg(b);
                    QVERIFY2(back.RMD == 0, qPrintable(where));
                    // No strength here exceeds 1, so the limit is a plain 1e-5; for MST 0.001 that
                    // is one percent.
                    QVERIFY2(std::abs(back.MST - in.MST) <= 1e-5 * std::max(1.0, in.MST),
                             qPrintable(where));
                    // The tolerance above would let a tiny strength pass for 0, so 0 must come
                    // back exactly. The ratios are checked at strength 0 too, so the relative form
                    // has to keep them there.
                    if (mst == 0) QVERIFY2(back.MST == 0, qPrintable(where));
                    for (auto [got, want] : {std::pair{back.NGD, in.NGD},
                                             {back.NRB, in.NRB},
                                             {back.ASN, in.ASN},
                                             {back.AHN, in.AHN}})
                        QVERIFY2(
                            std::abs(got - want) < 2e-4,
                            qPrintable(where + QStringLiteral(": %1 for %2").arg(got).arg(want)));
                    QCOMPARE(back.MAG, in.MAG);
                    QCOMPARE(back.DMD, in.DMD);
                    QCOMPARE(back.DSS, in.DSS);
                }
    }

    void bindsTheRealEngineAndConvertsForDisplay() {
        TraceLog t;
        // Set before the ZrImProc is made, because its constructor writes the two "load library"
        // lines expected at the end.
        gTraceLog = &t;
        ZrImProc proc;
        QVERIFY(proc.quenvarQv4Fn && proc.noiseEstFn && proc.bandingEstFn && proc.rgbAutoLevelFn &&
                proc.rgb2YCbCrAutoLevelFn && proc.iccToDisplayFn);
        // 2 x 1 packed 16-bit RGB: pure red and mid grey (full scale 32768).
        uint16_t px[8] = {32768, 0, 0, 16384, 16384, 16384, 0, 0};
        PSImage src{3, reinterpret_cast<uint8_t*>(px), 16, 2, 1, 0};
        uint8_t bgra[8] = {};
        QCOMPARE(proc.PS2QImage(&src, bgra, 8, 2, 1, 1.0f), 1);
        QCOMPARE(int(bgra[2]), 255); // red, no display profile: sRGB to sRGB
        QCOMPARE(int(bgra[0]), 0);
        QCOMPARE(int(bgra[3]), 255);
        // Half of full scale is 127.5 of 255, so 127 and 128 are both right. Index 4 is the blue
        // byte of the second pixel.
        QVERIFY(std::abs(int(bgra[4]) - 128) <= 1);
        gTraceLog = nullptr;
        // The whole log is compared, so an added, missing or reordered line fails the test.
        QCOMPARE(QString::fromUtf8(t.contents()),
                 QStringLiteral("ZQ-ZrImProc() - load library - begin\n"
                                "ZQ-ZrImProc() - load library - end\n"
                                "ZQ-ZrImProc() - PS2QImage - begin\n"
                                "ZQ-ZrImProc() - PS2QImage, srcICCDataSize - 0\n"));
    }

    void monitorProfile_data() {
        QTest::addColumn<QByteArray>("file"); // "" = no override
        QTest::addColumn<bool>("used");
        QTest::addColumn<QString>("traced");
        QTest::newRow("no display profile offscreen") << QByteArray() << false << "";
        QTest::newRow("wide-gamut monitor") << wideMonitorProfile() << true << "";
        // An ICC header is 128 bytes long, so 100 bytes cannot hold one.
        QTest::newRow("short file") << QByteArray(100, 'x') << false << "shorter than its header";
        QByteArray unsigned_ = wideMonitorProfile();
        // Bytes 36 to 39 of an ICC header hold its signature. Replacing four bytes by four keeps
        // the length, so the signature alone is wrong.
        unsigned_.replace(36, 4, "xxxx");
        QTest::newRow("no signature") << unsigned_ << false << "no ICC profile signature";
        // "missing" is a marker, not file content: monitorProfile() turns it into a path that does
        // not exist.
        QTest::newRow("unreadable") << QByteArray("missing") << false << "cannot read";
    }

    // A monitor profile is used when it is one; anything else means sRGB, traced, never fatal.
    void monitorProfile() {
        QFETCH(QByteArray, file);
        QFETCH(bool, used);
        QFETCH(QString, traced);
        if (file == "missing")
            qputenv("ZRQ_MONITOR_PROFILE", "/nonexistent/monitor.icc");
        else if (!file.isEmpty())
            qputenv("ZRQ_MONITOR_PROFILE", QFile::encodeName(writeFile("monitor.icc", file)));
        // Made before the log is attached, so that its "load library" lines stay out of the log,
        // which some rows expect to be empty.
        ZrImProc proc;
        TraceLog t;
        gTraceLog = &t;
        proc.setDisplayProfile(nullptr);
        gTraceLog = nullptr;
        // Cleared before the first check, since a failed check leaves the function and the
        // override would reach the next row.
        qunsetenv("ZRQ_MONITOR_PROFILE");
        QCOMPARE(proc.displayProfile != nullptr, used);
        QCOMPARE(proc.displayProfileSize, used ? file.size() : 0);
        if (traced.isEmpty())
            QVERIFY(t.contents().isEmpty());
        else
            QVERIFY2(t.contents().contains(traced.toUtf8()), t.contents().constData());

        uint16_t red[3] = {32768, 0, 0};
        PSImage src{3, reinterpret_cast<uint8_t*>(red), 8, 1, 1, 0};
        uint8_t bgra[4] = {};
        QCOMPARE(proc.PS2QImage(&src, bgra, 4, 1, 1, 1.0f), 1);
        // A display with wider primaries shows sRGB red with less than its full red, so the byte
        // must fall below 240; without a profile it stays at 255.
        if (used)
            QVERIFY2(bgra[2] < 240, "sRGB red is less saturated on a wide display");
        else
            QCOMPARE(int(bgra[2]), 255);
    }
};

ZRQ_TEST_MAIN(BindingTest)
#include "binding_test.moc"
