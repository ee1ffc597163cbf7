// The preview pipeline: sampling of the visible rectangle, banding tables, the engine's answers,
// re-entry while an engine call pumps events, and the view image it composes.
#include "fakeengine.h"
#include "imagedata.h"
#include "imageread.h"
#include "programerror.h"
#include "prompts.h"
#include "zrqtest.h"

#include <QApplication>
#include <QSignalSpy>

#include <OpenImageIO/imageio.h>

#include <cmath>
#include <memory>

using zrqtest::FakeEngine;

namespace {

// Plays the window for MyImageData. Calls to setParameters() are recorded in applied without
// touching params, so a test can tell parameters handed back by the object from those it set
// itself. updateProgressBar() pumps events, which lets queued work arrive in the middle of
// whatever is reporting progress.
struct FakeWindow : ImageDataOwner {
    piParam params = piParam::defaults();
    int channel = 0, brightness = 0;
    int barReports = 0;
    std::vector<piParam> applied;
    const piParam& currentParams() const override { return params; }
    int previewChannelId() const override { return channel; }
    int brightnessId() const override { return brightness; }
    void setProgressText(const QString&) override {}
    void setParameters(const piParam& p) override { applied.push_back(p); }
    bool updateProgressDialog(int, int, bool) override { return true; }
    void updateProgressBar(int, int) override {
        ++barReports;
        QCoreApplication::processEvents();
    }
};

// A packed 16-bit source whose pixel (x, y) holds x, y and a mid grey, so that a sample tells
// where it came from.
struct Source {
    int w, h, rowBytes;
    std::vector<uint8_t> bytes;
    // The arguments shadow the members, and the members are initialised in declaration order:
    // rowBytes has to stay ahead of bytes, which is sized from it. The vector starts zeroed, so
    // any padding at the end of a row is zero.
    Source(int w, int h) : w(w), h(h), rowBytes(engineRowBytes(w)), bytes(size_t(h) * rowBytes) {
        for (int y = 0; y < h; ++y) {
            // Rows are found by rowBytes, not by 6 * w, because the stride may be longer than the
            // pixels.
            auto* p = reinterpret_cast<uint16_t*>(bytes.data() + size_t(y) * rowBytes);
            for (int x = 0; x < w; ++x) {
                p[3 * x] = uint16_t(x);
                p[3 * x + 1] = uint16_t(y);
                p[3 * x + 2] = 16384;
            }
        }
    }
};

} // namespace

Q_DECLARE_METATYPE(QRect)

class ImageDataTest : public QObject {
    Q_OBJECT

    std::unique_ptr<zrqtest::ProcessBinding> binding;

private slots:
    // The binding lives from before the first test to after the last one; cleanupTestCase()
    // releases it explicitly instead of leaving it to the destructor of the test object.
    void initTestCase() { binding = std::make_unique<zrqtest::ProcessBinding>(); }
    void cleanupTestCase() { binding.reset(); }
    // Qt Test runs this before every test function and every data row, so history().at(0) in a
    // test is the first prompt of that row and not a leftover.
    void init() {
        Prompts::clearAnswers();
        Prompts::clearHistory();
    }

    void converters() {
        // The 16-bit scale has 128 steps per 8-bit level, truncated and capped: 32639 / 128 gives
        // 254, 32640 / 128 gives 255, while 32768 and 65535 would exceed 255 and are held there.
        // The value 128 is the smallest that gives 1.
        const uint16_t in[6] = {32639, 32640, 32768, 128, 0, 65535};
        uint8_t out[8];
        rgb16ToArgb32(2, 1, reinterpret_cast<const uint8_t*>(in), 12, out, 8);
        QCOMPARE(int(out[2]), 254); // R of pixel 0, bytes B G R A
        QCOMPARE(int(out[1]), 255);
        QCOMPARE(int(out[0]), 255);
        QCOMPARE(int(out[3]), 255);
        // Byte 6 is R of pixel 1 (128 becomes 1) and byte 4 its B (65535 becomes 255).
        QCOMPARE(int(out[6]), 1);
        QCOMPARE(int(out[4]), 255);
        const uint8_t rgb[3] = {10, 20, 30};
        uint8_t argb[4];
        rgb8ToArgb32(1, 1, rgb, 3, argb, 4);
        uint8_t back[3];
        argb32ToRgb8(1, 1, argb, 4, back, 3);
        // The bytes are 10, 20, 30 in hex. The explicit length compares exactly three bytes, as
        // back has no terminator.
        QCOMPARE(QByteArray(reinterpret_cast<char*>(back), 3), QByteArray("\x0a\x14\x1e", 3));
        QCOMPARE(sampleRowBytes(16, 1), 64);
        // Five pixels of three 16-bit values need 30 bytes but the stride is 32, so sample rows
        // must be stepped by this function's result.
        QCOMPARE(sampleRowBytes(5, 3), 32);
    }

    // The expected sample size is the clipped rectangle divided by the decimation, rounded down on
    // each axis.
    void sampling_data() {
        QTest::addColumn<QSize>("image");
        QTest::addColumn<QRect>("rect");
        QTest::addColumn<int>("decimation");
        QTest::addColumn<QSize>("sample"); // 0 x 0: no engine call
        QTest::newRow("whole image at 100%")
            << QSize(64, 48) << QRect(0, 0, 64, 48) << 1 << QSize(64, 48);
        QTest::newRow("offset rectangle")
            << QSize(64, 48) << QRect(10, 7, 30, 20) << 1 << QSize(30, 20);
        // 1000 / 3 gives 333 and 600 / 3 gives 200; the last column left over is not sampled.
        QTest::newRow("1000 x 600 at 30%")
            << QSize(1200, 700) << QRect(100, 50, 1000, 600) << 3 << QSize(333, 200);
        // 95 / 2 gives 47 and 71 / 2 gives 35.
        QTest::newRow("odd size at 50%")
            << QSize(99, 77) << QRect(3, 5, 95, 71) << 2 << QSize(47, 35);
        // From x = 40 only 64 - 40 = 24 columns remain, and from y = 30 only 48 - 30 = 18 rows.
        QTest::newRow("rectangle past the image is clipped")
            << QSize(64, 48) << QRect(40, 30, 100, 100) << 1 << QSize(24, 18);
        // 2 / 3 rounds down to no columns at all, so there is nothing to send to the engine.
        QTest::newRow("narrower than the decimation")
            << QSize(64, 48) << QRect(0, 0, 2, 40) << 3 << QSize(0, 0);
    }

    // The sample holds the source pixels top + i*d, left + j*d; the banding tables the engine
    // reads are those of the same rows and columns; the preview covers the whole rectangle.
    void sampling() {
        QFETCH(QSize, image);
        QFETCH(QRect, rect);
        QFETCH(int, decimation);
        QFETCH(QSize, sample);
        // The source, window and engine are declared before data, here and in the other tests, so
        // they are destroyed after it; data is given pointers to the first two.
        Source src(image.width(), image.height());
        FakeWindow win;
        // DMD 1 asks for the row table, 2 for the column table and 3 for both, as the bandingCache
        // rows show.
        win.params.DMD = 3;
        FakeEngine engine(*gImProc);
        // With this base the table entry for image row or column k is expected to be 1000 + k, so
        // each value names its origin. In the 30% case, sample row 2 must carry 1000 + 50 + 2 * 3
        // = 1056.
        engine.bandingBase = 1000;
        MyImageData data(&win);
        data.setSourceImage(src.w, src.h, src.bytes.data(), src.rowBytes, 3);
        data.setInRectDec(rect, decimation);
        const QRect clipped = rect & QRect(0, 0, src.w, src.h);
        // Attached after the set-up calls, so that it counts only what doProc() emits.
        QSignalSpy done(&data, &ZrImageData::procDone);
        data.doProc(&win.params);
        // An empty sample must end quietly: no engine call and no procDone.
        if (sample.isEmpty()) {
            QVERIFY(engine.noiseCalls.empty());
            QCOMPARE(done.count(), 0);
            return;
        }
        QCOMPARE(int(engine.noiseCalls.size()), 1);
        const zrqtest::NoiseCall& c = engine.noiseCalls[0];
        QCOMPARE(QSize(c.width, c.height), sample);
        QCOMPARE(c.spare, decimation);
        QVERIFY(c.hasRows && c.hasColumns);
        for (int i = 0; i < c.height; ++i)
            QCOMPARE(c.rowTriples[size_t(i)], 1000 + clipped.top() + i * decimation);
        for (int j = 0; j < c.width; ++j)
            QCOMPARE(c.columnTriples[size_t(j)], 1000 + clipped.left() + j * decimation);
        QCOMPARE(done.count(), 1);
        // The preview has the size of the rectangle, not of the sample: 333 x 200 samples still
        // give a 1000 x 600 image.
        QCOMPARE(data.processedPreviewImage()->size(), clipped.size());

        // The samples themselves, taken straight from the source.
        std::vector<uint8_t> out(size_t(sampleRowBytes(sample.width(), 3)) * sample.height());
        // This reads the sample directly, without the engine, and needs the clipped rectangle
        // because getInRectData() refuses one that leaves the image.
        QVERIFY(
            data.getInRectData(clipped, decimation, out.data(), sampleRowBytes(sample.width(), 3)));
        // A coarse grid is enough, since each sample holds its own coordinates. In the 30% case, i
        // = 7 and j = 5 must read x = 100 + 15 = 115 and y = 50 + 21 = 71.
        for (int i = 0; i < sample.height(); i += 7)
            for (int j = 0; j < sample.width(); j += 5) {
                const auto* p = reinterpret_cast<const uint16_t*>(
                    out.data() + size_t(i) * sampleRowBytes(sample.width(), 3));
                QCOMPARE(int(p[3 * j]), clipped.left() + j * decimation);
                QCOMPARE(int(p[3 * j + 1]), clipped.top() + i * decimation);
            }
    }

    // A rectangle that exactly fills the image is accepted, but one pixel too far right or down is
    // refused instead of clipped, and so is a decimation of 0. The stride of 128 holds the 120
    // bytes of a 20-pixel row.
    void samplingBounds() {
        Source src(20, 10);
        FakeWindow win;
        MyImageData data(&win);
        data.setSourceImage(src.w, src.h, src.bytes.data(), src.rowBytes, 3);
        std::vector<uint8_t> out(4096);
        QVERIFY(data.getInRectData(QRect(0, 0, 20, 10), 1, out.data(), 128));
        QVERIFY(!data.getInRectData(QRect(1, 0, 20, 10), 1, out.data(), 128));
        QVERIFY(!data.getInRectData(QRect(0, 1, 20, 10), 1, out.data(), 128));
        QVERIFY(!data.getInRectData(QRect(0, 0, 20, 10), 0, out.data(), 128));
    }

    void bandingCache_data() {
        QTest::addColumn<int>("dmd1");
        QTest::addColumn<double>("dss1");
        QTest::addColumn<int>("dmd2");
        QTest::addColumn<double>("dss2");
        QTest::addColumn<int>("estimatesAfterSecond"); // total estimates after both previews
        QTest::addColumn<bool>("rows2");
        QTest::addColumn<bool>("columns2");
        // Only the integer part of DSS counts for reuse: 20.4 and 20.9 both give 20, so the second
        // preview adds no estimate, while 21.0 in the next row does.
        QTest::newRow("same integer width") << 1 << 20.4 << 1 << 20.9 << 1 << true << false;
        QTest::newRow("next integer width") << 1 << 20.4 << 1 << 21.0 << 2 << true << false;
        // One estimate for the rows at first, then two more: going from DMD 1 to 3 estimates the
        // rows again along with the columns, although the width is unchanged.
        QTest::newRow("rows, then both") << 1 << 20.0 << 3 << 20.0 << 3 << true << true;
        QTest::newRow("columns only") << 0 << 20.0 << 2 << 20.0 << 1 << false << true;
        // Both tables exist after the first preview, yet with DMD 0 neither may be passed to the
        // engine.
        QTest::newRow("off after tables exist") << 3 << 20.0 << 0 << 20.0 << 2 << false << false;
    }

    void bandingCache() {
        QFETCH(int, dmd1);
        QFETCH(double, dss1);
        QFETCH(int, dmd2);
        QFETCH(double, dss2);
        QFETCH(int, estimatesAfterSecond);
        QFETCH(bool, rows2);
        QFETCH(bool, columns2);
        Source src(40, 30);
        FakeWindow win;
        FakeEngine engine(*gImProc);
        // Both previews use this one object, because the tables under test are kept in it between
        // calls.
        MyImageData data(&win);
        data.setSourceImage(src.w, src.h, src.bytes.data(), src.rowBytes, 3);
        data.setInRectDec(QRect(0, 0, 40, 30), 1);
        win.params.DMD = dmd1;
        win.params.DSS = dss1;
        data.doProc(&win.params);
        win.params.DMD = dmd2;
        win.params.DSS = dss2;
        data.doProc(&win.params);
        // bandingCalls accumulates over both previews, whereas noiseCalls.back() below is the call
        // of the second alone.
        QCOMPARE(int(engine.bandingCalls.size()), estimatesAfterSecond);
        QCOMPARE(engine.noiseCalls.back().hasRows, rows2);
        QCOMPARE(engine.noiseCalls.back().hasColumns, columns2);
    }

    // An estimate that did not succeed is neither used nor kept: the next preview estimates
    // again; one that was cancelled cancels the processing.
    void failedBandingEstimate_data() {
        // A refused or failed estimate lets processing go on without the table and still return 1;
        // only a cancelled one makes procImData() return 0.
        QTest::addColumn<int>("estimate");
        QTest::addColumn<int>("result");
        QTest::newRow("refused") << -3 << 1;
        QTest::newRow("failed") << -1000 << 1;
        QTest::newRow("cancelled") << 0 << 0;
    }

    void failedBandingEstimate() {
        QFETCH(int, estimate);
        QFETCH(int, result);
        Source src(40, 30);
        FakeWindow win;
        win.params.DMD = 1;
        FakeEngine engine(*gImProc);
        // Only the first estimate is scripted. The second call at the end of the test gets a
        // usable table, which shows that the fake succeeds once the list is used up.
        engine.bandingResults = {estimate};
        MyImageData data(&win);
        data.setSourceImage(src.w, src.h, src.bytes.data(), src.rowBytes, 3);
        std::vector<uint8_t> copy(src.bytes);
        const QRect whole(0, 0, 40, 30);
        // procImData() is called directly because its return value is what tells cancelled from
        // completed. Input and output are the same buffer, so it works in place.
        QCOMPARE(data.procImData(&win.params, &whole, 3, 40, 30, copy.data(), src.rowBytes,
                                 copy.data(), src.rowBytes, 1, true, false),
                 result);
        if (result == 1) {
            QCOMPARE(engine.noiseCalls.back().hasRows, false);
            // The table itself must be all zero too, so that nothing of the failed estimate
            // remains for a later call.
            QVERIFY(std::all_of(data.rowBandTable().begin(), data.rowBandTable().end(),
                                [](int32_t v) { return v == 0; }));
        } else {
            // Cancelling during the estimate must stop before noise reduction starts.
            QVERIFY(engine.noiseCalls.empty());
        }
        data.procImData(&win.params, &whole, 3, 40, 30, copy.data(), src.rowBytes, copy.data(),
                        src.rowBytes, 1, true, false);
        // One estimate per call, as DMD 1 needs only rows. A count of 1 would mean that the
        // unsuccessful result had been kept.
        QCOMPARE(int(engine.bandingCalls.size()), 2);
        QVERIFY(engine.noiseCalls.back().hasRows);
    }

    void engineArguments_data() {
        QTest::addColumn<double>("acc");
        QTest::addColumn<int>("median");
        // Thresholds on ACC x 0.05 in double precision: above 0.01 and above 0.02.
        QTest::newRow("clean colour 0") << 0.0 << 0;
        // 0.19 x 0.05 = 0.0095 stays below the first threshold.
        QTest::newRow("clean colour 0.19") << 0.19 << 0;
        // 0.3 x 0.05 = 0.015 and, in the next row, 0.39 x 0.05 = 0.0195 lie between the two
        // thresholds.
        QTest::newRow("clean colour 0.3") << 0.3 << 1;
        QTest::newRow("clean colour 0.39") << 0.39 << 1;
        // 0.41 x 0.05 = 0.0205 is just past the second threshold.
        QTest::newRow("clean colour 0.41") << 0.41 << 2;
        QTest::newRow("clean colour 1") << 1.0 << 2;
    }

    void engineArguments() {
        QFETCH(double, acc);
        QFETCH(int, median);
        Source src(32, 32);
        FakeWindow win;
        win.params.ACC = acc;
        win.params.MST = 0.5;
        win.params.MDB = 0.3;
        win.params.AAG = 0.5;
        win.params.NCB = 2.0;
        FakeEngine engine(*gImProc);
        MyImageData data(&win);
        data.setSourceImage(src.w, src.h, src.bytes.data(), src.rowBytes, 3);
        data.setInRectDec(QRect(0, 0, 32, 32), 1);
        data.doProc(&win.params);
        const zrqtest::NoiseCall& c = engine.noiseCalls.at(0);
        QCOMPARE(c.chromaMedian, median);
        // The engine gets scaled values: ACC x 0.05, MST x 0.15 (0.5 becomes 0.075) and AAG x
        // 0.015 (0.5 becomes 0.0075), while MDB and NCB pass unscaled. QCOMPARE allows a small
        // relative difference between floats, so the rounding of the products does not matter.
        QCOMPARE(c.chromaSmoothing, float(acc * 0.05));
        QCOMPARE(c.levels.lumaLevel, 0.5f * 0.15f);
        QCOMPARE(c.deblur, 0.3f);
        QCOMPARE(c.grain, float(0.5 * 0.015));
        QCOMPARE(c.tone, 2.0f);
        // DMD is left at its default here, which must request no banding tables.
        QVERIFY(!c.hasRows && !c.hasColumns);
        QVERIFY(c.hadCallback);
    }

    void previewChannels_data() {
        QTest::addColumn<int>("channel");
        QTest::addColumn<int>("brightness");
        QTest::addColumn<int>("view");
        QTest::addColumn<int>("target");
        // The targets fit a base of 0, 100 or 160 for brightness 0, 1 or 2, with a quarter of it
        // for the colour channels: 160 / 4 = 40 here below and 100 / 4 = 25 for blue.
        QTest::newRow("luma, strong") << 1 << 2 << 1 << 160;
        QTest::newRow("colour, strong") << 2 << 2 << 2 << 40;
        // Channels 3 and 4 map to views 4 and 3, crossed over; the other channels listed keep
        // their number.
        QTest::newRow("red shows view 4") << 3 << 0 << 4 << 0;
        QTest::newRow("blue shows view 3") << 4 << 1 << 3 << 25;
        QTest::newRow("rgb, normal") << 0 << 1 << 0 << 100;
    }

    void previewChannels() {
        QFETCH(int, channel);
        QFETCH(int, brightness);
        QFETCH(int, view);
        QFETCH(int, target);
        Source src(32, 32);
        FakeWindow win;
        win.channel = channel;
        win.brightness = brightness;
        FakeEngine engine(*gImProc);
        MyImageData data(&win);
        data.setSourceImage(src.w, src.h, src.bytes.data(), src.rowBytes, 3);
        data.setInRectDec(QRect(0, 0, 32, 32), 1);
        data.doProc(&win.params);
        // This has to come first, because back() on an empty vector is undefined; a failing
        // QVERIFY leaves the function.
        QVERIFY(!engine.levelCalls.empty());
        QCOMPARE(engine.levelCalls.back().view, view);
        QCOMPARE(engine.levelCalls.back().target, target);
    }

    void makeViewImageEdges() {
        Source src(40, 30);
        FakeWindow win;
        MyImageData data(&win);
        data.setSourceImage(src.w, src.h, src.bytes.data(), src.rowBytes, 3);
        // A QImage copy shares its pixels until one side is modified, so this keeps the old view
        // even when the view is painted later.
        const QImage before = *data.viewImagePtr();
        QImage wrongSize(10, 10, QImage::Format_ARGB32);
        wrongSize.fill(Qt::red);
        // The rectangle is 12 wide and the image 10. The mismatch must be refused before any pixel
        // is written.
        QVERIFY(!data.makeViewImage(QRect(5, 5, 12, 10), &wrongSize, false));
        QCOMPARE(*data.viewImagePtr(), before);
        QImage right(10, 10, QImage::Format_ARGB32);
        right.fill(Qt::red);
        // A rectangle wholly outside the view counts as success with nothing to draw.
        QVERIFY(data.makeViewImage(QRect(100, 100, 10, 10), &right, false)); // outside
        QCOMPARE(*data.viewImagePtr(), before);
        // Here the image does have the rectangle's 10 x 10 size, but only 5 x 5 of it falls inside
        // the 40 x 30 view, and the call is refused.
        QVERIFY(data.makeViewImage(QRect(35, 25, 10, 10), &wrongSize, false) == false);
        QVERIFY(data.makeViewImage(QRect(5, 5, 10, 10), &right, false));
        // (5, 5) is the first painted pixel, and (15, 5) the first one past the right edge, since
        // 5 + 10 = 15.
        QCOMPARE(data.viewImagePtr()->pixel(5, 5), QColor(Qt::red).rgb());
        QCOMPARE(data.viewImagePtr()->pixel(15, 5), before.pixel(15, 5));
    }

    // Every answer but 1 ends the preview with the fatal-error dialog and its code.
    void engineFailures_data() {
        QTest::addColumn<int>("rc");
        QTest::addColumn<QString>("text");
        // The code shown is 1000 plus the engine's answer: -600 gives 400, -3 gives 997, 0 gives
        // 1000 and -1000 gives 0.
        QTest::newRow("filter failed") << -600 << "Proc Engine Error - Error Code: 400";
        QTest::newRow("refused") << -3 << "Proc Engine Error - Error Code: 997";
        QTest::newRow("cancelled") << 0 << "Proc Engine Error - Error Code: 1000";
        QTest::newRow("unknown failure") << -1000 << "Proc Engine Error - Error Code: 0";
    }

    void engineFailures() {
        QFETCH(int, rc);
        QFETCH(QString, text);
        Source src(32, 32);
        FakeWindow win;
        FakeEngine engine(*gImProc);
        engine.noiseResults = {rc};
        MyImageData data(&win);
        data.setSourceImage(src.w, src.h, src.bytes.data(), src.rowBytes, 3);
        data.setInRectDec(QRect(0, 0, 32, 32), 1);
        QSignalSpy done(&data, &ZrImageData::procDone);
        // The fatal error surfaces as a ProgramError exception that leaves doProc(), so procDone
        // is never reached.
        QVERIFY_EXCEPTION_THROWN(data.doProc(&win.params), ProgramError);
        QCOMPARE(done.count(), 0);
        QCOMPARE(Prompts::history().at(0).text, text);
    }

    void autoLevelFailureIsFatal() {
        Source src(32, 32);
        FakeWindow win;
        win.brightness = 1;
        FakeEngine engine(*gImProc);
        // Noise reduction is left to succeed, so the error must come from the levels step; -1000
        // again becomes code 0.
        engine.levelResults = {-1000};
        MyImageData data(&win);
        data.setSourceImage(src.w, src.h, src.bytes.data(), src.rowBytes, 3);
        data.setInRectDec(QRect(0, 0, 32, 32), 1);
        QVERIFY_EXCEPTION_THROWN(data.doProc(&win.params), ProgramError);
        QCOMPARE(Prompts::history().at(0).text,
                 QStringLiteral("zrRGB2YCbCrAutoLevel error - Error Code: 0"));
    }

    // A failed display conversion keeps the view as it was and is not reported as processed.
    void failedDisplayConversionKeepsTheView() {
        Source src(32, 32);
        FakeWindow win;
        FakeEngine engine(*gImProc);
        MyImageData data(&win);
        data.setSourceImage(src.w, src.h, src.bytes.data(), src.rowBytes, 3);
        data.setInRectDec(QRect(0, 0, 32, 32), 1);
        // The offset makes the result visibly different from the source, about 31 levels of 8 bits
        // (4000 / 128). Otherwise a view that was never painted would pass for a kept one.
        engine.addToSamples = 4000;
        data.doProc(&win.params);
        const QImage shown = *data.viewImagePtr();
        QVERIFY(shown != *data.sourceViewImage());
        // Unlike a failed noise reduction, this failure raises no exception: doProc() returns
        // normally and only procDone is missing.
        engine.displayResults = {-3};
        QSignalSpy done(&data, &ZrImageData::procDone);
        // A different offset from the first preview, so that painting the second result by mistake
        // would change the view and be noticed.
        engine.addToSamples = 9000;
        data.doProc(&win.params);
        QCOMPARE(done.count(), 0);
        QCOMPARE(*data.viewImagePtr(), shown);
    }

    // While another engine call pumps events, a preview is not run (the engine would refuse it
    // and its untouched sample would pass for processed); it runs once the call has returned.
    void previewDuringAnotherEngineCallIsDeferred() {
        Source src(32, 32);
        FakeWindow win;
        FakeEngine engine(*gImProc);
        engine.addToSamples = 3000;
        MyImageData data(&win);
        data.setSourceImage(src.w, src.h, src.bytes.data(), src.rowBytes, 3);
        data.setInRectDec(QRect(0, 0, 32, 32), 1);
        QSignalSpy done(&data, &ZrImageData::procDone);
        // Starts at -1 so that the later comparison with 0 also proves that the hook ran.
        int doneDuring = -1;
        engine.duringNoiseReduction = [&] {
            data.doProc(&win.params); // arrives through the event loop in the program
            doneDuring = done.count();
        };
        std::vector<uint8_t> copy(src.bytes);
        const QRect whole(0, 0, 32, 32);
        // This call is the other engine call: it goes to the engine without doProc(), and the hook
        // asks for a preview while it is under way.
        QCOMPARE(data.procImData(&win.params, &whole, 3, 32, 32, copy.data(), src.rowBytes,
                                 copy.data(), src.rowBytes, 1, true, false),
                 1);
        QCOMPARE(doneDuring, 0);
        QCOMPARE(int(engine.noiseCalls.size()), 1);
        // QTRY_COMPARE runs the event loop while it waits, which gives the deferred preview its
        // chance to start.
        QTRY_COMPARE(done.count(), 1);
        QCOMPARE(int(engine.noiseCalls.size()), 2);
    }

    // A preview asked for while one runs is not run inside it; one refresh follows.
    void nestedPreviewRunsOnceAfter() {
        Source src(32, 32);
        FakeWindow win;
        FakeEngine engine(*gImProc);
        MyImageData data(&win);
        data.setSourceImage(src.w, src.h, src.bytes.data(), src.rowBytes, 3);
        data.setInRectDec(QRect(0, 0, 32, 32), 1);
        // Three requests arrive inside one running preview and must merge into a single later one.
        engine.duringNoiseReduction = [&] {
            data.doProc(&win.params);
            data.doProc(&win.params);
            data.requestUpdate(QRect()); // must neither block nor run a second preview
        };
        QSignalSpy done(&data, &ZrImageData::procDone);
        data.doProc(&win.params);
        // Still one call when doProc() returns: the follow-up comes through the event loop, not
        // from within doProc().
        QCOMPARE(int(engine.noiseCalls.size()), 1);
        QCOMPARE(done.count(), 1);
        QTRY_COMPARE(int(engine.noiseCalls.size()), 2);
        // Keeps the event loop running a little longer, so that a surplus refresh would show up as
        // a third call.
        QTest::qWait(50);
        QCOMPARE(int(engine.noiseCalls.size()), 2);
    }

    void historyRoundTrip() {
        Source src(16, 16);
        FakeWindow win;
        FakeEngine engine(*gImProc);
        MyImageData data(&win);
        data.setSourceImage(src.w, src.h, src.bytes.data(), src.rowBytes, 3);
        data.setInRectDec(QRect(0, 0, 16, 16), 1);
        QSignalSpy status(&data, &ZrImageData::historyStatusChange);
        // Request 1 stores the window's current parameters, so MST has to be set before each one.
        // Request 2 then steps back and request 3 forward.
        win.params.MST = 0.1;
        data.historyRequest(1);
        win.params.MST = 0.2;
        data.historyRequest(1);
        data.historyRequest(2);
        // With two entries the status is 2 on the older one and 1 on the newer.
        QCOMPARE(status.last().at(0).toInt(), 2);
        QCOMPARE(win.applied.back().MST, 0.1);
        // The window's own MST is still 0.2 here, because the fake does not apply what it is
        // given. A level of 0.1 x 0.15 therefore shows that the preview ran with the history
        // entry.
        QCOMPARE(engine.noiseCalls.back().levels.lumaLevel, 0.1f * 0.15f);
        data.historyRequest(3);
        QCOMPARE(status.last().at(0).toInt(), 1);
        QCOMPARE(win.applied.back().MST, 0.2);
    }

    // With the real engine, the preview of a noisy photo is cleaner than the original, which
    // stays as it was in the source view.
    void realEngineChangesOnlyThePreview() {
        // No FakeEngine is created in this test, so calls reach the real engine.
        auto in = OIIO::ImageInput::open(ZRQ_TEST_DATA_DIR "/rocket.jpg");
        QVERIFY(in);
        const OIIO::ImageSpec& spec = in->spec();
        std::vector<uint8_t> rgb(size_t(spec.width) * spec.height * 3);
        QVERIFY(in->read_image(0, 0, 0, 3, OIIO::TypeDesc::UINT8, rgb.data()));
        // The crop starts at (200, 100), so the photo must be at least 520 x 340 for the reads
        // below to stay inside rgb.
        const int w = 320, h = 240, x0 = 200, y0 = 100;
        Source src(w, h);
        uint32_t seed = 12345;
        for (int y = 0; y < h; ++y) {
            auto* p = reinterpret_cast<uint16_t*>(src.bytes.data() + size_t(y) * src.rowBytes);
            for (int x = 0; x < w * 3; ++x) {
                // A linear congruential generator with a fixed seed, wrapping modulo 2^32, gives
                // the same noise on every run. The next line takes its top 8 bits and maps them to
                // -20..20.
                seed = seed * 1664525u + 1013904223u;
                const int noise = int((seed >> 24) % 41) - 20;
                // x counts channel values, not pixels, so only the pixel offset is multiplied by
                // 3. Noise is in 8-bit levels: 200 with noise -20 gives 25600 - 2560 = 23040.
                const int v = rgb[(size_t(y0 + y) * spec.width + x0) * 3 + x] * 128 + noise * 128;
                // Without the clamp a dark value with negative noise would wrap to a very bright
                // one. At the top, 255 with noise 20 gives 35200 and is held at 32767.
                p[x] = uint16_t(std::clamp(v, 0, 32767));
            }
        }
        FakeWindow win;
        win.params.MST = 1.0;
        MyImageData data(&win);
        data.setSourceImage(w, h, src.bytes.data(), src.rowBytes, 3);
        data.setup();
        // Copied before processing, so that a preview written into the source view would be caught
        // by the comparison below.
        const QImage original = *data.sourceViewImage();
        data.setInRectDec(QRect(0, 0, w, h), 1);
        QSignalSpy done(&data, &ZrImageData::procDone);
        data.doProc(&win.params);
        QCOMPARE(done.count(), 1);
        QCOMPARE(*data.sourceViewImage(), original);
        const QImage& shown = *data.viewImagePtr();
        // Neighbouring-pixel differences (noise) drop clearly in the preview.
        const auto roughness = [](const QImage& im) {
            double sum = 0;
            // Sums the green steps between horizontal neighbours, starting at x = 1 because each
            // pixel looks to its left. The sum is not divided by the area, so it compares only
            // images of equal size.
            for (int y = 0; y < im.height(); ++y)
                for (int x = 1; x < im.width(); ++x)
                    sum += std::abs(qGreen(im.pixel(x, y)) - qGreen(im.pixel(x - 1, y)));
            return sum;
        };
        // The preview must lose more than 30% of the roughness; both sums are printed on failure.
        QVERIFY2(
            roughness(shown) < 0.7 * roughness(original),
            qPrintable(QStringLiteral("%1 vs %2").arg(roughness(shown)).arg(roughness(original))));
    }
};

// The Q_OBJECT class is defined in this .cpp, so its moc output is included after it.
ZRQ_TEST_MAIN(ImageDataTest)
#include "imagedata_test.moc"
