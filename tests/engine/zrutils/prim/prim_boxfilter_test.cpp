/*
 * Compares the box filter with a plain double-precision mean over each neighbourhood, then checks
 * the error code for each kind of bad argument. The source is larger than the region on all sides,
 * so no edge rule is involved. The destination has one extra column whose sentinel value reveals
 * writes past a row.
 */
#include "prim_boxfilter.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

TEST(PrimBoxFilter, MatchesNaiveMeanForMasksAnchorsAndSizes) {
    struct Case {
        // The anchor is the mask cell lying over the output pixel. In the last case, a 1x4 mask
        // with anchor row 3 covers rows y - 3 to y.
        int w, h, mw, mh, ax, ay;
    } cases[] = {{1, 1, 2, 2, 0, 0},  {7, 3, 2, 2, 0, 0}, {17, 5, 2, 2, 1, 1},
                 {33, 4, 3, 3, 1, 1}, {9, 9, 5, 1, 2, 0}, {4, 6, 1, 4, 0, 3}};
    const int pad = 4; // every neighbourhood lies inside the padded source
    std::mt19937 rng(1);
    std::uniform_real_distribution<float> d(-1, 1);
    for (const Case& c : cases) {
        const int sw = c.w + 2 * pad, sh = c.h + 2 * pad;
        std::vector<float> src(static_cast<size_t>(sw) * sh);
        for (float& v : src) v = d(rng);
        std::vector<float> dst(static_cast<size_t>(c.w + 1) * c.h, 42.0f); // one spare column
        // Points at the first region pixel inside the padding, which makes negative row and column
        // offsets from it valid.
        const float* roi = src.data() + pad * sw + pad;
        ASSERT_EQ(prim::filterBox(roi, sw * 4, dst.data(), (c.w + 1) * 4, {c.w, c.h}, c.mw, c.mh,
                                  c.ax, c.ay),
                  prim::kOk);
        for (int y = 0; y < c.h; ++y) {
            for (int x = 0; x < c.w; ++x) {
                double s = 0;
                for (int j = 0; j < c.mh; ++j)
                    for (int i = 0; i < c.mw; ++i) s += roi[(y - c.ay + j) * sw + x - c.ax + i];
                EXPECT_NEAR(dst[y * (c.w + 1) + x], s / (c.mw * c.mh), 1e-6)
                    << c.w << "x" << c.h << " mask " << c.mw << "x" << c.mh << " at " << x << ","
                    << y;
            }
            EXPECT_EQ(dst[y * (c.w + 1) + c.w], 42.0f) << "wrote outside the ROI";
        }
    }
}

TEST(PrimBoxFilter, BadArgumentsAreRefused) {
    float a[16] = {}, b[16] = {};
    EXPECT_EQ(prim::filterBox(nullptr, 16, b, 16, {2, 2}, 2, 2, 0, 0), prim::kNullPtrErr);
    EXPECT_EQ(prim::filterBox(a, 16, b, 16, {0, 2}, 2, 2, 0, 0), prim::kSizeErr);
    EXPECT_EQ(prim::filterBox(a, 0, b, 16, {2, 2}, 2, 2, 0, 0), prim::kStepErr);
    EXPECT_EQ(prim::filterBox(a, 16, b, 16, {2, 2}, 0, 2, 0, 0), prim::kSizeErr);
    // An anchor must lie in 0..mask size - 1, so 2 is the first value refused for a mask 2 wide.
    EXPECT_EQ(prim::filterBox(a, 16, b, 16, {2, 2}, 2, 2, 2, 0), prim::kSizeErr);
    EXPECT_EQ(prim::filterBox(a, 16, b, 16, {2, 2}, 2, 2, 0, -1), prim::kSizeErr);
}

} // namespace
