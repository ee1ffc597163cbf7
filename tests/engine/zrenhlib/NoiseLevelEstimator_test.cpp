#include "NoiseLevelEstimator.h"

#include "float_planes.h"

#include "faultinject.h"
#include "test_images.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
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

// Straight from the definition, pixel by pixel: response, median, Sobel, level, histogram,
// flat level, sums. Same single-precision operation order as the estimator, so results agree
// exactly.
struct Reference {
    float levels[3] = {0, 0, 0};
    float meanSqrt = 0, count = 0;
};

Reference reference(const Plane& p, const Plane* const q[], int nq, float quantile, float low,
                    float high) {
    const int W = p.roiWidth, H = p.roiHeight;
    Reference out;
    if (W < 5 || H < 5) return out;
    auto at = [](const Plane& img, int x, int y) { return img.roiRow(y)[x]; };
    const float k[9] = {1, -2, 1, -2, 4, -2, 1, -2, 1};
    auto response = [&](const Plane& img, int x, int y) {
        float s = 0;
        for (int j = -1; j <= 1; ++j)
            for (int i = -1; i <= 1; ++i) s += k[(j + 1) * 3 + i + 1] * at(img, x + i, y + j);
        return std::fabs(s);
    };
    auto median = [&](int x, int y) {
        float v[9];
        int n = 0;
        for (int j = -1; j <= 1; ++j)
            for (int i = -1; i <= 1; ++i) v[n++] = at(p, x + i, y + j);
        std::nth_element(v, v + 4, v + 9);
        return v[4];
    };
    auto level = [&](int x, int y) {
        auto m = [&](int i, int j) { return median(x + i, y + j); };
        const float sh =
            (m(-1, 1) + 2.0f * m(0, 1) + m(1, 1)) - (m(-1, -1) + 2.0f * m(0, -1) + m(1, -1));
        const float sv =
            (m(1, -1) + 2.0f * m(1, 0) + m(1, 1)) - (m(-1, -1) + 2.0f * m(-1, 0) + m(-1, 1));
        const float g = (std::fabs(sh) + std::fabs(sv)) * 76.5f;
        return g >= 255.0f ? 255 : static_cast<int>(g);
    };
    std::vector<int> lv(static_cast<size_t>(W) * H);
    long long hist[256] = {};
    for (int y = 2; y < H - 2; ++y)
        for (int x = 2; x < W - 2; ++x) ++hist[lv[size_t(y) * W + x] = level(x, y)];
    for (int j = 1; j < 256; ++j) hist[j] += hist[j - 1];
    const long long t = static_cast<long long>(static_cast<float>(hist[255]) * quantile);
    int c = 256;
    for (int j = 1; j < 256; ++j)
        if (hist[j] >= t) {
            c = j;
            break;
        }
    int n = 0;
    float sums[3] = {0, 0, 0}, roots = 0;
    for (int y = 2; y < H - 2; ++y)
        for (int x = 2; x < W - 2; ++x) {
            const float v = median(x, y);
            if (lv[size_t(y) * W + x] > c || v < low || v > high) continue;
            ++n;
            for (int i = 0; i < nq; ++i) sums[i] += response(*q[i], x, y);
            roots += std::sqrt(v);
        }
    const float ne = static_cast<float>(n) + 1e-6f;
    for (int i = 0; i < nq; ++i) out.levels[i] = sums[i] / ne / 4.76f;
    out.meanSqrt = roots / ne;
    out.count = static_cast<float>(n);
    return out;
}

TEST(NoiseLevelEstimator, MatchesPixelByPixelReference) {
    struct Case {
        int w, h;
        float quantile, low, high;
    } cases[] = {{5, 5, 0.1f, 0, 1},
                 {6, 9, 0.5f, 0, 1},
                 {40, 40, 0.1f, 0.15f, 0.85f},
                 {37, 23, 0.15f, 0.3f, 0.7f},
                 {64, 48, 1.0f, 0.1f, 0.9f}};
    for (const Case& c : cases) {
        std::vector<float> scene = zrtest::syntheticScene(c.w, c.h, 5);
        auto p =
            makePlane(c.w, c.h, [&](int x, int y) { return scene[(size_t(y) * c.w + x) * 3]; });
        auto u =
            makePlane(c.w, c.h, [&](int x, int y) { return scene[(size_t(y) * c.w + x) * 3 + 1]; });
        auto v =
            makePlane(c.w, c.h, [&](int x, int y) { return scene[(size_t(y) * c.w + x) * 3 + 2]; });
        addNoise(*p, 0.01f, 1);
        addNoise(*u, 0.02f, 2);
        addNoise(*v, 0.005f, 3);
        const Plane* q[3] = {p.get(), u.get(), v.get()};
        const Reference ref = reference(*p, q, 3, c.quantile, c.low, c.high);

        NoiseLevelEstimator e(c.quantile, c.low, c.high);
        float out[3];
        const IMG<float, 1>* planes[3] = {p.get(), u.get(), v.get()};
        EXPECT_EQ(e.estimate(planes, out), 1);
        EXPECT_EQ(e.sampleCount, ref.count) << c.w << "x" << c.h;
        if (c.w > 5) {
            EXPECT_GT(e.sampleCount, 0) << c.w << "x" << c.h;
        }
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(out[i], ref.levels[i]) << c.w << "x" << c.h << " " << i;
        EXPECT_EQ(e.meanSqrtLevel, ref.meanSqrt);

        // The single-plane form measures plane 0 the same way.
        NoiseLevelEstimator b(c.quantile, c.low, c.high);
        EXPECT_EQ(b.estimateBand(p.get()), ref.levels[0]);
        EXPECT_EQ(b.sampleCount, ref.count);
    }
}

// Several bands of one plane at once give, band for band, what one band at a time gives, at one
// thread and at four (the maps are made in strips of rows).
TEST(NoiseLevelEstimator, BandsAtOnceEqualOneAtATime) {
    const int w = 300, h = 240;
    std::vector<float> scene = zrtest::syntheticScene(w, h, 9);
    auto p = makePlane(w, h, [&](int x, int y) { return scene[(size_t(y) * w + x) * 3 + 1]; });
    addNoise(*p, 0.01f, 4);
    const float bands[4][2] = {{0.1f, 0.9f}, {0.3f, 0.7f}, {0.1f, 0.4f}, {0.6f, 0.9f}};
    const int threads = omp_get_max_threads();
    for (int t : {1, 4}) {
        omp_set_num_threads(t);
        float level[4], root[4], count[4];
        NoiseLevelEstimator(0.15f, 0, 1).estimateBands(p.get(), bands, 4, level, root, count);
        for (int i = 0; i < 4; ++i) {
            NoiseLevelEstimator one(0.15f, bands[i][0], bands[i][1]);
            EXPECT_EQ(level[i], one.estimateBand(p.get())) << t << " threads, band " << i;
            EXPECT_EQ(root[i], one.meanSqrtLevel) << t << " threads, band " << i;
            EXPECT_EQ(count[i], one.sampleCount) << t << " threads, band " << i;
        }
    }
    omp_set_num_threads(threads);
}

// Gaussian noise of known sigma on flat and textured content, at the quantile and band the
// noise estimation uses: the flattest 10 % of pixels give sigma within 10 % (the selection of
// low-gradient pixels biases the estimate slightly low as the noise grows).
TEST(NoiseLevelEstimator, RecoversKnownSigmaOnFlatAndTexturedImages) {
    const int W = 400, H = 300;
    const std::vector<float> scene = zrtest::syntheticScene(W, H, 3);
    struct Image {
        const char* name;
        std::function<float(int, int)> f;
    } images[] = {
        {"flat", [](int, int) { return 0.5f; }},
        {"gradient", [](int x, int y) { return 0.2f + 0.5f * x / W + 0.1f * y / H; }},
        {"blocks", [](int x, int y) { return ((x / 40 + y / 30) % 3) * 0.25f + 0.2f; }},
        {"scene", [&](int x, int y) { return scene[(size_t(y) * W + x) * 3 + 1]; }},
    };
    for (const Image& im : images)
        for (float sigma : {0.002f, 0.005f, 0.01f, 0.03f}) {
            auto p = makePlane(W, H, im.f);
            addNoise(*p, sigma, 7);
            NoiseLevelEstimator e(0.1f, 0.15f, 0.85f);
            const float level = e.estimateBand(p.get());
            EXPECT_NEAR(level / sigma, 1.0, 0.10) << im.name << " sigma " << sigma;
            EXPECT_GT(e.sampleCount, 0.03f * W * H) << im.name << " sigma " << sigma;
        }
}

// Every pixel measured (quantile 1): white noise gives 6 sqrt(2/pi) / 4.76 sigma.
TEST(NoiseLevelEstimator, WhiteNoiseScaleWithAllPixels) {
    auto p = makePlane(512, 512, [](int, int) { return 0.5f; });
    addNoise(*p, 0.02f, 11);
    NoiseLevelEstimator e(1.0f, 0.0f, 1.0f);
    const double expected = 6.0 * std::sqrt(2.0 / M_PI) / 4.76 * 0.02;
    EXPECT_NEAR(e.estimateBand(p.get()), expected, 0.01 * expected);
    EXPECT_EQ(e.sampleCount, 508.0f * 508.0f);
}

// Two halves with different noise, split by a vertical edge (which the kernel does not see):
// each intensity band reads only its own half.
TEST(NoiseLevelEstimator, IntensityBandSelectsPixels) {
    const int W = 300, H = 200;
    auto p = makePlane(W, H, [](int x, int) { return x < 150 ? 0.25f : 0.65f; });
    std::mt19937 rng(5);
    std::normal_distribution<float> n(0.0f, 1.0f);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) p->roiRow(y)[x] += n(rng) * (x < 150 ? 0.01f : 0.02f);
    const double scale = 6.0 * std::sqrt(2.0 / M_PI) / 4.76;
    struct Band {
        float low, high, sigma;
        int columns; // inner columns (2..W-3) in the band
    } bands[] = {{0.1f, 0.4f, 0.01f, 148}, {0.5f, 0.8f, 0.02f, 148}};
    for (const Band& b : bands) {
        NoiseLevelEstimator e(1.0f, b.low, b.high);
        const float level = e.estimateBand(p.get());
        EXPECT_NEAR(level, scale * b.sigma, 0.03 * b.sigma) << b.low;
        EXPECT_EQ(e.sampleCount, float(b.columns * (H - 4))) << b.low;
    }
    // A band holding no pixel measures nothing.
    NoiseLevelEstimator none(1.0f, 0.9f, 1.0f);
    EXPECT_EQ(none.estimateBand(p.get()), 0.0f);
    EXPECT_EQ(none.sampleCount, 0.0f);
    EXPECT_EQ(none.meanSqrtLevel, 0.0f);
}

// A ramp from 0 to 1 with band 0.3..0.7: only the columns in the band are measured, and the mean
// root is that of their values. The ramp has one gradient level everywhere, so all are flat.
TEST(NoiseLevelEstimator, RampBandAndMeanRoot) {
    const int W = 101, H = 20;
    auto p = makePlane(W, H, [](int x, int) { return x / 100.0f; });
    NoiseLevelEstimator e(0.1f, 0.3f, 0.7f);
    const float level = e.estimateBand(p.get());
    int columns = 0;
    double roots = 0;
    for (int x = 2; x < W - 2; ++x) {
        const float v = p->roiRow(0)[x];
        if (v < 0.3f || v > 0.7f) continue;
        ++columns;
        roots += std::sqrt(v);
    }
    EXPECT_NEAR(columns, 41, 1);
    EXPECT_EQ(e.sampleCount, float(columns * (H - 4)));
    EXPECT_NEAR(e.meanSqrtLevel, roots / columns, 1e-4);
    EXPECT_NEAR(level, 0.0f, 1e-6f);
    // Every inner pixel sits at the same gradient level (6 for a slope of 1/100).
    EXPECT_EQ(e.histogram[5], 0);
    EXPECT_EQ(e.histogram[6], (W - 4) * (H - 4));
}

TEST(NoiseLevelEstimator, ConstantPlaneMeasuresEveryInnerPixelAtZero) {
    auto p = makePlane(40, 40, [](int, int) { return 0.5f; });
    NoiseLevelEstimator e(0.1f, 0.15f, 0.85f);
    EXPECT_EQ(e.estimateBand(p.get()), 0.0f);
    EXPECT_EQ(e.sampleCount, 36.0f * 36.0f); // the outer two rows and columns never count
    EXPECT_EQ(e.histogram[0], 36 * 36);
    EXPECT_NEAR(e.meanSqrtLevel, std::sqrt(0.5f), 1e-4f); // a single-precision running sum
}

// A checkerboard of amplitude a has response 16 a everywhere and no gradient (its 3x3 median is
// itself, and the Sobel sums cancel): a = 4.76 / 16 gives level 1.
TEST(NoiseLevelEstimator, ResponseOf476GivesLevelOne) {
    const float a = 4.76f / 16;
    auto p = makePlane(30, 20, [a](int x, int y) { return 0.5f + ((x + y) % 2 ? a : -a); });
    NoiseLevelEstimator e(0.1f, 0.0f, 1.0f);
    EXPECT_NEAR(e.estimateBand(p.get()), 1.0f, 1e-5f);
    EXPECT_EQ(e.sampleCount, 26.0f * 16.0f);
}

TEST(NoiseLevelEstimator, FlatLevelFromRunningSums) {
    struct Case {
        const char* what;
        std::vector<std::pair<int, int>> counts; // (level, pixels)
        float quantile;
        int expected;
    } cases[] = {
        {"ties at the flat level are in", {{0, 50}, {1, 40}, {3, 30}, {9, 880}}, 0.1f, 3},
        {"reached at level 1", {{0, 50}, {1, 60}, {3, 30}, {9, 860}}, 0.1f, 1},
        {"never below 1", {{0, 1000}}, 0.1f, 1},
        {"quantile 0", {{5, 10}, {7, 10}}, 0.0f, 1},
        {"quantile 1 takes the highest level", {{5, 10}, {200, 1}}, 1.0f, 200},
        {"t truncates", {{0, 9}, {4, 1}, {6, 10}}, 0.95f, 6}, // t = trunc(19) = 19
        {"beyond all pixels", {{3, 10}}, 1.5f, 256},
    };
    for (const Case& c : cases) {
        int32_t sums[256] = {};
        for (auto [level, n] : c.counts) sums[level] += n;
        for (int j = 1; j < 256; ++j) sums[j] += sums[j - 1];
        EXPECT_EQ(NoiseLevelEstimator::flatLevel(sums, c.quantile), c.expected) << c.what;
    }
}

// The three-plane form: plane 0 chooses the pixels; the other planes only lend their responses,
// so their noise is read without the selection bias.
TEST(NoiseLevelEstimator, EstimateReadsEachPlaneOverPlaneZerosPixels) {
    const int W = 300, H = 240;
    const std::vector<float> scene = zrtest::syntheticScene(W, H, 9);
    auto y = makePlane(W, H, [&](int x, int yy) { return scene[(size_t(yy) * W + x) * 3]; });
    auto u = makePlane(W, H, [](int, int) { return 0.0f; });
    auto v = makePlane(W, H, [](int x, int) { return 0.1f * x / W; });
    addNoise(*y, 0.01f, 21);
    addNoise(*u, 0.02f, 22);
    addNoise(*v, 0.004f, 23);
    const IMG<float, 1>* planes[3] = {y.get(), u.get(), v.get()};
    NoiseLevelEstimator e(0.1f, 0.15f, 0.85f);
    float out[3];
    EXPECT_EQ(e.estimate(planes, out), 1);
    const double scale = 6.0 * std::sqrt(2.0 / M_PI) / 4.76;
    EXPECT_NEAR(out[0] / 0.01f, 1.0, 0.10);
    EXPECT_NEAR(out[1] / 0.02f, scale, 0.05);
    EXPECT_NEAR(out[2] / 0.004f, scale, 0.05);
}

TEST(NoiseLevelEstimator, TooSmallOrMismatchedPlanesMeasureNothing) {
    for (auto [w, h] : {std::pair{4, 40}, std::pair{40, 4}, std::pair{1, 1}}) {
        auto p = makePlane(w, h, [](int x, int) { return 0.5f + 0.1f * (x % 2); });
        NoiseLevelEstimator e(0.1f, 0.0f, 1.0f);
        e.meanSqrtLevel = e.sampleCount = 7; // left from an earlier measurement
        EXPECT_EQ(e.estimateBand(p.get()), 0.0f) << w << "x" << h;
        EXPECT_EQ(e.sampleCount, 0.0f);
        EXPECT_EQ(e.meanSqrtLevel, 0.0f);
    }
    auto a = makePlane(20, 20, [](int x, int) { return 0.5f + 0.1f * (x % 2); });
    auto b = makePlane(19, 20, [](int, int) { return 0.5f; });
    const IMG<float, 1>* planes[3] = {a.get(), b.get(), a.get()};
    NoiseLevelEstimator e(0.1f, 0.0f, 1.0f);
    float out[3] = {9, 9, 9};
    EXPECT_EQ(e.estimate(planes, out), 1);
    EXPECT_EQ(out[0], 0.0f);
    EXPECT_EQ(out[1], 0.0f);
    EXPECT_EQ(out[2], 0.0f);
}

TEST(NoiseLevelEstimator, OutOfMemoryThrows102) {
    auto p = makePlane(32, 32, [](int, int) { return 0.5f; });
    zr::fault::arm(zr::fault::Site::KitImage, 3, true);
    zr::fault::arm(zr::fault::Site::Heap, 1, true);
    NoiseLevelEstimator e(0.1f, 0.0f, 1.0f);
    try {
        e.estimateBand(p.get());
        ADD_FAILURE() << "no throw";
    } catch (zr::Fault code) {
        EXPECT_EQ(code, zr::Fault::ImageOutOfMemory);
    }
}

} // namespace
