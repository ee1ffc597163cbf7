// Small float-plane fixtures for filter tests: made from a function, random, flat, with seeded
// Gaussian noise, and read back as a row-major vector.
#pragma once

#include "zrimage.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <random>
#include <vector>

namespace zrtest {

using FloatPlane = GIMG<float>;

inline std::unique_ptr<FloatPlane> makePlane(int w, int h,
                                             const std::function<float(int, int)>& f) {
    auto p = std::make_unique<FloatPlane>(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) p->roiRow(y)[x] = f(x, y);
    return p;
}

// Uniform on [0, 1).
inline std::unique_ptr<FloatPlane> randomPlane(int w, int h, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    return makePlane(w, h, [&](int, int) { return u(rng); });
}

inline std::unique_ptr<FloatPlane> filledPlane(int w, int h, float v) {
    return makePlane(w, h, [v](int, int) { return v; });
}

inline void addNoise(IMG<float, 1>& p, float sigma, unsigned seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<float> n(0.0f, sigma);
    for (int y = 0; y < p.roiHeight; ++y)
        for (int x = 0; x < p.roiWidth; ++x) p.roiRow(y)[x] += n(rng);
}

// The region of interest, row-major.
inline std::vector<float> pixels(const IMG<float, 1>& p) {
    std::vector<float> v;
    for (int y = 0; y < p.roiHeight; ++y) v.insert(v.end(), p.roiRow(y), p.roiRow(y) + p.roiWidth);
    return v;
}

} // namespace zrtest
