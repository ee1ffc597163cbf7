/*
 * Compares the optimised median filters with slow references that sort every neighbourhood.
 * Integer planes are generated as Plain arrays, filtered naively, and loaded into a Framed image
 * whose sentinel border exposes writes outside the region of interest. Float planes follow the
 * full path of quantising to 16 bits, filtering and converting back, and are compared exactly in
 * most cases. The filters work in place, so a reference has to be computed before the filter runs.
 * Further tests cover thread counts, refused arguments and allocation failures.
 */
#include "zrmedian.h"

#include "faultinject.h"
#include "prim_median.h"

#include <gtest/gtest.h>

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

namespace {

// A plane held as a plain row-major array, for the naive references.
struct Plain {
    int W = 0, H = 0;
    std::vector<short> v;
    short at(int x, int y) const { return v[static_cast<size_t>(y) * W + x]; }
};

Plain randomPlain(int W, int H, unsigned seed, int range) {
    std::mt19937 rng(seed);
    Plain p{W, H, std::vector<short>(static_cast<size_t>(W) * H)};
    // Subtracting half the range centres the values on zero: range 3 gives -1 to 1, and 65536
    // gives -32768 to 32767, the whole of a short. The fixed seed makes each run see the same
    // plane.
    for (short& s : p.v) s = static_cast<short>(static_cast<int>(rng() % range) - range / 2);
    return p;
}

short medianOf(std::vector<short> s) {
    std::sort(s.begin(), s.end());
    // Callers pass an odd number of samples, 4r + 1 for a cross and (2r + 1) squared for a square,
    // so this index is the exact middle: index 2 of 5. An empty vector would be read out of
    // bounds.
    return s[s.size() / 2];
}

// Naive medians at (x, y): the cross of radius r, or the square of side 2r + 1.
short naiveCross(const Plain& p, int x, int y, int r) {
    std::vector<short> s{p.at(x, y)};
    for (int d = 1; d <= r; ++d) {
        s.push_back(p.at(x - d, y));
        s.push_back(p.at(x + d, y));
        s.push_back(p.at(x, y - d));
        s.push_back(p.at(x, y + d));
    }
    return medianOf(s);
}

short naiveSquare(const Plain& p, int x, int y, int r) {
    std::vector<short> s;
    for (int dy = -r; dy <= r; ++dy)
        for (int dx = -r; dx <= r; ++dx) s.push_back(p.at(x + dx, y + dy));
    return medianOf(s);
}

// Every sample of the frame of width k is kept, every interior one is filtered.
Plain naiveFiltered(const Plain& in, int k, bool cross, int r) {
    Plain out = in;
    for (int y = k; y < in.H - k; ++y)
        for (int x = k; x < in.W - k; ++x)
            out.v[static_cast<size_t>(y) * in.W + x] =
                cross ? naiveCross(in, x, y, r) : naiveSquare(in, x, y, r);
    return out;
}

// Loads a Plain into the ROI of a plane placed at (1, 2) of a larger buffer whose outside holds
// a sentinel.
constexpr short kSentinel = 12345;
struct Framed {
    GIMG<short> img;
    // The whole buffer is filled with the sentinel before the ROI is moved, so the border gets it
    // too. After the offset the ROI is still 3 columns too wide and 1 row too high, hence the
    // explicit size. That leaves borders of 1 column left, 3 right, 2 rows above and 1 below.
    Framed(const Plain& p) : img(p.W + 4, p.H + 3) {
        EXPECT_EQ(prim::set<short>(kSentinel, img.roiData, img.step, img.roiSize()), prim::kOk);
        img.offsetROI(1, 2);
        img.roiWidth = p.W;
        img.roiHeight = p.H;
        for (int y = 0; y < p.H; ++y)
            for (int x = 0; x < p.W; ++x) img.roiRow(y)[x] = p.at(x, y);
    }
    // Usable once per object: it resets the ROI to reach the border, so the size checks at its top
    // would fail on a second call.
    void expectEquals(const Plain& want, const char* what) {
        ASSERT_EQ(img.roiWidth, want.W) << what;
        ASSERT_EQ(img.roiHeight, want.H) << what;
        for (int y = 0; y < want.H; ++y)
            for (int x = 0; x < want.W; ++x)
                ASSERT_EQ(img.roiRow(y)[x], want.at(x, y)) << what << " at " << x << "," << y;
        img.resetROI();
        for (int y = 0; y < img.height; ++y)
            for (int x = 0; x < img.width; ++x) {
                const bool inside = x >= 1 && x < 1 + want.W && y >= 2 && y < 2 + want.H;
                if (!inside) {
                    ASSERT_EQ(img.roiRow(y)[x], kSentinel) << what << " outside";
                }
            }
    }
};

TEST(PrimMedian, CrossAndSquareMatchNaiveMediansOnATableOfSizes) {
    struct Mode {
        int code;
        bool cross;
        int r;
    } modes[] = {{prim::kMedianCross3x3, true, 1},
                 {prim::kMedianCross5x5, true, 2},
                 {1, false, 0},
                 {3, false, 1},
                 {7, false, 3},
                 {11, false, 5}};
    // Widths just below, at and above 16, and one past 32, exercise both whole blocks and leftover
    // samples in a filter that handles several samples at once.
    const int widths[] = {1, 2, 7, 15, 16, 17, 33};
    const int ranges[] = {3, 65536}; // many ties, and the full 16-bit range
    for (const Mode& m : modes)
        for (int w : widths)
            for (int range : ranges) {
                const int h = 3;
                const Plain in = randomPlain(w + 2 * m.r, h + 2 * m.r, w * 7 + m.r, range);
                std::vector<short> out(static_cast<size_t>(w) * h, -1);
                // The source starts r rows and r columns into the padded plane, so each mask finds
                // real neighbours. For width 2 and radius 1 the plane is 4 wide and the start is
                // sample 1 * 4 + 1 = 5. Steps are in bytes, two per sample.
                const short* src = in.v.data() + m.r * in.W + m.r;
                const int srcStep = in.W * 2, dstStep = w * 2;
                const prim::Status s = m.cross ? prim::filterMedianCross(src, srcStep, out.data(),
                                                                         dstStep, {w, h}, m.code)
                                               : prim::filterMedianSquare(src, srcStep, out.data(),
                                                                          dstStep, {w, h}, m.code);
                ASSERT_EQ(s, prim::kOk);
                for (int y = 0; y < h; ++y)
                    for (int x = 0; x < w; ++x) {
                        const short want = m.cross ? naiveCross(in, x + m.r, y + m.r, m.r)
                                                   : naiveSquare(in, x + m.r, y + m.r, m.r);
                        ASSERT_EQ(out[y * w + x], want)
                            << "mask " << m.code << " width " << w << " range " << range << " at "
                            << x << "," << y;
                    }
            }
}

TEST(PrimMedian, RefusesUnknownMasksAndEmptyRegionsWithoutWriting) {
    short src[25] = {}, dst[25];
    std::fill(dst, dst + 25, 7);
    // src + 6 is sample (1, 1) of a 5 x 5 block, so a 3 x 3 region has room for the neighbours of
    // a radius 1 mask.
    EXPECT_EQ(prim::filterMedianCross(src + 6, 10, dst, 10, {3, 3}, 44),
              prim::kNotSupportedModeErr);
    EXPECT_EQ(prim::filterMedianSquare(src + 6, 10, dst, 10, {3, 3}, 4),
              prim::kNotSupportedModeErr);
    EXPECT_EQ(prim::filterMedianCross(src + 6, 10, dst, 10, {0, 3}, prim::kMedianCross3x3),
              prim::kSizeErr);
    EXPECT_EQ(prim::filterMedianSquare(nullptr, 10, dst, 10, {3, 3}, 3), prim::kNullPtrErr);
    for (short v : dst) EXPECT_EQ(v, 7);
}

TEST(MedianCrossInPlace, MatchesNaiveCrossMedianInsideTheFrameOfEachLevel) {
    struct Case {
        int W, H, level, frame;
    } cases[] = {
        {9, 7, 1, 1},  {9, 7, 2, 2},   {9, 7, 5, 2},     {3, 3, 1, 1},    {5, 5, 2, 2},
        {40, 3, 1, 1}, {33, 17, 1, 1}, {300, 260, 1, 1}, {300, 260, 2, 2}}; // the last two are
                                                                            // large enough to run
                                                                            // in parallel
    for (const Case& c : cases) {
        const Plain in = randomPlain(c.W, c.H, c.W * 131 + c.level, 2000);
        // The cross keeps radius 1 at all levels tested here; the level sets only the width of the
        // untouched frame, which stops growing at 2, as the case with level 5 shows. The 3 x 3 and
        // 5 x 5 cases leave a single sample to filter.
        const Plain want = naiveFiltered(in, c.frame, true, 1);
        Framed f(in);
        EXPECT_EQ(medianCrossInPlace(&f.img, c.level), 1);
        f.expectEquals(want, "level");
    }
}

TEST(MedianCrossInPlace, SameResultAtOneAndFourThreads) {
    const Plain in = randomPlain(517, 389, 5, 30000);
    Framed a(in), b(in);
    const int saved = omp_get_max_threads();
    omp_set_num_threads(1);
    medianCrossInPlace(&a.img, 1);
    omp_set_num_threads(4);
    medianCrossInPlace(&b.img, 1);
    // The thread count is a setting shared with the tests that follow, so the saved value is put
    // back.
    omp_set_num_threads(saved);
    for (int y = 0; y < in.H; ++y)
        ASSERT_EQ(std::memcmp(a.img.roiRow(y), b.img.roiRow(y), in.W * sizeof(short)), 0) << y;
}

// An impulse is one sample of 1000 among five, so the median is 0 and it disappears unless it lies
// in the frame, which is copied. A vertical line survives because a cross centred on it holds
// three line samples out of five, while a cross beside it holds only one.
TEST(MedianCrossInPlace, ImpulsesAndLines) {
    struct Case {
        const char* what;
        int level;
        int x, y; // the impulse, or the column of a vertical line when line is set
        bool line;
        bool survives;
    } cases[] = {
        {"interior impulse", 1, 5, 5, false, false},
        {"impulse in the frame", 1, 0, 5, false, true},
        {"column 1 at level 2 lies in the frame", 2, 1, 5, false, true},
        {"column 1 at level 1 is filtered", 1, 1, 5, false, false},
        {"vertical line at level 1", 1, 5, 0, true, true},
        {"vertical line at level 2", 2, 5, 0, true, true},
        {"level 0 does nothing", 0, 5, 5, false, true},
        {"negative level does nothing", -1, 5, 5, false, true},
    };
    for (const Case& c : cases) {
        Plain in{12, 11, std::vector<short>(12 * 11, 0)};
        if (c.line)
            for (int y = 0; y < in.H; ++y) in.v[y * in.W + c.x] = 1000;
        else
            in.v[c.y * in.W + c.x] = 1000;
        Plain want = in;
        if (!c.survives) want.v.assign(want.v.size(), 0);
        Framed f(in);
        EXPECT_EQ(medianCrossInPlace(&f.img, c.level), 1) << c.what;
        f.expectEquals(want, c.what);
    }
}

TEST(MedianCrossInPlace, WorkImageAllocationFailureThrows102AndKeepsThePlane) {
    const Plain in = randomPlain(20, 20, 3, 100);
    Framed f(in);
    // Both sites are armed because an image refused by the kit would otherwise be taken from the
    // heap and the call would succeed.
    zr::fault::arm(zr::fault::Site::KitImage, 1);
    zr::fault::arm(zr::fault::Site::Heap, 1);
    // EXPECT_THROW checks only the type of the exception, so the inner handler compares the code
    // and rethrows.
    EXPECT_THROW(
        {
            try {
                medianCrossInPlace(&f.img, 1);
            } catch (zr::Fault code) {
                EXPECT_EQ(code, zr::Fault::ImageOutOfMemory);
                throw;
            }
        },
        zr::Fault);
    f.expectEquals(in, "after failure");
}

// --- medianFilter -------------------------------------------------------------------------------

struct FloatPlane {
    GIMG<float> img;
    FloatPlane(int W, int H) : img(W, H) {}
    float& at(int x, int y) { return img.roiRow(y)[x]; }
};

void fillRandom(FloatPlane& p, unsigned seed, float lo, float hi) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> d(lo, hi);
    for (int y = 0; y < p.img.height; ++y)
        for (int x = 0; x < p.img.width; ++x) p.at(x, y) = d(rng);
}

// The whole float path with naive medians: quantise, filter outside the frame, dequantise.
std::vector<float> naiveMedianFilter(FloatPlane& p, int level, float hi, float lo) {
    // The window maps onto 65435 steps centred on zero, so hi lands at 32717.5 and lo at -32717.5.
    // That leaves about 50 codes at either end for values slightly outside the window before they
    // saturate. Equal bounds would divide by zero.
    const float scale = 65435.0f / (hi - lo), offset = (hi + lo) * 0.5f;
    const int W = p.img.width, H = p.img.height;
    Plain q{W, H, std::vector<short>(static_cast<size_t>(W) * H)};
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            // Results are compared for exact equality, so the order of the float operations
            // matters: add the negated offset, scale, then round to the nearest integer. Clamping
            // has to come before the cast, as the scaled value may not fit a short.
            const float v = std::nearbyint((p.at(x, y) + -offset) * scale);
            q.v[y * W + x] = static_cast<short>(std::min(32767.0f, std::max(-32768.0f, v)));
        }
    // Levels 1 and 2 use a cross of that radius; from 3 upwards the mask is a square whose radius
    // equals the level, at most 5. The frame is as wide as the radius, so level 9 gives the same
    // result as level 5.
    const int k = std::min(level, 5);
    const bool cross = level <= 2;
    const int r = cross ? level : k;
    const Plain f = naiveFiltered(q, k, cross, r);
    std::vector<float> out(f.v.size());
    const float inv = 1.0f / scale;
    for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<float>(f.v[i]) * inv + offset;
    return out;
}

TEST(MedianFilter, EachLevelMatchesTheNaiveQuantisedMedian) {
    const float hi = 0.8f, lo = -0.3f;
    const int levels[] = {1, 2, 3, 4, 5, 9};
    const int n = 6;
    // Each plane sits behind its own pointer, so the addresses kept in ptrs stay valid while this
    // vector grows.
    std::vector<std::unique_ptr<FloatPlane>> planes;
    std::vector<IMG<float, 1>*> ptrs;
    std::vector<std::vector<float>> want;
    for (int i = 0; i < n; ++i) {
        planes.push_back(std::make_unique<FloatPlane>(29, 23));
        fillRandom(*planes.back(), 10 + i, lo - 0.1f, hi + 0.1f); // also beyond the window
        want.push_back(naiveMedianFilter(*planes.back(), levels[i], hi, lo));
        ptrs.push_back(&planes.back()->img);
    }
    EXPECT_EQ(medianFilter(ptrs.data(), n, hi, lo, levels), 1);
    for (int i = 0; i < n; ++i)
        for (int y = 0; y < 23; ++y)
            for (int x = 0; x < 29; ++x)
                ASSERT_EQ(planes[i]->at(x, y), want[i][y * 29 + x])
                    << "level " << levels[i] << " at " << x << "," << y;
}

// Quantising and converting back would alter most random floats, so exact equality shows that a
// plane at level 0 skips the round trip even when another plane in the same call is filtered.
TEST(MedianFilter, LevelZeroPlaneIsReturnedBitForBit) {
    FloatPlane a(16, 12), b(16, 12);
    fillRandom(a, 1, 0.0f, 1.0f);
    fillRandom(b, 2, 0.0f, 1.0f);
    std::vector<float> before(a.img.roiRow(0), a.img.roiRow(0) + 16);
    std::vector<float> lastRow(a.img.roiRow(11), a.img.roiRow(11) + 16);
    const std::vector<float> wantB = naiveMedianFilter(b, 1, 1.0f, 0.0f);
    IMG<float, 1>* ptrs[] = {&a.img, &b.img};
    const int levels[] = {0, 1};
    medianFilter(ptrs, 2, 1.0f, 0.0f, levels);
    for (int x = 0; x < 16; ++x) {
        EXPECT_EQ(a.at(x, 0), before[x]);
        EXPECT_EQ(a.at(x, 11), lastRow[x]);
    }
    EXPECT_EQ(b.at(5, 5), wantB[5 * 16 + 5]);
}

TEST(MedianFilter, ConstantPlanesInsideAndBeyondTheWindow) {
    struct Case {
        float value, want, tol;
    } cases[] = {{0.5f, 0.5f, 1e-6f}, {2.0f, 1.00076f, 1e-5f}, {-1.0f, -0.00077f, 1e-5f}};
    for (const Case& c : cases) {
        FloatPlane p(13, 13);
        for (int y = 0; y < 13; ++y)
            for (int x = 0; x < 13; ++x) p.at(x, y) = c.value;
        IMG<float, 1>* ptrs[] = {&p.img};
        const int level = 3;
        medianFilter(ptrs, 1, 1.0f, 0.0f, &level);
        for (int y = 0; y < 13; ++y)
            for (int x = 0; x < 13; ++x) ASSERT_NEAR(p.at(x, y), c.want, c.tol) << c.value;
    }
}

TEST(MedianFilter, EqualWindowBoundsAreRefusedAndNothingChanges) {
    FloatPlane p(8, 8);
    fillRandom(p, 4, 0.0f, 1.0f);
    const float v = p.at(3, 3);
    IMG<float, 1>* ptrs[] = {&p.img};
    const int level = 1;
    EXPECT_EQ(medianFilter(ptrs, 1, 0.5f, 0.5f, &level), 0);
    // An infinite bound would make the scale zero and the offset infinite, so it is refused with 0
    // like a window of no width.
    EXPECT_EQ(medianFilter(ptrs, 1, INFINITY, 0.0f, &level), 0);
    EXPECT_EQ(p.at(3, 3), v);
}

TEST(MedianFilter, PlaneSmallerThanTheMaskComesBackQuantisedOnly) {
    // 3 x 4 at level 5: the frame of 5 covers everything (bands clamped to the plane).
    FloatPlane p(3, 4);
    fillRandom(p, 8, 0.0f, 1.0f);
    const std::vector<float> want = naiveMedianFilter(p, 5, 1.0f, 0.0f);
    IMG<float, 1>* ptrs[] = {&p.img};
    const int level = 5;
    EXPECT_EQ(medianFilter(ptrs, 1, 1.0f, 0.0f, &level), 1);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 3; ++x) EXPECT_EQ(p.at(x, y), want[y * 3 + x]);
}

// An exception may not leave an OpenMP parallel region, so a failure in a worker has to be caught
// inside the loop and raised again after it for the caller to receive it.
TEST(MedianFilter, WorkImageFailureInsideTheParallelLoopIsCarriedOutAs102) {
    const int n = 8;
    std::vector<std::unique_ptr<FloatPlane>> planes;
    std::vector<IMG<float, 1>*> ptrs;
    std::vector<int> levels(n, 1);
    for (int i = 0; i < n; ++i) {
        planes.push_back(std::make_unique<FloatPlane>(40, 30));
        fillRandom(*planes.back(), 20 + i, 0.0f, 1.0f);
        ptrs.push_back(&planes.back()->img);
    }
    zr::fault::arm(zr::fault::Site::KitImage, 3, true);
    zr::fault::arm(zr::fault::Site::Heap, 1, true);
    // Stays 0 if nothing is thrown, which makes the comparison below fail in that case too.
    int code = 0;
    try {
        medianFilter(ptrs.data(), n, 1.0f, 0.0f, levels.data());
    } catch (zr::Fault c) {
        code = zr::code(c);
    }
    EXPECT_EQ(code, zr::code(zr::Fault::ImageOutOfMemory));
}

} // namespace
