/*
 * Compares the 16-bit Laplacian pyramid with slow reference filters written directly from their
 * formulas. Grid takes a compact copy of an image's region of interest, refReduce and refExpand
 * compute the expected low-pass and expansion from such copies, and saturatedSum joins them into
 * bands or collapsed levels. Building a pyramid turns the caller's plane into band 0 in place, so
 * a test must copy the input before it constructs PyramidLap16s. collapseLevel then adds the
 * expansion of the top level to the one below, one level per call, until the plane is whole again.
 * The OpenMP thread count is shared by the tests, so those that change it save it first and set it
 * back at the end.
 */
#include "PyramidLap16s.h"

#include "faultinject.h"

#include <gtest/gtest.h>

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace {

// The weights sum to 16384, which is why the reduction divides by that number. Zero-stuffing
// leaves one sample in four, so the expansion divides by 4096 instead. The weights that meet
// stuffed samples sum to 4096 at every parity, for example 4 * 1024 at odd x and odd y, so a
// constant expands to itself away from the borders.
const int kK[5][5] = {{41, 205, 328, 205, 41},
                      {205, 1024, 1638, 1024, 205},
                      {328, 1638, 2620, 1638, 328},
                      {205, 1024, 1638, 1024, 205},
                      {41, 205, 328, 205, 41}};

// A plain row-major copy of an image's ROI.
struct Grid {
    // Size in samples; v holds w * h values row by row with no padding.
    int w = 0, h = 0;
    std::vector<int> v;
    Grid() = default;
    // The width is widened before the multiplication so that the product is formed in size_t, not
    // int.
    Grid(int w_, int h_, int fill = 0) : w(w_), h(h_), v(static_cast<size_t>(w_) * h_, fill) {}
    // Reads through roiRow, so samples outside the region and padding between rows never enter a
    // comparison.
    explicit Grid(const IMG<short, 1>& img) : Grid(img.roiWidth, img.roiHeight) {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) at(x, y) = img.roiRow(y)[x];
    }
    int& at(int x, int y) { return v[static_cast<size_t>(y) * w + x]; }
    int at(int x, int y) const { return v[static_cast<size_t>(y) * w + x]; }
    // Sizes are compared too: equal sample counts in a different shape are not equal grids.
    bool operator==(const Grid& o) const { return w == o.w && h == o.h && v == o.v; }
};

// Both bounds are inclusive and must fit in a short. Values are drawn row by row inside the region
// of interest, so a given seed and size give the same samples whatever the row step.
void fillRandom(IMG<short, 1>& p, unsigned seed, int lo, int hi) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> d(lo, hi);
    for (int y = 0; y < p.roiHeight; ++y)
        for (int x = 0; x < p.roiWidth; ++x) p.roiRow(y)[x] = static_cast<short>(d(rng));
}

// Clamps to the short range instead of wrapping: 40000 becomes 32767, where a plain cast would
// typically give -25536.
int sat16(long long v) {
    return static_cast<int>(std::min(32767LL, std::max(-32768LL, v)));
}

// Reference expansion: zero-stuff src at even positions of a zero image of W x H (only the
// first W/2 columns when W < 2w, likewise rows), filter with K / 4096, ties to even, saturate.
Grid refExpand(const Grid& src, int W, int H) {
    // Number of source columns used. W = 31 from 20 columns gives 31 / 2 = 15, so source column
    // 15, which would land on output column 30, is left out and counts as zero. W = 1 gives none,
    // and the output is all zero.
    const int c = W < 2 * src.w ? W / 2 : src.w;
    const int r = H < 2 * src.h ? H / 2 : src.h;
    // Value of the zero-stuffed image at any coordinate, including those outside it that the 5 x 5
    // window reaches. The limit tests come before the read, so src is not indexed out of range.
    auto stuffed = [&](int x, int y) -> int {
        if (x < 0 || y < 0 || x % 2 || y % 2 || x / 2 >= c || y / 2 >= r) return 0;
        return src.at(x / 2, y / 2);
    };
    Grid out(W, H);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            long long s = 0;
            for (int i = -2; i <= 2; ++i)
                for (int j = -2; j <= 2; ++j) s += kK[i + 2][j + 2] * stuffed(x + j, y + i);
            // In the default rounding mode nearbyint takes ties to even: a sum of 2048 is 0.5 and
            // becomes 0, while 6144 is 1.5 and becomes 2. Dividing by a power of two keeps the
            // quotient exact, so real ties are seen as ties.
            out.at(x, y) = sat16(std::llrint(std::nearbyint(s / 4096.0)));
        }
    return out;
}

// Reference reduction: floor(sum K * fine at clamped coordinates / 16384).
Grid refReduce(const Grid& fine, int w2, int h2) {
    Grid half(w2, h2);
    for (int y = 0; y < h2; ++y)
        for (int x = 0; x < w2; ++x) {
            long long s = 0;
            for (int i = -2; i <= 2; ++i)
                for (int j = -2; j <= 2; ++j) {
                    // Coordinates past the border repeat the edge sample, unlike the expansion,
                    // which sees zeros there.
                    const int xx = std::clamp(2 * x + j, 0, fine.w - 1);
                    const int yy = std::clamp(2 * y + i, 0, fine.h - 1);
                    s += kK[i + 2][j + 2] * fine.at(xx, yy);
                }
            // floor, not integer division, because they differ for negative sums: -1 / 16384 must
            // give -1, not 0. The weights are positive and sum to the divisor, so the result stays
            // within the range of the input and needs no saturation.
            half.at(x, y) = static_cast<int>(std::floor(s / 16384.0));
        }
    return half;
}

TEST(LaplacianPyramid, ReduceAndExpandMatchTheReferenceFormulas) {
    // The half size is passed separately because it need not be half the fine size: 10 x 10 is
    // reduced to 3 x 2 here, and the expansion then has no source for the far columns and rows.
    struct Case {
        int w, h;   // fine size
        int W2, H2; // half size given to reduce2xLap
    } cases[] = {{1, 1, 0, 0},     {2, 2, 1, 1},         {5, 3, 2, 1},   {64, 31, 32, 15},
                 {65, 64, 32, 32}, {257, 300, 128, 150}, {9, 70, 4, 35}, {10, 10, 3, 2}};
    for (const Case& c : cases) {
        GIMG<short> fine(c.w, c.h);
        fillRandom(fine, static_cast<unsigned>(c.w * 31 + c.h), -20000, 20000);
        // Copied first, because reduce2xLap writes the low-pass into half and replaces fine by its
        // band.
        const Grid before(fine);
        GIMG<short> half(c.W2, c.H2);
        reduce2xLap(&fine, &half);
        const Grid wantHalf = refReduce(before, c.W2, c.H2);
        // An empty half image has nothing to compare. The band check below still applies: the
        // expansion of nothing is zero, so the fine image must come out unchanged.
        if (c.W2 > 0 && c.H2 > 0) {
            EXPECT_TRUE(Grid(half) == wantHalf) << c.w << "x" << c.h;
        }
        const Grid expanded = refExpand(wantHalf, c.w, c.h);
        const Grid band(fine);
        for (int y = 0; y < c.h; ++y)
            for (int x = 0; x < c.w; ++x)
                ASSERT_EQ(band.at(x, y), sat16(before.at(x, y) - expanded.at(x, y)))
                    << c.w << "x" << c.h << " at " << x << "," << y;
    }
}

TEST(LaplacianPyramid, ExpansionMatchesTheReferenceInOneCallAndInFourStripes) {
    // Outputs of 31 rows use one filter call, 32 rows and more four stripes; odd sizes and
    // outputs smaller or larger than twice the source cover the column and row limits.
    struct Case {
        int w, h, W, H;
    } cases[] = {{16, 16, 32, 31}, {16, 16, 32, 32}, {16, 16, 33, 33}, {20, 20, 31, 35},
                 {40, 17, 81, 34}, {3, 40, 7, 81},   {1, 1, 1, 1},     {50, 50, 100, 101}};
    for (const Case& c : cases) {
        GIMG<short> src(c.w, c.h), dst(c.W, c.H);
        // Samples span the whole short range. No set of weights meeting stuffed samples exceeds
        // 4096, so the expansion of extreme values still fits in 16 bits.
        fillRandom(src, static_cast<unsigned>(c.W + 7 * c.H), -32768, 32767);
        expand2x(&src, &dst);
        EXPECT_TRUE(Grid(dst) == refExpand(Grid(src), c.W, c.H))
            << c.w << "x" << c.h << " -> " << c.W << "x" << c.H;
    }
}

TEST(LaplacianPyramid, LevelSizesHalveWithIntegerDivision) {
    GIMG<short> plane(257, 300);
    fillRandom(plane, 1, 0, 32767);
    PyramidLap16s p(&plane, 3);
    EXPECT_EQ(p.levelCount, 3);
    // Level 0 is the caller's image itself, not a copy, so the plane must outlive the pyramid.
    EXPECT_EQ(p.level[0], &plane);
    const int want[][2] = {{257, 300}, {128, 150}, {64, 75}, {32, 37}};
    for (int k = 0; k <= 3; ++k) {
        ASSERT_NE(p.level[k], nullptr);
        EXPECT_EQ(p.level[k]->roiWidth, want[k][0]) << k;
        EXPECT_EQ(p.level[k]->roiHeight, want[k][1]) << k;
        if (k > 0) {
            EXPECT_EQ(p.level[k]->roiData, p.level[k]->data) << k; // whole images
        }
    }
    for (int k = 4; k < 8; ++k) EXPECT_EQ(p.level[k], nullptr);
}

// The round trip is exact even though each filter rounds, because the collapse adds the very
// expansion that the build subtracted. This needs bands that do not saturate, hence the sample
// ranges: values in 0..32767 differ by at most 32767, values in -16000..16000 by at most 32000.
TEST(LaplacianPyramid, CollapsesBackToTheInputExactly) {
    struct Case {
        int w, h, levels, lo, hi;
    } cases[] = {
        {256, 256, 3, 0, 32767},      {257, 300, 3, 0, 32767}, {300, 257, 3, -16000, 16000},
        {513, 511, 3, -16000, 16000}, {33, 17, 3, 0, 32767},   {7, 5, 2, 0, 32767},
        {1, 1, 3, 0, 32767},          {640, 480, 5, 0, 32767}, {255, 129, 7, -16000, 16000},
    };
    for (const Case& c : cases) {
        GIMG<short> plane(c.w, c.h);
        fillRandom(plane, static_cast<unsigned>(c.w + c.h), c.lo, c.hi);
        const Grid input(plane);
        PyramidLap16s p(&plane, c.levels);
        // Skipped for the small planes: 1 x 1 has an empty level 1, so its band equals the input.
        if (c.w >= 8) {
            EXPECT_FALSE(Grid(plane) == input) << "bands replace the plane";
        }
        // The return value is the number of levels left. Once it is 0, a further call returns 0
        // again and must leave the plane alone.
        for (int n = c.levels; n > 0; --n) EXPECT_EQ(p.collapseLevel(), n - 1);
        EXPECT_EQ(p.collapseLevel(), 0);
        EXPECT_TRUE(Grid(plane) == input) << c.w << "x" << c.h << ", " << c.levels << " levels";
        // Collapsed levels are gone; level 0 is not checked because it is the caller's plane.
        for (int k = 1; k < 8; ++k) EXPECT_EQ(p.level[k], nullptr);
    }
}

TEST(LaplacianPyramid, WorksOnThePlanesRegionOfInterestOnly) {
    GIMG<short> image(300, 280);
    // Marks the whole image before the region is narrowed, so a write outside the region shows up
    // as a sample other than -5.
    EXPECT_EQ(prim::set<short>(-5, image.roiData, image.step, image.roiSize()), prim::kOk);
    image.offsetROI(10, 6);
    image.roiWidth = 270;
    image.roiHeight = 261;
    fillRandom(image, 3, 0, 32767);
    const Grid input(image);
    {
        PyramidLap16s p(&image, 3);
        EXPECT_EQ(p.level[1]->roiWidth, 135);
        EXPECT_EQ(p.level[1]->roiHeight, 130);
        // The work is in the condition: each call collapses one level and returns how many remain.
        while (p.collapseLevel() > 0) {
        }
    }
    EXPECT_TRUE(Grid(image) == input);
    // From here on roiRow counts from the image origin, so the border around the former region can
    // be addressed.
    image.resetROI();
    for (int y = 0; y < 280; ++y)
        for (int x = 0; x < 300; ++x) {
            // The region began at (10, 6) with size 270 x 261, so it ends before column 280 and
            // row 267.
            const bool inRoi = x >= 10 && x < 280 && y >= 6 && y < 267;
            if (!inRoi) {
                ASSERT_EQ(image.roiRow(y)[x], -5) << x << "," << y;
            }
        }
}

TEST(LaplacianPyramid, ConstantPlaneHasConstantLowPassAndBandsOnlyAtTheEdges) {
    const int value = 1000;
    for (int levels = 1; levels <= 3; ++levels) {
        GIMG<short> plane(257, 300);
        EXPECT_EQ(prim::set<short>(value, plane.roiData, plane.step, plane.roiSize()), prim::kOk);
        PyramidLap16s p(&plane, levels);
        const Grid low(*p.level[levels]);
        // Exact because the weights sum to the divisor: 1000 * 16384 / 16384 = 1000, and repeated
        // edge samples keep this true at the borders.
        for (int v : low.v) ASSERT_EQ(v, value) << levels;
        for (int k = 0; k < levels; ++k) {
            const Grid band(*p.level[k]);
            // Zero except in the first row and column and the last 2 rows and columns (3 where
            // the size is odd): the zero border of the expansion.
            const int lastW = band.w % 2 ? 3 : 2, lastH = band.h % 2 ? 3 : 2;
            for (int y = 0; y < band.h; ++y)
                for (int x = 0; x < band.w; ++x) {
                    // A width of 257 has stuffed samples up to column 254; columns 254, 255 and
                    // 256 all reach for a missing one at 256, which makes three. A width of 128
                    // ends at 126 and affects two. On the left, column 1 uses columns 0 and 2, so
                    // column 0 alone is affected.
                    const bool edge =
                        x == 0 || y == 0 || x >= band.w - lastW || y >= band.h - lastH;
                    if (!edge) {
                        ASSERT_EQ(band.at(x, y), 0) << k << " at " << x << "," << y;
                    }
                }
            // Column 0 misses the stuffed samples at x = -2, which carry 410 of the 4096. The
            // expansion is 1000 * 3686 / 4096, rounded to 900, and the band is 100.
            EXPECT_GT(band.at(0, band.h / 2), 0);
            EXPECT_GT(band.at(band.w - lastW, band.h / 2), 0);
            EXPECT_GT(band.at(band.w / 2, band.h - lastH), 0);
        }
        while (p.collapseLevel() > 0) {
        }
        for (int v : Grid(plane).v) ASSERT_EQ(v, value);
    }
}

TEST(LaplacianPyramid, SameResultWithOneAndFourThreads) {
    const int saved = omp_get_max_threads();
    std::vector<Grid> levels[2];
    for (int run = 0; run < 2; ++run) {
        omp_set_num_threads(run == 0 ? 1 : 4);
        GIMG<short> plane(801, 661); // large enough for every loop to run in parallel
        fillRandom(plane, 9, 0, 32767);
        PyramidLap16s p(&plane, 3);
        // Each level is copied because the plane and the pyramid are destroyed at the end of the
        // pass.
        for (int k = 0; k <= 3; ++k) levels[run].emplace_back(*p.level[k]);
    }
    omp_set_num_threads(saved);
    // Compared bit for bit: how the rows are shared among threads must not change a single sample.
    for (int k = 0; k <= 3; ++k) EXPECT_TRUE(levels[0][k] == levels[1][k]) << k;
}

// Sample values of the whole-pyramid comparison: typical planes, the full signed range, and only
// the two extremes (band differences and collapse sums saturate all over the plane).
enum class Values { Typical, FullRange, Extremes };

void fillValues(IMG<short, 1>& p, unsigned seed, Values kind) {
    if (kind == Values::Extremes) {
        std::mt19937 rng(seed);
        for (int y = 0; y < p.roiHeight; ++y)
            for (int x = 0; x < p.roiWidth; ++x)
                p.roiRow(y)[x] = static_cast<short>(rng() & 1 ? 32767 : -32768);
        return;
    }
    fillRandom(p, seed, kind == Values::Typical ? 0 : -32768, 32767);
}

// Pass 1 to add b or -1 to subtract it. The grids must have the same size, since b is indexed by
// the length of a. The int sum cannot overflow for 16-bit samples and is clamped afterwards.
Grid saturatedSum(const Grid& a, const Grid& b, int sign) {
    Grid out(a.w, a.h);
    for (size_t i = 0; i < a.v.size(); ++i) out.v[i] = sat16(a.v[i] + sign * b.v[i]);
    return out;
}

TEST(LaplacianPyramid, WholePyramidMatchesTheReferenceAtOneAndFourThreads) {
    // Odd and even sizes, sizes around the vector widths, and planes large enough for every loop
    // to run on the team; each level is checked after the build and after every collapse, and a
    // merge is folded in on the way.
    struct Case {
        int w, h, levels;
        Values values;
    } cases[] = {
        {1, 1, 3, Values::FullRange},     {2, 3, 3, Values::FullRange},
        {5, 4, 2, Values::Extremes},      {6, 7, 3, Values::Typical},
        {17, 9, 3, Values::FullRange},    {31, 33, 3, Values::Extremes},
        {64, 65, 4, Values::FullRange},   {130, 47, 3, Values::Typical},
        {1031, 777, 3, Values::Typical},  {1030, 778, 3, Values::FullRange},
        {777, 1031, 3, Values::Extremes},
    };
    const int saved = omp_get_max_threads();
    for (int threads : {1, 4}) {
        omp_set_num_threads(threads);
        for (const Case& c : cases) {
            // Adds the case and thread count to each failure below, whose own messages give just a
            // level number.
            SCOPED_TRACE(::testing::Message()
                         << c.w << "x" << c.h << ", " << c.levels << " levels, values "
                         << static_cast<int>(c.values) << ", " << threads << " threads");
            GIMG<short> plane(c.w, c.h);
            fillValues(plane, static_cast<unsigned>(c.w * 7 + c.h), c.values);
            // Reference levels: low-pass images reduced from the previous one, bands the
            // saturated difference with the expansion.
            std::vector<Grid> want{Grid(plane)};
            for (int k = 1; k <= c.levels; ++k) {
                // This reference points into want and may dangle after the push_back at the end of
                // the loop body, so finer must not be used past that point.
                Grid& finer = want[k - 1];
                // The low-pass must be taken before the next statement turns finer into a band.
                // Each level is thus reduced from the previous low-pass image, not from a band.
                Grid low = refReduce(finer, finer.w / 2, finer.h / 2);
                finer = saturatedSum(finer, refExpand(low, finer.w, finer.h), -1);
                want.push_back(std::move(low));
            }
            PyramidLap16s p(&plane, c.levels);
            for (int k = 0; k <= c.levels; ++k) ASSERT_TRUE(Grid(*p.level[k]) == want[k]) << k;

            if (c.levels >= 2) { // level 0 += expansion of level 1, level 1 = 0
                want[0] = saturatedSum(want[0], refExpand(want[1], want[0].w, want[0].h), 1);
                // Zeroed after the line above has used its expansion; in the other order the band
                // would be lost.
                want[1] = Grid(want[1].w, want[1].h);
                ASSERT_EQ(p.mergeLevel(1), c.levels);
                for (int k = 0; k <= c.levels; ++k)
                    ASSERT_TRUE(Grid(*p.level[k]) == want[k]) << "after merge, " << k;
            }
            for (int n = c.levels; n > 0; --n) {
                // Expected values are rebuilt step by step rather than compared with the input,
                // because full-range and extreme samples saturate and do not return exactly. After
                // a merge, level 1 starts from zero and receives just the expansion of level 2.
                want[n - 1] =
                    saturatedSum(want[n - 1], refExpand(want[n], want[n - 1].w, want[n - 1].h), 1);
                ASSERT_EQ(p.collapseLevel(), n - 1);
                ASSERT_TRUE(Grid(*p.level[n - 1]) == want[n - 1]) << "collapse to " << n - 1;
            }
        }
        // Expansions into outputs of any size, also far beyond twice the source (zeros there).
        struct Expand {
            // 5 columns into 20 fill the stuffed columns 0 to 8 and the filter reaches column 10,
            // so the rest is zero. 300 rows into 599 use 299 of them, and 301 columns into 600 use
            // 300.
            int w, h, W, H;
        } expands[] = {{5, 5, 20, 19}, {600, 300, 1201, 599}, {301, 260, 600, 521}};
        for (const Expand& e : expands) {
            GIMG<short> src(e.w, e.h), dst(e.W, e.H);
            fillValues(src, static_cast<unsigned>(e.W), Values::FullRange);
            expand2x(&src, &dst);
            EXPECT_TRUE(Grid(dst) == refExpand(Grid(src), e.W, e.H))
                << e.w << "x" << e.h << " -> " << e.W << "x" << e.H << ", " << threads;
        }
    }
    omp_set_num_threads(saved);
}

TEST(LaplacianPyramid, ExpandLevelWritesOnlyIntoTheRightSize) {
    GIMG<short> plane(256, 256);
    fillRandom(plane, 4, 0, 32767);
    PyramidLap16s p(&plane, 3);
    GIMG<short> dst(64, 64), wrong(64, 63);
    EXPECT_EQ(prim::set<short>(9, wrong.roiData, wrong.step, wrong.roiSize()), prim::kOk);
    // An index above the top level selects the top, here level 3 of 32 x 32. The return value 2 is
    // the level whose size the output must have.
    EXPECT_EQ(p.expandLevel(&dst, 999), 2);
    EXPECT_TRUE(Grid(dst) == refExpand(Grid(*p.level[3]), 64, 64));
    // One row short of level 2's size: the call returns 0 and writes nothing, as the prefill of 9
    // shows.
    EXPECT_EQ(p.expandLevel(&wrong, 999), 0);
    for (int v : Grid(wrong).v) ASSERT_EQ(v, 9);
    GIMG<short> dst1(128, 128);
    EXPECT_EQ(p.expandLevel(&dst1, 2), 1); // level 2 (a band) into level 1's size
    // Level 0 has no finer level to expand into.
    EXPECT_EQ(p.expandLevel(&dst, 0), 0);
    EXPECT_EQ(p.levelCount, 3);
}

TEST(LaplacianPyramid, MergeLevelFoldsAndZeroesWithoutCollapsing) {
    GIMG<short> plane(200, 180);
    fillRandom(plane, 6, 0, 32767);
    PyramidLap16s p(&plane, 2);
    // Copied before the merge, which changes level 0 and zeroes level 1.
    const Grid band1(*p.level[1]), band0(plane);
    const Grid low(*p.level[2]);
    // Level 0 has nothing below it to fold into, the top level 2 is left to collapseLevel, and a
    // negative index is no level. Each is refused with 0.
    EXPECT_EQ(p.mergeLevel(0), 0);
    EXPECT_EQ(p.mergeLevel(2), 0);
    EXPECT_EQ(p.mergeLevel(-1), 0);
    EXPECT_TRUE(Grid(plane) == band0);

    // Returns the level count, which stays at 2 because the merged level is zeroed but kept.
    EXPECT_EQ(p.mergeLevel(1), 2);
    EXPECT_EQ(p.levelCount, 2);
    for (int v : Grid(*p.level[1]).v) ASSERT_EQ(v, 0);
    const Grid e1 = refExpand(band1, 200, 180);
    const Grid merged(plane);
    for (size_t i = 0; i < merged.v.size(); ++i)
        ASSERT_EQ(merged.v[i], sat16(band0.v[i] + e1.v[i])) << i;

    // The next collapse adds the expansion of level 2 to the zeroed level 1.
    EXPECT_EQ(p.collapseLevel(), 1);
    EXPECT_TRUE(Grid(*p.level[1]) == refExpand(low, band1.w, band1.h));
}

// Level pointers run from 0 to 7, so seven levels above the plane is the most that fits. Counts of
// 0 and -2 are kept in levelCount as given, while 8 and more are recorded as -1; in both cases the
// calls below return 0 and the plane stays as it was.
TEST(LaplacianPyramid, EightLevelsOrMoreBuildNothing) {
    for (int levels : {8, 12, 0, -2}) {
        GIMG<short> plane(64, 64);
        fillRandom(plane, 2, 0, 32767);
        const Grid input(plane);
        PyramidLap16s p(&plane, levels);
        EXPECT_EQ(p.levelCount, levels >= 8 ? -1 : levels);
        for (int k = 1; k < 8; ++k) EXPECT_EQ(p.level[k], nullptr);
        GIMG<short> dst(64, 64);
        EXPECT_EQ(p.collapseLevel(), 0);
        EXPECT_EQ(p.mergeLevel(1), 0);
        EXPECT_EQ(p.expandLevel(&dst, 999), 0);
        EXPECT_TRUE(Grid(plane) == input);
    }
}

TEST(LaplacianPyramid, BandDifferencesSaturate) {
    // A bright square on the most negative background: the band at the square's edge leaves the
    // 16-bit range and must saturate (a wrapped difference would make the round trip exact).
    GIMG<short> fine(64, 64);
    EXPECT_EQ(prim::set<short>(-32768, fine.roiData, fine.step, fine.roiSize()), prim::kOk);
    for (int y = 20; y < 40; ++y)
        for (int x = 20; x < 40; ++x) fine.roiRow(y)[x] = 32767;
    const Grid before(fine);
    GIMG<short> half(32, 32);
    reduce2xLap(&fine, &half);
    // Computed from the copy, since fine already holds the band.
    const Grid expanded = refExpand(refReduce(before, 32, 32), 64, 64);
    int saturated = 0;
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) {
            const int diff = before.at(x, y) - expanded.at(x, y);
            // Counts differences outside 16 bits, such as 32767 - (-10000) = 42767, which is
            // stored as 32767. The check after the loops makes sure that the image really produces
            // some, otherwise the test would prove nothing.
            saturated += diff > 32767 || diff < -32768;
            ASSERT_EQ(fine.roiRow(y)[x], sat16(diff)) << x << "," << y;
        }
    EXPECT_GT(saturated, 0);
    // Collapsing adds the same expansion back, saturating again.
    GIMG<short> plane(64, 64);
    // The plane is rebuilt from the copy because the first half of the test has overwritten fine
    // with its band.
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) plane.roiRow(y)[x] = static_cast<short>(before.at(x, y));
    PyramidLap16s p(&plane, 1);
    p.collapseLevel();
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x)
            ASSERT_EQ(plane.roiRow(y)[x],
                      sat16(sat16(before.at(x, y) - expanded.at(x, y)) + expanded.at(x, y)));
}

TEST(LaplacianPyramid, AllocationFailureWhileBuildingThrows102AndReleasesLevels) {
    GIMG<short> plane(128, 128);
    fillRandom(plane, 1, 0, 32767);
    // Level 1 and the three temporaries of its reduction succeed; level 2 fails (kit and heap).
    zr::fault::arm(zr::fault::Site::KitImage, 5, true);
    zr::fault::arm(zr::fault::Site::Heap, 1, true);
    // Stays 0 if the constructor does not throw, which fails the comparison below.
    int code = 0;
    try {
        // A constructor that throws gets no destructor call for its object, so it must itself free
        // the levels it has made.
        PyramidLap16s p(&plane, 3);
    } catch (zr::Fault c) {
        code = zr::code(c);
    }
    zr::fault::disarmAll();
    EXPECT_EQ(
        code,
        zr::code(
            zr::Fault::ImageOutOfMemory)); // the sanitizer build checks that level 1 was released
}

} // namespace
