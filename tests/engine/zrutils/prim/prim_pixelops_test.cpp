/*
 * Checks float arithmetic, comparison, masked copying, channel transfer and 3x3 morphology on
 * small images. Steps are in bytes while regions are in pixels, so multi-channel calls cover
 * several samples per unit of width. Morphology works in place and is compared with a plain
 * out-of-place reference over the entire buffer, frame included.
 */
#include "prim_channel.h"
#include "prim_elementwise.h"
#include "prim_morphology.h"
#include "prim_pixelops.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace {

TEST(PrimPixelOps, SubtractsTheFirstOperandFromTheOneItOverwrites) {
    const float a[3] = {1, 2, 3};
    float b[3] = {10, 20, 30};
    // The second array is both operand and result: 10 - 1 gives 9 and 30 - 3 gives 27. The
    // three-channel add that follows puts the first operand back, so b[1] goes from 18 to 20.
    ASSERT_EQ(prim::sub(a, 12, b, 12, {3, 1}), 0);
    EXPECT_EQ(b[0], 9);
    EXPECT_EQ(b[2], 27);
    ASSERT_EQ(prim::add<3>(a, 12, b, 12, {1, 1}), 0); // one three-channel pixel
    EXPECT_EQ(b[1], 20);
}

TEST(PrimPixelOps, CompareAndMaskedCopy) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The pairs cover greater, equal, less and a NaN on either side. A comparison with NaN is
    // false, so both NaN positions must give 0.
    const float a[5] = {2, 1, 1, nan, 0};
    const float b[5] = {1, 1, 2, 0, nan};
    uint8_t m[5];
    ASSERT_EQ(prim::compareGreater(a, 20, b, 20, m, 5, {5, 1}), 0);
    const uint8_t want[5] = {255, 0, 0, 0, 0};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(m[i], want[i]) << i;

    // Three-channel pixels copied whole where the mask is set.
    const float src[6] = {1, 2, 3, 4, 5, 6};
    float dst[6] = {-1, -1, -1, -1, -1, -1};
    // Any nonzero mask byte selects a pixel, hence 7 rather than 255.
    const uint8_t mask[2] = {0, 7};
    ASSERT_EQ((prim::copyMasked<float, 3>(src, 24, dst, 24, {2, 1}, mask, 2)), 0);
    const float got[6] = {-1, -1, -1, 4, 5, 6};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(dst[i], got[i]) << i;
    EXPECT_EQ((prim::copyMasked<float, 1>(src, 24, dst, 24, {2, 1}, nullptr, 2)),
              prim::kNullPtrErr);
}

TEST(PrimChannel, ExtractAndInsertOneChannelOfPaddedRows) {
    // 3 x 2 pixels of three channels in rows of 11 samples.
    std::vector<uint16_t> c3(22);
    for (size_t i = 0; i < c3.size(); ++i) c3[i] = uint16_t(i);
    uint16_t plane[2][4];
    // Starting one sample into the row selects channel 1. The source step of 22 bytes is 11
    // samples, so the second row begins at value 11 and its first picked sample is 12.
    ASSERT_EQ((prim::copyChannelToC1<uint16_t, 3>(c3.data() + 1, 22, &plane[0][0], 8, {3, 2})), 0);
    const uint16_t want[2][3] = {{1, 4, 7}, {12, 15, 18}};
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) EXPECT_EQ(plane[y][x], want[y][x]);
    // 1000 lies outside the 0 to 21 held by c3, so a changed sample can be told from one left
    // alone.
    for (auto& r : plane)
        for (auto& v : r) v = 1000;
    ASSERT_EQ((prim::copyC1ToChannel<uint16_t, 3>(&plane[0][0], 8, c3.data() + 2, 22, {3, 2})), 0);
    for (size_t i = 0; i < c3.size(); ++i) {
        // Nine of the 11 samples in a row belong to pixels and two are padding. Within the nine,
        // channel 2 sits at offsets 2, 5 and 8.
        const bool written = i % 11 < 9 && i % 11 % 3 == 2;
        EXPECT_EQ(c3[i], written ? 1000 : i) << i;
    }
}

// Max or min over the 3x3 neighbourhood, out of place.
std::vector<float> naiveMorph(const std::vector<float>& img, int BW, int BH, bool dilate) {
    // Starting from a copy keeps the one-pixel frame as it was, since the loops write interior
    // pixels only.
    std::vector<float> out(img);
    for (int y = 1; y < BH - 1; ++y)
        for (int x = 1; x < BW - 1; ++x) {
            float m = img[y * BW + x];
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    const float v = img[(y + dy) * BW + x + dx];
                    m = dilate ? std::max(m, v) : std::min(m, v);
                }
            out[y * BW + x] = m;
        }
    return out;
}

TEST(PrimMorphology, InPlaceEqualsOutOfPlaceAndLeavesTheFrame) {
    const int sizes[][2] = {{1, 1}, {2, 5}, {7, 3}, {33, 9}};
    for (const auto& s : sizes) {
        // The region is W x H inside a buffer one pixel larger on each side, so the 3x3 window of
        // an edge pixel still reads real samples.
        const int W = s[0], H = s[1], BW = W + 2, BH = H + 2;
        std::mt19937 rng(W * 7 + H);
        std::vector<float> img(size_t(BW) * BH);
        for (float& v : img) v = float(rng() % 50);
        for (bool dilate : {true, false}) {
            const std::vector<float> want = naiveMorph(img, BW, BH, dilate);
            // A fresh copy for each operation is needed because the call overwrites its input.
            std::vector<float> got(img);
            // One row and one column in is the first interior pixel. The step still spans the full
            // buffer row of BW floats.
            float* roi = got.data() + BW + 1;
            const prim::Status st =
                dilate ? prim::dilate3x3(roi, BW * 4, {W, H}) : prim::erode3x3(roi, BW * 4, {W, H});
            ASSERT_EQ(st, 0);
            for (size_t i = 0; i < got.size(); ++i)
                ASSERT_EQ(got[i], want[i]) << W << "x" << H << " at " << i;
        }
    }
    float one = 0;
    EXPECT_EQ(prim::dilate3x3(&one, 4, {0, 1}), prim::kSizeErr);
    EXPECT_EQ(prim::erode3x3(nullptr, 4, {1, 1}), prim::kNullPtrErr);
}

} // namespace
