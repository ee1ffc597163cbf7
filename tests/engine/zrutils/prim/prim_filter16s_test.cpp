/*
 * Tests a 16-bit integer filter that sums weighted samples, divides by a given divisor, rounds
 * ties to even and saturates. Random images and kernels are compared with a double-precision sum
 * over varied sizes, anchors and divisors. Hand-picked values then cover the ties, and a table of
 * calls with one bad argument each checks the status and that the output stays as it was.
 */
#include "prim_filter16s.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace {

TEST(PrimFilter16s, MatchesNaiveReferenceForSizesKernelsAndDivisors) {
    struct Case {
        // Powers of two and divisors such as 7 and 100 both occur, because they may take different
        // rounding paths. Anchors include cells on the kernel's edge, where the reach is
        // one-sided.
        int w, h, kw, kh, ax, ay, divisor;
    } cases[] = {
        {1, 1, 5, 5, 2, 2, 4096}, {5, 3, 3, 3, 1, 1, 1},    {513, 2, 5, 5, 2, 2, 4096},
        {600, 3, 5, 3, 0, 2, 7},  {31, 4, 1, 4, 0, 3, 3},   {17, 9, 4, 2, 3, 0, 16},
        {8, 8, 5, 5, 4, 0, 100},  {1025, 1, 2, 1, 1, 0, 2},
    };
    std::mt19937 rng(11);
    for (const Case& c : cases) {
        // Source with the reach of the kernel around the region, plus extra row padding.
        const int sw = c.w + c.kw - 1, sh = c.h + c.kh - 1, sstride = sw + 3;
        std::vector<int16_t> src(static_cast<size_t>(sstride) * sh);
        std::uniform_int_distribution<int> any(-32768, 32767);
        for (auto& v : src) v = static_cast<int16_t>(any(rng));
        // An asymmetric kernel (catches mirroring), small enough that the sums fit in 32 bits.
        std::vector<int32_t> k(static_cast<size_t>(c.kw) * c.kh);
        // At most 25 weights of 1500 meet samples of magnitude 32768: 25 * 1500 * 32768 =
        // 1228800000, which stays below 2^31.
        std::uniform_int_distribution<int> kd(-300, 1500);
        for (auto& v : k) v = kd(rng);
        const int dstride = c.w + 2;
        std::vector<int16_t> dst(static_cast<size_t>(dstride) * c.h, 1234);
        // The filter is given the sample under the anchor for output (0, 0), so it reads ay rows
        // above and ax columns to the left of this pointer.
        const int16_t* origin = src.data() + static_cast<size_t>(c.ay) * sstride + c.ax;
        ASSERT_EQ(prim::filter16s(origin, sstride * 2, dst.data(), dstride * 2, {c.w, c.h},
                                  k.data(), c.kw, c.kh, c.ax, c.ay, c.divisor),
                  prim::kOk);
        for (int y = 0; y < c.h; ++y)
            for (int x = 0; x < dstride; ++x) {
                const int16_t got = dst[static_cast<size_t>(y) * dstride + x];
                if (x >= c.w) {
                    ASSERT_EQ(got, 1234); // padding untouched
                    continue;
                }
                // Relative to the start of the buffer the anchor cancels out, so weight (i, j)
                // meets sample (x + j, y + i). The kernel is applied as stored, without mirroring.
                double sum = 0;
                for (int i = 0; i < c.kh; ++i)
                    for (int j = 0; j < c.kw; ++j)
                        sum += k[i * c.kw + j] *
                               double(src[static_cast<size_t>(y + i) * sstride + x + j]);
                const double r = std::nearbyint(sum / c.divisor); // exact for these sums
                // Saturation follows rounding. It matters above all for the case with divisor 1,
                // where sums easily leave the 16-bit range.
                const double want = std::min(32767.0, std::max(-32768.0, r));
                ASSERT_EQ(got, want) << c.w << "x" << c.h << " at " << x << "," << y;
            }
    }
}

TEST(PrimFilter16s, RoundsTiesToEven) {
    // One-tap kernel 1 / 4 on values giving exact halves: 2/4 = 0.5 -> 0, 6/4 = 1.5 -> 2,
    // -2/4 -> -0, -6/4 -> -2; 10/4 = 2.5 -> 2. Divisor 6 takes the general path: 3/6 -> 0,
    // 9/6 -> 2.
    const int32_t one = 1;
    // The negative inputs separate ties to even from adding a half and rounding down, which would
    // turn -6/4 = -1.5 into -1.
    int16_t src[5] = {2, 6, -2, -6, 10};
    int16_t dst[5] = {};
    ASSERT_EQ(prim::filter16s(src, 10, dst, 10, {5, 1}, &one, 1, 1, 0, 0, 4), prim::kOk);
    EXPECT_EQ(dst[0], 0);
    EXPECT_EQ(dst[1], 2);
    EXPECT_EQ(dst[2], 0);
    EXPECT_EQ(dst[3], -2);
    EXPECT_EQ(dst[4], 2);
    int16_t src6[2] = {3, 9};
    ASSERT_EQ(prim::filter16s(src6, 4, dst, 4, {2, 1}, &one, 1, 1, 0, 0, 6), prim::kOk);
    EXPECT_EQ(dst[0], 0);
    EXPECT_EQ(dst[1], 2);
}

TEST(PrimFilter16s, BadArgumentsAreRefusedWithoutWriting) {
    const int32_t k[9] = {1, 1, 1, 1, 1, 1, 1, 1, 1};
    int16_t src[25] = {};
    int16_t dst[4] = {7, 7, 7, 7};
    // In this 5x5 source, index 6 is row 1, column 1, so a 3x3 kernel anchored at its centre stays
    // inside the buffer for the 2x2 region.
    const int16_t* s = src + 6;
    struct Case {
        const char* what;
        const int16_t* src;
        int16_t* dst;
        // In bytes: 4 covers the two samples of a destination row.
        int dstStep;
        prim::Size roi;
        const int32_t* kernel;
        // The kernel height of 3, its anchor row of 1 and the source step of 10 are fixed in the
        // call below, so only the horizontal values vary.
        int kw, ax, divisor;
        prim::Status expected;
    } cases[] = {
        {"null src", nullptr, dst, 4, {2, 2}, k, 3, 1, 9, prim::kNullPtrErr},
        {"null dst", s, nullptr, 4, {2, 2}, k, 3, 1, 9, prim::kNullPtrErr},
        {"null kernel", s, dst, 4, {2, 2}, nullptr, 3, 1, 9, prim::kNullPtrErr},
        {"empty roi", s, dst, 4, {0, 2}, k, 3, 1, 9, prim::kSizeErr},
        {"bad step", s, dst, 0, {2, 2}, k, 3, 1, 9, prim::kStepErr},
        {"empty kernel", s, dst, 4, {2, 2}, k, 0, 0, 9, prim::kSizeErr},
        {"anchor outside", s, dst, 4, {2, 2}, k, 3, 3, 9, prim::kSizeErr},
        {"zero divisor", s, dst, 4, {2, 2}, k, 3, 1, 0, prim::kBadDivisorErr},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(prim::filter16s(c.src, 10, c.dst, c.dstStep, c.roi, c.kernel, c.kw, 3, c.ax, 1,
                                  c.divisor),
                  c.expected)
            << c.what;
        // The refusal must come before the first write, so the first output sample still has its
        // initial 7, also when the destination passed was null.
        EXPECT_EQ(dst[0], 7) << c.what;
    }
}

} // namespace
