#include "CDTDWT2dQuenvar.h"

#include "wavelet_fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>

namespace {

using zrtest::cloneTile;
using zrtest::maxAbsDiff;
using zrtest::sameBits;

using Gain = std::function<double(double)>; // of the squared modulus

// The tile after scaling every complex coefficient of its own transform by gain(|c|^2), the
// gain in double precision.
std::unique_ptr<GIMG<float>> referenceShrink(const IMG<float, 1>& tile, int levels,
                                             const Gain& gain) {
    CwtTransform t(tile.roiWidth, tile.roiHeight, levels);
    EXPECT_EQ(t.image->load(tile.roiData, tile.step, tile.roiWidth, tile.roiHeight), 0);
    EXPECT_EQ(t.forward(), 0);
    for (int l = 0; l < levels; ++l)
        for (int o = 0; o < 6; ++o) {
            GIMG<float>* re = t.subband(l, o, true);
            GIMG<float>* im = t.subband(l, o, false);
            for (int y = 0; y < re->roiHeight; ++y)
                for (int x = 0; x < re->roiWidth; ++x) {
                    float& a = re->roiRow(y)[x];
                    float& b = im->roiRow(y)[x];
                    const double g = gain(double(a) * a + double(b) * b);
                    a = float(a * g);
                    b = float(b * g);
                }
        }
    EXPECT_EQ(t.inverse(false), 0);
    auto out = cloneTile(tile);
    t.image->store(out->roiData, out->step, out->roiWidth, out->roiHeight);
    return out;
}

// Number of coefficients whose modulus lies in (lo, hi].
int coefficientsBetween(const IMG<float, 1>& tile, int levels, float lo, float hi) {
    CwtTransform t(tile.roiWidth, tile.roiHeight, levels);
    t.image->load(tile.roiData, tile.step, tile.roiWidth, tile.roiHeight);
    t.forward();
    int n = 0;
    for (int l = 0; l < levels; ++l)
        for (int o = 0; o < 6; ++o) {
            GIMG<float> m(t.subband(l, o, true)->roiWidth, t.subband(l, o, true)->roiHeight);
            t.magnitude(l, o, false, m);
            for (int y = 0; y < m.roiHeight; ++y)
                for (int x = 0; x < m.roiWidth; ++x)
                    n += m.roiRow(y)[x] > lo && m.roiRow(y)[x] <= hi;
        }
    return n;
}

double clamp01(double v) {
    return std::min(1.0, std::max(0.0, v));
}

TEST(CwtPlaneFilter, InitMakesTheTransformAndReusesItForTheSameGeometry) {
    CwtPlaneFilter f;
    EXPECT_EQ(f.width, 0);
    EXPECT_EQ(f.height, 0);
    EXPECT_EQ(f.levels, 0);
    EXPECT_EQ(f.transform, nullptr);

    ASSERT_EQ(f.init(100, 60, 2), 0);
    ASSERT_NE(f.transform, nullptr);
    EXPECT_EQ(f.transform->paddedWidth(), 104);
    EXPECT_EQ(f.transform->paddedHeight(), 64);
    EXPECT_EQ(f.width, 100);
    EXPECT_EQ(f.height, 60);
    EXPECT_EQ(f.levels, 2);
    const CwtTransform* first = f.transform.get();
    ASSERT_EQ(f.init(100, 60, 2), 0);
    EXPECT_EQ(f.transform.get(), first);

    ASSERT_EQ(f.init(100, 60, 3), 0);
    EXPECT_EQ(f.transform->levels, 3);
    EXPECT_EQ(f.transform->paddedHeight(), 64);

    // A level count the transform refuses throws and leaves no geometry behind.
    EXPECT_THROW(f.init(100, 60, 8), zr::Fault);
    EXPECT_EQ(f.transform, nullptr);
    EXPECT_EQ(f.width, 0);
    EXPECT_EQ(f.levels, 0);
}

// Each routine against the gain written out from its formula, on a noisy texture whose
// coefficient moduli cover every part of the curves.
TEST(CwtPlaneFilter, GainsFollowTheirShapes) {
    struct Case {
        const char* name;
        bool smooth;
        float a, b; // low, high or noise
        Gain gain;
        bool changes = true; // visibly, on this tile
    };
    const Case cases[] = {
        // low > high: the knee is low + 1e-7, so the gain is a step at low.
        {"step at low", false, 0.02f, 0.01f, [](double p) { return p > 4e-4 ? 1.0 : 0.0; }},
        {"low = high = 0", false, 0.0f, 0.0f, [](double p) { return clamp01(p * 1e10); }, false},
        {"knee", false, 0.01f, 0.03f,
         [](double p) { return clamp01((p - 1e-4) / (9e-4 + 1e-10 - 1e-4)); }},
        // Levels so large that the knee's 1e-10 vanishes: an infinite slope, still a step.
        {"infinite slope", false, 0.25f, 0.25f, [](double p) { return p > 0.0625 ? 1.0 : 0.0; }},
        {"wiener", true, 0.02f, 0.0f,
         [](double p) { return std::max(p - 4e-4, 0.0) / (p + 1e-14); }},
    };
    const int levels = 3;
    for (auto [w, h] : {std::pair{96, 80}, std::pair{75, 61}}) {
        const auto clean = zrtest::sceneLuma(w, h);
        const auto noisy = zrtest::withNoise(*clean, 0.02f, 5);
        // No coefficient sits in the 1e-7 rise of the step cases (the reference has none).
        ASSERT_EQ(coefficientsBetween(*noisy, levels, 0.02f, 0.0200002f), 0);
        ASSERT_EQ(coefficientsBetween(*noisy, levels, 0.25f, 0.2500002f), 0);
        CwtPlaneFilter f;
        ASSERT_EQ(f.init(w, h, levels), 0);
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.name << " " << w << "x" << h);
            auto tile = cloneTile(*noisy);
            const int r = c.smooth ? f.Smooth(*tile, c.a) : f.quenvar(*tile, c.a, c.b);
            ASSERT_EQ(r, 0);
            const auto expected = referenceShrink(*noisy, levels, c.gain);
            EXPECT_LT(maxAbsDiff(*tile, *expected), 2e-6);
            if (c.changes) {
                EXPECT_GT(maxAbsDiff(*tile, *noisy), 1e-3);
            }
        }
    }
}

TEST(CwtPlaneFilter, VanishingStrengthIsTheIdentity) {
    for (auto [w, h, levels] : {std::tuple{64, 64, 2}, std::tuple{75, 61, 3},
                                std::tuple{130, 34, 1}, std::tuple{40, 40, 0}}) {
        SCOPED_TRACE(testing::Message() << w << "x" << h << " levels " << levels);
        const auto noisy = zrtest::withNoise(*zrtest::sceneLuma(w, h), 0.01f, 9);
        CwtPlaneFilter f;
        ASSERT_EQ(f.init(w, h, levels), 0);
        auto a = cloneTile(*noisy), b = cloneTile(*noisy);
        ASSERT_EQ(f.quenvar(*a, 0.0f, 0.0f), 0);
        ASSERT_EQ(f.Smooth(*b, 0.0f), 0);
        EXPECT_LT(maxAbsDiff(*a, *noisy), 5e-6);
        EXPECT_LT(maxAbsDiff(*b, *noisy), 5e-6);
    }
}

TEST(CwtPlaneFilter, LowersTheErrorOfANoisyTexture) {
    const float sigma = 0.02f;
    const auto clean = zrtest::sceneLuma(160, 128);
    const auto noisy = zrtest::withNoise(*clean, sigma, 11);
    const double before = zrtest::compare(*noisy, *clean).meanSquaredError();
    for (int levels : {2, 3}) {
        CwtPlaneFilter f;
        ASSERT_EQ(f.init(160, 128, levels), 0);
        auto q = cloneTile(*noisy), s = cloneTile(*noisy);
        ASSERT_EQ(f.quenvar(*q, 1.5f * sigma, 3.0f * sigma), 0);
        ASSERT_EQ(f.Smooth(*s, 2.0f * sigma), 0);
        EXPECT_LT(zrtest::compare(*q, *clean).meanSquaredError(), 0.6 * before)
            << "quenvar, levels " << levels;
        EXPECT_LT(zrtest::compare(*s, *clean).meanSquaredError(), 0.6 * before)
            << "Smooth, levels " << levels;
    }
}

// Levels beyond every modulus remove all detail (and a flat tile has none to lose); infinite
// ones too, where the knee's arithmetic turns into inf - inf, without a NaN reaching the tile.
TEST(CwtPlaneFilter, HugeAndInfiniteLevelsRemoveAllDetail) {
    const float inf = std::numeric_limits<float>::infinity();
    auto flat = zrtest::sceneLuma(72, 56);
    for (int y = 0; y < flat->roiHeight; ++y)
        std::fill(flat->roiRow(y), flat->roiRow(y) + flat->roiWidth, 0.375f);
    const auto noisy = zrtest::withNoise(*zrtest::sceneLuma(72, 56), 0.02f, 6);
    const auto lowPass = referenceShrink(*noisy, 3, [](double) { return 0.0; });
    CwtPlaneFilter f;
    ASSERT_EQ(f.init(72, 56, 3), 0);
    for (float level : {10.0f, inf}) {
        SCOPED_TRACE(level);
        for (const IMG<float, 1>* src : {static_cast<const IMG<float, 1>*>(flat.get()),
                                         static_cast<const IMG<float, 1>*>(noisy.get())}) {
            const IMG<float, 1>& expected = src == flat.get() ? *flat : *lowPass;
            auto a = cloneTile(*src), b = cloneTile(*src);
            ASSERT_EQ(f.quenvar(*a, level, level), 0);
            ASSERT_EQ(f.Smooth(*b, level), 0);
            EXPECT_LT(maxAbsDiff(*a, expected), 2e-6); // false for NaN too
            EXPECT_LT(maxAbsDiff(*b, expected), 2e-6);
        }
    }
}

TEST(CwtPlaneFilter, RefusedTilesStayUntouched) {
    const auto src = zrtest::withNoise(*zrtest::sceneLuma(80, 80), 0.02f, 3);
    struct Case {
        const char* name;
        bool init;
        int roiW, roiH;
    };
    const Case cases[] = {{"narrower", true, 79, 64},
                          {"lower", true, 64, 63},
                          {"wider", true, 80, 64},
                          {"not initialised", false, 64, 64}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CwtPlaneFilter f;
        if (c.init) {
            ASSERT_EQ(f.init(64, 64, 2), 0);
        }
        auto tile = cloneTile(*src);
        tile->roiWidth = c.roiW;
        tile->roiHeight = c.roiH;
        EXPECT_EQ(f.quenvar(*tile, 0.02f, 0.04f), 4);
        EXPECT_EQ(f.Smooth(*tile, 0.04f), 4);
        tile->resetROI();
        EXPECT_TRUE(sameBits(*tile, *src));
    }
}

// A transform that fails is reported, and its half-made bands never reach the tile.
TEST(CwtPlaneFilter, FailedTransformIsReportedAndTheTileKept) {
    const auto src = zrtest::withNoise(*zrtest::sceneLuma(64, 64), 0.02f, 4);
    CwtPlaneFilter f;
    ASSERT_EQ(f.init(64, 64, 2), 0);
    // A level-1 band of the wrong shape makes the level-1 analysis refuse.
    f.transform->bands[1][0][0][1] = std::make_unique<CwtSubband>(16, 16, 2);
    auto a = cloneTile(*src), b = cloneTile(*src);
    EXPECT_NE(f.quenvar(*a, 0.02f, 0.04f), 0);
    EXPECT_NE(f.Smooth(*b, 0.02f), 0);
    EXPECT_TRUE(sameBits(*a, *src));
    EXPECT_TRUE(sameBits(*b, *src));
}

} // namespace
