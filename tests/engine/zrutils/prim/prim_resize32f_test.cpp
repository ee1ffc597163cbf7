/*
 * Checks the cubic float resize against a double-precision reference that evaluates the 4 x 4
 * kernel sum for each destination pixel. The factors are passed separately from the sizes, and the
 * whole destination is computed, even where it is larger than size times factor. Further tests
 * cover linear ramps, bad arguments and a failed allocation, the last two with a prefilled
 * destination that must stay unchanged.
 */
#include "prim_resize32f.h"

#include "faultinject.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace {

// Straight from the definition, in double: Catmull-Rom over the 4 x 4 neighbours, edge samples
// repeated, pixel centres mapped onto each other.
double keys(double t) {
    // The kernel is even, so only the distance matters. It is 1 at 0 and falls to 0 at 1 and 2,
    // which makes the pieces join. Halfway between samples the weights are 0.5625 for the two near
    // ones and -0.0625 for the two far ones, summing to 1.
    t = std::fabs(t);
    if (t <= 1) return 1.5 * t * t * t - 2.5 * t * t + 1;
    if (t < 2) return -0.5 * t * t * t + 2.5 * t * t - 4 * t + 2;
    return 0;
}

std::vector<double> naiveResize(const std::vector<float>& src, int W, int H, int dw, int dh,
                                double fx, double fy) {
    std::vector<double> out(static_cast<size_t>(dw) * dh);
    auto at = [&](int x, int y) {
        x = std::clamp(x, 0, W - 1);
        y = std::clamp(y, 0, H - 1);
        return static_cast<double>(src[static_cast<size_t>(y) * W + x]);
    };
    for (int y = 0; y < dh; ++y)
        for (int x = 0; x < dw; ++x) {
            const double sx = (x + 0.5) / fx - 0.5, sy = (y + 0.5) / fy - 0.5;
            // floor is needed because positions can be negative. At factor 2 the first pixel maps
            // to -0.25, whose neighbours are -2 to 1; a plain cast would give 0 and shift the
            // window by one.
            const int x0 = static_cast<int>(std::floor(sx)), y0 = static_cast<int>(std::floor(sy));
            double v = 0;
            for (int j = -1; j <= 2; ++j)
                for (int i = -1; i <= 2; ++i)
                    v += keys(sx - (x0 + i)) * keys(sy - (y0 + j)) * at(x0 + i, y0 + j);
            out[static_cast<size_t>(y) * dw + x] = v;
        }
    return out;
}

TEST(PrimResize32f, MatchesTheDefinitionOverTheWholeDestination) {
    std::mt19937 rng(9);
    std::uniform_real_distribution<float> any(-1.0f, 1.0f);
    // The list covers shrinking, enlarging and different factors per axis. Some sizes do not equal
    // source times factor: 1 x 1 by 2 fills 3 x 2, and 41 by 0.5 is rounded up to 21.
    struct Case {
        int W, H, dw, dh;
        double fx, fy;
    } cases[] = {{40, 30, 20, 15, 0.5, 0.5}, {41, 31, 21, 16, 0.5, 0.5}, {21, 16, 41, 31, 2, 2},
                 {1, 1, 3, 2, 2, 2},         {9, 4, 27, 2, 3, 0.5},      {16, 9, 8, 20, 0.5, 2.25}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.W << "x" << c.H << " -> " << c.dw << "x" << c.dh);
        std::vector<float> src(static_cast<size_t>(c.W) * c.H);
        for (float& v : src) v = any(rng);
        const int stride = c.dw + 3;
        std::vector<float> dst(static_cast<size_t>(stride) * c.dh, 99.0f);
        ASSERT_EQ(prim::resizeCubic(src.data(), c.W * 4, {c.W, c.H}, dst.data(), stride * 4,
                                    {c.dw, c.dh}, c.fx, c.fy),
                  prim::kOk);
        // The reference is packed at dw per row while dst has three extra columns, so the two are
        // indexed with different strides.
        const std::vector<double> ref = naiveResize(src, c.W, c.H, c.dw, c.dh, c.fx, c.fy);
        for (int y = 0; y < c.dh; ++y) {
            for (int x = 0; x < c.dw; ++x)
                ASSERT_NEAR(dst[static_cast<size_t>(y) * stride + x],
                            ref[static_cast<size_t>(y) * c.dw + x], 2e-6)
                    << x << "," << y;
            for (int x = c.dw; x < stride; ++x)
                ASSERT_EQ(dst[static_cast<size_t>(y) * stride + x], 99.0f); // row padding
        }
    }
}

TEST(PrimResize32f, ConstantsAndRampsSurviveAnEnlargement) {
    // The kernel's weights sum to one and reproduce linear functions away from the edges.
    const int W = 12, H = 6;
    std::vector<float> src(W * H);
    // The ramp depends on x only, so repeating rows at the top and bottom changes nothing and each
    // output row can be checked.
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) src[y * W + x] = 0.25f * x + 0.5f;
    std::vector<float> dst(2 * W * 2 * H);
    ASSERT_EQ(prim::resizeCubic(src.data(), W * 4, {W, H}, dst.data(), 2 * W * 4, {2 * W, 2 * H},
                                2.0, 2.0),
              prim::kOk);
    // The first and last three columns are left out. At x = 3 the source position is 1.25 and its
    // neighbours are 0 to 3, all real; at x = 2 it is 0.75 and the window reaches the repeated
    // sample at -1.
    for (int y = 0; y < 2 * H; ++y)
        for (int x = 3; x < 2 * W - 3; ++x)
            EXPECT_NEAR(dst[y * 2 * W + x], 0.25f * ((x + 0.5f) / 2 - 0.5f) + 0.5f, 1e-5);
}

TEST(PrimResize32f, RefusesBadArgumentsBeforeWriting) {
    std::vector<float> src(16, 1.0f), dst(16, 5.0f);
    // One argument is wrong per entry, and the y factor stays at 1. NaN needs its own entry
    // because ordered comparisons with it are false, so a test for zero or less would not catch
    // it.
    struct Case {
        const float* s;
        float* d;
        prim::Size ss, ds;
        double fx;
        prim::Status want;
    } cases[] = {{nullptr, dst.data(), {4, 4}, {4, 4}, 1, prim::kNullPtrErr},
                 {src.data(), nullptr, {4, 4}, {4, 4}, 1, prim::kNullPtrErr},
                 {src.data(), dst.data(), {0, 4}, {4, 4}, 1, prim::kSizeErr},
                 {src.data(), dst.data(), {4, 4}, {4, -1}, 1, prim::kSizeErr},
                 {src.data(), dst.data(), {4, 4}, {4, 4}, 0, prim::kSizeErr},
                 {src.data(), dst.data(), {4, 4}, {4, 4}, std::nan(""), prim::kSizeErr},
                 {src.data(), dst.data(), {4, 4}, {4, 4}, INFINITY, prim::kSizeErr}};
    for (const Case& c : cases) {
        EXPECT_EQ(prim::resizeCubic(c.s, 16, c.ss, c.d, 16, c.ds, c.fx, 1.0), c.want);
        for (float v : dst) ASSERT_EQ(v, 5.0f);
    }
    // The arguments are now valid, so the refusal comes from the armed allocation fault, and it
    // too must happen before any write.
    zr::fault::arm(zr::fault::Site::KitVector, 1);
    EXPECT_EQ(prim::resizeCubic(src.data(), 16, {4, 4}, dst.data(), 16, {4, 4}, 1.0, 1.0),
              prim::kMemAllocErr);
    for (float v : dst) ASSERT_EQ(v, 5.0f);
}

} // namespace
