/*
 * Tests the noise estimator from its pixel input to its final result. The decimated copy is
 * checked sample by sample against a position formula, the noise curve on synthetic float planes
 * whose noise level is known, and the full estimate on a generated 8-bit photo. The random
 * generators have fixed seeds, so a run repeats exactly. The last two tests change process-wide
 * state, the OpenMP thread count and the armed faults, and put it back before they compare
 * results.
 */
#include "Qv4NoiseEst.h"

#include "faultinject.h"

#include <gtest/gtest.h>

#include <omp.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

namespace {

// Sampling starts at pixel 16 and takes every fourth one, so a side of 148 gives 32 samples, the
// last at 16 + 4 * 31 = 140. One pixel less on either side is refused. The step is in bytes and
// includes padding: 45 samples of three int16 values need 270 bytes and get 272.
TEST(Qv4NoiseEst, DecimatedCopySizesAndSamples) {
    struct Case {
        int w, h, ok, dw, dh, step;
    } cases[] = {{148, 148, 1, 32, 32, 208},
                 {147, 1000, 0, 0, 0, 0},
                 {1000, 147, 0, 0, 0, 0},
                 {151, 155, 1, 32, 33, 208},
                 {200, 160, 1, 45, 35, 272}};
    for (const Case& c : cases) {
        for (int format : {1, 3}) {
            const int bps = format == 1 ? 1 : 2;
            std::vector<uint8_t> bytes(static_cast<size_t>(c.w) * 3 * bps * c.h + 1);
            for (int y = 0; y < c.h; ++y)
                for (int x = 0; x < c.w; ++x)
                    for (int ch = 0; ch < 3; ++ch) {
                        // Sampled pixels carry their own position; 16-bit ones include values
                        // above 32767.
                        const size_t i = (static_cast<size_t>(y) * c.w + x) * 3 + ch;
                        const int v = (x + 3 * y + 50 * ch) % 256;
                        if (bps == 1) {
                            bytes[i] = static_cast<uint8_t>(v);
                        } else {
                            // Column 16 is the first sampled one, so the 40000 does reach the
                            // copy, where it has to saturate to 32767 instead of wrapping to a
                            // negative int16.
                            const uint16_t s =
                                static_cast<uint16_t>(x == 16 && ch == 2 ? 40000 : v * 128 + 1);
                            std::memcpy(&bytes[2 * i], &s, 2);
                        }
                    }
            const PSImage img{format, bytes.data(), c.w * 3 * bps, c.w, c.h, 0};
            int16_t* copy = nullptr;
            int step = 0, dw = 0, dh = 0;
            ASSERT_EQ(qv4DecPSImage(&img, 4, &copy, &step, &dw, &dh), c.ok);
            if (!c.ok) {
                // A refused image must leave the output pointer untouched, since there is nothing
                // to free on this path.
                EXPECT_EQ(copy, nullptr);
                continue;
            }
            EXPECT_EQ(dw, c.dw);
            EXPECT_EQ(dh, c.dh);
            EXPECT_EQ(step, c.step);
            for (int i = 0; i < dh; ++i)
                for (int j = 0; j < dw; ++j)
                    for (int ch = 0; ch < 3; ++ch) {
                        const int x = 16 + 4 * j, y = 16 + 4 * i;
                        const int v = (x + 3 * y + 50 * ch) % 256;
                        // 8-bit samples are scaled by 128, 16-bit ones pass through unchanged. The
                        // pixel at (16, 16) has v = 64 in channel 0 and is expected as 8192 or
                        // 8193; the extra 1 tells a plain copy from a rescaled one.
                        const int expected =
                            bps == 1 ? v * 128 : (x == 16 && ch == 2 ? 32767 : v * 128 + 1);
                        ASSERT_EQ(prim::rowAt(copy, step, i)[3 * j + ch], expected)
                            << j << "," << i;
                    }
            // The copy belongs to the caller and is released with free, not delete.
            std::free(copy);
        }
    }
}

// The generator is reseeded on each call and passed to f in row order, so planes of the same size
// built by the same number of draws per pixel see the same random sequence.
template <typename F> std::unique_ptr<GIMG<float>> makePlane(int w, int h, F f) {
    auto p = std::make_unique<GIMG<float>>(w, h);
    std::mt19937 rng(9);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) p->roiRow(y)[x] = f(x, y, rng);
    return p;
}

TEST(Qv4NoiseEst, NoiseCurveFallsBackWhenTooFewSamplesAreUsable) {
    struct Case {
        float value;
        float level;
    } cases[] = {{0.95f, 0.005f}, // nothing in any band
                 {0.2f, 0.0f}};   // the whole band measures 0, the mid-tones nothing
    for (const Case& c : cases) {
        GIMG<float> p(64, 64);
        EXPECT_EQ(prim::set(c.value, p.roiData, p.step, p.roiSize()), prim::kOk);
        // The -1 start values reveal a level that the call did not write, because the expected
        // fallbacks are 0.005 and 0.
        float levels[3] = {-1, -1, -1};
        EXPECT_EQ(estimateNoiseCurve(&p, levels), 1);
        for (float l : levels) EXPECT_EQ(l, c.level) << c.value;
    }
}

// Noise of level 0.02 sqrt(v) on a ramp: the mid-tone level is measured, the shadow level
// extrapolates toward 0 (held at 0.1 x mid), the highlight level toward 0.02. A constant level
// gives three close values, also when it is strong and the tones crowd into the shadow band
// (0.08 on two plateaus: judged by their noisy values, the shadow band lost its noisiest pixels
// to the mid-tones and the level at black came out at 0.64 x mid).
TEST(Qv4NoiseEst, NoiseCurveFollowsTheIntensity) {
    auto rising = makePlane(400, 300, [](int x, int, std::mt19937& rng) {
        // The ramp runs from 0.1 at the left edge to 0.9 at the right, so v = 1, where the
        // highlight level is expected near 0.02, lies beyond the data and is reached only by
        // extrapolation.
        const float v = 0.1f + 0.8f * x / 399.0f;
        return v + 0.02f * std::sqrt(v) * std::normal_distribution<float>(0, 1)(rng);
    });
    float l[3];
    ASSERT_EQ(estimateNoiseCurve(rising.get(), l), 1);
    EXPECT_NEAR(l[1], 0.02f * std::sqrt(0.5f), 0.003f);
    EXPECT_LT(l[0], 0.5f * l[1]);
    EXPECT_GE(l[0], 0.1f * l[1]);
    EXPECT_GT(l[2], l[1]);
    EXPECT_NEAR(l[2], 0.02f, 0.004f);
    struct Case {
        bool plateaus; // else a ramp over the whole range
        float sigma;
    };
    for (const Case c : {Case{false, 0.01f}, Case{true, 0.01f}, Case{true, 0.08f}}) {
        auto flat = makePlane(400, 300, [c](int x, int, std::mt19937& rng) {
            // The plateaus put 280 of 400 columns, 70 percent, at 0.2 and the rest at 0.5.
            const float v = c.plateaus ? (x < 280 ? 0.2f : 0.5f) : 0.1f + 0.8f * x / 399.0f;
            return v + c.sigma * std::normal_distribution<float>(0, 1)(rng);
        });
        ASSERT_EQ(estimateNoiseCurve(flat.get(), l), 1);
        EXPECT_NEAR(l[1], c.sigma, 0.15f * c.sigma) << c.plateaus << " " << c.sigma;
        EXPECT_NEAR(l[0], l[1], 0.25f * l[1]) << c.plateaus << " " << c.sigma;
        EXPECT_NEAR(l[2], l[1], 0.25f * l[1]) << c.plateaus << " " << c.sigma;
    }
}

// img points into px, so a copied Photo would still refer to the pixels of the original. Use it in
// place and keep it alive during the call.
struct Photo {
    std::vector<uint8_t> px;
    PSImage img;
    Photo(int w, int h) : px(static_cast<size_t>(w) * h * 3) {
        std::mt19937 rng(4);
        std::normal_distribution<float> n(0, 4);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                for (int c = 0; c < 3; ++c) {
                    const float v = 40 + 0.3f * x + 0.2f * y + 20 * c + n(rng);
                    // At 600 x 400 the noise-free value reaches about 339 in the last channel, and
                    // converting a float outside the byte range is undefined, hence the clamp
                    // before the cast.
                    px[(static_cast<size_t>(y) * w + x) * 3 + c] =
                        static_cast<uint8_t>(std::clamp(v, 0.0f, 255.0f));
                }
        img = {1, px.data(), 3 * w, w, h, 0};
    }
};

TEST(Qv4NoiseEst, SameEstimateOnOneAndOnFourThreads) {
    Photo p(600, 400);
    const int before = omp_get_max_threads();
    NoiseParams a{}, b{};
    omp_set_num_threads(1);
    ASSERT_EQ(qv4NoiseEstimate(&p.img, &a), 1);
    omp_set_num_threads(4);
    ASSERT_EQ(qv4NoiseEstimate(&p.img, &b), 1);
    omp_set_num_threads(before);
    // Comparing bytes demands bit-identical floats, so even a different summation order between
    // threads would show.
    EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0);
    EXPECT_GT(a.lumaLevel, 0.0f);
}

TEST(Qv4NoiseEst, OutOfMemoryLeavesTheDefaults) {
    Photo p(300, 300);
    for (auto site : {zr::fault::Site::KitVector, zr::fault::Site::Heap}) {
        if (site == zr::fault::Site::Heap) zr::fault::arm(zr::fault::Site::KitImage, 1, true);
        zr::fault::arm(site, 1, true);
        // The nines differ from the defaults, so the final comparison proves that the failing call
        // itself wrote them before it threw.
        NoiseParams np{9, 9, 9, 9, 9, 9};
        EXPECT_ANY_THROW(qv4NoiseEstimate(&p.img, &np));
        zr::fault::disarmAll();
        const NoiseParams defaults{1e-5f, 1e-5f, 1e-5f, 1e-5f, 1e-5f, 0.3f};
        EXPECT_EQ(std::memcmp(&np, &defaults, sizeof np), 0);
    }
}

} // namespace
