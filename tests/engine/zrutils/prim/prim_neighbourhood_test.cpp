/*
 * Compares the 3 x 3 filter, the two Sobel operators and the 3 x 3 median with direct evaluation
 * over each pixel's neighbourhood. The primitives receive a pointer to the interior of a larger
 * source and read one pixel around the region, so the caller has to supply that ring. Weighted
 * sums are checked within a tolerance, while medians must match exactly. After each comparison the
 * destination outside the region is checked for stray writes.
 */
#include "prim_neighbourhood.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace {

// A source of (w + 2) x (h + 2) floats with a row step wider than the row, and a destination
// whose pixels outside the region hold a marker.
struct Fixture {
    // Strides are in floats. A source row holds the region, one border pixel on each side and 5 of
    // padding; a destination row has 3 extra pixels. The different strides expose code that uses
    // one step for both images.
    int w, h, srcStride, dstStride;
    std::vector<float> src, dst;
    // levels = 0 selects 10000 possible values between 0 and about 10, whereas levels = 2 leaves
    // only 0 and 1.
    Fixture(int w_, int h_, unsigned seed, int levels)
        : w(w_), h(h_), srcStride(w_ + 2 + 5), dstStride(w_ + 3) {
        src.resize(size_t(srcStride) * (h + 2));
        dst.assign(size_t(dstStride) * (h + 1), -777.0f);
        std::mt19937 rng(seed);
        // Few distinct levels make ties, which medians must handle.
        for (float& v : src) v = levels ? float(rng() % levels) : float(rng() % 10000) / 997.0f;
    }
    const float* srcRoi() const { return src.data() + srcStride + 1; }
    float* dstRoi() { return dst.data(); }
    // Valid for x from -1 to w and y from -1 to h, which is exactly the ring a 3 x 3 window needs.
    float s(int x, int y) const { return src[size_t(y + 1) * srcStride + x + 1]; }
    prim::Size roi() const { return {w, h}; }
    int srcStep() const { return srcStride * int(sizeof(float)); }
    int dstStep() const { return dstStride * int(sizeof(float)); }
    // The extra column and row of dst must keep the marker.
    void expectOutsideUntouched() const {
        // A failed ASSERT in this helper returns from the helper only, and the calling test
        // carries on.
        for (int y = 0; y <= h; ++y)
            for (int x = 0; x < dstStride; ++x)
                if (y == h || x >= w) {
                    ASSERT_EQ(dst[size_t(y) * dstStride + x], -777.0f);
                }
    }
};

const int kSizes[][2] = {{1, 1}, {2, 3}, {7, 5}, {8, 8}, {9, 4}, {17, 3}, {33, 6}, {64, 2}};

TEST(PrimNeighbourhood, Filter3x3MatchesDirectSum) {
    // The kernel has no symmetry, so flipping or transposing it would change the sums.
    const float kernel[9] = {0.5f, -1, 2, 3, -4, 0.25f, 1, 1.5f, -2};
    for (const auto& wh : kSizes) {
        Fixture f(wh[0], wh[1], 1, 0);
        ASSERT_EQ(
            prim::filter3x3(f.srcRoi(), f.srcStep(), f.dstRoi(), f.dstStep(), f.roi(), kernel),
            prim::kOk);
        for (int y = 0; y < f.h; ++y)
            for (int x = 0; x < f.w; ++x) {
                double sum = 0;
                // The kernel is applied as stored, row by row: kernel[0] weighs the upper left
                // neighbour and kernel[8] the lower right one.
                for (int j = -1; j <= 1; ++j)
                    for (int i = -1; i <= 1; ++i)
                        sum += kernel[(j + 1) * 3 + i + 1] * f.s(x + i, y + j);
                ASSERT_NEAR(f.dst[size_t(y) * f.dstStride + x], sum, 1e-4) << x << "," << y;
            }
        f.expectOutsideUntouched();
    }
}

TEST(PrimNeighbourhood, SobelMatchesDirectSumAndOrientation) {
    // The bottom row minus the top row, so values that grow downwards give a positive result. The
    // other kernel is its transpose and is positive where values grow to the right.
    const float horiz[9] = {-1, -2, -1, 0, 0, 0, 1, 2, 1}; // d/dy
    const float vert[9] = {-1, 0, 1, -2, 0, 2, -1, 0, 1};  // d/dx
    for (const auto& wh : kSizes) {
        for (int which = 0; which < 2; ++which) {
            Fixture f(wh[0], wh[1], 2 + which, 0);
            const prim::Status st =
                which ? prim::sobelVert(f.srcRoi(), f.srcStep(), f.dstRoi(), f.dstStep(), f.roi())
                      : prim::sobelHoriz(f.srcRoi(), f.srcStep(), f.dstRoi(), f.dstStep(), f.roi());
            ASSERT_EQ(st, prim::kOk);
            const float* k = which ? vert : horiz;
            for (int y = 0; y < f.h; ++y)
                for (int x = 0; x < f.w; ++x) {
                    double sum = 0;
                    for (int j = -1; j <= 1; ++j)
                        for (int i = -1; i <= 1; ++i)
                            sum += k[(j + 1) * 3 + i + 1] * f.s(x + i, y + j);
                    ASSERT_NEAR(f.dst[size_t(y) * f.dstStride + x], sum, 1e-4) << x << "," << y;
                }
            f.expectOutsideUntouched();
        }
    }
    // A ramp along x: the vertical-edge Sobel sees 8 x slope, the horizontal-edge one nothing.
    float ramp[5 * 5], out[3 * 3];
    // ramp + 6 is pixel (1, 1) of the 5 x 5 ramp. The columns on either side differ by 2 * 0.5 = 1
    // and the weights add up to 1 + 2 + 1 = 4, giving 4.0. All rows are equal, so the other
    // operator cancels to 0. These values are exact in float, hence the equality checks.
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 5; ++x) ramp[y * 5 + x] = 0.5f * x;
    EXPECT_EQ(prim::sobelVert(ramp + 6, 20, out, 12, {3, 3}), prim::kOk);
    for (float v : out) EXPECT_EQ(v, 4.0f);
    EXPECT_EQ(prim::sobelHoriz(ramp + 6, 20, out, 12, {3, 3}), prim::kOk);
    for (float v : out) EXPECT_EQ(v, 0.0f);
}

TEST(PrimNeighbourhood, Median3x3MatchesSortedMiddle) {
    for (int levels : {0, 2, 4}) {
        for (const auto& wh : kSizes) {
            Fixture f(wh[0], wh[1], 4 + levels, levels);
            ASSERT_EQ(prim::median3x3(f.srcRoi(), f.srcStep(), f.dstRoi(), f.dstStep(), f.roi()),
                      prim::kOk);
            for (int y = 0; y < f.h; ++y)
                for (int x = 0; x < f.w; ++x) {
                    float v[9];
                    int n = 0;
                    for (int j = -1; j <= 1; ++j)
                        for (int i = -1; i <= 1; ++i) v[n++] = f.s(x + i, y + j);
                    // Only the fifth smallest of the nine has to be in place, so a full sort is
                    // not needed. The median is one of the inputs and involves no rounding, so it
                    // can be compared exactly.
                    std::nth_element(v, v + 4, v + 9);
                    ASSERT_EQ(f.dst[size_t(y) * f.dstStride + x], v[4]) << x << "," << y;
                }
            f.expectOutsideUntouched();
        }
    }
}

TEST(PrimNeighbourhood, BadArgumentsAreRefused) {
    float a[16] = {}, b[16] = {};
    const float k[9] = {};
    // a + 5 leaves a one-pixel ring around a 2 x 2 region in the 4 x 4 buffer, so the margins are
    // sufficient and the missing kernel is the reason for refusal.
    EXPECT_EQ(prim::filter3x3(a + 5, 16, b, 16, {2, 2}, nullptr), prim::kNullPtrErr);
    EXPECT_EQ(prim::filter3x3(nullptr, 16, b, 16, {2, 2}, k), prim::kNullPtrErr);
    EXPECT_EQ(prim::sobelHoriz(a + 5, 16, b, 16, {0, 2}), prim::kSizeErr);
    EXPECT_EQ(prim::sobelVert(a + 5, 16, b, 0, {2, 2}), prim::kStepErr);
    EXPECT_EQ(prim::median3x3(a + 5, 16, nullptr, 16, {2, 2}), prim::kNullPtrErr);
    for (float v : b) EXPECT_EQ(v, 0.0f);
}

} // namespace
