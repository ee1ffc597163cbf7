#include "engine_lib.h"
#include "test_images.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace {

using zrtest::HostImage;
using zrtest::ProgressLog;

constexpr int32_t kUnset = -77777;

// Row banding on an 8-bit image whose rows rise from left to right: red +3 on rows r % 7 == 3,
// blue -2 on rows r % 11 == 5. Lines are 600 pixels long (rows of 400 or fewer never qualify).
HostImage rowBandedImage(int pad = 0, uint8_t padByte = 0xA5) {
    HostImage img(1, 600, 300, pad, padByte);
    img.fill([](int x, int y, int c) {
        const int base = 60 + x * 120 / 600;
        if (c == 0 && y % 7 == 3) return base + 3;
        if (c == 2 && y % 11 == 5) return base - 2;
        return base;
    });
    return img;
}
std::array<int, 3> rowOffsets(int r) {
    return {r % 7 == 3 ? 3 : 0, 0, r % 11 == 5 ? -2 : 0};
}

// Column banding on an 8-bit image whose columns rise from top to bottom: green +3 on columns
// c % 7 == 3, red -2 on columns c % 13 == 6.
HostImage columnBandedImage() {
    HostImage img(1, 250, 500);
    img.fill([](int x, int y, int c) {
        const int base = 50 + y * 130 / 500;
        if (c == 1 && x % 7 == 3) return base + 3;
        if (c == 0 && x % 13 == 6) return base - 2;
        return base;
    });
    return img;
}
std::array<int, 3> columnOffsets(int c) {
    return {c % 13 == 6 ? -2 : 0, c % 7 == 3 ? 3 : 0, 0};
}

std::vector<int32_t> freshTable(int lines) {
    return std::vector<int32_t>(3 * static_cast<size_t>(lines) + 32, kUnset);
}

// Entries of the channels in `written` hold expected(line), the others and the spare entries
// are untouched.
template <class F>
void expectTable(const std::vector<int32_t>& t, int lines, F expected,
                 std::array<bool, 3> written) {
    for (int i = 0; i < lines; ++i) {
        const std::array<int, 3> e = expected(i);
        for (int c = 0; c < 3; ++c)
            ASSERT_EQ(t[3 * i + c], written[c] ? e[c] : kUnset) << "line " << i << " channel " << c;
    }
    for (size_t k = 3 * static_cast<size_t>(lines); k < t.size(); ++k) ASSERT_EQ(t[k], kUnset);
}

TEST(BandingExport, RecoversRowAndColumnOffsetsPerChannel) {
    auto est = ZR_ENTRY(zrBandingEst);
    ASSERT_TRUE(est);
    HostImage rows = rowBandedImage();
    ProgressInfo info{0, 0, nullptr, nullptr, 0};
    std::vector<int32_t> t = freshTable(300);
    ASSERT_EQ(est(&info, &rows.image, 1, 5, t.data()), 1);
    expectTable(t, 300, rowOffsets, {true, true, true});

    HostImage cols = columnBandedImage();
    t = freshTable(250);
    ASSERT_EQ(est(&info, &cols.image, 2, 5, t.data()), 1);
    expectTable(t, 250, columnOffsets, {true, true, true});

    // 16-bit images keep plane units: +300 on green rows, -170 on red rows.
    HostImage deep(3, 520, 200);
    deep.fill([](int x, int y, int c) {
        const int base = 9000 + 20 * x;
        return base + (c == 1 && y % 9 == 4 ? 300 : 0) - (c == 0 && y % 10 == 1 ? 170 : 0);
    });
    t = freshTable(200);
    ASSERT_EQ(est(&info, &deep.image, 1, 5, t.data()), 1);
    expectTable(t, 200,
                [](int r) {
                    return std::array<int, 3>{r % 10 == 1 ? -170 : 0, r % 9 == 4 ? 300 : 0, 0};
                },
                {true, true, true});
}

TEST(BandingExport, ProgressRunsFromTwoToTheEndOnTheCallingThread) {
    auto est = ZR_ENTRY(zrBandingEst);
    ASSERT_TRUE(est);
    HostImage img = rowBandedImage();
    const int before = omp_get_max_threads();
    omp_set_num_threads(3);
    ProgressLog log;
    ProgressInfo info = log.info(); // the program's total of 10000000 is overwritten
    std::vector<int32_t> t = freshTable(300);
    EXPECT_EQ(est(&info, &img.image, 1, 5, t.data()), 1);
    EXPECT_EQ(omp_get_max_threads(), 3); // banding neither caps nor restores
    omp_set_num_threads(before);
    EXPECT_EQ(log.positions(), (std::vector<int>{2, 33334, 66666, 99998, 100000}));
    for (const ProgressLog::Call& c : log.calls) {
        EXPECT_EQ(c.total, 100000);
        EXPECT_EQ(c.thread, std::this_thread::get_id());
        EXPECT_FALSE(c.inParallel);
        EXPECT_EQ(c.maxThreads, 3);
    }
    EXPECT_EQ(info.position, 100000);
    EXPECT_EQ(info.total, 100000);
    EXPECT_EQ(info.stageBudget, 123);
}

// A 0 from the k-th callback: the first cannot cancel; after a channel the table holds the
// channels before it; the last callback's answer is ignored.
TEST(BandingExport, CancelAtEachStepLeavesTheChannelsFinishedBeforeIt) {
    auto est = ZR_ENTRY(zrBandingEst);
    ASSERT_TRUE(est);
    HostImage img = rowBandedImage();
    struct Case {
        int cancelAt, result;
        std::array<bool, 3> written;
        size_t calls;
    } cases[] = {{1, 1, {true, true, true}, 5},
                 {2, 0, {false, false, false}, 2},
                 {3, 0, {true, false, false}, 3},
                 {4, 0, {true, true, false}, 4},
                 {5, 1, {true, true, true}, 5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cancelAt);
        ProgressLog log;
        log.cancelAt = c.cancelAt;
        ProgressInfo info = log.info();
        std::vector<int32_t> t = freshTable(300);
        EXPECT_EQ(est(&info, &img.image, 1, 5, t.data()), c.result);
        EXPECT_EQ(log.calls.size(), c.calls);
        expectTable(t, 300, rowOffsets, c.written);
        // The busy flag was cleared: the next call runs.
        ProgressLog next;
        ProgressInfo nextInfo = next.info();
        std::vector<int32_t> t2 = freshTable(300);
        EXPECT_EQ(est(&nextInfo, &img.image, 1, 5, t2.data()), 1);
        EXPECT_EQ(next.calls.size(), 5u);
    }
}

// From inside a running banding call (its progress callback), a second banding call is refused
// with 1 and touches nothing; noise estimation does not look at the busy flag.
TEST(BandingExport, ReentryFromTheCallbackIsRefusedAndChangesNothing) {
    auto est = ZR_ENTRY(zrBandingEst);
    auto noise = ZR_ENTRY(zrQv4NoiseEst);
    ASSERT_TRUE(est && noise);
    HostImage outer = rowBandedImage();
    HostImage inner = columnBandedImage();
    const std::vector<uint8_t> innerBytes = inner.bytes;
    for (int at = 1; at <= 5; ++at) {
        SCOPED_TRACE(at);
        ProgressLog innerLog;
        ProgressInfo innerInfo = innerLog.info(555);
        innerInfo.position = 444;
        const ProgressInfo innerBefore = innerInfo;
        std::vector<int32_t> innerTable = freshTable(250);
        int nestedResult = -1, noiseResult = -1;
        NoiseParams np{};
        ProgressLog log;
        log.duringAt = at;
        log.during = [&] {
            nestedResult = est(&innerInfo, &inner.image, 2, 5, innerTable.data());
            noiseResult = noise(&outer.image, &np);
        };
        ProgressInfo info = log.info();
        std::vector<int32_t> t = freshTable(300);
        ASSERT_EQ(est(&info, &outer.image, 1, 5, t.data()), 1);
        EXPECT_EQ(nestedResult, 1);
        EXPECT_EQ(std::memcmp(&innerInfo, &innerBefore, sizeof innerInfo), 0);
        EXPECT_TRUE(innerLog.calls.empty());
        EXPECT_EQ(inner.bytes, innerBytes);
        for (int32_t v : innerTable) ASSERT_EQ(v, kUnset);
        EXPECT_EQ(noiseResult, 1);
        EXPECT_GT(np.lumaLevel, 0.0f);
        expectTable(t, 300, rowOffsets, {true, true, true});
    }
}

TEST(BandingExport, DirectionOutsideOneAndTwoDoesNothing) {
    auto est = ZR_ENTRY(zrBandingEst);
    ASSERT_TRUE(est);
    HostImage img = rowBandedImage();
    // Record and table in read-only memory: any write would fault.
    zrtest::GuardedBytes ro(sizeof(ProgressInfo) + 3 * 300 * sizeof(int32_t));
    ProgressLog log;
    ProgressInfo info = log.info();
    std::memcpy(ro.data(), &info, sizeof info);
    ro.protect();
    for (int direction : {0, 3, -1, 1000}) {
        EXPECT_EQ(est(reinterpret_cast<ProgressInfo*>(ro.data()), &img.image, direction, 5,
                      reinterpret_cast<int32_t*>(ro.data() + sizeof(ProgressInfo))),
                  1);
        // Not even the image is looked at.
        EXPECT_EQ(est(nullptr, nullptr, direction, 5, nullptr), 1);
    }
    EXPECT_TRUE(log.calls.empty());
}

TEST(BandingExport, RefusesWhatItCannotReadWithoutTouchingAnything) {
    auto est = ZR_ENTRY(zrBandingEst);
    ASSERT_TRUE(est);
    HostImage img8 = rowBandedImage();
    HostImage img16(3, 500, 40);
    img16.fill([](int, int, int) { return 1000; });
    struct Case {
        const char* what;
        PSImage image;
        bool nullImage = false, nullTable = false, nullInfo = false;
    };
    std::vector<Case> cases;
    for (int f : {0, 2, 4, 5, 6, 7, 8, 9, -1, 1000}) {
        PSImage i = img8.image;
        i.format = f;
        cases.push_back({"format", i, false, false, false});
    }
    auto with = [](PSImage i, auto change) {
        change(i);
        return i;
    };
    cases.push_back({"width 0", with(img8.image, [](PSImage& i) { i.width = 0; })});
    cases.push_back({"width -4", with(img8.image, [](PSImage& i) { i.width = -4; })});
    cases.push_back({"height 0", with(img8.image, [](PSImage& i) { i.height = 0; })});
    cases.push_back({"height -1", with(img8.image, [](PSImage& i) { i.height = -1; })});
    cases.push_back({"8-bit short rows", with(img8.image, [](PSImage& i) { i.rowBytes = 1799; })});
    cases.push_back(
        {"16-bit short rows", with(img16.image, [](PSImage& i) { i.rowBytes = 2999; })});
    cases.push_back(
        {"16-bit rows of 8-bit length", with(img16.image, [](PSImage& i) { i.rowBytes = 1500; })});
    cases.push_back(
        {"16-bit odd row distance", with(img16.image, [](PSImage& i) { i.rowBytes = 3001; })});
    cases.push_back(
        {"16-bit odd pixel address", with(img16.image, [](PSImage& i) { i.pixels += 1; })});
    cases.push_back({"no pixels", with(img8.image, [](PSImage& i) { i.pixels = nullptr; })});
    cases.push_back({"null image", img8.image, true, false, false});
    cases.push_back({"null table", img8.image, false, true, false});
    cases.push_back({"null progress record", img8.image, false, false, true});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what + std::string(" ") + std::to_string(c.image.format));
        ProgressLog log;
        ProgressInfo info = log.info();
        const ProgressInfo before = info;
        std::vector<int32_t> t = freshTable(600);
        for (int direction : {1, 2})
            EXPECT_EQ(est(c.nullInfo ? nullptr : &info, c.nullImage ? nullptr : &c.image, direction,
                          5, c.nullTable ? nullptr : t.data()),
                      -3);
        EXPECT_EQ(std::memcmp(&info, &before, sizeof info), 0);
        EXPECT_TRUE(log.calls.empty());
        for (int32_t v : t) ASSERT_EQ(v, kUnset);
    }
}

// Rows padded with bytes that would be extreme pixels give the table of the unpadded image; the
// image (read-only, ending at an inaccessible page) is never written or read past its end.
TEST(BandingExport, PaddedRowsAreAddressedByRowBytesAndNeverWritten) {
    auto est = ZR_ENTRY(zrBandingEst);
    ASSERT_TRUE(est);
    ProgressInfo info{0, 0, nullptr, nullptr, 0};
    HostImage tight = rowBandedImage();
    HostImage padded = rowBandedImage(13, 0xFF);
    std::unique_ptr<zrtest::GuardedBytes> guard;
    const PSImage ro = padded.readOnlyCopy(&guard);
    for (int direction : {1, 2}) {
        const int lines = direction == 1 ? 300 : 600;
        std::vector<int32_t> a = freshTable(lines), b = freshTable(lines);
        ASSERT_EQ(est(&info, &tight.image, direction, 9, a.data()), 1);
        ASSERT_EQ(est(&info, &ro, direction, 9, b.data()), 1);
        EXPECT_EQ(a, b) << direction;
    }
}

TEST(BandingExport, SameTableOnOneAndOnFourThreads) {
    auto est = ZR_ENTRY(zrBandingEst);
    ASSERT_TRUE(est);
    HostImage img(1, 700, 450);
    uint32_t s = 12345;
    img.fill([&](int x, int y, int c) {
        s = s * 1664525u + 1013904223u;
        return 40 + (x + 2 * y + 30 * c) % 160 + static_cast<int>(s >> 29) + (y % 5 == 2 ? 2 : 0);
    });
    ProgressInfo info{0, 0, nullptr, nullptr, 0};
    const int before = omp_get_max_threads();
    for (int direction : {1, 2}) {
        std::vector<int32_t> one = freshTable(700), four = freshTable(700);
        omp_set_num_threads(1);
        ASSERT_EQ(est(&info, &img.image, direction, 12, one.data()), 1);
        omp_set_num_threads(4);
        ASSERT_EQ(est(&info, &img.image, direction, 12, four.data()), 1);
        EXPECT_EQ(one, four);
    }
    omp_set_num_threads(before);
}

// The export's table takes a line's three channels together.
TEST(BandingExport, ChannelsOfALineDecideTogether) {
    auto est = ZR_ENTRY(zrBandingEst);
    ASSERT_TRUE(est);
    const std::vector<uint16_t> samples = zrtest::channelsDisagreeSamples();
    HostImage img(3, zrtest::kChannelsDisagreeWidth, zrtest::kChannelsDisagreeHeight);
    std::memcpy(img.bytes.data(), samples.data(), img.bytes.size());
    ProgressInfo info{0, 0, nullptr, nullptr, 0};
    std::vector<int32_t> t = freshTable(zrtest::kChannelsDisagreeHeight);
    ASSERT_EQ(est(&info, &img.image, 1, 20, t.data()), 1);
    zrtest::expectChannelsDecidedTogether(t);
}

int countingCallback(int, int, void* context) {
    static int calls = 0;
    if (context) ++calls;
    return 0;
}

TEST(BandingExport, WithoutContextTheCallbackIsNeverCalled) {
    auto est = ZR_ENTRY(zrBandingEst);
    ASSERT_TRUE(est);
    HostImage img = rowBandedImage();
    ProgressInfo info{0, 5, &countingCallback, nullptr, 0};
    std::vector<int32_t> t = freshTable(300);
    EXPECT_EQ(est(&info, &img.image, 1, 5, t.data()), 1); // a call would have cancelled
    expectTable(t, 300, rowOffsets, {true, true, true});
    EXPECT_EQ(info.position, 100000);
}

// The preset "Banding Cleanup" on noisy pictures without banding, through the exports as the
// program calls them (its 16-bit working samples; both tables at banding width 20, then noise
// reduction with the preset's overall strength 0.45, shadows 0.2, recover detail 0.2, clean
// colour 0.3 and black level 1). Against the same settings without debanding, no whole row or
// column of the result moves by more than 3 levels on average in any channel.
// - The astronaut with noise of sigma 10: the plain median of each line called columns that run
//   through dark or bright objects banding and moved x = 436-444 by up to 13 levels and
//   x = 448-455 by up to 19.
// - A textured picture like grass with noise of sigma 5, whose lines the content alone makes
//   lighter or darker along their whole length: an estimate that keeps every offset its
//   segments agree with (within 5 levels) moved 30 lines by more than 3 levels, up to 7.8.
TEST(BandingExport, BandingCleanupOnANoisyPhotoMovesNoWholeLine) {
    auto est = ZR_ENTRY(zrBandingEst);
    auto reduce = ZR_ENTRY(zrQuenvarQv4);
    ASSERT_TRUE(est && reduce);
    const struct {
        const char* what;
        zrtest::Rgb8 picture;
        float sigma;
        unsigned seed;
    } cases[] = {
        {"astronaut, sigma 10", zrtest::loadPhoto("astronaut.png"), 10.0f, 10},
        {"textured picture, sigma 5", zrtest::texturedPicture(640, 480, 80.0f, 5), 5.0f, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const int w = c.picture.width, h = c.picture.height;
        const std::vector<uint16_t> noisy = zrtest::noisyWorkingSamples(c.picture, c.sigma, c.seed);
        HostImage with(3, w, h), without(3, w, h);
        std::memcpy(with.bytes.data(), noisy.data(), with.bytes.size());
        std::memcpy(without.bytes.data(), noisy.data(), without.bytes.size());

        std::vector<int32_t> rows(3 * size_t(h) + 32, 0), columns(3 * size_t(w) + 32, 0);
        ProgressInfo info{0, 0, nullptr, nullptr, 0};
        ASSERT_EQ(est(&info, &with.image, 1, 20, rows.data()), 1);
        ASSERT_EQ(est(&info, &with.image, 2, 20, columns.data()), 1);
        const float e = 0.45f * 0.15f;
        const NoiseParams levels{e, e, e, (1 + 7 * 0.2f) * e, e, 0.2f * 1.5f};
        ProgressInfo a{0, 100000, nullptr, nullptr, 0}, b{0, 100000, nullptr, nullptr, 0};
        ASSERT_EQ(
            reduce(&a, &with.image, &levels, 0, 0, 1, 0.015f, 1, 0, 0, rows.data(), columns.data()),
            1);
        ASSERT_EQ(reduce(&b, &without.image, &levels, 0, 0, 1, 0.015f, 1, 0, 0, nullptr, nullptr),
                  1);

        constexpr double kLevel = 128.5; // one 8-bit level in the 16-bit samples
        for (int ch = 0; ch < 3; ++ch) {
            std::vector<double> rowShift(h, 0.0), columnShift(w, 0.0);
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    const double d = with.get(x, y, ch) - without.get(x, y, ch);
                    rowShift[y] += d / (w * kLevel);
                    columnShift[x] += d / (h * kLevel);
                }
            for (int y = 0; y < h; ++y)
                EXPECT_LE(std::abs(rowShift[y]), 3.0) << "row " << y << " channel " << ch;
            for (int x = 0; x < w; ++x)
                EXPECT_LE(std::abs(columnShift[x]), 3.0) << "column " << x << " channel " << ch;
        }
    }
}

} // namespace
