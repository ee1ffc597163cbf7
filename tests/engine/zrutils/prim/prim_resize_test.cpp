/*
 * Checks the bilinear 8-bit resize, both as one call and through a plan that makes rows in bands.
 * Each factor decides how much of the destination is computed; that size is reported back, and the
 * remainder must stay untouched. Results are held to a double-precision reference within one
 * level, while banded rows must equal the single call byte for byte. The last tests fix exact
 * values on a tiny image and the refusals.
 */
#include "prim_resize.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace {

// Straight from the definition, in double.
std::vector<int> naiveResize(const std::vector<uint8_t>& src, int W, int H, int cw, int ch,
                             double fx, double fy) {
    std::vector<int> out(static_cast<size_t>(cw) * ch);
    // Maps the ends onto each other: index 0 goes to 0 and index n * f - 1 to n - 1. For n = 2 and
    // f = 2 the span is 3 and the positions are 0, 1/3, 2/3 and 1. When the span is not positive,
    // as for 3 samples by 0.1, the first sample is used.
    auto pos = [](int i, int n, double f) {
        const double span = n * f - 1;
        return span > 0 ? std::min<double>(n - 1, i * (n - 1) / span) : 0.0;
    };
    for (int y = 0; y < ch; ++y)
        for (int x = 0; x < cw; ++x) {
            const double sx = pos(x, W, fx), sy = pos(y, H, fy);
            const int x0 = static_cast<int>(sx), y0 = static_cast<int>(sy);
            // At the last sample there is no right or lower neighbour, so the index is held at the
            // edge. The fraction is 0 there, so the repeated value adds nothing.
            const int x1 = std::min(x0 + 1, W - 1), y1 = std::min(y0 + 1, H - 1);
            const double ax = sx - x0, ay = sy - y0;
            auto at = [&](int xx, int yy) { return src[static_cast<size_t>(yy) * W + xx]; };
            const double v = (1 - ay) * ((1 - ax) * at(x0, y0) + ax * at(x1, y0)) +
                             ay * ((1 - ax) * at(x0, y1) + ax * at(x1, y1));
            out[static_cast<size_t>(y) * cw + x] = static_cast<int>(std::lround(v));
        }
    return out;
}

TEST(PrimResize, MatchesTheDefinitionAndWritesOnlyTheComputedPart) {
    std::mt19937 rng(5);
    std::uniform_int_distribution<int> any(0, 255);
    // cw and ch are the computed part: size times factor rounded down, at least 1 and no more than
    // the destination. So 333 by 3 gives 999 of 1000 columns, 7 by 2.5 gives 17, and 3 by 0.1
    // gives 1.
    struct Case {
        int W, H, dw, dh;
        double fx, fy;
        int cw, ch;
    } cases[] = {{2, 2, 4, 4, 2, 2, 4, 4},
                 {333, 20, 1000, 70, 3, 3, 999, 60},
                 {100, 80, 100, 80, 0.98, 0.98, 98, 78},
                 {40, 30, 13, 11, 0.3, 0.3, 12, 9},
                 {7, 5, 30, 30, 2.5, 1.5, 17, 7},
                 {1, 1, 5, 5, 4, 4, 4, 4},
                 {3, 3, 3, 3, 0.1, 0.1, 1, 1},
                 {16, 9, 8, 40, 0.5, 4, 8, 36}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.W << "x" << c.H << " by " << c.fx << "," << c.fy);
        std::vector<uint8_t> src(static_cast<size_t>(c.W) * c.H);
        for (uint8_t& v : src) v = static_cast<uint8_t>(any(rng));
        const int step = c.dw + 3;
        // The fill marks bytes that must not be written, both the padding and the rows and columns
        // past the computed part.
        std::vector<uint8_t> dst(static_cast<size_t>(step) * c.dh, 0xEE);
        prim::Size done{0, 0};
        ASSERT_EQ(prim::resizeLinear8u(src.data(), c.W, {c.W, c.H}, dst.data(), step, {c.dw, c.dh},
                                       c.fx, c.fy, &done),
                  prim::kOk);
        ASSERT_EQ(done.width, c.cw);
        ASSERT_EQ(done.height, c.ch);
        const std::vector<int> ref = naiveResize(src, c.W, c.H, c.cw, c.ch, c.fx, c.fy);
        for (int y = 0; y < c.dh; ++y)
            for (int x = 0; x < step; ++x) {
                const int v = dst[static_cast<size_t>(y) * step + x];
                // Inside the computed part a difference of one level is allowed, as rounding may
                // differ from the double-precision reference. Outside it the fill must be intact.
                if (x < c.cw && y < c.ch)
                    ASSERT_NEAR(v, ref[static_cast<size_t>(y) * c.cw + x], 1) << x << "," << y;
                else
                    ASSERT_EQ(v, 0xEE) << x << "," << y;
            }
        ASSERT_EQ(dst[0], src[0]); // the first computed pixel is the first source pixel
    }
}

// Rows made in bands from any first row, into interleaved samples, are the very bytes of the
// whole resize: the display conversion shares rows out on threads and writes its channels so.
TEST(PrimResize, PlanRowsInBandsAreTheWholeResize) {
    std::mt19937 rng(8);
    std::uniform_int_distribution<int> any(0, 255);
    struct Case {
        int W, H, dw, dh;
        double f;
    } cases[] = {{240, 160, 1200, 800, 5.0},
                 {333, 20, 1000, 70, 3.0},
                 {100, 80, 98, 78, 0.98},
                 {40, 30, 13, 11, 0.3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.W << "x" << c.H << " by " << c.f);
        std::vector<uint8_t> src(static_cast<size_t>(c.W) * c.H);
        for (uint8_t& v : src) v = static_cast<uint8_t>(any(rng));
        std::vector<uint8_t> whole(static_cast<size_t>(c.dw) * c.dh, 0);
        prim::Size done{0, 0};
        ASSERT_EQ(prim::resizeLinear8u(src.data(), c.W, {c.W, c.H}, whole.data(), c.dw,
                                       {c.dw, c.dh}, c.f, c.f, &done),
                  prim::kOk);
        // Built from the same sizes and factors as the single call, so the two must agree on the
        // computed size before their pixels can be compared.
        const prim::ResizeLinear8uPlan plan({c.W, c.H}, {c.dw, c.dh}, c.f, c.f);
        ASSERT_EQ(plan.computed().width, done.width);
        ASSERT_EQ(plan.computed().height, done.height);
        // Bands of 1, 7 and the rest, every sample 4 bytes apart at byte 1.
        std::vector<uint8_t> banded(static_cast<size_t>(4) * c.dw * c.dh, 0);
        // For the smallest case, nine computed rows, the edges are 0, 1, 8 and 9. The min keeps
        // the third edge within the computed height, and empty bands are skipped below.
        const int bands[] = {0, 1, std::min(8, done.height), done.height};
        // The source pointer stays at the image start for each band, but the destination pointer
        // is moved to the band's own first row. The final 4 is the distance between samples, and
        // the + 1 selects the second byte of each group.
        for (int b = 0; b + 1 < 4; ++b)
            if (bands[b + 1] > bands[b])
                plan.rows(src.data(), c.W, bands[b], bands[b + 1] - bands[b],
                          banded.data() + static_cast<size_t>(4) * c.dw * bands[b] + 1, 4 * c.dw,
                          4);
        // Only the computed part is compared, yet rows are still c.dw samples apart: 40 x 30 by
        // 0.3 computes 12 x 9 inside rows of 13.
        for (int y = 0; y < done.height; ++y)
            for (int x = 0; x < done.width; ++x)
                ASSERT_EQ(banded[(static_cast<size_t>(y) * c.dw + x) * 4 + 1],
                          whole[static_cast<size_t>(y) * c.dw + x])
                    << x << "," << y;
    }
}

TEST(PrimResize, ExactOnTheSourceGridAndBetweenTwoPixels) {
    const uint8_t src[4] = {0, 255, 255, 0};
    uint8_t dst[16];
    ASSERT_EQ(prim::resizeLinear8u(src, 2, {2, 2}, dst, 4, {4, 4}, 2.0, 2.0), prim::kOk);
    // One third of the way from 0 to 255 is 85 and two thirds is 170, so no rounding is involved.
    // The last row falls exactly on the second source row, which runs the other way.
    EXPECT_EQ(std::vector<int>(dst, dst + 4), (std::vector<int>{0, 85, 170, 255}));
    EXPECT_EQ(std::vector<int>(dst + 12, dst + 16), (std::vector<int>{255, 170, 85, 0}));
}

TEST(PrimResize, RefusesBadFactorsAndSizes) {
    const uint8_t src[4] = {1, 2, 3, 4};
    uint8_t dst[4] = {9, 9, 9, 9};
    // Zero, negative, NaN and infinite factors share one status. The y factor stays valid, so the
    // x factor alone causes the refusal.
    for (double f : {0.0, -1.0, std::nan(""), double{INFINITY}})
        EXPECT_EQ(prim::resizeLinear8u(src, 2, {2, 2}, dst, 2, {2, 2}, f, 1.0), prim::kSizeErr);
    EXPECT_EQ(prim::resizeLinear8u(src, 2, {2, 2}, dst, 2, {0, 2}, 1.0, 1.0), prim::kSizeErr);
    EXPECT_EQ(prim::resizeLinear8u(src, 2, {2, 2}, nullptr, 2, {2, 2}, 1.0, 1.0),
              prim::kNullPtrErr);
    EXPECT_EQ(prim::resizeLinear8u(src, 0, {2, 2}, dst, 2, {2, 2}, 1.0, 1.0), prim::kStepErr);
    // Checked once at the end, since the refused calls above that were given dst must all have
    // left it alone.
    for (uint8_t v : dst) EXPECT_EQ(v, 9);
}

} // namespace
