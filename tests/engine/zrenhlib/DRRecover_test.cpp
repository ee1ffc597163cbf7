/*
 * Checks a curve applied in place to planes of 16-bit samples, and the knot table behind it. Most
 * tests push samples through a one-row plane and compare the outputs with fixed numbers, with the
 * input, or with the curve for another amount. Feeding in the full short range turns the output
 * into a lookup table, where the result for sample v sits at index v + 32768. The last test uses
 * such a table as the reference for taller planes at different thread counts.
 */
#include "DRRecover.h"

#include <gtest/gtest.h>

#include <omp.h>

#include <random>
#include <vector>

namespace {

// Applies the curve to a 1-row plane holding the given samples.
std::vector<short> applyTo(const std::vector<short>& in, int amount) {
    // The plane is one row high, so the result cannot depend on how rows are shared out. The
    // return code must be 0 for non-positive amounts too, since their test also runs through here.
    GIMG<short> p(static_cast<int>(in.size()), 1);
    for (size_t i = 0; i < in.size(); ++i) p.roiRow(0)[i] = in[i];
    EXPECT_EQ(DRRecover().proc(&p, amount), 0);
    return std::vector<short>(p.roiRow(0), p.roiRow(0) + in.size());
}

std::vector<short> everySample() {
    std::vector<short> all(65536);
    // The loop counter is an int: a short could never pass 32767 to end the loop.
    for (int v = -32768; v <= 32767; ++v) all[v + 32768] = static_cast<short>(v);
    return all;
}

TEST(DRRecover, ReferenceValuesForAmount1000) {
    // Outputs are not simply the knot values: for amount 1000 the knot at level 0 holds -1999, yet
    // sample 0 maps to -1998.
    struct Case {
        short in, out;
    } cases[] = {{0, -1998},   {11, -1898},  {100, -904},  {399, 0},      {1000, 900},
                 {2499, 2499}, {2500, 2500}, {3000, 3000}, {32767, 32767}};
    std::vector<short> in;
    for (const Case& c : cases) in.push_back(c.in);
    const std::vector<short> out = applyTo(in, 1000);
    for (size_t i = 0; i < in.size(); ++i) EXPECT_EQ(out[i], cases[i].out) << cases[i].in;
    // From 2.5 x upward the curve is the identity.
    const std::vector<short> all = applyTo(everySample(), 1000);
    // ASSERT stops at the first mismatch instead of logging up to 30,268 of them.
    for (int v = 2500; v <= 32767; ++v) ASSERT_EQ(all[v + 32768], v);
}

TEST(DRRecover, KnotsAreComputedInSinglePrecision) {
    // (amount, knot, level, value). The amount-5 knots come out one lower or higher if the
    // products and sums are taken in double or fused: 5 * -1.9f rounds to -9.5f, so -9.
    struct Case {
        // The end knot at level 32768 lies one past the largest short, so the tables need a wider
        // type.
        int amount, knot, level, value;
    } cases[] = {{1000, 1, 0, -1999},
                 {1000, 2, 11, -1899},
                 {1000, 3, 14, -1799},
                 {1000, 46, 2500, 2500},
                 {20000, 46, 27305, 27305},
                 {10922, 46, 27305, 27305},
                 {5, 2, 0, -9},
                 {5, 28, 4, 4},
                 {5, 30, 5, 5},
                 {1, 0, -32768, -32768},
                 {1, 47, 32768, 32768}};
    for (const Case& c : cases) {
        int32_t levels[DRRecover::kKnots], values[DRRecover::kKnots];
        DRRecover::buildKnots(c.amount, levels, values);
        EXPECT_EQ(levels[c.knot], c.level) << c.amount << " knot " << c.knot;
        EXPECT_EQ(values[c.knot], c.value) << c.amount << " knot " << c.knot;
    }
}

TEST(DRRecover, LargeAmountsActAsTheLimit) {
    // Unlimited, amount 20000 would put the 2.5 x knot at 50000, beyond a short; at 10922 it is
    // 27305.
    const std::vector<short> all = everySample();
    EXPECT_EQ(applyTo(all, 20000), applyTo(all, 10922));
}

TEST(DRRecover, AmountOneRepeatsKnotsAndKeepsEveryLevelFromZeroUp) {
    int32_t levels[DRRecover::kKnots], values[DRRecover::kKnots];
    DRRecover::buildKnots(1, levels, values);
    // Knots 1 to 22 share level 0, so the curve must cope with segments of zero width. The last
    // level is 2.5 rounded up to 3.
    EXPECT_EQ(levels[1], 0);
    EXPECT_EQ(levels[22], 0);
    EXPECT_EQ(levels[23], 1);
    EXPECT_EQ(levels[46], 3);
    const std::vector<short> all = applyTo(everySample(), 1);
    for (int v = 0; v <= 32767; ++v) ASSERT_EQ(all[v + 32768], v);
}

TEST(DRRecover, NonPositiveAmountsLeaveThePlane) {
    const std::vector<short> all = everySample();
    EXPECT_EQ(applyTo(all, 0), all);
    EXPECT_EQ(applyTo(all, -5), all);
}

TEST(DRRecover, CurveIsMonotone) {
    for (int amount : {3, 1000, 7777, 10922}) {
        const std::vector<short> all = applyTo(everySample(), amount);
        // Equal neighbours are allowed, as the curve may have flat stretches.
        for (int i = 1; i < 65536; ++i) ASSERT_LE(all[i - 1], all[i]) << amount << " at " << i;
    }
}

TEST(DRRecover, StripedAndSingleCallRegionsGiveTheSameResult) {
    // Heights 19 (one call), 20 (stripes of 5) and 23 (5, 5, 5, 8), inside a larger buffer, at
    // 1 and 4 threads.
    const std::vector<short> curve = applyTo(everySample(), 2345);
    const int saved = omp_get_max_threads();
    for (int threads : {1, 4})
        for (int h : {19, 20, 23}) {
            omp_set_num_threads(threads);
            const int W = 37;
            GIMG<short> p(W + 2, h + 2);
            std::mt19937 rng(h);
            for (int y = 0; y < h + 2; ++y)
                for (int x = 0; x < W + 2; ++x) p.roiRow(y)[x] = static_cast<short>(rng());
            GIMG<short> before(W + 2, h + 2);
            EXPECT_EQ(
                prim::copy<short>(p.roiData, p.step, before.roiData, before.step, p.roiSize()),
                prim::kOk);
            // The one-pixel border around the region must come back unchanged.
            p.offsetROI(1, 1);
            p.roiWidth = W;
            p.roiHeight = h;
            DRRecover().proc(&p, 2345);
            // Rows are addressed from the region's origin, so it is reset before comparing with
            // the full-size copy.
            p.resetROI();
            for (int y = 0; y < h + 2; ++y)
                for (int x = 0; x < W + 2; ++x) {
                    const short b = before.roiRow(y)[x];
                    const bool inside = x >= 1 && x <= W && y >= 1 && y <= h;
                    ASSERT_EQ(p.roiRow(y)[x], inside ? curve[b + 32768] : b)
                        << "height " << h << " at " << x << "," << y;
                }
        }
    omp_set_num_threads(saved);
}

} // namespace
