/*
 * Checks the in-place and reducing operations on 16-bit signed samples against small hand-worked
 * tables. Each call takes row steps in bytes and a region in samples, and returns a status, so the
 * expected values cover both the numbers and the refusals. The mask written by the comparison is
 * the one the masked fill then reads. The histogram cases check explicit level edges first with a
 * few samples, then with the full 16-bit range.
 */
#include "prim_ops16s.h"

#include "faultinject.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

TEST(PrimOps16s, AbsAndConstantAdditionSaturate) {
    // The magnitude of -32768 does not fit in int16_t, so it saturates to 32767, the same result
    // as for -32767. The step is 12 bytes for six samples.
    int16_t v[6] = {-32768, -32767, -1, 0, 5, 32767};
    ASSERT_EQ(prim::absSat(v, 12, {6, 1}), 0);
    const int16_t absWant[6] = {32767, 32767, 1, 0, 5, 32767};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(v[i], absWant[i]) << i;

    // With scale 0 the sum is only clamped: 32766 + 1 gives 32767, and 32767 + 1 stays at 32767.
    int16_t w[4] = {-32768, 0, 32766, 32767};
    ASSERT_EQ(prim::addCSfs(1, w, 8, {4, 1}, 0), 0);
    const int16_t addWant[4] = {-32767, 1, 32767, 32767};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(w[i], addWant[i]) << i;
    int16_t s[3] = {1, 2, 5}; // (v + 1) / 2, ties to even
    ASSERT_EQ(prim::addCSfs(1, s, 6, {3, 1}, 1), 0);
    EXPECT_EQ(s[0], 1);
    EXPECT_EQ(s[1], 2);
    EXPECT_EQ(s[2], 3);
}

TEST(PrimOps16s, MinimumAndMeanOfPaddedRows) {
    // 3 x 2 region in rows of 4 samples; the padding holds values that must not count.
    const int16_t img[8] = {5, -7, 9, -32768, 32767, 2, 3, -32768};
    int16_t m = 0;
    double mean = 0;
    ASSERT_EQ(prim::minValue(img, 8, {3, 2}, &m), 0);
    ASSERT_EQ(prim::mean(img, 8, {3, 2}, &mean), 0);
    EXPECT_EQ(m, -7);
    EXPECT_DOUBLE_EQ(mean, (5 - 7 + 9 + 32767 + 2 + 3) / 6.0);
    // A zero width is refused and must leave m at -7 from the call above, which the last line of
    // the test checks.
    EXPECT_EQ(prim::minValue(img, 8, {0, 2}, &m), prim::kSizeErr);
    EXPECT_EQ(prim::mean(img, 8, {3, 2}, nullptr), prim::kNullPtrErr);
    EXPECT_EQ(m, -7);
}

TEST(PrimOps16s, CompareWithAConstantAndFillUnderTheMask) {
    const int16_t src[5] = {-3, 4, 5, 6, 32767};
    uint8_t mask[5];
    ASSERT_EQ(prim::compareC(src, 10, 5, mask, 5, {5, 1}, prim::CmpOp::Less), 0);
    const uint8_t less[5] = {255, 255, 0, 0, 0};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(mask[i], less[i]) << i;
    // The constant itself fails both comparisons, so the sample 5 gets 0 here as it did under
    // Less. This second mask selects the last two samples for the fill below.
    ASSERT_EQ(prim::compareC(src, 10, 5, mask, 5, {5, 1}, prim::CmpOp::Greater), 0);
    const uint8_t greater[5] = {0, 0, 0, 255, 255};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(mask[i], greater[i]) << i;

    int16_t dst[5] = {1, 1, 1, 1, 1};
    ASSERT_EQ(prim::setMasked<int16_t>(0, dst, 10, {5, 1}, mask, 5), 0);
    const int16_t filled[5] = {1, 1, 1, 0, 0};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(dst[i], filled[i]) << i;
    EXPECT_EQ(prim::setMasked<int16_t>(0, dst, 10, {5, 1}, nullptr, 5), prim::kNullPtrErr);
}

TEST(PrimOps16s, HistogramBinsAreHalfOpenOverExplicitLevels) {
    // Levels 0, 1, 4, 4, 10, 32767: bins [0,1) [1,4) [4,4) [4,10) [10,32767).
    const int32_t levels[6] = {0, 1, 4, 4, 10, 32767};
    const int16_t src[10] = {-1, 0, 1, 3, 4, 9, 10, 32766, 32767, 0};
    int32_t hist[5];
    // Traced by bin: 0 and 0 fall in the first, 1 and 3 in the second, 4 and 9 in the fourth, 10
    // and 32766 in the last. The repeated level 4 makes an empty bin, which is accepted, unlike
    // levels that decrease.
    ASSERT_EQ(prim::histogramRange(src, 20, {10, 1}, hist, levels, 6), 0);
    const int32_t want[5] = {2, 2, 0, 2, 2}; // -1 and 32767 fall in no bin
    for (int k = 0; k < 5; ++k) EXPECT_EQ(hist[k], want[k]) << k;

    // Refusals leave the histogram as it was.
    int32_t keep[5] = {7, 7, 7, 7, 7};
    const int32_t falling[6] = {0, 5, 3, 6, 7, 8};
    EXPECT_EQ(prim::histogramRange(src, 20, {10, 1}, keep, falling, 6), prim::kSizeErr);
    EXPECT_EQ(prim::histogramRange(src, 20, {10, 1}, keep, levels, 1), prim::kSizeErr);
    EXPECT_EQ(prim::histogramRange(src, 20, {10, 0}, keep, levels, 6), prim::kSizeErr);
    // The fault is armed directly before a call whose arguments are valid, so the status can only
    // come from the failed allocation.
    zr::fault::arm(zr::fault::Site::KitVector, 1);
    EXPECT_EQ(prim::histogramRange(src, 20, {10, 1}, keep, levels, 6), prim::kMemAllocErr);
    for (int32_t v : keep) EXPECT_EQ(v, 7);
}

TEST(PrimOps16s, HistogramLevelsBeyondTheSampleRange) {
    // Every 16-bit value, over levels reaching past both ends: against a plain search.
    std::vector<int16_t> all(65536);
    for (int i = 0; i < 65536; ++i) all[size_t(i)] = int16_t(i - 32768);
    const int32_t levels[5] = {-40000, -5, 0, 0, 40000};
    int32_t hist[4];
    ASSERT_EQ(prim::histogramRange(all.data(), 1024, {512, 128}, hist, levels, 5), 0);
    // Samples -32768 to -6 lie below the level -5, which makes 32763 of them. The five from -5 to
    // -1 come next, and 0 to 32767 fill the last bin.
    EXPECT_EQ(hist[0], 32768 - 5);
    EXPECT_EQ(hist[1], 5);
    EXPECT_EQ(hist[2], 0);
    EXPECT_EQ(hist[3], 32768);
    const int32_t empty[2] = {40000, 50000}; // no sample can reach it
    ASSERT_EQ(prim::histogramRange(all.data(), 1024, {512, 128}, hist, empty, 2), 0);
    // The previous call left 32763 in this element, so a zero here shows that the count was
    // written afresh.
    EXPECT_EQ(hist[0], 0);
}

} // namespace
