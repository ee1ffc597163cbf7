#include "Debanding.h"

#include "faultinject.h"
#include "plain_banding.h"
#include "test_images.h"

#include <gtest/gtest.h>

#include <omp.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <random>
#include <vector>

namespace {

using Plane = GIMG<short>;

// The settings the banding export makes for banding width s.
BandingParams paramsForWidth(int s) {
    const int c = std::min(s, 80);
    return {2 * c, c, s <= 5 ? 1270 : 127 * s + 635, 8.0f, 31877, 508};
}

std::unique_ptr<Plane> makePlane(int w, int h, const std::function<int(int, int)>& f) {
    auto p = std::make_unique<Plane>(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) p->roiRow(y)[x] = static_cast<short>(f(x, y));
    return p;
}

std::vector<int32_t> estimate(const BandingParams& bp, const Plane& p) {
    std::vector<int32_t> out(p.roiHeight + 1, -99999);
    EXPECT_EQ(estBandingHor(bp, &p, out.data()), 0);
    EXPECT_EQ(out.back(), -99999); // nothing written past the last row
    out.pop_back();
    return out;
}

// Running median with repeated ends, straight from the definition.
short naiveMedian(const short* v, int n, ptrdiff_t stride, int i, int r) {
    std::vector<short> w;
    for (int k = i - r; k <= i + r; ++k) w.push_back(v[std::clamp(k, 0, n - 1) * stride]);
    std::nth_element(w.begin(), w.begin() + r, w.end());
    return w[r];
}

TEST(Banding, RowsBrighterThanTheirNeighbourhoodGetTheirOffset) {
    const BandingParams bp = paramsForWidth(20); // half-widths 40 and 20, limit 3175
    ASSERT_EQ(bp.limit, 3175);
    struct Case {
        int bandValue, expected;
    } cases[] = {
        {16984, 600}, {20384, 0} /* 4000 exceeds the limit */, {13384, -3000}, {16384 - 3176, 0}};
    for (const Case& c : cases) {
        auto p = makePlane(1000, 400,
                           [&](int, int y) { return y >= 100 && y <= 103 ? c.bandValue : 16384; });
        const std::vector<int32_t> r = estimate(bp, *p);
        for (int y = 0; y < 400; ++y)
            ASSERT_EQ(r[y], y >= 100 && y <= 103 ? c.expected : 0) << c.bandValue << " row " << y;
    }
}

TEST(Banding, RowsOf400PixelsOrFewerNeverQualify) {
    const BandingParams bp = paramsForWidth(10);
    for (int w : {3, 30, 399, 400, 401}) {
        auto p = makePlane(w, 120, [](int, int y) { return y == 60 ? 16584 : 16384; });
        const std::vector<int32_t> r = estimate(bp, *p);
        EXPECT_EQ(r[60], w > 400 ? 200 : 0) << w;
        EXPECT_EQ(r[59], 0) << w;
    }
}

// A textured picture (sharp vertical edges, texture along the rows, slow change down the
// columns) with noise and known offsets on some rows: the offsets come back within the noise that
// medians of ~1000 row samples leave. A few rows mostly outside the voting range give 0 whatever
// their offset.
struct BandedImage {
    static constexpr int W = 1300, H = 500;
    std::unique_ptr<Plane> plane;
    std::vector<int> offset = std::vector<int>(H, 0);
    std::vector<bool> qualifies = std::vector<bool>(H, true);
    BandedImage() {
        const int table[] = {250, -400, 800, -150, 1200, -900, 500, 90};
        for (int y = 10, k = 0; y < H; y += 13, ++k) offset[y] = table[k % 8];
        const int dark[] = {300, 301, 302}, bright[] = {400, 401};
        for (int y : dark) offset[y] = 300, qualifies[y] = false;
        for (int y : bright) offset[y] = -300, qualifies[y] = false;
        std::mt19937 rng(17);
        std::normal_distribution<float> noise(0.0f, 300.0f);
        plane = makePlane(W, H, [&](int x, int y) {
            float v = 9000 + 4000 * std::sin(x / 37.0f) + 2500 * std::sin(x / 5.0f + y / 60.0f) +
                      ((x / 97) % 2 ? 6000 : 0) + 12.0f * y + noise(rng) + offset[y];
            if (!qualifies[y] && offset[y] > 0 && x < 900) v = 100 + noise(rng) * 0.1f;
            if (!qualifies[y] && offset[y] < 0 && x > 400) v = 32000;
            return std::clamp(static_cast<int>(v), 0, 32767);
        });
    }
};

TEST(Banding, RecoversRowOffsetsOfANoisyImage) {
    const BandedImage img;
    const std::vector<int32_t> r = estimate(paramsForWidth(20), *img.plane);
    int worst = 0;
    for (int y = 0; y < BandedImage::H; ++y) {
        if (!img.qualifies[y]) {
            EXPECT_EQ(r[y], 0) << "row " << y;
            continue;
        }
        worst = std::max(worst, std::abs(r[y] - img.offset[y]));
    }
    EXPECT_LE(worst, 60);
}

TEST(Banding, SameResultOnOneAndManyThreads) {
    const BandedImage img;
    const int saved = omp_get_max_threads();
    omp_set_num_threads(1);
    const std::vector<int32_t> one = estimate(paramsForWidth(12), *img.plane);
    omp_set_num_threads(8);
    const std::vector<int32_t> eight = estimate(paramsForWidth(12), *img.plane);
    // More threads than columns or rows to hand out.
    auto small =
        makePlane(450, 20, [](int x, int y) { return 8000 + 37 * ((x * 7 + y * 3) % 11); });
    omp_set_num_threads(64);
    const std::vector<int32_t> many = estimate(paramsForWidth(5), *small);
    omp_set_num_threads(1);
    const std::vector<int32_t> manyRef = estimate(paramsForWidth(5), *small);
    omp_set_num_threads(saved);
    EXPECT_EQ(one, eight);
    EXPECT_EQ(many, manyRef);
}

TEST(Banding, LineMedianVotesAndQualification) {
    const BandingParams bp = paramsForWidth(20);
    struct Case {
        const char* what;
        int width, usable, expected; // usable pixels carry 0, 1, 2, ...; the others are dark
    } cases[] = {
        {"402 usable: lower middle of an even count", 402, 402, 200},
        {"401 of 401", 401, 401, 200},
        {"400 of 1200", 1200, 400, 0},
        {"401 of 1200", 1200, 401, 200},
        {"500 of 1500", 1500, 500, 0},
        {"501 of 1500", 1500, 501, 250},
        {"2 wide", 2, 2, 0},
    };
    for (const Case& c : cases) {
        std::vector<short> planeRow(c.width), scratch(c.width);
        for (int x = 0; x < c.width; ++x) {
            // Usable pixels spread over the row, values descending so the sort matters.
            const bool usable = static_cast<long long>(x) * c.usable / c.width !=
                                static_cast<long long>(x + 1) * c.usable / c.width;
            planeRow[x] = usable ? 16000 : 100;
            scratch[x] = -500;
        }
        int k = c.usable;
        for (int x = 0; x < c.width; ++x)
            if (planeRow[x] == 16000) scratch[x] = static_cast<short>(--k);
        EXPECT_EQ(lineMedian(bp, scratch.data(), planeRow.data(), c.width), c.expected) << c.what;
    }

    // Sorted values 5 and 7 in the middle of 402 usable ones give 5.
    std::vector<short> planeRow(402, 16000), scratch(402);
    for (int x = 0; x < 402; ++x) scratch[x] = static_cast<short>(x <= 200 ? 5 : 7);
    std::reverse(scratch.begin(), scratch.end());
    EXPECT_EQ(lineMedian(bp, scratch.data(), planeRow.data(), 402), 5);
}

// A plane with objects five rows high (thinner than the column median's half-width, so that
// the neighbourhood does not follow them) that cover 55 % of rows 148-152 in two stretches: the
// plain median of those rows is the objects' depth, but the rows stand apart only along the
// objects and keep 0, whatever the depth, down to the few levels that the noise of the
// segments leaves room for. Real bands on other rows, as small, are still found.
TEST(Banding, RowsDarkOnlyWhereTheyCrossObjectsGetNoOffset) {
    const BandingParams bp = paramsForWidth(20);
    for (int depth : {-2500, -800, -600, -445, -305, 305, 600}) {
        SCOPED_TRACE(depth);
        std::mt19937 rng(5);
        std::normal_distribution<float> noise(0.0f, 200.0f);
        auto inObject = [](int x, int y) {
            return y >= 148 && y <= 152 && (x < 330 || (x >= 500 && x < 830));
        };
        auto p = makePlane(1200, 300, [&](int x, int y) {
            float v = 14000 + 3000 * std::sin(x / 90.0f) + noise(rng);
            if (inObject(x, y)) v += depth;
            if (y >= 60 && y <= 63) v += 700;
            if (y == 230) v -= 400;
            return static_cast<int>(v);
        });
        // What the plain median gives those rows: most of the objects' depth.
        const std::vector<int32_t> plain = zrref::plainRowOffsets(bp, *p);
        for (int y = 148; y <= 152; ++y) ASSERT_GT(plain[y] * depth, depth * depth / 2);

        const std::vector<int32_t> r = estimate(bp, *p);
        for (int y = 148; y <= 152; ++y) EXPECT_EQ(r[y], 0) << "row " << y;
        for (int y = 60; y <= 63; ++y) EXPECT_NEAR(r[y], 700, 60) << "row " << y;
        EXPECT_NEAR(r[230], -400, 60);
    }
}

// The three channels of a line decide together, so that a grey line is not corrected in one
// channel only: the channels with large offsets vote, by majority, on how the line stands.
TEST(Banding, ChannelsOfALineDecideTogether) {
    using S = LineStanding;
    const auto own = [](int32_t offset, S s) { return lineOffset(LineEstimate{offset, s}); };
    struct Case {
        const char* what;
        LineEstimate in[3];
        int32_t expected[3];
    } cases[] = {
        {"all stand apart: each keeps its offset",
         {{3000, S::Apart}, {-2000, S::Apart}, {2500, S::Apart}},
         {3000, -2000, 2500}},
        {"two of three are content: no channel gets an offset",
         {{3000, S::Apart}, {2000, S::Content}, {2500, S::Content}},
         {0, 0, 0}},
        {"two of three stand apart: the third follows them",
         {{3000, S::Apart}, {2000, S::Content}, {2500, S::Apart}},
         {3000, 2000, 2500}},
        {"a tie: both are limited like uncertain offsets",
         {{3000, S::Apart}, {-2000, S::Content}, {0, S::Content}},
         {own(3000, S::Uncertain), own(-2000, S::Uncertain), 0}},
        {"small offsets keep their own unless the line is content",
         {{3000, S::Apart}, {50, S::Apart}, {-40, S::Uncertain}},
         {3000, own(50, S::Apart), own(-40, S::Uncertain)}},
        {"a small offset of content gets none",
         {{3000, S::Apart}, {60, S::Content}, {2000, S::Apart}},
         {3000, 0, 2000}},
        {"a content line takes the small offsets too",
         {{3000, S::Content}, {60, S::Apart}, {-50, S::Uncertain}},
         {0, 0, 0}},
        {"no large offset: each its own",
         {{60, S::Apart}, {-50, S::Uncertain}, {40, S::Content}},
         {own(60, S::Apart), own(-50, S::Uncertain), 0}},
    };
    for (const Case& c : cases) {
        int32_t out[3] = {77, 77, 77};
        jointLineOffsets(c.in, out);
        for (int k = 0; k < 3; ++k) EXPECT_EQ(out[k], c.expected[k]) << c.what << ", channel " << k;
    }
    // What an uncertain large offset becomes: less than itself, of the same sign.
    EXPECT_GT(own(3000, S::Uncertain), 0);
    EXPECT_LT(own(3000, S::Uncertain), 3000);
    EXPECT_EQ(own(-3000, S::Uncertain), -own(3000, S::Uncertain));
}

// The row offset as the estimation took it before the selection by bytes: mark, gather the
// usable values, sort-select the lower middle one. The reference for the selection.
int sortedLineMedian(const BandingParams& bp, std::vector<short> scratch,
                     const std::vector<short>& plane) {
    const int w = static_cast<int>(scratch.size());
    for (int x = 0; x < w; ++x)
        if (plane[x] > bp.brightLimit || plane[x] < bp.darkLimit) scratch[x] = 32767;
    if (w <= 2) return 0;
    std::sort(scratch.begin(), scratch.end());
    int i = w - 1;
    while (i > 1 && scratch[i] == 32767) --i;
    if (i <= 1 || i < std::max(w / 3, std::min(w, 400)) || i < 30) return 0;
    return scratch[i / 2];
}

TEST(Banding, LineMedianEqualsTheSortedSelectionOnATableOfRows) {
    struct Case {
        const char* what;
        int width;
        std::function<short(std::mt19937&)> value;
    } cases[] = {
        {"full 16-bit range", 1500,
         [](std::mt19937& g) { return static_cast<short>(int(g() % 65536) - 32768); }},
        {"offsets around 0", 4900,
         [](std::mt19937& g) { return static_cast<short>(int(g() % 801) - 400); }},
        {"few values, ties at the middle", 1200,
         [](std::mt19937& g) { return static_cast<short>(int(g() % 3) * 256 - 256); }},
        {"genuine 32767 values never vote", 700,
         [](std::mt19937& g) { return static_cast<short>(g() % 4 ? int(g() % 300) : 32767); }},
        {"extremes", 401,
         [](std::mt19937& g) { return static_cast<short>(g() % 2 ? -32768 : 32766); }},
    };
    const BandingParams bp = paramsForWidth(20);
    std::mt19937 rng(41);
    for (const Case& c : cases)
        for (int usablePercent : {100, 80, 40, 34, 30}) {
            std::vector<short> scratch(c.width), plane(c.width);
            for (int x = 0; x < c.width; ++x) {
                scratch[x] = c.value(rng);
                plane[x] = static_cast<short>(int(rng() % 100) < usablePercent
                                                  ? 508 + rng() % 31370
                                                  : (rng() % 2 ? 507 : 31878));
            }
            const int want = sortedLineMedian(bp, scratch, plane);
            EXPECT_EQ(lineMedian(bp, scratch.data(), plane.data(), c.width), want)
                << c.what << ", " << usablePercent << " % usable";
        }
}

TEST(Banding, LineMedianVotingRangeIncludesItsLimits) {
    const BandingParams bp = paramsForWidth(20);
    struct Case {
        short planeValue;
        bool votes;
    } cases[] = {{507, false}, {508, true}, {31877, true}, {31878, false}, {-5, false}};
    for (const Case& c : cases) {
        // 450 voters at 10 and 500 test pixels at -1000: with the test pixels the median is
        // -1000; without them the 450 voters still qualify and give 10.
        const int w = 950;
        std::vector<short> planeRow(w, 16000), scratch(w, 10);
        for (int k = 0; k < 500; ++k) {
            planeRow[k * 950 / 500] = c.planeValue;
            scratch[k * 950 / 500] = -1000;
        }
        EXPECT_EQ(lineMedian(bp, scratch.data(), planeRow.data(), w), c.votes ? -1000 : 10)
            << c.planeValue;
    }
}

TEST(Banding, RowAndColumnMediansMatchTheDefinition) {
    std::mt19937 rng(3);
    for (auto [w, h, r] : {std::tuple{1, 1, 0}, std::tuple{7, 5, 1}, std::tuple{31, 17, 3},
                           std::tuple{20, 40, 25}, std::tuple{64, 9, 0}}) {
        auto src = makePlane(w, h, [&](int, int) { return int(rng() % 200) * 150 - 3000; });
        BandingParams bp = paramsForWidth(5);
        bp.rowHalfWidth = r;
        bp.colHalfWidth = r + 2;
        Plane dst(w, h);
        horLPF(bp, src.get(), &dst);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                ASSERT_EQ(dst.roiRow(y)[x], naiveMedian(src->roiRow(y), w, 1, x, r))
                    << w << "x" << h << " r " << r << " at " << x << "," << y;

        auto col = makePlane(w, h, [&](int x, int y) { return src->roiRow(y)[x]; });
        vertMedHPF(bp, col.get());
        const ptrdiff_t stride = src->step / ptrdiff_t(sizeof(short));
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                ASSERT_EQ(col->roiRow(y)[x],
                          src->roiRow(y)[x] - naiveMedian(src->roiRow(0) + x, h, stride, y, r + 2))
                    << w << "x" << h << " r " << r << " at " << x << "," << y;
    }
}

TEST(Banding, OutOfMemoryThrows) {
    auto p = makePlane(500, 50, [](int, int) { return 9000; });
    std::vector<int32_t> out(50);
    zr::fault::arm(zr::fault::Site::KitVector, 1, true);
    try {
        estBandingHor(paramsForWidth(8), p.get(), out.data());
        ADD_FAILURE() << "no throw";
    } catch (zr::Fault code) {
        EXPECT_EQ(code, zr::Fault::VectorOutOfMemory);
    }
    zr::fault::disarmAll();
    zr::fault::arm(zr::fault::Site::KitImage, 1, true);
    zr::fault::arm(zr::fault::Site::Heap, 1, true);
    try {
        estBandingHor(paramsForWidth(8), p.get(), out.data());
        ADD_FAILURE() << "no throw";
    } catch (zr::Fault code) {
        EXPECT_EQ(code, zr::Fault::ImageOutOfMemory);
    }
}

} // namespace
