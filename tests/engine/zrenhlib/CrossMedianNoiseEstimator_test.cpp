#include "CrossMedianNoiseEstimator.h"

#include "float_planes.h"

#include "faultinject.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <vector>

namespace {

using Plane = GIMG<float>;
using zrtest::addNoise;
using zrtest::makePlane;
using zrtest::pixels;
using zrtest::randomPlane;

// A flat region with a gentle gradient (left) beside a textured one (right), plus noise.
std::unique_ptr<Plane> scene(float sigma, unsigned seed, int w = 384, int h = 384) {
    auto p = makePlane(w, h, [w, h](int x, int y) {
        const float base = 0.35f + 0.2f * float(x) / float(w) + 0.1f * float(y) / float(h);
        if (x < w / 2) return base;
        return base + 0.06f * std::sin(x * 0.21f) * std::sin(y * 0.17f);
    });
    addNoise(*p, sigma, seed);
    return p;
}

float measure(CrossMedianNoiseEstimator& e, int mask, IMG<float, 1>* p) {
    e.maskSize = mask;
    return e.estimate(p);
}

TEST(CrossMedianNoiseEstimator, LevelsScaleWithSigma) {
    const float sigmas[] = {0.005f, 0.01f, 0.02f, 0.04f};
    struct Way {
        const char* name;
        std::function<float(CrossMedianNoiseEstimator&, IMG<float, 1>*)> run;
    } ways[] = {
        {"cross 5x5", [](auto& e, auto* p) { return measure(e, 5, p); }},
        {"cross 3x3", [](auto& e, auto* p) { return measure(e, 3, p); }},
        {"block minimum", [](auto& e, auto* p) { return e.estimateBlockMinimum(p); }},
        {"with correlation",
         [](auto& e, auto* p) {
             float out[2] = {};
             EXPECT_EQ(e.estimateWithCorrelation(p, out), 1);
             return out[0];
         }},
    };
    for (const Way& way : ways) {
        CrossMedianNoiseEstimator e;
        float prev = 0;
        for (float s : sigmas) {
            auto p = scene(s, 17);
            const float level = way.run(e, p.get());
            // Close to sigma (measured 0.7 to 0.95 of it): the 32767 and 1.54 scale factors and
            // the level table hold.
            EXPECT_GT(level, 0.6f * s) << way.name << " sigma " << s;
            EXPECT_LT(level, 1.2f * s) << way.name << " sigma " << s;
            if (prev > 0) {
                EXPECT_GE(level / prev, 1.7f) << way.name << " sigma " << s;
                EXPECT_LE(level / prev, 2.3f) << way.name << " sigma " << s;
            }
            prev = level;
        }
    }
}

TEST(CrossMedianNoiseEstimator, PlaneComesBackUpToRounding) {
    auto p = scene(0.02f, 3, 97, 61);
    const std::vector<float> before = pixels(*p);
    CrossMedianNoiseEstimator e;
    float out[2];
    ASSERT_EQ(e.estimateWithCorrelation(p.get(), out), 1); // two measurements
    e.estimateBlockMinimum(p.get());
    const std::vector<float> after = pixels(*p);
    for (size_t i = 0; i < before.size(); ++i)
        ASSERT_NEAR(after[i], before[i], 1e-6f * std::fabs(before[i]) + 1e-9f) << i;
}

TEST(CrossMedianNoiseEstimator, BrightAndDarkPixelsAreLeftOut) {
    // Two halves: quiet at 0.3, noisy at 0.7. The bright limit (the mean) leaves the noisy half
    // out; raising it lets the noisy half in.
    auto twoHalves = [](float quiet, float noisy, float lowValue, float highValue) {
        auto p = makePlane(256, 256, [=](int x, int) { return x < 128 ? lowValue : highValue; });
        std::mt19937 rng(5);
        std::normal_distribution<float> n(0.0f, 1.0f);
        for (int y = 0; y < 256; ++y)
            for (int x = 0; x < 256; ++x) p->roiRow(y)[x] += n(rng) * (x < 128 ? quiet : noisy);
        return p;
    };
    CrossMedianNoiseEstimator e;
    auto reference = twoHalves(0.01f, 0.01f, 0.3f, 0.7f);
    const float quietOnly = e.estimate(reference.get());
    auto bright = twoHalves(0.01f, 0.04f, 0.3f, 0.7f);
    EXPECT_NEAR(e.estimate(bright.get()), quietOnly, 0.1f * quietOnly);
    e.highFactor = 3.0f;
    EXPECT_GT(e.estimate(bright.get()), 1.5f * quietOnly);

    // Dark limit m0 + lowBlend (mean - m0): the noisy half is dark now, and its own noise sets
    // m0 well below it. With the bright limit out of the way, lowBlend 0.5 puts the limit above
    // the dark half and leaves it out; lowBlend 0 lets it in.
    auto dark = twoHalves(0.01f, 0.04f, 0.6f, 0.05f);
    e.lowBlend = 0.5f;
    const float darkLeftOut = e.estimate(dark.get());
    EXPECT_NEAR(darkLeftOut, quietOnly, 0.15f * quietOnly);
    e.lowBlend = 0.0f;
    EXPECT_GT(e.estimate(dark.get()), 1.5f * darkLeftOut);
}

TEST(CrossMedianNoiseEstimator, EveryPixelMaskedReadsTheTopLevel) {
    // A flat plane with the bright limit at half the mean: every pixel is dropped, the
    // histogram is empty above bin 0 and the level is (32766 + b / 2) / 32767 x 1.54. The inset
    // residual is 0, so the mean m1 that sets b comes from the frame alone, which keeps the
    // converted plane value.
    const int W = 40, H = 30;
    auto p = makePlane(W, H, [](int, int) { return 0.4f; });
    CrossMedianNoiseEstimator e;
    e.highFactor = 0.5f;
    const float level = e.estimate(p.get());
    const int value = int(0.4f * 32767.0f);
    const double m1 = double(W * H - (W - 4) * (H - 4)) * value / (W * H);
    const int b = std::max(1, int(std::min(32767.0f, float(2.0 * m1)) / 110.0f));
    EXPECT_EQ(level, ((32766.0f + float(b) * 0.5f) / 32767.0f) * 1.54f);
    EXPECT_GT(level, 1.5f); // the frame's brightness biases this far above any noise
}

TEST(CrossMedianNoiseEstimator, CalibrationTable) {
    using E = CrossMedianNoiseEstimator;
    const float R[12] = {0.88206f, 0.82103f, 0.72558f, 0.61749f, 0.53407f, 0.47339f,
                         0.42193f, 0.38045f, 0.34528f, 0.31717f, 0.28241f, 0.25626f};
    struct Case {
        float ratio, want;
    } cases[] = {
        {R[0], 0.4f},
        {std::nextafter(R[0], 1.0f), 0.0f},
        {1.0f, 0.0f},
        {R[11], 1.5f},
        {std::nextafter(R[11], 0.0f), 1.5f},
        {0.0f, 1.5f},
        {0.5f * (R[3] + R[4]), 0.75f},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(E::correlationFromRatio(c.ratio), c.want, 1e-6f) << c.ratio;
    EXPECT_EQ(E::correlationFromRatio(R[0]), 0.4f);
    EXPECT_EQ(E::correlationFromRatio(R[11]), 1.5f);
    for (int j = 0; j < 12; ++j)
        EXPECT_NEAR(E::correlationFromRatio(R[j]), 0.4f + 0.1f * j, 1e-6f) << j;
    // Continuous and rising as the ratio falls, from R[0] to R[11].
    float prev = E::correlationFromRatio(R[0]);
    for (float r = R[0]; r >= R[11]; r -= 1e-4f) {
        const float c = E::correlationFromRatio(r);
        ASSERT_GE(c, prev - 1e-6f) << r;
        ASSERT_LE(c - prev, 0.01f) << r;
        prev = c;
    }
    EXPECT_EQ(E::correlationFromRatio(std::nanf("")), 0.0f);
}

TEST(CrossMedianNoiseEstimator, CorrelatedNoiseGivesAHigherCorrelationValue) {
    auto white = makePlane(256, 256, [](int, int) { return 0.5f; });
    addNoise(*white, 0.03f, 9);
    // The same noise through a 3 x 3 box: neighbouring samples are correlated.
    auto blurred = makePlane(256, 256, [&](int x, int y) {
        float s = 0;
        for (int j = -1; j <= 1; ++j)
            for (int i = -1; i <= 1; ++i)
                s += white->roiRow(std::clamp(y + j, 0, 255))[std::clamp(x + i, 0, 255)] - 0.5f;
        return 0.5f + s / 3.0f; // about the same sigma as the white noise
    });
    CrossMedianNoiseEstimator e;
    e.maskSize = 3;
    float w[2], b[2];
    ASSERT_EQ(e.estimateWithCorrelation(white.get(), w), 1);
    EXPECT_EQ(e.maskSize, 5);
    ASSERT_EQ(estimateNoiseAndCorrelation(blurred.get(), b), 1);
    EXPECT_GT(b[1], w[1] + 0.2f) << "white " << w[1] << " blurred " << b[1];

    // out[0] is the 5x5 level of the plane as it stands after the 3x3 measurement.
    auto copy = makePlane(256, 256, [&](int x, int y) { return white->roiRow(y)[x]; });
    CrossMedianNoiseEstimator f;
    f.maskSize = 3;
    f.estimate(copy.get());
    f.maskSize = 5;
    EXPECT_EQ(f.estimate(copy.get()), w[0]);
}

// estimateBlockMinimum straight from its definition, block by block.
float referenceBlockMinimum(const Plane& plane) {
    const int W = plane.roiWidth, H = plane.roiHeight;
    std::vector<short> work(size_t(W) * H), res, smooth;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const float v = std::nearbyint(plane.roiRow(y)[x] * 32767.0f);
            work[size_t(y) * W + x] = short(std::clamp(v, -32768.0f, 32767.0f));
        }
    auto px = [W](std::vector<short>& img, int x, int y) -> short& {
        return img[size_t(y) * W + x];
    };
    res = work;
    for (int y = 2; y < H - 2; ++y)
        for (int x = 2; x < W - 2; ++x) {
            short v[9] = {px(work, x, y - 2), px(work, x, y - 1), px(work, x - 2, y),
                          px(work, x - 1, y), px(work, x, y),     px(work, x + 1, y),
                          px(work, x + 2, y), px(work, x, y + 1), px(work, x, y + 2)};
            std::nth_element(v, v + 4, v + 9);
            px(res, x, y) = v[4];
        }
    smooth = res;
    double m = 0;
    for (short v : smooth) m += v;
    m /= double(W) * H;
    for (size_t i = 0; i < res.size(); ++i)
        res[i] = short(std::clamp(int(res[i]) - int(work[i]), -32768, 32767));
    const double lo = std::min(m, std::max(327.67, 0.2 * m)), hi = std::min(29490.3, 1.5 * m);
    double best = 1e30;
    for (int y = 4; H > 36 && y < H - 32; y += 2)
        for (int x = 4; W > 36 && x < W - 32; x += 2) {
            const short s = px(smooth, x, y);
            if (!(lo <= s && s <= hi)) continue;
            double sum = 0;
            for (int j = 0; j < 16; ++j)
                for (int i = 0; i < 16; ++i) {
                    int d =
                        std::clamp(int(px(res, x + 2 + i, y + 2 + j)) - int(px(res, x + i, y + j)),
                                   -32768, 32767);
                    d = d == -32768 ? 32767 : std::abs(d);
                    sum += d;
                }
            best = std::min(best, sum / 256);
        }
    return best < 1e20 ? float(best * 1.09 / 32767) : 1e-5f;
}

TEST(CrossMedianNoiseEstimator, BlockMinimumMatchesTheBlockByBlockDefinition) {
    const int sizes[][2] = {{37, 37}, {38, 41}, {64, 48}, {90, 77}};
    for (const auto& s : sizes) {
        // Saturating values and a mix of dark, mid-tone and bright regions.
        auto p = makePlane(s[0], s[1], [](int x, int y) {
            return (x / 9 + y / 7) % 3 == 0 ? 0.02f : ((x + y) % 11 == 0 ? 1.2f : 0.45f);
        });
        addNoise(*p, 0.03f, unsigned(s[0]));
        auto copy = makePlane(s[0], s[1], [&](int x, int y) { return p->roiRow(y)[x]; });
        CrossMedianNoiseEstimator e;
        EXPECT_EQ(e.estimateBlockMinimum(p.get()), referenceBlockMinimum(*copy)) << s[0];
    }
}

TEST(CrossMedianNoiseEstimator, BlockMinimumFindsTheQuietestMidToneBlock) {
    auto uniform = scene(0.02f, 4, 160, 160);
    auto quiet = scene(0.02f, 4, 160, 160);
    // A 24 x 24 patch with a quarter of the noise.
    for (int y = 60; y < 84; ++y)
        for (int x = 20; x < 44; ++x) {
            float& v = quiet->roiRow(y)[x];
            const float clean = 0.35f + 0.2f * float(x) / 160.0f + 0.1f * float(y) / 160.0f;
            v = clean + (v - clean) * 0.25f;
        }
    CrossMedianNoiseEstimator e;
    const float all = e.estimateBlockMinimum(uniform.get());
    EXPECT_LT(e.estimateBlockMinimum(quiet.get()), 0.4f * all);
}

TEST(CrossMedianNoiseEstimator, BlockMinimumWithoutAQualifyingBlock) {
    CrossMedianNoiseEstimator e;
    struct Case {
        int w, h;
        std::function<float(int, int)> f;
    } cases[] = {
        {36, 100, [](int, int) { return 0.5f; }},
        {100, 36, [](int, int) { return 0.5f; }},
        // Black and white halves: no corner lies in the mid-tones.
        {100, 100, [](int x, int) { return x < 50 ? 0.0f : 1.0f; }},
    };
    for (Case& c : cases) {
        auto p = makePlane(c.w, c.h, c.f);
        EXPECT_EQ(e.estimateBlockMinimum(p.get()), 1e-5f) << c.w << "x" << c.h;
        EXPECT_EQ(e.noiseLevel, 1e-5f);
    }
}

TEST(CrossMedianNoiseEstimator, PlanesAreKeptForTheSameSize) {
    // With every image allocation armed to fail, a measurement of the same size succeeds (the
    // planes are reused) and one of another size throws 102 before the plane is touched.
    auto a = scene(0.01f, 1, 64, 48), b = scene(0.02f, 2, 64, 48), c = scene(0.01f, 3, 48, 64);
    auto aCopy = makePlane(64, 48, [&](int x, int y) { return a->roiRow(y)[x]; });
    const std::vector<float> aBefore = pixels(*a), cBefore = pixels(*c);
    CrossMedianNoiseEstimator e;
    const float first = e.estimate(aCopy.get());
    GIMG<short>* const planes[3] = {e.work, e.residual, e.smooth};
    zr::fault::arm(zr::fault::Site::KitImage, 1, true);
    zr::fault::arm(zr::fault::Site::Heap, 1, true);
    // The block minimum makes no image of its own, so only the kept planes let it run.
    EXPECT_GT(e.estimateBlockMinimum(b.get()), 0.0f);
    EXPECT_EQ(e.work, planes[0]);
    EXPECT_EQ(e.residual, planes[1]);
    EXPECT_EQ(e.smooth, planes[2]);
    EXPECT_THROW(e.estimate(a.get()), zr::Fault); // its 8-bit mask cannot be made
    EXPECT_THROW(e.estimateBlockMinimum(c.get()), zr::Fault);
    zr::fault::disarmAll();
    EXPECT_EQ(pixels(*a), aBefore);
    EXPECT_EQ(pixels(*c), cBefore);

    EXPECT_GT(e.estimateBlockMinimum(c.get()), 0.0f);
    EXPECT_EQ(e.work->width, 48);
    EXPECT_EQ(e.residual->height, 64);
    EXPECT_EQ(e.smooth->width, 48);
    EXPECT_EQ(e.estimate(a.get()), first);
}

TEST(CrossMedianNoiseEstimator, HistogramTableFailureThrows108AndRestoresThePlane) {
    auto p = scene(0.02f, 7, 40, 40);
    const std::vector<float> before = pixels(*p);
    CrossMedianNoiseEstimator e;
    zr::fault::arm(zr::fault::Site::KitVector, 1);
    try {
        e.estimate(p.get());
        ADD_FAILURE() << "no throw";
    } catch (zr::Fault code) {
        EXPECT_EQ(code, zr::Fault::VectorOutOfMemory);
    }
    const std::vector<float> after = pixels(*p);
    for (size_t i = 0; i < before.size(); ++i)
        ASSERT_NEAR(after[i], before[i], 1e-6f * std::fabs(before[i]) + 1e-9f) << i;
}

TEST(CrossMedianNoiseEstimator, RefusalsAndTinyPlanes) {
    auto p = scene(0.02f, 6, 50, 40);
    const std::vector<float> before = pixels(*p);
    CrossMedianNoiseEstimator e;
    e.noiseLevel = 0.123f;
    e.maskSize = 4;
    EXPECT_EQ(e.estimate(p.get()), -1.0f);
    EXPECT_EQ(pixels(*p), before); // bit for bit
    EXPECT_EQ(e.noiseLevel, 0.123f);
    EXPECT_EQ(e.estimate(nullptr), -1.0f);
    EXPECT_EQ(e.estimateBlockMinimum(nullptr), -1.0f);
    float out[2] = {7, 7};
    EXPECT_EQ(e.estimateWithCorrelation(nullptr, out), 0);
    EXPECT_EQ(e.estimateWithCorrelation(p.get(), nullptr), 0);
    EXPECT_EQ(estimateNoiseAndCorrelation(nullptr, out), 0);
    EXPECT_EQ(out[0], 7.0f);
    EXPECT_EQ(out[1], 7.0f);

    // Fewer than five pixels across or down: no room for the medians; nothing is measured.
    e.maskSize = 5;
    for (auto [w, h] : {std::pair{4, 50}, std::pair{50, 4}, std::pair{1, 1}}) {
        auto t = makePlane(w, h, [](int x, int y) { return 0.1f * float(x + y); });
        const std::vector<float> tb = pixels(*t);
        EXPECT_EQ(e.estimate(t.get()), 0.0f);
        EXPECT_EQ(e.estimateBlockMinimum(t.get()), 1e-5f);
        ASSERT_EQ(e.estimateWithCorrelation(t.get(), out), 1);
        EXPECT_EQ(out[0], 0.0f);
        EXPECT_EQ(out[1], 1.5f); // 0 / (0 + 1e-8): no NaN
        EXPECT_EQ(pixels(*t), tb);
    }
}

TEST(CrossMedianNoiseEstimator, MeasuresTheRegionOfInterestOnly) {
    // A plane with a region inset by 3: the result equals that of the region as a plane of its
    // own, and nothing outside the region is read or written.
    auto big = makePlane(70, 60, [](int x, int y) { return x < 3 || y < 3 ? 5.0f : 0.4f; });
    addNoise(*big, 0.02f, 8);
    big->offsetROI(3, 3);
    big->roiWidth -= 2;
    big->roiHeight -= 2;
    auto own = makePlane(65, 55, [&](int x, int y) { return big->roiRow(y)[x]; });
    auto whole = [&] {
        std::vector<float> v;
        for (int y = 0; y < 60; ++y) v.insert(v.end(), big->dataRow(y), big->dataRow(y) + 70);
        return v;
    };
    const std::vector<float> before = whole();
    CrossMedianNoiseEstimator e, f;
    EXPECT_EQ(e.estimate(big.get()), f.estimate(own.get()));
    EXPECT_EQ(e.estimateBlockMinimum(big.get()), f.estimateBlockMinimum(own.get()));
    EXPECT_EQ(e.work->width, 65);
    const std::vector<float> after = whole();
    for (int y = 0; y < 60; ++y)
        for (int x = 0; x < 70; ++x)
            if (x < 3 || y < 3 || x >= 68 || y >= 58) {
                ASSERT_EQ(after[size_t(y) * 70 + x], before[size_t(y) * 70 + x]) << x << "," << y;
            }
}

} // namespace
