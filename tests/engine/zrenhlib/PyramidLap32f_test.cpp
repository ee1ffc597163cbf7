#include "PyramidLap32f.h"

#include "float_planes.h"

#include "faultinject.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

namespace {

using Plane = GIMG<float>;
using zrtest::addNoise;
using zrtest::makePlane;
using zrtest::pixels;
using zrtest::randomPlane;

float at(const IMG<float, 1>& p, int x, int y) {
    return p.roiRow(y)[x];
}

// The expansion from its definition, in double: zero insertion into the replicate-extended
// source and the 5-tap kernel (1 4 6 4 1)/16 per direction, times 4.
std::vector<double> naiveExpand(const std::vector<float>& s, int sw, int sh, int w, int h) {
    const double k[5] = {1, 4, 6, 4, 1};
    std::vector<double> out(size_t(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            double acc = 0;
            for (int j = y / 2 - 2; j <= y / 2 + 2; ++j)
                for (int i = x / 2 - 2; i <= x / 2 + 2; ++i) {
                    const int dx = x - 2 * i, dy = y - 2 * j;
                    if (std::abs(dx) > 2 || std::abs(dy) > 2) continue;
                    const int ci = std::clamp(i, 0, sw - 1), cj = std::clamp(j, 0, sh - 1);
                    acc += k[dx + 2] * k[dy + 2] * s[size_t(cj) * sw + ci];
                }
            out[size_t(y) * w + x] = acc / 64;
        }
    return out;
}

struct Size2 {
    int w, h;
};
// Even, odd, tiny and not-a-power-of-two sizes.
const Size2 kSizes[] = {{1, 1}, {5, 3}, {17, 9}, {64, 64}, {100, 60}, {127, 33}};

TEST(PyramidLap32f, LaplacianBuildThenCollapseReturnsTheSource) {
    // Every level count the pyramid allows; values in 0..1, tolerance 1e-5 absolute (a few
    // float roundings per level).
    for (const Size2& s : kSizes)
        for (int levels = 1; levels <= 7; ++levels) {
            auto src = randomPlane(s.w, s.h, unsigned(s.w + 31 * levels));
            PyramidLap32f pyr;
            ASSERT_EQ(pyr.build(src.get(), levels, true), 0);
            auto dst = zrtest::filledPlane(s.w, s.h, -1.0f);
            ASSERT_EQ(pyr.collapse(dst.get()), 0);
            float worst = 0;
            for (int y = 0; y < s.h; ++y)
                for (int x = 0; x < s.w; ++x)
                    worst = std::max(worst, std::fabs(at(*dst, x, y) - at(*src, x, y)));
            EXPECT_LE(worst, 1e-5f) << s.w << "x" << s.h << " levels " << levels;
        }
}

TEST(PyramidLap32f, LevelZeroIsTheSourcePaddedByRepetition) {
    auto src = randomPlane(100, 60, 5);
    PyramidLap32f pyr;
    ASSERT_EQ(pyr.build(src.get(), 3, false), 0);
    EXPECT_EQ(pyr.levels, 3);
    ASSERT_NE(pyr.level[3], nullptr);
    EXPECT_EQ(pyr.level[4], nullptr);
    EXPECT_EQ(pyr.level[0]->width, 104);
    EXPECT_EQ(pyr.level[0]->height, 64);
    EXPECT_EQ(pyr.level[3]->width, 13);
    EXPECT_EQ(pyr.level[3]->height, 8);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 104; ++x)
            ASSERT_EQ(at(*pyr.level[0], x, y), at(*src, std::min(x, 99), std::min(y, 59)));

    // A collapse into a plane of the padded size returns the padding too, and one larger than
    // it keeps what lies beyond.
    auto big = zrtest::filledPlane(106, 66, -1.0f);
    ASSERT_EQ(pyr.collapse(big.get()), 0);
    EXPECT_EQ(at(*big, 103, 63), at(*src, 99, 59));
    EXPECT_EQ(at(*big, 104, 10), -1.0f);
    EXPECT_EQ(at(*big, 10, 64), -1.0f);
}

TEST(PyramidLap32f, ExtractedBandsMatchTheNaiveExpansion) {
    for (const Size2& s : {Size2{100, 60}, Size2{37, 21}})
        for (int levels : {1, 3, 5}) {
            auto src = randomPlane(s.w, s.h, unsigned(s.w * levels));
            PyramidLap32f pyr;
            ASSERT_EQ(pyr.build(src.get(), levels, false), 0);
            std::vector<std::vector<float>> gauss;
            for (int i = 0; i <= levels; ++i) gauss.push_back(pixels(*pyr.level[i]));

            for (int i = 0; i < levels; ++i) { // increasing order: each band needs i and i + 1
                const int w = pyr.level[i]->width, h = pyr.level[i]->height;
                const std::vector<double> e = naiveExpand(gauss[i + 1], pyr.level[i + 1]->width,
                                                          pyr.level[i + 1]->height, w, h);
                Plane band(w, h);
                ASSERT_EQ(pyr.extractBand(i, &band), 0);
                for (int y = 0; y < h; ++y)
                    for (int x = 0; x < w; ++x) {
                        const size_t k = size_t(y) * w + x;
                        ASSERT_NEAR(at(band, x, y), gauss[i][k] - e[k], 2e-6) << i;
                        ASSERT_NEAR(at(*pyr.level[i], x, y), e[k], 2e-6) << i;
                        // Band plus expansion gives the Gaussian level back.
                        ASSERT_NEAR(at(band, x, y) + at(*pyr.level[i], x, y), gauss[i][k], 1e-6);
                    }
            }
            Plane out(pyr.level[levels - 1]->width, pyr.level[levels - 1]->height);
            EXPECT_EQ(pyr.extractBand(levels, &out), 4);
            EXPECT_EQ(pyr.extractBand(-1, &out), 4);
        }
}

TEST(PyramidLap32f, RefusalsChangeNothing) {
    auto src = randomPlane(40, 24, 9);
    PyramidLap32f pyr;
    EXPECT_EQ(pyr.collapse(src.get()), 4); // empty
    Plane any(40, 24);
    EXPECT_EQ(pyr.extractBand(0, &any), 4);
    EXPECT_EQ(pyr.build(src.get(), 0, false), 4);
    EXPECT_EQ(pyr.build(src.get(), 8, false), 4);
    EXPECT_EQ(pyr.build(nullptr, 2, false), 4);
    EXPECT_EQ(pyr.levels, 0);
    EXPECT_EQ(pyr.level[0], nullptr);

    ASSERT_EQ(pyr.build(src.get(), 2, false), 0);
    const std::vector<float> level0 = pixels(*pyr.level[0]);
    EXPECT_EQ(pyr.build(src.get(), 8, true), 4);
    EXPECT_EQ(pyr.levels, 2);
    EXPECT_EQ(pyr.laplacian, 0);

    // A band plane of the wrong size: 2, and neither it nor the level changes.
    for (Size2 wrong : {Size2{39, 24}, Size2{40, 23}, Size2{41, 24}}) {
        auto out = zrtest::filledPlane(wrong.w, wrong.h, 7.0f);
        EXPECT_EQ(pyr.extractBand(0, out.get()), 2);
        for (float v : pixels(*out)) ASSERT_EQ(v, 7.0f);
    }
    EXPECT_EQ(pyr.extractBand(0, nullptr), 4);
    EXPECT_EQ(pixels(*pyr.level[0]), level0);
    EXPECT_EQ(pyr.collapse(nullptr), 4);

    // No bands from a Laplacian pyramid.
    ASSERT_EQ(pyr.build(src.get(), 2, true), 0);
    EXPECT_EQ(pyr.extractBand(0, &any), 4);
}

TEST(PyramidLap32f, SecondCollapseAddsNothing) {
    // The first collapse turns the bands back into Gaussian levels; adding the expansions again
    // would double the low-pass content.
    auto src = randomPlane(48, 32, 11);
    PyramidLap32f pyr;
    ASSERT_EQ(pyr.build(src.get(), 3, true), 0);
    Plane a(48, 32), b(48, 32);
    ASSERT_EQ(pyr.collapse(&a), 0);
    EXPECT_EQ(pyr.laplacian, 0);
    ASSERT_EQ(pyr.collapse(&b), 0);
    EXPECT_EQ(pixels(a), pixels(b));
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 48; ++x) ASSERT_NEAR(at(b, x, y), at(*src, x, y), 1e-5);
}

TEST(PyramidLap32f, RebuildsOnlyWhenSizeCountOrFlagChange) {
    // A rebuild allocates the work buffers first: with that allocation armed to fail, a build
    // that reuses the images succeeds and one that rebuilds throws 108.
    auto src = randomPlane(60, 40, 2);
    PyramidLap32f pyr;
    ASSERT_EQ(pyr.build(src.get(), 2, false), 0);
    GIMG<float>* const first = pyr.level[0];

    zr::fault::arm(zr::fault::Site::KitVector, 1, true);
    auto other = randomPlane(57, 38, 3); // pads to the same 60 x 40
    EXPECT_EQ(pyr.build(other.get(), 2, false), 0);
    EXPECT_EQ(pyr.level[0], first);
    EXPECT_EQ(at(*pyr.level[0], 10, 10), at(*other, 10, 10));
    EXPECT_THROW(pyr.build(src.get(), 2, true), zr::Fault); // flag only
    zr::fault::disarmAll();

    ASSERT_EQ(pyr.build(src.get(), 2, false), 0); // recovers after the failure
    zr::fault::arm(zr::fault::Site::KitVector, 1, true);
    try {
        pyr.build(src.get(), 3, false); // level count only
        ADD_FAILURE() << "no throw";
    } catch (zr::Fault code) {
        EXPECT_EQ(code, zr::Fault::VectorOutOfMemory);
    }
    EXPECT_THROW(pyr.build(randomPlane(64, 48, 4).get(), 2, false), zr::Fault); // size only
    zr::fault::disarmAll();
}

TEST(PyramidLap32f, LevelImageFailureThrows102) {
    auto src = randomPlane(30, 30, 8);
    PyramidLap32f pyr;
    zr::fault::arm(zr::fault::Site::KitImage, 3, true);
    zr::fault::arm(zr::fault::Site::Heap, 1, true);
    try {
        pyr.build(src.get(), 4, false);
        ADD_FAILURE() << "no throw";
    } catch (zr::Fault code) {
        EXPECT_EQ(code, zr::Fault::ImageOutOfMemory);
    }
    zr::fault::disarmAll();
    pyr.release(); // frees what was made; the leak checker of the sanitizer build watches this
    EXPECT_EQ(pyr.level[0], nullptr);
    EXPECT_EQ(pyr.downBuf, nullptr);
    ASSERT_EQ(pyr.build(src.get(), 4, false), 0);
}

TEST(PyramidLap32f, AllocHalvesByIntegerDivision) {
    PyramidLap32f pyr;
    EXPECT_EQ(pyr.alloc(50, 30), 4); // no level count set
    pyr.levels = 3;
    EXPECT_EQ(pyr.alloc(7, 30), 4); // the top level would be empty
    EXPECT_EQ(pyr.level[0], nullptr);
    ASSERT_EQ(pyr.alloc(51, 29), 1);
    const int want[4][2] = {{51, 29}, {25, 14}, {12, 7}, {6, 3}};
    for (int i = 0; i <= 3; ++i) {
        EXPECT_EQ(pyr.level[i]->width, want[i][0]);
        EXPECT_EQ(pyr.level[i]->height, want[i][1]);
    }
    ASSERT_NE(pyr.downBuf, nullptr);
    ASSERT_NE(pyr.upBuf, nullptr);
    // Odd levels still take bands of their own size (the expansion covers the extra column).
    for (int i = 0; i <= 3; ++i)
        for (int y = 0; y < pyr.level[i]->height; ++y)
            std::fill(pyr.level[i]->roiRow(y), pyr.level[i]->roiRow(y) + pyr.level[i]->width,
                      0.25f);
    Plane band(51, 29);
    ASSERT_EQ(pyr.extractBand(0, &band), 0);
    for (float v : pixels(band)) ASSERT_EQ(v, 0.0f);
    ASSERT_EQ(pyr.alloc(51, 29), 1); // replaces what it made
    pyr.release();
    EXPECT_EQ(pyr.levels, 0);
}

} // namespace
