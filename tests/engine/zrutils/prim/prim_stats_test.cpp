/*
 * Checks the float mean and min/max primitives on a region of a padded buffer against a plain scan
 * kept in the test, then with NaN samples and refused arguments. Samples are indexed by a stride
 * in floats, while the primitives take the step in bytes, so the stride is multiplied by 4 for the
 * calls. Both primitives write through pointers and return a status.
 */
#include "prim_stats.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace {

TEST(PrimStats32f, MeanAndExtremesMatchANaiveScanOfTheRegion) {
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> any(-2.0f, 3.0f);
    const prim::Size sizes[] = {{1, 1}, {7, 3}, {33, 17}, {128, 5}};
    for (const prim::Size sz : sizes) {
        SCOPED_TRACE(testing::Message() << sz.width << "x" << sz.height);
        const int stride = sz.width + 5; // padding the region must not read
        // The 1e9 filler lies far above every sample, which stays between -2 and 3, so one padding
        // value read by mistake shifts the maximum and the mean.
        std::vector<float> buf(static_cast<size_t>(stride) * sz.height, 1e9f);
        double sum = 0;
        float lo = 1e30f, hi = -1e30f;
        for (int y = 0; y < sz.height; ++y)
            for (int x = 0; x < sz.width; ++x) {
                const float v = any(rng);
                buf[static_cast<size_t>(y) * stride + x] = v;
                sum += v;
                lo = std::min(lo, v);
                hi = std::max(hi, v);
            }
        const int step = stride * 4;
        double mean = 0;
        float mn = 0, mx = 0;
        ASSERT_EQ(prim::mean(buf.data(), step, sz, &mean), prim::kOk);
        ASSERT_EQ(prim::minMax(buf.data(), step, sz, &mn, &mx), prim::kOk);
        EXPECT_NEAR(mean, sum / (static_cast<double>(sz.width) * sz.height), 1e-12);
        EXPECT_EQ(mn, lo);
        EXPECT_EQ(mx, hi);
    }
}

TEST(PrimStats32f, NanSamplesNeverWinAndBadArgumentsLeaveTheOutputs) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float v[4] = {nan, 0.5f, nan, -1.0f};
    float mn = 7, mx = 7;
    ASSERT_EQ(prim::minMax(v, 16, {4, 1}, &mn, &mx), prim::kOk);
    EXPECT_EQ(mn, -1.0f);
    EXPECT_EQ(mx, 0.5f);

    double mean = 7;
    // Outputs restart at 7, a value no sample holds, so a refused call that wrote a result shows
    // up below.
    mn = mx = 7;
    EXPECT_EQ(prim::mean(v, 16, {0, 1}, &mean), prim::kSizeErr);
    EXPECT_EQ(prim::mean(static_cast<const float*>(nullptr), 16, {4, 1}, &mean), prim::kNullPtrErr);
    EXPECT_EQ(prim::minMax(v, 0, {4, 1}, &mn, &mx), prim::kStepErr);
    EXPECT_EQ(prim::minMax(v, 16, {4, 1}, nullptr, &mx), prim::kNullPtrErr);
    EXPECT_EQ(mean, 7);
    EXPECT_EQ(mn, 7);
    EXPECT_EQ(mx, 7);
}

} // namespace
