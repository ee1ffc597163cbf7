// Fixtures shared by the non-local filter tests: float planes, textures with seeded noise, and
// whole-plane comparisons, the work-buffer failure check.
#pragma once

#include "faultinject.h"
#include "image_compare.h"
#include "zrimage.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

namespace nltest {

using Plane = std::unique_ptr<GIMG<float>>;

inline Plane makePlane(int w, int h, float fill = 0.0f) {
    auto p = std::make_unique<GIMG<float>>(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) p->roiRow(y)[x] = fill;
    return p;
}

inline Plane randomPlane(int w, int h, unsigned seed, float lo = 0.0f, float hi = 1.0f) {
    auto p = makePlane(w, h);
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> d(lo, hi);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) p->roiRow(y)[x] = d(rng);
    return p;
}

// A clean texture on about 0.2..0.8: a gentle gradient, two sinusoid gratings and a few
// sharp-edged bars, so similar patches recur across the plane.
inline Plane texturePlane(int w, int h, int variant = 0) {
    auto p = makePlane(w, h);
    const float f1 = 0.21f + 0.03f * variant, f2 = 0.13f + 0.02f * variant;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            float v = 0.35f + 0.2f * x / w + 0.1f * y / h;
            v += 0.08f * std::sin(f1 * x + 0.5f * variant) * std::cos(f2 * y);
            if (((x / 12) + (y / 20)) % 5 == 0) v += 0.12f;
            p->roiRow(y)[x] = v;
        }
    return p;
}

inline Plane copyPlane(const IMG<float, 1>& src) {
    auto p = makePlane(src.roiWidth, src.roiHeight);
    for (int y = 0; y < src.roiHeight; ++y)
        std::memcpy(p->roiRow(y), src.roiRow(y), sizeof(float) * src.roiWidth);
    return p;
}

inline Plane noisyCopy(const IMG<float, 1>& src, float sigma, unsigned seed) {
    auto p = copyPlane(src);
    std::mt19937 rng(seed);
    std::normal_distribution<float> n(0.0f, sigma);
    for (int y = 0; y < p->roiHeight; ++y)
        for (int x = 0; x < p->roiWidth; ++x) p->roiRow(y)[x] += n(rng);
    return p;
}

inline double maxAbsDiff(const IMG<float, 1>& a, const IMG<float, 1>& b) {
    double m = 0;
    for (int y = 0; y < a.roiHeight; ++y)
        for (int x = 0; x < a.roiWidth; ++x)
            m = std::max(m, std::fabs(static_cast<double>(a.roiRow(y)[x]) - b.roiRow(y)[x]));
    return m;
}

inline bool bitIdentical(const IMG<float, 1>& a, const IMG<float, 1>& b) {
    for (int y = 0; y < a.roiHeight; ++y)
        if (std::memcmp(a.roiRow(y), b.roiRow(y), sizeof(float) * a.roiWidth) != 0) return false;
    return true;
}

inline bool allFinite(const IMG<float, 1>& a) {
    for (int y = 0; y < a.roiHeight; ++y)
        for (int x = 0; x < a.roiWidth; ++x)
            if (!std::isfinite(a.roiRow(y)[x])) return false;
    return true;
}

// Sets the OpenMP default thread count for a scope.
struct ThreadCount {
    int saved;
    explicit ThreadCount(int n) : saved(omp_get_max_threads()) { omp_set_num_threads(n); }
    ~ThreadCount() { omp_set_num_threads(saved); }
};

// Both filters share the work-buffer code: a failed stack buffer raises 107, a failed gain
// buffer 108.
template <class Filter> void expectWorkBufAllocationCodes(Filter& f) {
    struct Case {
        const char* what;
        zr::fault::Site site;
        zr::Fault code;
    } cases[] = {{"stack buffer", zr::fault::Site::Worker, zr::Fault::FftOutOfMemory},
                 {"gain buffer", zr::fault::Site::KitVector, zr::Fault::VectorOutOfMemory}};
    for (const Case& c : cases) {
        zr::fault::arm(c.site, 1);
        try {
            f.releaseWorkBuf(f.createWorkBuf());
            ADD_FAILURE() << c.what;
        } catch (zr::Fault code) {
            EXPECT_EQ(code, c.code) << c.what;
        }
    }
}

} // namespace nltest
