/*
 * Checks a dual-tree wavelet transform from its smallest parts up to whole transform sets. The
 * helpers at the top make seeded planes and gratings and reduce results to one number, such as a
 * largest difference or an energy. The tests then cover sizes and thrown codes, subband load,
 * store and borders, the level filters against plain double-precision formulas, reconstruction,
 * orientation selectivity, magnitudes and tables, and last the reuse, failure and threading of
 * transform sets. Most transform tests follow one order: load into the image, forward, read or
 * change subbands, inverse, store. Steps passed to load and store are in bytes, hence the factors
 * of 4.
 */
#include "DualTreeCwt.h"

#include "faultinject.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

namespace {

// The rows are packed without padding, so the matching step is w * 4 bytes. The seed fixes the
// contents, and the values stay within -1 to 1, which lets tests use a value such as -7 to mark
// samples that were not written.
std::vector<float> randomPlane(int w, int h, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    std::vector<float> v(size_t(w) * h);
    for (float& s : v) s = u(rng);
    return v;
}

// A cosine grating whose wave vector points at angleDeg from the x axis towards +y (image rows
// grow downwards), f cycles per sample.
std::vector<float> grating(int n, double angleDeg, double f) {
    const double th = angleDeg * M_PI / 180.0;
    std::vector<float> v(size_t(n) * n);
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x)
            v[size_t(y) * n + x] =
                float(std::cos(2 * M_PI * f * (x * std::cos(th) + y * std::sin(th)) + 0.3));
    return v;
}

// The loop runs over the length of a, so b must hold at least as many samples.
double maxAbsDiff(const std::vector<float>& a, const std::vector<float>& b) {
    double m = 0;
    for (size_t i = 0; i < a.size(); ++i) m = std::max(m, double(std::fabs(a[i] - b[i])));
    return m;
}

// Copies the extent without its border into a packed vector, so results can be compared without
// the border deciding the outcome.
std::vector<float> interior(const CwtSubband& s) {
    std::vector<float> v(size_t(s.extentWidth()) * s.extentHeight());
    s.store(v.data(), s.extentWidth() * 4, s.extentWidth(), s.extentHeight());
    return v;
}

// The source is exactly as large as the extent, so load has nothing to repeat inside it. The
// ASSERT needs a void function and leaves only this helper when it fails; the calling test carries
// on.
void fillInterior(CwtSubband& s, unsigned seed) {
    const auto v = randomPlane(s.extentWidth(), s.extentHeight(), seed);
    ASSERT_EQ(s.load(v.data(), s.extentWidth() * 4, s.extentWidth(), s.extentHeight()), 0);
}

// Sums squares over the ROI alone, so the ROI must still cover the interior and border samples do
// not count. The sum is kept in double because many small float squares are added.
double bandEnergy(const GIMG<float>& g) {
    double e = 0;
    for (int y = 0; y < g.roiHeight; ++y)
        for (int x = 0; x < g.roiWidth; ++x) e += double(g.roiRow(y)[x]) * g.roiRow(y)[x];
    return e;
}

// Share of each orientation in the energy of one level.
std::vector<double> orientationShares(const CwtTransform& t, int level) {
    // Adding the energies of the real and imaginary parts gives the squared modulus of the complex
    // coefficients, which depends little on the phase of a grating. The six shares add up to 1,
    // provided the level is not entirely zero.
    std::vector<double> e(6);
    double total = 0;
    for (int o = 0; o < 6; ++o) {
        e[o] = bandEnergy(*t.subband(level, o, true)) + bandEnergy(*t.subband(level, o, false));
        total += e[o];
    }
    for (double& v : e) v /= total;
    return e;
}

// --- geometry and thrown codes -----------------------------------------------------------------

TEST(DualTreeCwt, PaddingAndBandSizes) {
    // The expected padded sides are the next multiple of 2^(levels + 1), which leaves even the
    // coarsest band with an even side. With 4 levels the multiple is 32, so 801 becomes 832 and
    // the last band 832 >> 4 = 52. With 0 levels it is still 2, so 5 becomes 6.
    struct Case {
        int w, h, levels, pw, ph;
    } cases[] = {{800, 800, 4, 800, 800}, {801, 801, 4, 832, 832}, {800, 801, 4, 800, 832},
                 {710, 632, 4, 736, 640}, {400, 400, 2, 400, 400}, {402, 398, 2, 408, 400},
                 {1, 1, 1, 4, 4},         {300, 260, 6, 384, 384}, {5, 7, 0, 6, 8}};
    for (const Case& c : cases) {
        CwtTransform t(c.w, c.h, c.levels);
        EXPECT_EQ(t.paddedWidth(), c.pw) << c.w;
        EXPECT_EQ(t.paddedHeight(), c.ph) << c.h;
        for (int l = 0; l < c.levels; ++l)
            for (int o = 0; o < 6; ++o) {
                // Real and imaginary parts must be separate images, since callers scale or clear
                // each of them in place.
                const GIMG<float>* re = t.subband(l, o, true);
                ASSERT_NE(re, nullptr);
                EXPECT_EQ(re->roiWidth, c.pw >> (l + 1));
                EXPECT_EQ(re->roiHeight, c.ph >> (l + 1));
                EXPECT_NE(re, t.subband(l, o, false));
            }
    }
    CwtTransform t(800, 800, 4);
    const int sides[] = {400, 200, 100, 50};
    for (int l = 0; l < 4; ++l) EXPECT_EQ(t.subband(l, 0, true)->roiWidth, sides[l]);
    // The level after the last holds the four trees' coarsest low-pass bands.
    for (int o = 0; o < 4; ++o) {
        // Here the orientation index selects a tree: bit 1 is the row tree and bit 0 the column
        // tree, so 2 means bands[3][1][0][0]. A low-pass band has no imaginary partner, and both
        // values of the flag return the same image.
        ASSERT_NE(t.subband(4, o, true), nullptr);
        EXPECT_EQ(t.subband(4, o, true), t.subband(4, o, false));
        EXPECT_EQ(t.subband(4, o, true), t.bands[3][o >> 1][o & 1][0]->image.get());
    }
    // Indices outside the range give a null pointer instead of a throw. The level after the last
    // has only indices 0 to 3, so 4 is already outside there although it is valid on the other
    // levels.
    EXPECT_EQ(t.subband(4, 4, true), nullptr);
    EXPECT_EQ(t.subband(5, 0, true), nullptr);
    EXPECT_EQ(t.subband(-1, 0, true), nullptr);
    EXPECT_EQ(t.subband(0, 6, true), nullptr);
}

// Each try block reports a failure if the constructor returns normally, and the handler checks
// which code was thrown. The accepted level counts are 0 to 7, with both ends tried below.
TEST(DualTreeCwt, BadLevelCountsAndOddBandsThrow) {
    for (int levels : {-1, 8, 100}) {
        try {
            CwtTransform t(64, 64, levels);
            ADD_FAILURE() << levels << " levels accepted";
        } catch (zr::Fault code) {
            EXPECT_EQ(code, zr::Fault::WaveletLevelCount) << levels;
        }
    }
    for (int levels : {0, 7}) EXPECT_NO_THROW(CwtTransform(64, 64, levels)) << levels;

    // Zero and negative sides are refused with the same code as odd ones. One bad side is enough,
    // whatever the kind.
    struct Band {
        int w, h, kind;
    } bands[] = {{3, 4, 1}, {4, 5, 0}, {801, 800, 2}, {0, 4, 1}, {4, -2, 3}};
    for (const Band& b : bands) {
        try {
            CwtSubband s(b.w, b.h, b.kind);
            ADD_FAILURE() << b.w << " x " << b.h << " accepted";
        } catch (zr::Fault code) {
            EXPECT_EQ(code, zr::Fault::OddWaveletBand) << b.w << " x " << b.h;
        }
    }
    // Zero is a multiple of every padding unit, so padding does not turn an empty plane into a
    // usable one and the refusal carries the code for bad bands.
    try {
        CwtTransform t(0, 64, 4);
        ADD_FAILURE() << "empty plane accepted";
    } catch (zr::Fault code) {
        EXPECT_EQ(code, zr::Fault::OddWaveletBand);
    }

    DualTreeCwt set;
    try {
        set.init(64, 64, 8, false);
        ADD_FAILURE() << "8 levels accepted";
    } catch (zr::Fault code) {
        EXPECT_EQ(code, zr::Fault::WaveletLevelCount);
    }
    // After a refused init the set must look unused, with no transform and no level count that a
    // later init could take for a finished set.
    EXPECT_EQ(set.luma, nullptr);
    EXPECT_EQ(set.levels, 0);
}

// --- load, store, border ---------------------------------------------------------------------

TEST(DualTreeCwt, LoadRepeatsTheSourceWithItsOwnPeriod) {
    const int sw = 700, sh = 700;
    const auto src = randomPlane(sw, sh, 5);
    auto at = [&](int x, int y) { return src[size_t(y) * sw + x]; };
    CwtSubband s(800, 800, 0);
    ASSERT_EQ(s.load(src.data(), sw * 4, sw, sh), 0);
    // With a border of 5 around an extent of 800, -5 and 804 are the outermost samples that exist.
    // The coordinates also lie on both sides of 700, where the source starts to repeat.
    for (int y : {-5, -1, 0, 350, 699, 700, 799, 804})
        for (int x : {-5, -1, 0, 99, 699, 700, 799, 804}) {
            // The remainder of a negative number is negative in C++, so the period is added before
            // the second remainder: -5 gives -5, then 695. At the other end 804 gives 104.
            const int sx = ((x % sw) + sw) % sw, sy = ((y % sh) + sh) % sh;
            EXPECT_EQ(s.row(y)[x], at(sx, sy)) << x << "," << y;
        }
    // Columns 700..799 repeat columns 0..99, the left border columns 695..699.
    for (int x = 700; x < 800; ++x) ASSERT_EQ(s.row(10)[x], at(x - 700, 10));
    for (int i = 1; i <= 5; ++i) ASSERT_EQ(s.row(10)[-i], at(700 - i, 10));

    // The target is larger than the extent and filled with a value the source cannot contain, so a
    // copy running past column or row 799 would show. Sample 799 of the first row comes from
    // source column 799 - 700 = 99.
    std::vector<float> out(size_t(900) * 900, -7.0f);
    EXPECT_EQ(s.store(out.data(), 900 * 4, 900, 900), 0);
    EXPECT_EQ(out[799], at(99, 0));
    EXPECT_EQ(out[800], -7.0f); // only the extent is copied
    EXPECT_EQ(out[size_t(800) * 900], -7.0f);
}

// A refused load returns 2 and leaves the old contents alone, which is why the band is filled and
// saved first. Half of 64 is 32, so a side of 31 fails in either direction, as do a null pointer,
// a zero step and an empty source.
TEST(DualTreeCwt, LoadRefusesSourcesUnderHalfTheExtent) {
    CwtSubband s(64, 64, 0);
    fillInterior(s, 1);
    const auto before = interior(s);
    const auto src = randomPlane(64, 64, 2);
    struct Case {
        const float* data;
        int step, w, h;
    } cases[] = {{src.data(), 256, 31, 64},
                 {src.data(), 256, 64, 31},
                 {nullptr, 256, 64, 64},
                 {src.data(), 0, 64, 64},
                 {src.data(), 256, 0, 0}};
    for (const Case& c : cases) {
        EXPECT_EQ(s.load(c.data, c.step, c.w, c.h), 2) << c.w << " x " << c.h;
        EXPECT_EQ(interior(s), before);
    }
    // The step still describes rows of 64 floats, so this reads the top left quarter of the plane.
    EXPECT_EQ(s.load(src.data(), 256, 32, 32), 0); // exactly half is enough
    EXPECT_EQ(s.store(nullptr, 256, 64, 64), 2);
}

TEST(DualTreeCwt, ImageLoadAdditionAndInteriorRestore) {
    CwtSubband s(8, 6, 2); // extent 4 x 3
    IMG<float, 1> src(6, 5);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 6; ++x) src.roiRow(y)[x] = float(10 * y + x);
    // The ROI now starts at the pixel with value 11. Sample (3, 2) of the band is therefore source
    // pixel (4, 3), which holds 10 * 3 + 4 = 34.
    src.offsetROI(1, 1); // 5 x 4 from (1, 1)
    ASSERT_EQ(s.loadImage(src), 0);
    EXPECT_EQ(s.row(0)[0], 11.0f);
    EXPECT_EQ(s.row(2)[3], 34.0f);
    EXPECT_EQ(s.row(-1)[-1], 34.0f); // periodic over the 4 x 3 extent
    // The offset adds to the earlier one. Unlike load, loadImage does not repeat a source that is
    // too small: 3 columns for an extent of 4 are refused, although they are more than half.
    src.offsetROI(2, 0);             // 3 x 4: narrower than the extent
    EXPECT_EQ(s.loadImage(src), 2);

    // Kind 3 halves the sides, so t has the same 4 x 3 extent as s, while other has 4 x 4 and
    // cannot be added.
    CwtSubband t(8, 6, 3), other(8, 8, 3);
    t.loadImage(*s.image); // ROI = s's extent
    EXPECT_TRUE(t.addFrom(s));
    // The addition covers the border as well as the interior. Rows run from -5 to 3 + 4 = 7 and
    // columns from -5 to 4 + 4 = 8, so these two checks are opposite corners of the bordered area.
    EXPECT_EQ(t.row(-5)[-5], 2 * s.row(-5)[-5]);
    EXPECT_EQ(t.row(7)[8], 2 * s.row(7)[8]);
    EXPECT_FALSE(t.addFrom(other));

    // Shifting the ROI changes its start and its size, and restoreInterior must bring back both.
    t.image->offsetROI(1, 2);
    t.restoreInterior();
    EXPECT_EQ(t.image->roiData, t.row(0));
    EXPECT_EQ(t.image->roiWidth, 4);
    EXPECT_EQ(t.image->roiHeight, 3);
}

// The whole allocation, borders and the spare row and column included, goes over transposed;
// anything else than a transposed extent with the same border is refused untouched.
TEST(DualTreeCwt, TransposeToMovesTheWholeBufferOrNothing) {
    struct Case {
        const char* what;
        int w, h, kind, border;     // source
        int tw, th, tkind, tborder; // target
        bool done;
    } cases[] = {{"full-size images", 12, 8, 0, 5, 8, 12, 0, 5, true},
                 {"a band into a full-size image", 24, 16, 1, 5, 8, 12, 0, 5, true},
                 {"square", 10, 10, 4, 5, 10, 10, 2, 5, true},
                 {"same shape, not transposed", 12, 8, 0, 5, 12, 8, 0, 5, false},
                 {"other border", 12, 8, 0, 5, 8, 12, 0, 4, false},
                 {"other size", 12, 8, 0, 5, 8, 14, 0, 5, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CwtSubband a(c.w, c.h, c.kind, c.border), b(c.tw, c.th, c.tkind, c.tborder);
        GIMG<float>& ia = *a.image;
        GIMG<float>& ib = *b.image;
        // Each sample encodes its own position, as x stays below 1000. After the transposition the
        // sample at row y, column x must read 1000 * x + y, so a misplaced sample cannot pass for
        // the right one.
        for (int y = 0; y < ia.height; ++y)
            for (int x = 0; x < ia.width; ++x) ia.dataRow(y)[x] = float(1000 * y + x);
        for (int y = 0; y < ib.height; ++y)
            for (int x = 0; x < ib.width; ++x) ib.dataRow(y)[x] = -1.0f;
        // Both ROIs are moved off the interior first. The transposition must still cover the whole
        // allocation and then leave both ROIs on the interior, which the last checks of the loop
        // confirm.
        ia.offsetROI(1, 1);
        ib.offsetROI(2, 1);
        EXPECT_EQ(a.transposeTo(b), c.done);
        if (!c.done) {
            // The first and last samples of the allocation still hold the fill value, so a refused
            // call has not started to write at either end.
            EXPECT_EQ(ib.dataRow(0)[0], -1.0f);
            EXPECT_EQ(ib.dataRow(ib.height - 1)[ib.width - 1], -1.0f);
            continue;
        }
        ASSERT_EQ(ib.width, ia.height);
        ASSERT_EQ(ib.height, ia.width);
        for (int y = 0; y < ib.height; ++y)
            for (int x = 0; x < ib.width; ++x)
                ASSERT_EQ(ib.dataRow(y)[x], float(1000 * x + y)) << x << ", " << y;
        EXPECT_EQ(ia.roiData, a.row(0));
        EXPECT_EQ(ib.roiData, b.row(0));
        EXPECT_EQ(ib.roiWidth, b.extentWidth());
        EXPECT_EQ(ib.roiHeight, b.extentHeight());
    }
}

// With extents 2 and 3 the border of 5 is wider than the band, so filling it has to wrap more than
// once. For extent 2, column -5 must equal column 1, since -5 % 2 is -1 and adding 2 gives 1.
TEST(DualTreeCwt, BorderFillIsPeriodicEvenForBandsSmallerThanTheBorder) {
    for (int side : {4, 6, 40}) { // kind 1: extents 2, 3 and 20
        CwtSubband s(side, side, 1);
        fillInterior(s, side);
        s.fillBorder();
        const int e = side / 2;
        for (int y = -5; y < e + 5; ++y)
            for (int x = -5; x < e + 5; ++x)
                ASSERT_EQ(s.row(y)[x], s.row(((y % e) + e) % e)[((x % e) + e) % e])
                    << side << ": " << x << "," << y;
    }
}

// --- the level filters against the formulas --------------------------------------------------

const float* analysisTable(bool first, int tree, int band) {
    // The same tree is asked for in both directions, so the row pointers alone give the wanted
    // filter. The column pointers are passed only because the call fills all four. Band 0 selects
    // the low-pass filter, anything else the high-pass one.
    const float *rl, *rh, *cl, *ch;
    CwtLevelFilter::cwtAnalysisFilters(first, tree, tree, &rl, &rh, &cl, &ch);
    return band == 0 ? rl : rh;
}

// Analysis of a periodic line: y[n] = sum_k h[k] x[(2n + 5 - k) mod N], in double.
std::vector<double> analyse(const std::vector<double>& x, const float* h) {
    // Output 0 takes samples 5 down to -4, and the double remainder wraps the negative ones to the
    // end of the line. The length must be even, as one output is made for every two inputs.
    const int n = int(x.size());
    std::vector<double> y(n / 2);
    for (int i = 0; i < n / 2; ++i)
        for (int k = 0; k < 10; ++k) y[i] += h[k] * x[((2 * i + 5 - k) % n + n) % n];
    return y;
}

// Synthesis of a periodic line: y[q] = sum_{k = q mod 2} h[9 - k] x[((q + 4 - k) / 2) mod N].
std::vector<double> synthesise(const std::vector<double>& x, const float* h) {
    // Output 0 uses k = 0, 2, 4, 6, 8, which reads samples 2, 1, 0, -1, -2 with taps h[9], h[7],
    // h[5], h[3], h[1]. Because k has the parity of q, q + 4 - k is always even and the division
    // is exact for negative values too. The table passed in is the analysis one; h[9 - k] does the
    // reversal.
    const int n = int(x.size());
    std::vector<double> y(2 * n);
    for (int q = 0; q < 2 * n; ++q)
        for (int k = q & 1; k < 10; k += 2) y[q] += h[9 - k] * x[(((q + 4 - k) / 2) % n + n) % n];
    return y;
}

using Grid = std::vector<std::vector<double>>; // [row][column]

// Filters along rows only. Columns are done by transposing, calling this and transposing back, so
// a single line formula serves both directions.
Grid rowsThen(const Grid& g, const float* h, bool synthesis) {
    Grid out;
    for (const auto& r : g) out.push_back(synthesis ? synthesise(r, h) : analyse(r, h));
    return out;
}
// The width is taken from the first row, so the grid must have at least one row and all rows the
// same length.
Grid transposed(const Grid& g) {
    Grid t(g[0].size(), std::vector<double>(g.size()));
    for (size_t y = 0; y < g.size(); ++y)
        for (size_t x = 0; x < g[0].size(); ++x) t[x][y] = g[y][x];
    return t;
}
Grid toGrid(const CwtSubband& s) {
    Grid g(s.extentHeight(), std::vector<double>(s.extentWidth()));
    for (int y = 0; y < s.extentHeight(); ++y)
        for (int x = 0; x < s.extentWidth(); ++x) g[y][x] = s.row(y)[x];
    return g;
}
double maxDiff(const Grid& g, const CwtSubband& s) {
    double m = 0;
    for (int y = 0; y < s.extentHeight(); ++y)
        for (int x = 0; x < s.extentWidth(); ++x) m = std::max(m, std::fabs(g[y][x] - s.row(y)[x]));
    return m;
}

// Every combination of first or later level, row tree and column tree is compared with the
// double-precision lines. Sides of 24 and 16 differ, so mixing up the two directions would show in
// the shapes as well as in the values.
TEST(DualTreeCwt, LevelFiltersFollowTheLineFormulas) {
    const int w = 24, h = 16;
    for (bool first : {true, false})
        for (int b = 0; b < 2; ++b)
            for (int c = 0; c < 2; ++c) {
                CwtLevelFilter f;
                CwtSubband in(w, h, 0);
                fillInterior(in, 3);
                std::unique_ptr<CwtSubband> band[4];
                // Kinds 1 to 4 are passed in order, so band[k] is low-pass both ways for k = 0,
                // high-pass along columns for 1, along rows for 2 and both ways for 3. Each has an
                // extent of 12 x 8.
                for (int k = 0; k < 4; ++k) band[k] = std::make_unique<CwtSubband>(w, h, k + 1);
                ASSERT_EQ(f.analyze(first, b, c, in, *band[0], *band[1], *band[2], *band[3]), 0);
                const Grid x = toGrid(in);
                for (int k = 0; k < 4; ++k) {
                    // kind 1 + k: bit 1 of k = high-pass along rows, bit 0 = along columns.
                    const Grid r = rowsThen(x, analysisTable(first, b, k >> 1), false);
                    const Grid expected =
                        transposed(rowsThen(transposed(r), analysisTable(first, c, k & 1), false));
                    EXPECT_LT(maxDiff(expected, *band[k]), 2e-6) << first << b << c << k;
                }

                // The bands get new random contents, unrelated to the analysis above. An error
                // that analysis and synthesis share, and that would cancel in a round trip, cannot
                // hide this way.
                for (int k = 0; k < 4; ++k) {
                    fillInterior(*band[k], 10 + k);
                    band[k]->fillBorder();
                }
                CwtSubband out(w, h, 0);
                ASSERT_EQ(f.synthesize(first, b, c, *band[0], *band[1], *band[2], *band[3], out),
                          0);
                // Synthesis is linear, so the expected image is the sum of what the four bands
                // give separately. Here the columns are filtered first and the rows second.
                Grid expected(h, std::vector<double>(w));
                for (int k = 0; k < 4; ++k) {
                    const Grid cols = transposed(rowsThen(transposed(toGrid(*band[k])),
                                                          analysisTable(first, c, k & 1), true));
                    const Grid part = rowsThen(cols, analysisTable(first, b, k >> 1), true);
                    for (int y = 0; y < h; ++y)
                        for (int xx = 0; xx < w; ++xx) expected[y][xx] += part[y][xx];
                }
                EXPECT_LT(maxDiff(expected, out), 4e-6) << first << b << c;
            }
}

TEST(DualTreeCwt, LevelFiltersRefuseBadShapesAndTrees) {
    CwtLevelFilter f;
    CwtSubband in(16, 16, 0), in12(12, 12, 0), in6(6, 6, 0);
    std::unique_ptr<CwtSubband> b8[4], b12[4], b6[4];
    for (int k = 0; k < 4; ++k) {
        b8[k] = std::make_unique<CwtSubband>(16, 16, k + 1); // extent 8
        b12[k] = std::make_unique<CwtSubband>(12, 12, k + 1);
        b6[k] = std::make_unique<CwtSubband>(6, 6, k + 1); // extent 3: sides not multiples of 4
    }
    // Each of these differs from a valid band in one respect: border4 in its border, and
    // otherShape in its extent of 8 x 6 instead of 8 x 8.
    CwtSubband border4(16, 16, 1, 4), otherShape(16, 12, 2);
    auto analyze = [&](int b, int c, CwtSubband& input, CwtSubband& x1, CwtSubband& x2,
                       CwtSubband& x3,
                       CwtSubband& x4) { return f.analyze(true, b, c, input, x1, x2, x3, x4); };
    // The valid call comes first, so the refusals after it can be put down to the one argument
    // that changed. Code 4 stands for a tree index other than 0 or 1, and code 2 for shapes or
    // borders that do not fit.
    EXPECT_EQ(analyze(0, 0, in, *b8[0], *b8[1], *b8[2], *b8[3]), 0);
    EXPECT_EQ(analyze(2, 0, in, *b8[0], *b8[1], *b8[2], *b8[3]), 4);
    EXPECT_EQ(analyze(0, -1, in, *b8[0], *b8[1], *b8[2], *b8[3]), 4);
    EXPECT_EQ(analyze(0, 0, in, border4, *b8[1], *b8[2], *b8[3]), 2);
    EXPECT_EQ(analyze(0, 0, in, *b8[0], otherShape, *b8[2], *b8[3]), 2);
    EXPECT_EQ(analyze(0, 0, in, *b12[0], *b12[1], *b12[2], *b12[3]), 2); // not 2 : 1
    EXPECT_EQ(analyze(0, 0, in6, *b6[0], *b6[1], *b6[2], *b6[3]), 2);
    EXPECT_EQ(f.synthesize(false, 0, 0, *b8[0], *b8[1], *b8[2], *b8[3], in), 0);
    EXPECT_EQ(f.synthesize(false, 0, 3, *b8[0], *b8[1], *b8[2], *b8[3], in), 4);
    EXPECT_EQ(f.synthesize(false, 0, 0, *b8[0], *b8[1], *b8[2], *b8[3], in12), 2);
    EXPECT_EQ(f.synthesize(false, 0, 0, *b8[0], *b8[1], otherShape, *b8[3], in), 2);

    const float* p[4];
    // A bad tree index returns 0 and clears the pointer, while success returns 1. That is the
    // opposite of the level filters, where 0 means success.
    EXPECT_EQ(CwtLevelFilter::cwtAnalysisFilters(true, 2, 0, &p[0], &p[1], &p[2], &p[3]), 0);
    EXPECT_EQ(p[0], nullptr);
    // Low-pass filters sum to sqrt 2, synthesis taps are the analysis taps reversed.
    const float* s[4];
    for (bool first : {true, false})
        for (int t = 0; t < 2; ++t) {
            // The row tree is t and the column tree 1 - t, so a table that swaps the two
            // directions would be noticed in the following comparison only if both filter calls
            // did not swap alike.
            ASSERT_EQ(
                CwtLevelFilter::cwtAnalysisFilters(first, t, 1 - t, &p[0], &p[1], &p[2], &p[3]), 1);
            ASSERT_EQ(
                CwtLevelFilter::cwtSynthesisFilters(first, t, 1 - t, &s[0], &s[1], &s[2], &s[3]),
                1);
            double sum = 0;
            for (int k = 0; k < 10; ++k) {
                sum += p[0][k];
                for (int j = 0; j < 4; ++j) EXPECT_EQ(s[j][k], p[j][9 - k]);
            }
            EXPECT_NEAR(sum, std::sqrt(2.0), 1e-6);
        }
}

// --- perfect reconstruction ------------------------------------------------------------------

// Tile sizes of the wavelet chroma stage (800 x 800, the split sizes of larger planes, whole
// small planes) and of the luma filters (400 x 400 tiles at 2 levels), with every level count.
TEST(DualTreeCwt, ForwardThenInverseReconstructsTheTile) {
    const int sizes[][2] = {{800, 800}, {710, 632}, {1032, 532}, {272, 256},
                            {400, 400}, {402, 398}, {37, 53}};
    for (const auto& sz : sizes)
        for (int levels = 1; levels <= 6; ++levels) {
            const int w = sz[0], h = sz[1];
            CwtTransform t(w, h, levels);
            const auto src = randomPlane(w, h, unsigned(w + levels));
            // Load needs a source of at least half the padded size. Of these sizes only 37 x 53
            // with 6 levels falls short: both sides are padded to 128, and 2 * 37 = 74 is too
            // small. With 5 levels they are padded to 64 and the load succeeds.
            if (2 * w < t.paddedWidth() || 2 * h < t.paddedHeight()) {
                EXPECT_EQ(t.image->load(src.data(), w * 4, w, h), 2);
                continue; // too small a source for that many levels
            }
            ASSERT_EQ(t.image->load(src.data(), w * 4, w, h), 0);
            ASSERT_EQ(t.forward(), 0);
            ASSERT_EQ(t.inverse(false), 0);
            std::vector<float> out(src.size());
            ASSERT_EQ(t.image->store(out.data(), w * 4, w, h), 0);
            EXPECT_LT(maxAbsDiff(out, src), 2e-6) << w << " x " << h << ", " << levels;
        }
}

// The transform is periodic over the padded tile; a load from a smaller source leaves a border
// that repeats the source's own period, which forward must not analyse as it is.
TEST(DualTreeCwt, TileSmallerThanThePaddedSizeReconstructsAtItsEdges) {
    const int w = 710, h = 632;
    // The padded size is 736 x 640. After the load, column -1 holds source column 709, but a
    // transform with period 736 needs column 735 there, which is source column 735 - 710 = 25. The
    // top left corner is where the wrong border would show.
    CwtTransform t(w, h, 4);
    const auto src = randomPlane(w, h, 9);
    ASSERT_EQ(t.image->load(src.data(), w * 4, w, h), 0);
    ASSERT_EQ(t.forward(), 0);
    ASSERT_EQ(t.inverse(false), 0);
    double worst = 0;
    for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 12; ++x)
            worst = std::max(worst, double(std::fabs(t.image->row(y)[x] - src[size_t(y) * w + x])));
    EXPECT_LT(worst, 2e-6);
}

TEST(DualTreeCwt, EachTreeAloneReconstructs) {
    // Both sides are multiples of 128, the padding unit for 6 levels, so the extent equals the
    // source and the whole interior can be compared.
    const int w = 256, h = 128;
    const auto src = randomPlane(w, h, 4);
    for (int levels = 1; levels <= 6; ++levels)
        for (int b = 0; b < 2; ++b)
            for (int c = 0; c < 2; ++c) {
                CwtTransform t(w, h, levels); // for its bands and level filters only
                ASSERT_EQ(t.image->load(src.data(), w * 4, w, h), 0);
                for (int l = 0; l < levels; ++l) {
                    // Each tree forms its own chain: level 0 reads the image, and later levels
                    // read the low-pass band that the same tree produced one level before. The
                    // border has to be refilled each time, because the filters treat that band as
                    // periodic over its extent.
                    CwtSubband& in = l == 0 ? *t.image : *t.bands[l - 1][b][c][0];
                    in.fillBorder();
                    auto& out = t.bands[l][b][c];
                    ASSERT_EQ(t.levelFilters[l].analyze(l == 0, b, c, in, *out[0], *out[1], *out[2],
                                                        *out[3]),
                              0);
                }
                CwtSubband rec(w, h, 0);
                // Runs from the coarsest level to the finest. Each step overwrites the low-pass
                // band of the level below, which is the input of the next step, so the order
                // cannot be changed. The last step writes to rec and leaves the loaded image as it
                // was.
                for (int l = levels - 1; l >= 0; --l) {
                    auto& in = t.bands[l][b][c];
                    for (auto& s : in) s->fillBorder();
                    CwtSubband& out = l == 0 ? rec : *t.bands[l - 1][b][c][0];
                    ASSERT_EQ(t.levelFilters[l].synthesize(l == 0, b, c, *in[0], *in[1], *in[2],
                                                           *in[3], out),
                              0);
                }
                EXPECT_LT(maxAbsDiff(interior(rec), src), 2e-6)
                    << "tree " << b << c << ", " << levels << " levels";
            }
}

TEST(DualTreeCwt, InverseKeepsOrReleasesTheComplexCoefficients) {
    const int w = 128, h = 96;
    const auto src = randomPlane(w, h, 6);
    for (bool keep : {true, false}) {
        CwtTransform t(w, h, 3);
        ASSERT_EQ(t.image->load(src.data(), w * 4, w, h), 0);
        ASSERT_EQ(t.forward(), 0);
        // Band 0 is left out of the saved coefficients, because the inverse writes its
        // intermediate low-pass results there.
        std::vector<std::vector<float>> before;
        for (int l = 0; l < 3; ++l)
            for (int b = 0; b < 2; ++b)
                for (int c = 0; c < 2; ++c)
                    for (int k = 1; k < 4; ++k) before.push_back(interior(*t.bands[l][b][c][k]));
        ASSERT_EQ(t.inverse(keep), 0);
        if (!keep) // the tree coefficients: one more combination gives the complex ones
            for (int l = 0; l < 3; ++l)
                for (int k = 1; k < 4; ++k) {
                    // The pairs are trees (0,0) with (1,1) and (0,1) with (1,0), for each of the
                    // three high-pass kinds. Combining works in place on both bands.
                    CwtTransform::combinePair(*t.bands[l][0][0][k], *t.bands[l][1][1][k]);
                    CwtTransform::combinePair(*t.bands[l][0][1][k], *t.bands[l][1][0][k]);
                }
        // The counter follows the order in which the bands were saved, so these nested loops must
        // stay the same as the ones above.
        size_t i = 0;
        for (int l = 0; l < 3; ++l)
            for (int b = 0; b < 2; ++b)
                for (int c = 0; c < 2; ++c)
                    for (int k = 1; k < 4; ++k)
                        EXPECT_LT(maxAbsDiff(interior(*t.bands[l][b][c][k]), before[i++]), 1e-6)
                            << keep << " " << l << b << c << k;
    }
}

// Sides of 30 and 20 are already even, so nothing is padded, and with no filtering in between the
// stored samples must equal the source exactly. There is no earlier level whose low-pass bands
// could be returned, so even level 0 has no subband.
TEST(DualTreeCwt, ZeroLevelsLeaveTheImageAsItIs) {
    CwtTransform t(30, 20, 0);
    const auto src = randomPlane(30, 20, 7);
    ASSERT_EQ(t.image->load(src.data(), 120, 30, 20), 0);
    EXPECT_EQ(t.forward(), 0);
    EXPECT_EQ(t.inverse(true), 0);
    std::vector<float> out(src.size());
    t.image->store(out.data(), 120, 30, 20);
    EXPECT_EQ(out, src);
    EXPECT_EQ(t.subband(0, 0, true), nullptr);
}

// --- orientations ----------------------------------------------------------------------------

// Wave-vector angles that each orientation answers most strongly from level 1 on; level 0, made
// with the near-symmetric first-level pair, mirrors the +-15 and +-75 degree subbands and is
// less selective.
const double kAngles[6] = {15, 45, 75, -75, -45, -15};
// Indexed like kAngles. A grating at 15 degrees lands in subband 5 on level 0 instead of 0, and
// one at 75 degrees in 3 instead of 2, while the two diagonals keep their index.
const int kLevel0Orientation[6] = {5, 1, 3, 2, 4, 0};

TEST(DualTreeCwt, OrientedGratingsLandInTheirSubband) {
    const int n = 256, levels = 4;
    for (int level = 0; level < levels; ++level)
        for (int i = 0; i < 6; ++i) {
            // Centre of the subband's pass band: (3/8, 1/8) or (3/8, 3/8) cycles per sample at
            // level 0, halved per level.
            const double f = (std::fabs(kAngles[i]) == 45 ? 0.53 : 0.395) / (1 << level);
            // At 45 degrees 0.53 splits into about 0.375 along each axis, and at 15 degrees 0.395
            // splits into about 0.38 and 0.10. Both frequencies halve with every level, as the
            // sampling of the bands does.
            CwtTransform t(n, n, levels);
            const auto src = grating(n, kAngles[i], f);
            ASSERT_EQ(t.image->load(src.data(), n * 4, n, n), 0);
            ASSERT_EQ(t.forward(), 0);
            const auto share = orientationShares(t, level);
            const int o = level == 0 ? kLevel0Orientation[i] : i;
            // Orientations o and 5 - o have opposite angles, for instance 0 at 15 and 5 at -15
            // degrees. Separating these two is what a single real wavelet tree cannot do, so this
            // pair gets its own, stricter check.
            const int mirror = 5 - o;
            for (int j = 0; j < 6; ++j)
                if (j != o) {
                    EXPECT_GT(share[o], share[j]) << level << ": " << kAngles[i];
                }
            EXPECT_GT(share[o], level == 0 ? 0.65 : 0.75) << level << ": " << kAngles[i];
            EXPECT_GT(share[o], (level == 0 ? 2.0 : 4.0) * share[mirror])
                << level << ": " << kAngles[i];
        }
}

TEST(DualTreeCwt, ZeroingAnOrientationRemovesItsGrating) {
    const int n = 256;
    for (int i = 0; i < 6; ++i) {
        CwtTransform t(n, n, 3);
        // Division by 2 moves the grating into the pass band of level 1, the level whose subband
        // is cleared below.
        const auto src = grating(n, kAngles[i], (std::fabs(kAngles[i]) == 45 ? 0.53 : 0.395) / 2);
        ASSERT_EQ(t.image->load(src.data(), n * 4, n, n), 0);
        ASSERT_EQ(t.forward(), 0);
        // Both parts have to be cleared, since the inverse rebuilds the trees from the real and
        // the imaginary one together.
        for (bool part : {true, false}) {
            GIMG<float>* g = t.subband(1, i, part);
            EXPECT_EQ(prim::set(0.0f, g->roiData, g->step, g->roiSize()), prim::kOk);
        }
        ASSERT_EQ(t.inverse(false), 0);
        std::vector<float> out(src.size());
        t.image->store(out.data(), n * 4, n, n);
        double in = 0, left = 0;
        for (size_t k = 0; k < src.size(); ++k) {
            in += double(src[k]) * src[k];
            left += double(out[k]) * out[k];
        }
        // Some energy remains because neighbouring orientations and levels also answer to the
        // grating, so the bound is a share of the input energy and not zero.
        EXPECT_LT(left, 0.15 * in) << kAngles[i];
    }
}

// --- magnitudes and the threshold curve ------------------------------------------------------

TEST(DualTreeCwt, MagnitudeOfASubband) {
    CwtTransform t(64, 64, 2);
    const auto src = randomPlane(64, 64, 8);
    ASSERT_EQ(t.image->load(src.data(), 256, 64, 64), 0);
    ASSERT_EQ(t.forward(), 0);
    for (bool gain : {false, true}) {
        // Level 1 of a 64 x 64 image has sides 64 >> 2 = 16, and the target must match that
        // exactly. Here 1 means success and 0 a refusal.
        GIMG<float> m(16, 16);
        ASSERT_EQ(t.magnitude(1, 3, gain, m), 1);
        const GIMG<float>&re = *t.subband(1, 3, true), &im = *t.subband(1, 3, false);
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x) {
                const float a = re.roiRow(y)[x], b = im.roiRow(y)[x];
                const float mod = std::sqrt(a * a + b * b);
                ASSERT_EQ(m.roiRow(y)[x], gain ? mod * cwtLevelGain[1] : mod);
            }
    }
    // The level after the last: both parts are the selected low-pass band.
    GIMG<float> low(16, 16);
    ASSERT_EQ(t.magnitude(2, 3, false, low), 1);
    // Index 3 selects row tree 1 and column tree 1. As both parts are the same band, the modulus
    // becomes sqrt 2 times the absolute low-pass value.
    const float lp = t.bands[1][1][1][0]->row(5)[7];
    EXPECT_FLOAT_EQ(low.roiRow(5)[7], std::sqrt(2 * lp * lp));

    // A target one column short and one of twice the size are both refused for level 1. For level
    // 0 the 32 x 32 image does fit, so that call fails on orientation 6 alone. The -1 in the
    // corner shows that no refused call has written there.
    GIMG<float> wrong(15, 16), big(32, 32);
    big.roiRow(0)[0] = -1.0f;
    EXPECT_EQ(t.magnitude(1, 0, false, wrong), 0);
    EXPECT_EQ(t.magnitude(1, 0, false, big), 0);
    EXPECT_EQ(t.magnitude(0, 6, false, big), 0);
    EXPECT_EQ(t.magnitude(2, 4, false, big), 0);
    EXPECT_EQ(t.magnitude(3, 0, false, big), 0);
    EXPECT_EQ(big.roiRow(0)[0], -1.0f);
}

// Each valid (level, orientation, part) reads its own entry of the gain table: 12 per level, the
// imaginary parts 6 after the real ones, then by the orientation's column tree and band kind.
TEST(DualTreeCwt, SubbandGainReadsItsEntryOfTheTable) {
    CwtTransform t(64, 64, 3);
    EXPECT_EQ(t.subbandGain(0, 0, true), 0.0f); // nothing fills the table
    EXPECT_EQ(t.subbandGain(2, 5, false), 0.0f);
    // Every entry holds its own index, so the returned gain tells which entry was read.
    for (int i = 0; i < 12 * kCwtMaxLevels; ++i) t.subbandGains[i] = float(i);
    // Column tree and band kind of orientations 0 to 5.
    const int colTree[6] = {0, 1, 0, 1, 0, 1}, kind[6] = {3, 4, 2, 2, 4, 3};
    // For level 1, orientation 3 and the imaginary part the expected entry is 12 + 6 + 3 * 1 + 2 -
    // 2 = 21.
    for (int l = 0; l < 3; ++l)
        for (int o = 0; o < 6; ++o)
            for (bool real : {true, false})
                EXPECT_EQ(t.subbandGain(l, o, real),
                          float(12 * l + (real ? 0 : 6) + 3 * colTree[o] + kind[o] - 2))
                    << l << " " << o << " " << real;
    struct Case {
        const char* what;
        int level, orientation;
        float gain;
    } outside[] = {{"level below 0", -1, 0, 1.0f},  {"level L", 3, 0, 1.0f},
                   {"level far above", 9, 2, 1.0f}, {"orientation below 0", 1, -1, 0.0f},
                   {"orientation 6", 1, 6, 0.0f},   {"bad level and orientation", 3, 6, 1.0f}};
    // A bad level gives the neutral gain 1 and a bad orientation gives 0. When both are bad the
    // result is 1, so the level decides first.
    for (const Case& c : outside)
        EXPECT_EQ(t.subbandGain(c.level, c.orientation, true), c.gain) << c.what;
}

TEST(DualTreeCwt, ThresholdCurveInterpolatesTheTable) {
    auto row = [](int r) { return std::vector<float>(cwtCurveTable[r], cwtCurveTable[r] + 6); };
    // Reads row r + 1 as well, so r must not be the last row. The sum is written out in float in
    // this form because the results are compared for exact equality.
    auto mix = [](int r, float f) {
        std::vector<float> v(6);
        for (int l = 0; l < 6; ++l)
            v[l] = (1.0f - f) * cwtCurveTable[r][l] + f * cwtCurveTable[r + 1][l];
        return v;
    };
    // The position in the table is 10x - 1, so 1.98 lies about 0.8 of the way from row 18 to row
    // 19, and 0.55 halfway between rows 4 and 5. Both ends are held: inputs up to 0.2, negative
    // ones and NaN expect row 0, while 1.995 and anything larger expect row 19.
    const float f198 = (10.0f * 1.98f - 1.0f) - 18.0f; // about 0.8
    struct Case {
        float x;
        std::vector<float> expected;
    } cases[] = {
        {0.1f, row(0)},
        {0.2f, row(0)},
        {0.15f, row(0)},
        {0.0f, row(0)},
        {-3.0f, row(0)},
        {NAN, row(0)},
        {1.0f, row(9)},
        {1.98f, mix(18, f198)},
        {2.0f, row(19)},
        {5.0f, row(19)},
        {1.995f, row(19)},
        {INFINITY, row(19)},
        {0.55f, mix(4, (10.0f * 0.55f - 1.0f) - 4.0f)},
    };
    for (const Case& c : cases) {
        // The output starts at -1, so an entry the function leaves unwritten does not pass
        // unnoticed.
        std::vector<float> out(6, -1.0f);
        EXPECT_EQ(CwtTransform::cwtThresholdCurve(c.x, out.data()), 1);
        EXPECT_EQ(out, c.expected) << c.x;
    }
    std::vector<float> v(6);
    CwtTransform::cwtThresholdCurve(1.98f, v.data());
    EXPECT_NEAR(v[0], 0.2f * 0.0109f + 0.8f * 0.0090f, 1e-6f);
}

// --- the transform set -----------------------------------------------------------------------

TEST(DualTreeCwt, ConstructorValues) {
    DualTreeCwt d;
    EXPECT_TRUE(d.withGuide);
    EXPECT_EQ(d.width, 0);
    EXPECT_EQ(d.levels, 0);
    EXPECT_EQ(d.luma, nullptr);
    EXPECT_EQ(d.chromaSlope, 2.5f);
    EXPECT_EQ(d.lumaSlope, 2.5f);
    const float caps[8] = {1.3f, 1.1f, 1.05f, 1, 1, 1, 1, 1};
    // The luma flags cover levels 0 and 1 and the chroma flags every level from 1 up, so level 1
    // is the only one that has both.
    const uint8_t lumaFlags[8] = {1, 1, 0, 0, 0, 0, 0, 0},
                  chromaFlags[8] = {0, 1, 1, 1, 1, 1, 1, 1};
    for (int l = 0; l < 8; ++l) {
        EXPECT_EQ(d.gainCap[l], caps[l]);
        EXPECT_EQ(d.useLumaGain[l], lumaFlags[l]);
        EXPECT_EQ(d.useChromaGain[l], chromaFlags[l]);
    }
}

TEST(DualTreeCwt, InitReusesTransformsOnlyWithAGuide) {
    const int marker = 77; // survives only in a transform that was kept
    // Both lambdas reach through the luma transform to a field of its image, so they need a
    // successful init first.
    auto mark = [&](DualTreeCwt& d) { d.luma->image->image->status = marker; };
    auto kept = [&](DualTreeCwt& d) { return d.luma->image->image->status == marker; };

    DualTreeCwt d;
    ASSERT_EQ(d.init(800, 800, 4, false), 0);
    EXPECT_FALSE(d.withGuide);
    EXPECT_EQ(d.guide, nullptr);
    ASSERT_NE(d.cb, nullptr);
    ASSERT_NE(d.cr, nullptr);
    EXPECT_EQ(d.width, 800);
    EXPECT_EQ(d.height, 800);
    EXPECT_EQ(d.levels, 4);
    EXPECT_EQ(d.luma->paddedWidth(), 800);
    mark(d);
    ASSERT_EQ(d.init(800, 800, 4, false), 0);
    // Size and level count are unchanged here, yet the transform is rebuilt, because reuse also
    // depends on a guide being present.
    EXPECT_FALSE(kept(d)); // rebuilt

    ASSERT_EQ(d.init(300, 260, 6, true), 0);
    ASSERT_NE(d.guide, nullptr);
    EXPECT_EQ(d.guide->paddedWidth(), 384);
    mark(d);
    ASSERT_EQ(d.init(300, 260, 6, true), 0);
    EXPECT_TRUE(kept(d));
    ASSERT_EQ(d.init(300, 260, 6, false), 0); // the guide exists: still kept
    EXPECT_TRUE(kept(d));
    // The request without a guide does not drop the existing one, and the flag keeps describing
    // what the set holds, not the last argument.
    EXPECT_TRUE(d.withGuide);
    // One level fewer is enough to force a rebuild, even though the image size is the same.
    ASSERT_EQ(d.init(300, 260, 5, true), 0);
    EXPECT_FALSE(kept(d));
}

TEST(DualTreeCwt, FailedInitKeepsNoHalfMadeSet) {
    using zr::fault::Site;
    DualTreeCwt d;
    ASSERT_EQ(d.init(128, 128, 3, true), 0);
    // The 100th image of the rebuild fails (in the second transform) and so does its fallback.
    zr::fault::arm(Site::KitImage, 100, true);
    zr::fault::arm(Site::Heap, 1, true);
    try {
        d.init(256, 256, 3, true);
        ADD_FAILURE() << "no exception";
    } catch (zr::Fault code) {
        EXPECT_EQ(code, zr::Fault::ImageOutOfMemory);
    }
    // The injected failures must be off before the second attempt, or the init that should succeed
    // could fail as well.
    zr::fault::disarmAll();
    // The old set of 128 x 128 is gone too, not only the unfinished one. The width and level count
    // are back at 0, so the next init builds everything again instead of reusing parts.
    EXPECT_EQ(d.guide, nullptr);
    EXPECT_EQ(d.luma, nullptr);
    EXPECT_EQ(d.width, 0);
    EXPECT_EQ(d.levels, 0);
    ASSERT_EQ(d.init(256, 256, 3, true), 0);
    EXPECT_NE(d.cr, nullptr);
}

TEST(DualTreeCwt, TemporariesFailingOnFirstUseThrowAndRecover) {
    using zr::fault::Site;
    CwtTransform t(64, 64, 2);
    const auto src = randomPlane(64, 64, 12);
    ASSERT_EQ(t.image->load(src.data(), 256, 64, 64), 0);
    // Arming only after the constructor and the load means that the failure has to come from an
    // allocation made inside forward.
    zr::fault::arm(Site::KitImage, 1, true);
    zr::fault::arm(Site::Heap, 1, true);
    try {
        t.forward();
        ADD_FAILURE() << "no exception";
    } catch (zr::Fault code) {
        EXPECT_EQ(code, zr::Fault::ImageOutOfMemory);
    }
    zr::fault::disarmAll();
    // The interrupted forward may have stopped anywhere, so the image is loaded again. The rest
    // shows that temporaries which failed to allocate once are made on the next use.
    ASSERT_EQ(t.image->load(src.data(), 256, 64, 64), 0);
    ASSERT_EQ(t.forward(), 0);
    ASSERT_EQ(t.inverse(false), 0);
    std::vector<float> out(src.size());
    t.image->store(out.data(), 256, 64, 64);
    EXPECT_LT(maxAbsDiff(out, src), 2e-6);
}

// A transform shares its trees and strips out on the team when called outside a region: the
// bands and the reconstruction are the same bits at one thread and at four.
TEST(DualTreeCwt, OneThreadAndFourGiveTheSameBits) {
    const int w = 300, h = 260;
    const auto src = randomPlane(w, h, 31);
    const int threads = omp_get_max_threads();
    auto run = [&](int t, std::vector<float>& bands, std::vector<float>& out) {
        // The thread count is global to the test program, so run sets it before building the
        // transform and puts the saved value back at its end.
        omp_set_num_threads(t);
        CwtTransform tr(w, h, 4);
        EXPECT_EQ(tr.image->load(src.data(), w * 4, w, h), 0);
        EXPECT_EQ(tr.forward(), 0);
        for (int l = 0; l < 4; ++l)
            for (int o = 0; o < 6; ++o) {
                // Over the six values of o this visits both column trees with each of the three
                // high-pass kinds, all from row tree 0.
                const auto v = interior(*tr.bands[l][0][o % 2][1 + o % 3]);
                bands.insert(bands.end(), v.begin(), v.end());
            }
        // Scaling one imaginary part makes the inverse work on changed coefficients, so its output
        // differs from the source and the comparison covers more than a plain round trip.
        GIMG<float>* g = tr.subband(0, 2, false);
        EXPECT_EQ(prim::mulC(0.25f, g->roiData, g->step, g->roiSize()), prim::kOk);
        EXPECT_EQ(tr.inverse(false), 0);
        out.resize(src.size());
        tr.image->store(out.data(), w * 4, w, h);
        omp_set_num_threads(threads);
    };
    std::vector<float> b1, o1, b4, o4;
    run(1, b1, o1);
    run(4, b4, o4);
    EXPECT_TRUE(b1 == b4);
    EXPECT_TRUE(o1 == o4);
}

// The transforms of one set run on different threads at once (as the chroma stage does) and
// give what they give one after the other.
TEST(DualTreeCwt, TransformsOfOneSetRunOnThreadsAtOnce) {
    const int w = 200, h = 150;
    std::vector<float> planes[3];
    for (int p = 0; p < 3; ++p) planes[p] = randomPlane(w, h, 20 + p);
    auto run = [&](DualTreeCwt& d, bool parallel, std::vector<float>* out) {
        CwtTransform* ts[3] = {d.luma.get(), d.cb.get(), d.cr.get()};
        int rc[3] = {-1, -1, -1};
#pragma omp parallel for num_threads(3) schedule(static) if (parallel)
        for (int p = 0; p < 3; ++p) {
            // The first result replaces the initial -1 and later ones are merged with |=, so a
            // nonzero code from any step survives to the check after the loop. Each iteration uses
            // only its own transform, plane, output and code, and so needs no locking.
            rc[p] = ts[p]->image->load(planes[p].data(), w * 4, w, h);
            rc[p] |= ts[p]->forward();
            GIMG<float>* g = ts[p]->subband(1, p, true);
            EXPECT_EQ(prim::mulC(0.5f, g->roiData, g->step, g->roiSize()), prim::kOk);
            rc[p] |= ts[p]->inverse(false);
            out[p].resize(planes[p].size());
            ts[p]->image->store(out[p].data(), w * 4, w, h);
        }
        for (int p = 0; p < 3; ++p) EXPECT_EQ(rc[p], 0);
    };
    // Two separate sets are used, so the threaded run cannot profit from buffers that the serial
    // one has already allocated.
    DualTreeCwt serial, threaded;
    ASSERT_EQ(serial.init(w, h, 4, false), 0);
    ASSERT_EQ(threaded.init(w, h, 4, false), 0);
    std::vector<float> a[3], b[3];
    run(serial, false, a);
    run(threaded, true, b);
    for (int p = 0; p < 3; ++p) EXPECT_EQ(a[p], b[p]) << p;
}

} // namespace
