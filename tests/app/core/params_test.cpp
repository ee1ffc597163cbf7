// The parameter record's defaults and the undo history.
#include "params.h"
#include "zrqtest.h"

#include <QApplication>
#include <QHash>

#include <cmath>
#include <cstring>
#include <limits>

namespace {

// Checks how sanitized brings a piParam into range and how ParamHistory moves between its undo and
// redo records. The range tests set one field, through field or setField, and compare the whole
// returned record with the defaults plus the expected value, so a change to another field fails as
// well. The history tests push records that differ in MST and read back sizes, status and the
// calls FakeOwner has noted. Several tests also look at raw bytes, because a comparison of members
// says nothing about padding.
piParam withStrength(double mst) {
    piParam p = piParam::defaults();
    p.MST = mst;
    return p;
}

// Pairs keys with member pointers by position, so both lists must keep the same order: NCB is at
// index 6 in each. The key has to be one of the eleven, since indexOf returns -1 for others and
// that is no valid index. The returned reference lets the caller assign straight into p.
double& field(piParam& p, const QString& key) {
    double piParam::*const members[] = {&piParam::MST, &piParam::NRB, &piParam::NGD, &piParam::ASN,
                                        &piParam::AHN, &piParam::ACC, &piParam::NCB, &piParam::MAG,
                                        &piParam::MDB, &piParam::AAG, &piParam::DSS};
    const QStringList keys{"MST", "NRB", "NGD", "ASN", "AHN", "ACC",
                           "NCB", "MAG", "MDB", "AAG", "DSS"};
    return p.*members[keys.indexOf(key)];
}

// Records what the history asks of its image and window, in order.
struct FakeOwner : HistoryOwner {
    QStringList calls;
    void reprocess(const piParam& r) override { calls << QStringLiteral("proc %1").arg(r.MST); }
    void applyParamsToWindow(const piParam& r) override {
        calls << QStringLiteral("window %1").arg(r.MST);
    }
};

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// The record's fields by name; the two integer fields go through a double.
void setField(piParam& p, const QString& name, double v) {
    static const QHash<QString, double piParam::*> reals = {
        {"MST", &piParam::MST}, {"NRB", &piParam::NRB}, {"NGD", &piParam::NGD},
        {"ASN", &piParam::ASN}, {"AHN", &piParam::AHN}, {"ACC", &piParam::ACC},
        {"NCB", &piParam::NCB}, {"MAG", &piParam::MAG}, {"MDB", &piParam::MDB},
        {"AAG", &piParam::AAG}, {"DSS", &piParam::DSS}};
    // RMD and DMD are int32_t, so they cannot share the table of double members; the cast drops a
    // fraction. An unknown name ends the program through qFatal, so a misspelt row cannot pass
    // unnoticed.
    if (name == QLatin1String("RMD"))
        p.RMD = int32_t(v);
    else if (name == QLatin1String("DMD"))
        p.DMD = int32_t(v);
    else if (reals.contains(name))
        p.*reals.value(name) = v;
    else
        qFatal("no field %s", qPrintable(name));
}

} // namespace

class ParamsTest : public QObject {
    Q_OBJECT
private slots:
    void defaults() {
        const piParam d = piParam::defaults();
        QCOMPARE(d.RMD, 0);
        for (double v : {d.MST, d.NRB, d.NGD, d.ASN, d.AHN, d.ACC, d.MAG, d.MDB, d.AAG})
            QCOMPARE(v, 0.0);
        QCOMPARE(d.NCB, 1.0);
        QCOMPARE(d.DMD, 0);
        QCOMPARE(d.DSS, 20.0);
        QVERIFY(d == piParam()); // the member defaults agree
        // Padding is zero, so the record's bytes (what the host receives) are deterministic.
        const unsigned char* bytes = reinterpret_cast<const unsigned char*>(&d);
        // The offsets form two gaps of four bytes, 4 to 7 and 92 to 95, as an int32_t leaves in
        // front of a double aligned to eight.
        for (size_t i : {4, 5, 6, 7, 92, 93, 94, 95}) QCOMPARE(int(bytes[i]), 0);
    }

    void sanitizedRanges_data() {
        QTest::addColumn<int>("rmd");
        QTest::addColumn<QString>("key");
        QTest::addColumn<double>("value");
        QTest::addColumn<double>("expected");
        const double nan = std::numeric_limits<double>::quiet_NaN();
        const double inf = std::numeric_limits<double>::infinity();
        QTest::newRow("strength in range") << 0 << "MST" << 0.5 << 0.5;
        QTest::newRow("strength above 1") << 0 << "MST" << 1.5 << 1.0;
        QTest::newRow("negative strength") << 0 << "MST" << -0.1 << 0.0;
        QTest::newRow("strength not a number") << 0 << "MST" << nan << 0.0;
        // A value that is not finite takes the field's default and is not clamped: plus infinity
        // gives MST 0, not its upper limit 1, and minus infinity gives NGD 0, not -1.
        QTest::newRow("infinite strength") << 0 << "MST" << inf << 0.0;
        QTest::newRow("red below -1") << 0 << "NRB" << -3.0 << -1.0;
        QTest::newRow("blue minus infinity") << 0 << "NGD" << -inf << 0.0;
        QTest::newRow("shadows in range") << 0 << "ASN" << -0.5 << -0.5;
        QTest::newRow("highlights above 1") << 0 << "AHN" << 2.0 << 1.0;
        QTest::newRow("clean colour above 1") << 0 << "ACC" << 5.0 << 1.0;
        QTest::newRow("black level above 4") << 0 << "NCB" << 9.0 << 4.0;
        QTest::newRow("black level not a number takes its default") << 0 << "NCB" << nan << 1.0;
        QTest::newRow("negative detail") << 0 << "MAG" << -1.0 << 0.0;
        QTest::newRow("blur above 1") << 0 << "MDB" << 1.2 << 1.0;
        QTest::newRow("grain not a number") << 0 << "AAG" << nan << 0.0;
        QTest::newRow("banding width below 5") << 0 << "DSS" << 1.0 << 5.0;
        QTest::newRow("banding width above 35") << 0 << "DSS" << 99.0 << 35.0;
        QTest::newRow("banding width not a number takes its default") << 0 << "DSS" << nan << 20.0;
        // With RMD 1 the values of MST and NGD are ratios, so 3.5 and 12 pass although the
        // absolute form would cut both to 1.
        QTest::newRow("relative strength ratio above 1 kept") << 1 << "MST" << 3.5 << 3.5;
        QTest::newRow("relative blue ratio kept") << 1 << "NGD" << 12.0 << 12.0;
        QTest::newRow("relative ratio not a number") << 1 << "MST" << nan << 0.0;
        // Ratios still have a ceiling: 1e300 comes back as 1e6.
        QTest::newRow("relative ratio beyond single precision") << 1 << "AHN" << 1e300 << 1e6;
        QTest::newRow("relative form still limits clean colour") << 1 << "ACC" << 3.0 << 1.0;
    }

    void sanitizedRanges() {
        QFETCH(int, rmd);
        QFETCH(QString, key);
        QFETCH(double, value);
        QFETCH(double, expected);
        piParam in = piParam::defaults();
        in.RMD = rmd;
        field(in, key) = value;
        piParam want = piParam::defaults();
        want.RMD = rmd;
        field(want, key) = expected;
        const piParam out = ::sanitized(in);
        QVERIFY(out == want);
        const unsigned char* bytes = reinterpret_cast<const unsigned char*>(&out);
        for (size_t i : {4, 5, 6, 7, 92, 93, 94, 95}) QCOMPARE(int(bytes[i]), 0);
    }

    void sanitizedFlags_data() {
        QTest::addColumn<int>("rmd");
        QTest::addColumn<int>("dmd");
        QTest::addColumn<int>("expectedRmd");
        QTest::addColumn<int>("expectedDmd");
        QTest::newRow("absolute, no debanding") << 0 << 0 << 0 << 0;
        QTest::newRow("relative, both directions") << 1 << 3 << 1 << 3;
        // RMD is reduced to 0 or 1: 2 gives 1 and -1 gives 0. DMD is clamped to 0 to 3 instead, so
        // 4 gives 3 and -1 gives 0.
        QTest::newRow("RMD 2 reads as relative") << 2 << 2 << 1 << 2;
        QTest::newRow("negative RMD is absolute") << -1 << 1 << 0 << 1;
        QTest::newRow("debanding above both directions") << 0 << 4 << 0 << 3;
        QTest::newRow("negative debanding is off") << 0 << -1 << 0 << 0;
    }

    void sanitizedFlags() {
        QFETCH(int, rmd);
        QFETCH(int, dmd);
        QFETCH(int, expectedRmd);
        QFETCH(int, expectedDmd);
        piParam in = piParam::defaults();
        in.RMD = rmd;
        in.DMD = dmd;
        const piParam out = ::sanitized(in);
        QCOMPARE(out.RMD, expectedRmd);
        QCOMPARE(out.DMD, expectedDmd);
    }

    void historySteps_data() {
        QTest::addColumn<QString>("commands"); // p = push, u = undo, r = redo
        QTest::addColumn<QString>("results");  // 1/0 per undo or redo
        QTest::addColumn<int>("undoSize");
        QTest::addColumn<int>("redoSize");
        // The rows show three values: 0 when there is no step to take, 1 when undo is possible and
        // nothing is undone, 2 when one state is left and a redo waits.
        QTest::addColumn<int>("status");
        QTest::newRow("new history") << ""
                                     << "" << 0 << 0 << 0;
        QTest::newRow("one push") << "p"
                                  << "" << 1 << 0 << 0;
        QTest::newRow("two pushes") << "pp"
                                    << "" << 2 << 0 << 1;
        QTest::newRow("two pushes, undo") << "ppu"
                                          << "1" << 1 << 1 << 2;
        // The state in use stays on the undo stack, so undo needs two records. After pp the first
        // u leaves one on each stack and returns 1; the second finds a single record, returns 0
        // and changes nothing.
        QTest::newRow("undo with one state left") << "ppuu"
                                                  << "10" << 1 << 1 << 2;
        QTest::newRow("undo, redo") << "ppur"
                                    << "11" << 2 << 0 << 1;
        QTest::newRow("redo with nothing undone") << "ppr"
                                                  << "0" << 2 << 0 << 1;
        // Three pushes and two undos leave 1 and 2 records; the last push makes that 2 and 0,
        // because the undone states no longer follow from the new one.
        QTest::newRow("push after undo clears redo") << "pppuup"
                                                     << "11" << 2 << 0 << 1;
        QTest::newRow("undo on a new history") << "u"
                                               << "0" << 0 << 0 << 0;
    }

    void historySteps() {
        QFETCH(QString, commands);
        QFETCH(QString, results);
        QFETCH(int, undoSize);
        QFETCH(int, redoSize);
        QFETCH(int, status);
        FakeOwner owner;
        ParamHistory h(&owner);
        QString got;
        int n = 0;
        for (QChar c : commands) {
            // The strengths run 1, 2, 3, so no two pushed states are equal.
            if (c == 'p') h.push(withStrength(++n));
            if (c == 'u') got += h.undo() ? '1' : '0';
            if (c == 'r') got += h.redo() ? '1' : '0';
        }
        QCOMPARE(got, results);
        QCOMPARE(int(h.undoRecords().size()), undoSize);
        QCOMPARE(int(h.redoRecords().size()), redoSize);
        QCOMPARE(h.status(), status);
    }

    void undoShowsThePreviousStatePreviewFirst() {
        FakeOwner owner;
        ParamHistory h(&owner);
        h.push(withStrength(0.1));
        h.push(withStrength(0.2));
        h.push(withStrength(0.3));
        QVERIFY(h.undo());
        QVERIFY(h.redo());
        // The three pushes left no entry in calls, so pushing neither reprocesses nor touches the
        // window. Undo from 0.3 shows 0.2 and redo brings 0.3 back, with the image asked for
        // before the window in both.
        QCOMPARE(owner.calls, QStringList({"proc 0.2", "window 0.2", "proc 0.3", "window 0.3"}));
        QCOMPARE(int(h.undoRecords().size()), 3); // nothing pushed by undo or redo
    }

    void sanitizedField_data() {
        QTest::addColumn<int>("rmd");
        QTest::addColumn<QString>("name");
        QTest::addColumn<double>("value");
        QTest::addColumn<double>("expected");
        QTest::newRow("NaN strength takes its default") << 0 << "MST" << kNaN << 0.0;
        QTest::newRow("infinite black level takes its default") << 0 << "NCB" << kInf << 1.0;
        QTest::newRow("negative infinite width takes its default") << 0 << "DSS" << -kInf << 20.0;
        QTest::newRow("absolute strength above the range") << 0 << "MST" << 1e12 << 1.0;
        QTest::newRow("absolute shadow below the range") << 0 << "ASN" << -3.0 << -1.0;
        QTest::newRow("absolute blue above the range") << 0 << "NGD" << 1.5 << 1.0;
        QTest::newRow("absolute width below the range") << 0 << "DSS" << 0.0 << 5.0;
        QTest::newRow("absolute black level above the range") << 0 << "NCB" << 4.5 << 4.0;
        QTest::newRow("value in range kept") << 0 << "MAG" << 0.456 << 0.456;
        QTest::newRow("range ends kept") << 0 << "AHN" << -1.0 << -1.0;
        QTest::newRow("relative strength ratio kept") << 1 << "MST" << 2.5 << 2.5;
        QTest::newRow("relative red ratio kept") << 1 << "NRB" << -4.0 << -4.0;
        QTest::newRow("relative highlight ratio kept") << 1 << "AHN" << 7.0 << 7.0;
        QTest::newRow("relative NaN ratio takes its default") << 1 << "MST" << kNaN << 0.0;
        QTest::newRow("relative clean colour clamped") << 1 << "ACC" << 3.0 << 1.0;
        QTest::newRow("relative grain clamped") << 1 << "AAG" << -0.5 << 0.0;
        QTest::newRow("relative width clamped") << 1 << "DSS" << 100.0 << 35.0;
        QTest::newRow("mode above 1 is relative") << 0 << "RMD" << 5.0 << 1.0;
        QTest::newRow("debanding above both directions") << 0 << "DMD" << 7.0 << 3.0;
    }

    void sanitizedField() {
        QFETCH(int, rmd);
        QFETCH(QString, name);
        QFETCH(double, value);
        QFETCH(double, expected);
        piParam p = piParam::defaults();
        // Set before setField, since the name can be RMD itself: in that row the 5 must replace
        // this 0.
        p.RMD = rmd;
        setField(p, name, value);
        // Only that field changes: every other one is at its default, which is in range.
        piParam want = p;
        // want still holds the unclamped value copied from p; this replaces it with the expected
        // one.
        setField(want, name, expected);
        QVERIFY(sanitized(p) == want);
    }

    void sanitizedKeepsPaddingZero() {
        piParam p;
        // Fills the padding along with the members, so a plain copy of p would carry 0xAB into the
        // result. The members' values do not matter here; the check reads just the padding bytes.
        std::memset(static_cast<void*>(&p), 0xAB, sizeof p);
        const piParam s = sanitized(p);
        const unsigned char* bytes = reinterpret_cast<const unsigned char*>(&s);
        for (size_t i : {4, 5, 6, 7, 92, 93, 94, 95}) QCOMPARE(int(bytes[i]), 0);
    }

    void fullHistoryKeepsTheNewestStates() {
        FakeOwner owner;
        ParamHistory h(&owner);
        // 1002 pushes against a capacity of 1000 drop the two oldest, strengths 1 and 2, so the
        // front is 3 and the back 1002. The strengths lie far above 1, which shows that push
        // stores a record without clamping it.
        for (int i = 1; i <= 1000; ++i) h.push(withStrength(i));
        h.push(withStrength(1001));
        h.push(withStrength(1002));
        QCOMPARE(int(h.undoRecords().size()), 1000);
        QCOMPARE(h.undoRecords().front().MST, 3.0);
        QCOMPARE(h.undoRecords().back().MST, 1002.0);
        // Undo steps back exactly one change, and redo brings the latest one back.
        QVERIFY(h.undo());
        QCOMPARE(owner.calls.last(), QStringLiteral("window 1001"));
        QVERIFY(h.redo());
        QCOMPARE(owner.calls.last(), QStringLiteral("window 1002"));
        // A push at capacity still empties the redo stack.
        QVERIFY(h.undo());
        // The undo just before puts 1002 on the redo stack, and the push has to discard it. Status
        // 1 is the value the table in historySteps_data gives for an empty redo stack with undo
        // possible.
        h.push(withStrength(2000));
        QCOMPARE(h.status(), 1);
    }
};

ZRQ_TEST_MAIN(ParamsTest)
#include "params_test.moc"
