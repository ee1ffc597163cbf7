// Small float tiles for the block-matching tests.
#pragma once

#include "zrimage.h"

#include <functional>
#include <memory>
#include <random>

namespace zrtest {

inline std::unique_ptr<GIMG<float>> makeTile(int w, int h,
                                             const std::function<float(int, int)>& f) {
    auto t = std::make_unique<GIMG<float>>(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) *t->roiPixel(x, y) = f(x, y);
    return t;
}

// Uniform noise in [lo, hi): tie-free patch distances for exact-search comparisons.
inline std::unique_ptr<GIMG<float>> noiseTile(int w, int h, unsigned seed, float lo = 0.2f,
                                              float hi = 0.8f) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> d(lo, hi);
    return makeTile(w, h, [&](int, int) { return d(rng); });
}

inline void copyTile(const IMG<float, 1>& src, IMG<float, 1>& dst) {
    for (int y = 0; y < src.roiHeight; ++y)
        for (int x = 0; x < src.roiWidth; ++x) *dst.roiPixel(x, y) = *src.roiPixel(x, y);
}

} // namespace zrtest
