// Clean and noisy luma tiles for the wavelet luma filter tests.
#pragma once

#include "image_compare.h"
#include "test_images.h"
#include "zrimage.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>

namespace zrtest {

// Luma of the synthetic scene, on 0..1 (the float tile scale: 1.0 = 32768).
inline std::unique_ptr<GIMG<float>> sceneLuma(int w, int h, unsigned seed = 2) {
    // The scene is interleaved RGB with three floats per pixel. The luma weights add up to 1, so
    // values on 0..1 stay there.
    const std::vector<float> rgb = syntheticScene(w, h, seed);
    auto t = std::make_unique<GIMG<float>>(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const float* p = &rgb[(size_t(y) * w + x) * 3];
            t->roiRow(y)[x] = 0.299f * p[0] + 0.587f * p[1] + 0.114f * p[2];
        }
    return t;
}

// Copies row by row because the two images may have different strides. The clone has the size of
// the source's ROI.
inline std::unique_ptr<GIMG<float>> cloneTile(const IMG<float, 1>& src) {
    auto t = std::make_unique<GIMG<float>>(src.roiWidth, src.roiHeight);
    for (int y = 0; y < src.roiHeight; ++y)
        std::memcpy(t->roiRow(y), src.roiRow(y), sizeof(float) * size_t(src.roiWidth));
    return t;
}

// The source stays unchanged, and the sum is not clamped, so noisy values may leave 0..1. Equal
// seed and size give equal noise.
inline std::unique_ptr<GIMG<float>> withNoise(const IMG<float, 1>& clean, float sigma,
                                              unsigned seed) {
    auto t = cloneTile(clean);
    std::mt19937 rng(seed);
    std::normal_distribution<float> n(0.0f, sigma);
    for (int y = 0; y < t->roiHeight; ++y)
        for (int x = 0; x < t->roiWidth; ++x) t->roiRow(y)[x] += n(rng);
    return t;
}

// NaN when either side holds a NaN.
inline double maxAbsDiff(const IMG<float, 1>& a, const IMG<float, 1>& b) {
    double m = 0;
    for (int y = 0; y < a.roiHeight; ++y)
        for (int x = 0; x < a.roiWidth; ++x) {
            const double d = std::fabs(double(a.roiRow(y)[x]) - b.roiRow(y)[x]);
            // std::max(m, NaN) would return m and hide the NaN, so it is returned as soon as it
            // appears.
            if (std::isnan(d)) return d;
            m = std::max(m, d);
        }
    return m;
}

// Different sizes count as unequal, while maxAbsDiff takes its bounds from a alone. Bits are
// compared, so 0 and -0 differ and NaNs with the same bits match.
template <class T> bool sameBits(const IMG<T, 1>& a, const IMG<T, 1>& b) {
    if (a.roiWidth != b.roiWidth || a.roiHeight != b.roiHeight) return false;
    for (int y = 0; y < a.roiHeight; ++y)
        if (std::memcmp(a.roiRow(y), b.roiRow(y), sizeof(T) * size_t(a.roiWidth)) != 0)
            return false;
    return true;
}

} // namespace zrtest
