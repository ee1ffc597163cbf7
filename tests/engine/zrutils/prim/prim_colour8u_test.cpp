/*
 * Tests 8-bit conversion between interleaved RGB and three YCbCr planes, and the copying of single
 * channels between interleaved and planar images. Conversions are checked sample by sample against
 * the formulas in double, first forwards and then backwards from the planes just produced. Buffers
 * carry row padding with known content, so a write outside the region or to a wrong channel is
 * noticed.
 */
#include "prim_colour8u.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace {

// Rounds before clamping, with ties to even under the default rounding mode.
int round8(double v) {
    return static_cast<int>(std::min(255.0, std::max(0.0, std::nearbyint(v))));
}

TEST(PrimColour8u, StudioRangeConversionsMatchTheFormulas) {
    std::mt19937 rng(11);
    std::uniform_int_distribution<int> any(0, 255);
    for (auto [w, h] : {std::pair{1, 1}, {7, 3}, {33, 5}}) {
        // Both layouts get padding of different sizes, so a step cannot be mistaken for a width or
        // for the other step.
        const int srcStep = 3 * w + 5, planeStep = w + 3;
        std::vector<uint8_t> rgb(static_cast<size_t>(srcStep) * h);
        for (uint8_t& v : rgb) v = static_cast<uint8_t>(any(rng));
        // White gives Y = 16 + 0.859 * 255 = 235.045, which rounds to 235, the upper limit
        // asserted below.
        rgb[0] = rgb[1] = rgb[2] = 255; // extremes in the corners
        // Only the red sample of the last pixel is cleared. In the 1x1 case that is the pixel just
        // made white, leaving (0, 255, 255).
        rgb[3 * (w - 1) + srcStep * (h - 1)] = 0;
        std::vector<uint8_t> planes(static_cast<size_t>(planeStep) * h * 3, 0xEE);
        uint8_t* const p[3] = {planes.data(), planes.data() + planeStep * h,
                               planes.data() + 2 * planeStep * h};
        ASSERT_EQ(prim::rgbToYCbCr(rgb.data(), srcStep, p, planeStep, {w, h}), prim::kOk);
        std::vector<uint8_t> back(rgb.size(), 0xEE);
        ASSERT_EQ(prim::yCbCrToRgb(p, planeStep, back.data(), srcStep, {w, h}), prim::kOk);
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                const uint8_t* s = &rgb[y * srcStep + 3 * x];
                const double R = s[0], G = s[1], B = s[2];
                const int Y = p[0][y * planeStep + x], Cb = p[1][y * planeStep + x],
                          Cr = p[2][y * planeStep + x];
                ASSERT_EQ(Y, round8(16 + 0.257 * R + 0.504 * G + 0.098 * B));
                ASSERT_EQ(Cb, round8(128 - 0.148 * R - 0.291 * G + 0.439 * B));
                ASSERT_EQ(Cr, round8(128 + 0.439 * R - 0.368 * G - 0.071 * B));
                // Chroma can move 0.439 * 255 = 111.945 either way from 128, which rounds to the
                // limits 16 and 240.
                ASSERT_TRUE(Y >= 16 && Y <= 235 && Cb >= 16 && Cb <= 240 && Cr >= 16 && Cr <= 240);
                const uint8_t* b = &back[y * srcStep + 3 * x];
                // The expected RGB starts from the quantised Y, Cb and Cr, so the rounding of the
                // first conversion does not disturb this exact comparison.
                ASSERT_EQ(b[0], round8(1.164 * (Y - 16) + 1.596 * (Cr - 128)));
                ASSERT_EQ(b[1], round8(1.164 * (Y - 16) - 0.392 * (Cb - 128) - 0.813 * (Cr - 128)));
                ASSERT_EQ(b[2], round8(1.164 * (Y - 16) + 2.017 * (Cb - 128)));
                // Quantised twice, the round trip stays within a few levels.
                for (int c = 0; c < 3; ++c) ASSERT_LE(std::abs(b[c] - s[c]), 4);
            }
            for (int k = 3 * w; k < srcStep; ++k) ASSERT_EQ(back[y * srcStep + k], 0xEE);
            for (int k = w; k < planeStep; ++k) ASSERT_EQ(p[1][y * planeStep + k], 0xEE);
        }
    }
}

TEST(PrimColour8u, ChannelCopiesTouchOnlyTheirChannel) {
    const int w = 5, h = 2, step3 = 3 * w + 2, step1 = w + 1;
    std::vector<uint8_t> rgb(step3 * h), one(step1 * h);
    for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<uint8_t>(i);
    // The interleaved bytes run from 0 to 33 and these from 200 to 211, so a wrong sample shows
    // which buffer it came from.
    for (size_t i = 0; i < one.size(); ++i) one[i] = static_cast<uint8_t>(200 + i);
    for (int c = 0; c < 3; ++c) {
        std::vector<uint8_t> plane(step1 * h, 0xEE);
        ASSERT_EQ(prim::copyChannelC3C1(rgb.data(), step3, c, plane.data(), step1, {w, h}),
                  prim::kOk);
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) ASSERT_EQ(plane[y * step1 + x], rgb[y * step3 + 3 * x + c]);
            ASSERT_EQ(plane[y * step1 + w], 0xEE);
        }
        // Starting from a copy of rgb lets the other two channels and the padding be compared with
        // their old values.
        std::vector<uint8_t> out = rgb;
        ASSERT_EQ(prim::copyChannelC1C3(one.data(), step1, out.data(), step3, c, {w, h}),
                  prim::kOk);
        for (int y = 0; y < h; ++y)
            for (int k = 0; k < step3; ++k) {
                // Byte k belongs to pixel k / 3 and channel k % 3: k = 7 is channel 1 of pixel 2.
                // The bound 3 * w excludes the padding.
                const bool mine = k < 3 * w && k % 3 == c;
                ASSERT_EQ(out[y * step3 + k], mine ? one[y * step1 + k / 3] : rgb[y * step3 + k]);
            }
    }
    std::vector<uint8_t> grey = rgb;
    ASSERT_EQ(prim::dupC1C3(one.data(), step1, grey.data(), step3, {w, h}), prim::kOk);
    for (int y = 0; y < h; ++y)
        for (int k = 0; k < step3; ++k)
            ASSERT_EQ(grey[y * step3 + k], k < 3 * w ? one[y * step1 + k / 3] : rgb[y * step3 + k]);
    uint8_t d[3];
    // Channels are numbered 0 to 2, so 3 is the first index refused.
    EXPECT_EQ(prim::copyChannelC3C1(rgb.data(), step3, 3, d, 3, {1, 1}),
              prim::kNotSupportedModeErr);
}

} // namespace
