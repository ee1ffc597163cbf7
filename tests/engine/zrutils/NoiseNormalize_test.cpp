/*
 * Checks the noise tables that setup builds from three noise levels, and the conversions that read
 * them while moving packed RGB pixels into three 16-bit planes and back. Setup has to run before a
 * conversion, and the round trips hand the same tables to both directions. Zero levels give
 * identity tables, which lets the tests check the colour arithmetic and the placement apart from
 * the noise curve. An image smaller than the planes is centred with its edges replicated, a larger
 * one is cropped from the top left.
 */
#include "NoiseNormalize.h"

#include "image_compare.h"

#include <gtest/gtest.h>

#include <omp.h>

#include <memory>
#include <random>
#include <vector>

namespace {

// Owns the storage that t points into. A copy would still point at the vectors of the source
// object, so the tests use each instance in place and pass t by address.
struct Tables {
    std::vector<int16_t> fwd, inv;
    NoiseNormTables t;
    Tables() : fwd(kNoiseTableSize), inv(kNoiseTableSize) {
        t.forward = fwd.data();
        t.inverse = inv.data();
    }
};

// Three padded planes of the same geometry.
struct Planes {
    // p owns the planes and ptr holds the plain pointers that the conversions take, so ptr is
    // valid only while this object lives.
    std::unique_ptr<GIMG<short>> p[3];
    IMG<short, 1>* ptr[3];
    Planes(int w, int h) {
        for (int c = 0; c < 3; ++c) {
            p[c] = std::make_unique<GIMG<short>>(w, h);
            ptr[c] = p[c].get();
        }
    }
};

TEST(NoiseNormTables, ZeroOrNegativeLevelsGiveIdentityTables) {
    // The second row shows that levels just above zero, up to 9e-7, must count as no noise, just
    // like negative ones.
    const float levels[][3] = {{0, 0, 0}, {1e-7f, 5e-7f, 9e-7f}, {-1, -0.5f, -2}};
    for (const auto& l : levels) {
        Tables tb;
        const float r = tb.t.setup(l[0], l[1], l[2], 0.95f);
        // The return value is also stored in midLevel, and the two must agree exactly.
        EXPECT_EQ(r, tb.t.midLevel);
        EXPECT_GE(r, 0.0f);
        for (int i = 0; i < kNoiseTableSize; ++i) {
            ASSERT_EQ(tb.fwd[i], i);
            ASSERT_EQ(tb.inv[i], i);
        }
    }
}

TEST(NoiseNormTables, ReferenceValuesAtFivePercent) {
    Tables tb;
    const float r = tb.t.setup(0.05f, 0.05f, 0.05f, 0.95f);
    EXPECT_EQ(tb.fwd[0], 0);
    EXPECT_EQ(tb.fwd[1], 4);
    EXPECT_EQ(tb.fwd[32767], 32767);
    EXPECT_NEAR(r, 0.0461f, 0.00005f);
    // Flatter than the identity in the mid-tones, steeper near black and white.
    const double mid = (tb.fwd[19660] - tb.fwd[13106]) / 6554.0;
    // The two entries lie at 40% and 60% of the table, 6554 apart. A slope of 0.92 means that the
    // forward values there rise by only about 6030.
    EXPECT_NEAR(mid, 0.92, 0.005);
    EXPECT_GT(tb.fwd[100] - tb.fwd[0], 100);
    EXPECT_GT(tb.fwd[32767] - tb.fwd[32667], 100);
}

TEST(NoiseNormTables, TablesAreMonotoneAndInverseUndoesForward) {
    // Equal levels, levels rising and falling from the first to the third, strong noise, and noise
    // in the middle level alone.
    const float levels[][3] = {{0.05f, 0.05f, 0.05f},
                               {0.002f, 0.01f, 0.03f},
                               {0.1f, 0.02f, 0.005f},
                               {0.3f, 0.3f, 0.3f},
                               {0.0f, 0.04f, 0.0f}};
    for (const auto& l : levels) {
        Tables tb;
        tb.t.setup(l[0], l[1], l[2], 0.95f);
        EXPECT_GE(tb.fwd[0], 0);
        EXPECT_EQ(tb.inv[0], 0);
        for (int i = 1; i < kNoiseTableSize; ++i) {
            ASSERT_GE(tb.fwd[i], tb.fwd[i - 1]) << i;
            ASSERT_GE(tb.inv[i], tb.inv[i - 1]) << i;
        }
        for (int i = 1; i < kNoiseTableSize - 1; ++i) {
            // Where neighbouring inputs share one output, the inverse can return only one of them,
            // so i is tested only where the forward table rises on both sides. The loop stops one
            // short at each end because both neighbours are read. One step of rounding is allowed.
            if (tb.fwd[i + 1] - tb.fwd[i] >= 1 && tb.fwd[i] - tb.fwd[i - 1] >= 1) {
                ASSERT_LE(std::abs(tb.inv[tb.fwd[i]] - i), 1) << i;
            }
        }
    }
}

TEST(NoiseNormTables, ForwardZeroIsNeverNegative) {
    // High shadow noise makes forward[1] small and the slope steep right after it.
    Tables tb;
    tb.t.setup(0.1f, 0.001f, 0.001f, 0.95f);
    EXPECT_GE(tb.fwd[0], 0);
    EXPECT_LE(tb.fwd[0], tb.fwd[1]);
}

TEST(NoiseNormTables, SameTablesForAnyThreadCount) {
    // The thread count outlives this test, so it is saved here and put back at the end.
    const int saved = omp_get_max_threads();
    std::vector<int16_t> ref;
    for (int threads : {1, 4, 3}) {
        omp_set_num_threads(threads);
        Tables tb;
        tb.t.setup(0.013f, 0.021f, 0.017f, 0.95f);
        // The single-threaded run comes first and becomes the reference. The runs with 4 and 3
        // threads must then match it entry for entry, so the way the work is split may not affect
        // a value.
        if (ref.empty()) {
            ref = tb.fwd;
        } else {
            EXPECT_EQ(tb.fwd, ref) << threads << " threads";
        }
    }
    omp_set_num_threads(saved);
}

TEST(RgbToYuv, WhitePixelReadsTheTopEightBitEntryInEveryChannel) {
    Tables tb;
    tb.t.setup(0.05f, 0.05f, 0.05f, 0.95f);
    NoiseNormTables* t3[3] = {&tb.t, &tb.t, &tb.t};
    Planes planes(4, 4);
    const uint8_t white[3] = {255, 255, 255};
    zrRGBToYUV(white, 3, 1, 1, planes.ptr, t3);
    const short y = planes.p[0]->roiRow(1)[1]; // centred: offset (1, 1), padding replicated
    // An 8-bit sample v reads entry 128 v, and 255 x 128 = 32640. The weighted sum of the three
    // channels may land one below.
    const int r = tb.fwd[32640];
    EXPECT_TRUE(y == r || y == r - 1) << y << " vs " << r;
    // The other two planes hold colour differences, so a pixel with equal channels leaves them at
    // zero, in the padding as well.
    for (int c = 1; c < 3; ++c)
        for (int yy = 0; yy < 4; ++yy)
            for (int x = 0; x < 4; ++x) EXPECT_EQ(planes.p[c]->roiRow(yy)[x], 0);
}

TEST(RgbToYuv, SmallImageLandsCentredWithReplicatedPadding) {
    const int w = 100, h = 50;
    std::vector<uint8_t> rgb(w * h * 3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c) rgb[(y * w + x) * 3 + c] = static_cast<uint8_t>(x + 2 * y);
    Tables tb;
    tb.t.setup(0, 0, 0, 0.95f);
    NoiseNormTables* t3[3] = {&tb.t, &tb.t, &tb.t};
    Planes planes(256, 256);
    zrRGBToYUV(rgb.data(), w * 3, w, h, planes.ptr, t3);
    // Half of the spare room on each axis: (256 - 100) / 2 = 78 and (256 - 50) / 2 = 103.
    const int offX = 78, offY = 103;
    const GIMG<short>& Y = *planes.p[0];
    auto lumaOf = [&](int x, int y) { return Y.roiRow(offY + y)[offX + x]; };
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x) {
            // Padding repeats the nearest image pixel: plane column 0 gives 0 - 78, clamped to
            // image column 0, and column 255 gives 177, clamped to 99. The expected value is read
            // from the plane itself, so this loop checks only the padding; the last line of the
            // test pins an actual value.
            const int sx = std::min(std::max(x - offX, 0), w - 1);
            const int sy = std::min(std::max(y - offY, 0), h - 1);
            ASSERT_EQ(Y.roiRow(y)[x], lumaOf(sx, sy)) << x << "," << y;
        }
    // Identity tables: grey v reads entry 128 v; the weighted sum may fall one below.
    EXPECT_NEAR(lumaOf(10, 20), 128 * 50, 1);
}

TEST(RgbToYuv, LargerImageIsCroppedFromTheTopLeft) {
    const int w = 40, h = 30;
    std::vector<uint16_t> rgb(w * h * 3);
    for (int i = 0; i < w * h; ++i)
        for (int c = 0; c < 3; ++c) rgb[i * 3 + c] = static_cast<uint16_t>(i * 10);
    Tables tb;
    tb.t.setup(0, 0, 0, 0.95f);
    NoiseNormTables* t3[3] = {&tb.t, &tb.t, &tb.t};
    Planes planes(16, 8);
    // The step is in bytes: three samples of two bytes per pixel make w * 6. Sixteen-bit samples
    // index the table directly. Plane sample (0, 0) must be about 0, while a centred crop would
    // start at column 12 of row 11 and read 4520.
    zrRGBToYUV(rgb.data(), w * 6, w, h, planes.ptr, t3);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 16; ++x)
            EXPECT_NEAR(planes.p[0]->roiRow(y)[x], (y * w + x) * 10, 1) << x << "," << y;
}

TEST(RgbToYuv, SixteenBitFullScaleSampleIsClampedToTheTable) {
    Tables tb;
    tb.t.setup(0.02f, 0.03f, 0.04f, 0.95f);
    NoiseNormTables* t3[3] = {&tb.t, &tb.t, &tb.t};
    Planes planes(2, 1);
    // The last table entry is 32767, so 32768 is the first sample beyond it and 65535 the
    // farthest. Both must read the end entry instead of running past the table.
    const uint16_t px[6] = {32768, 32768, 32768, 65535, 65535, 65535};
    zrRGBToYUV(px, 12, 2, 1, planes.ptr, t3);
    for (int x = 0; x < 2; ++x) {
        EXPECT_GE(planes.p[0]->roiRow(0)[x], 32766);
        EXPECT_EQ(planes.p[1]->roiRow(0)[x], 0);
    }
}

TEST(YuvToRgb, ExtremesMapToTableEnds) {
    Tables tb;
    tb.t.setup(0.02f, 0.03f, 0.04f, 0.95f);
    NoiseNormTables* t3[3] = {&tb.t, &tb.t, &tb.t};
    Planes planes(2, 1);
    // One value at the top of the table and one below its start. The negative one must clamp to
    // entry 0. With both difference planes at zero, the three channels of a pixel come out equal.
    planes.p[0]->roiRow(0)[0] = 32767;
    planes.p[0]->roiRow(0)[1] = -500;
    for (int c = 1; c < 3; ++c) planes.p[c]->roiRow(0)[0] = planes.p[c]->roiRow(0)[1] = 0;
    uint16_t out16[6];
    zrYUVToRGB(planes.ptr, out16, 12, 2, 1, t3);
    uint8_t out8[6];
    zrYUVToRGB(planes.ptr, out8, 6, 2, 1, t3);
    for (int c = 0; c < 3; ++c) {
        EXPECT_EQ(out16[c], 32767);
        EXPECT_EQ(out8[c], 255);
        EXPECT_EQ(out16[3 + c], 0);
        EXPECT_EQ(out8[3 + c], 0);
    }
}

// 8-bit RGB -> planes -> 8-bit RGB with the given tables.
std::vector<uint8_t> roundTrip8(const std::vector<uint8_t>& rgb, int w, int h, NoiseNormTables* t) {
    NoiseNormTables* t3[3] = {t, t, t};
    // Planes 6 wider and 4 taller than the image put it at offset (3, 2), so the way back has to
    // apply the same centring to find the pixels again.
    Planes planes(w + 6, h + 4);
    zrRGBToYUV(rgb.data(), w * 3, w, h, planes.ptr, t3);
    std::vector<uint8_t> out(rgb.size(), 0);
    zrYUVToRGB(planes.ptr, out.data(), w * 3, w, h, t3);
    return out;
}

TEST(YuvRoundTrip, EveryEightBitGreyLevelComesBackExactlyWithIdentityTables) {
    std::vector<uint8_t> rgb(256 * 3);
    for (int v = 0; v < 256; ++v) rgb[v * 3] = rgb[v * 3 + 1] = rgb[v * 3 + 2] = uint8_t(v);
    Tables tb;
    tb.t.setup(0, 0, 0, 0.95f);
    const std::vector<uint8_t> out = roundTrip8(rgb, 256, 1, &tb.t);
    for (int i = 0; i < 256 * 3; ++i) ASSERT_EQ(out[i], rgb[i]) << "grey " << i / 3;
}

TEST(YuvRoundTrip, RandomColoursComeBackUnbiased) {
    const int w = 128, h = 64;
    std::vector<uint8_t> rgb(w * h * 3);
    std::mt19937 rng(7);
    for (auto& v : rgb) v = static_cast<uint8_t>(rng());
    Tables identity;
    identity.t.setup(0, 0, 0, 0.95f);
    Tables noisy;
    noisy.t.setup(0.01f, 0.02f, 0.015f, 0.95f);
    for (NoiseNormTables* t : {&identity.t, &noisy.t}) {
        const std::vector<uint8_t> out = roundTrip8(rgb, w, h, t);
        const auto r = zrtest::compare(out.data(), w * 3, rgb.data(), w * 3, w, h, 3);
        // Rounding may move a sample by one level. A rounding that leaned one way would still pass
        // this check but would show in the mean error below.
        EXPECT_LE(r.maxError, 1) << r;
        EXPECT_LT(std::abs(r.meanError), 0.05) << r;
    }
}

TEST(YuvRoundTrip, SixteenBitRoundTripStaysClose) {
    const int w = 64, h = 32;
    std::vector<uint16_t> rgb(w * h * 3);
    std::mt19937 rng(3);
    // The remainder keeps samples within 0..32767, the range of the table, so no clamping adds to
    // the error.
    for (auto& v : rgb) v = static_cast<uint16_t>(rng() % 32768);
    Tables tb;
    tb.t.setup(0, 0, 0, 0.95f);
    NoiseNormTables* t3[3] = {&tb.t, &tb.t, &tb.t};
    Planes planes(w, h);
    zrRGBToYUV(rgb.data(), w * 6, w, h, planes.ptr, t3);
    std::vector<uint16_t> out(rgb.size());
    zrYUVToRGB(planes.ptr, out.data(), w * 6, w, h, t3);
    // Here the row step counts samples, w * 3, whereas the conversions were given bytes, w * 6.
    // The allowed error of 16 is an eighth of one 8-bit level, which spans 128.
    const auto r = zrtest::compare(out.data(), w * 3, rgb.data(), w * 3, w, h, 3);
    EXPECT_LE(r.maxError, 16) << r;
}

TEST(YuvToRgb, RowPaddingOfTheHostBufferIsNotWritten) {
    // Each row has 15 pixel bytes and 7 filler bytes. The same buffer is source and destination,
    // and the filler must still be 0xAB after the write.
    const int w = 5, h = 3, rowBytes = w * 3 + 7;
    std::vector<uint8_t> rgb(rowBytes * h, 0xAB);
    Tables tb;
    tb.t.setup(0, 0, 0, 0.95f);
    NoiseNormTables* t3[3] = {&tb.t, &tb.t, &tb.t};
    Planes planes(8, 8);
    zrRGBToYUV(rgb.data(), rowBytes, w, h, planes.ptr, t3);
    zrYUVToRGB(planes.ptr, rgb.data(), rowBytes, w, h, t3);
    for (int y = 0; y < h; ++y)
        for (int x = w * 3; x < rowBytes; ++x) EXPECT_EQ(rgb[y * rowBytes + x], 0xAB);
}

TEST(GreenDifferences, RoundTripWithoutMaskAndMaskBlends) {
    const int w = 32, h = 16;
    std::vector<uint8_t> rgb(w * h * 3);
    std::mt19937 rng(11);
    for (auto& v : rgb) v = static_cast<uint8_t>(rng());
    Tables tb;
    tb.t.setup(0, 0, 0, 0.95f);
    Planes planes(w + 2, h + 2);
    zrPSRGBToGDbDr(false, rgb.data(), w * 3, w, h, planes.ptr, &tb.t);
    // Green differences in the planes.
    const int g = planes.p[0]->roiRow(1)[1];
    EXPECT_EQ(g, rgb[1] * 128);
    EXPECT_EQ(planes.p[1]->roiRow(1)[1], rgb[2] * 128 - g);
    EXPECT_EQ(planes.p[2]->roiRow(1)[1], rgb[0] * 128 - g);

    std::vector<uint8_t> out(rgb.size(), 0);
    zrGDbDrToPSRGB(planes.ptr, false, out.data(), w * 3, w, h, &tb.t, 0.0f, nullptr);
    // Adding the middle channel back undoes the subtraction without loss, so equality is exact
    // here, unlike with the weighted luma.
    EXPECT_EQ(out, rgb);

    // Change the filtered planes to flat grey, then blend back under masks.
    for (int c = 0; c < 3; ++c)
        EXPECT_EQ(prim::set<short>(c == 0 ? 128 * 100 : 0, planes.p[c]->roiData, planes.p[c]->step,
                                   planes.p[c]->roiSize()),
                  prim::kOk);
    // The mask has the padded size of the planes, not the size of the image.
    GIMG<uchar> mask(w + 2, h + 2);
    EXPECT_EQ(prim::set<uchar>(0, mask.roiData, mask.step, mask.roiSize()), prim::kOk);
    // The blend takes the unfiltered pixel from the output buffer, so the buffer must hold the
    // original image before each masked call.
    out = rgb;
    zrGDbDrToPSRGB(planes.ptr, false, out.data(), w * 3, w, h, &tb.t, 1.0f, &mask);
    for (uint8_t v : out) ASSERT_EQ(v, 100); // zero mask writes the filtered pixel

    EXPECT_EQ(prim::set<uchar>(255, mask.roiData, mask.step, mask.roiSize()), prim::kOk);
    out = rgb;
    zrGDbDrToPSRGB(planes.ptr, false, out.data(), w * 3, w, h, &tb.t, 1.0f, &mask);
    EXPECT_EQ(out, rgb); // full mask and full blend keep the unfiltered pixel

    std::vector<uint16_t> rgb16(w * h * 3);
    // The range includes 32768, one past the table, which must come back as 32767.
    for (auto& v : rgb16) v = static_cast<uint16_t>(rng() % 32769);
    zrPSRGBToGDbDr(true, rgb16.data(), w * 6, w, h, planes.ptr, &tb.t);
    std::vector<uint16_t> out16(rgb16.size());
    zrGDbDrToPSRGB(planes.ptr, true, out16.data(), w * 6, w, h, &tb.t, 0.0f, nullptr);
    for (size_t i = 0; i < rgb16.size(); ++i) ASSERT_EQ(out16[i], std::min<int>(rgb16[i], 32767));
}

} // namespace
