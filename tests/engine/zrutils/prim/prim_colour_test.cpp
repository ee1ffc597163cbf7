/*
 * Tests a 3x4 colour matrix applied in place to three float planes, and the conversion between RGB
 * and HLS. The matrix result is compared exactly with the same float expression on saved input.
 * HLS is checked in both directions against known colours, then by a round trip over random ones.
 */
#include "prim_colour.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

TEST(PrimColour, TwistAppliesTheTableToPaddedPlanes) {
    // Each row holds three plane weights and an offset. The second output is twice the first
    // plane, so the old first value must still be at hand after its own result is written.
    const float t[3][4] = {{0.5f, 0.25f, -1.0f, 0.1f}, {2, 0, 0, 0}, {-0.3f, 0.7f, 0.2f, -0.5f}};
    const int W = 5, H = 3, stride = 8;
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> d(0, 1);
    std::vector<float> p[3];
    for (auto& v : p) {
        v.resize(stride * H);
        for (float& x : v) x = d(rng);
    }
    const std::vector<float> in[3] = {p[0], p[1], p[2]};
    ASSERT_EQ(
        prim::colorTwistP3InPlace(p[0].data(), p[1].data(), p[2].data(), stride * 4, {W, H}, t), 0);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < stride; ++x) {
            const int i = y * stride + x;
            for (int r = 0; r < 3; ++r) {
                // The comparison is exact, so the primitive must round as this left-to-right
                // expression does. Nothing is clamped, and the third row can give negative
                // results.
                const float want =
                    x < W ? t[r][0] * in[0][i] + t[r][1] * in[1][i] + t[r][2] * in[2][i] + t[r][3]
                          : in[r][i];
                EXPECT_EQ(p[r][i], want) << r << " at " << x << "," << y;
            }
        }
}

TEST(PrimColour, HlsOfPrimariesAndGreys) {
    struct Case {
        // Hue is a fraction of a full turn. For (0.5, 0.25, 0.25), lightness is 0.75 / 2 = 0.375
        // and saturation 0.25 / 0.75 = 1/3. For (1, 0.5, 0.5), lightness is above one half and
        // saturation is 0.5 / (2 - 1.5) = 1.
        float rgb[3], hls[3];
    } cases[] = {
        {{1, 0, 0}, {0, 0.5f, 1}},
        {{0, 1, 0}, {1 / 3.f, 0.5f, 1}},
        {{0, 0, 1}, {2 / 3.f, 0.5f, 1}},
        {{1, 1, 0}, {1 / 6.f, 0.5f, 1}},
        {{1, 0, 1}, {5 / 6.f, 0.5f, 1}},
        {{0.4f, 0.4f, 0.4f}, {0, 0.4f, 0}},
        {{0.5f, 0.25f, 0.25f}, {0, 0.375f, 1 / 3.f}},
        {{1, 0.5f, 0.5f}, {0, 0.75f, 1}},
    };
    for (const Case& c : cases) {
        float hls[3], rgb[3];
        ASSERT_EQ(prim::rgbToHLS(c.rgb, 12, hls, 12, {1, 1}), 0);
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(hls[k], c.hls[k], 1e-6) << c.rgb[0] << " " << k;
        ASSERT_EQ(prim::hlsToRGB(c.hls, 12, rgb, 12, {1, 1}), 0);
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(rgb[k], c.rgb[k], 1e-6) << c.rgb[0] << " " << k;
    }
}

TEST(PrimColour, HlsRoundTripOfRandomColours) {
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> d(0, 1);
    const int n = 2000;
    std::vector<float> rgb(3 * n), hls(3 * n), back(3 * n);
    for (float& v : rgb) v = d(rng);
    ASSERT_EQ(prim::rgbToHLS(rgb.data(), 12 * n, hls.data(), 12 * n, {n, 1}), 0);
    for (int i = 0; i < 3 * n; ++i) {
        ASSERT_GE(hls[i], 0.0f);
        ASSERT_LE(hls[i], 1.0f);
    }
    ASSERT_EQ(prim::hlsToRGB(hls.data(), 12 * n, back.data(), 12 * n, {n, 1}), 0);
    // RGB is compared because hue is unstable near grey: a tiny change in a sample can turn it far
    // while the colour hardly moves.
    for (int i = 0; i < 3 * n; ++i) ASSERT_NEAR(back[i], rgb[i], 2e-6) << i;
}

} // namespace
