/*
 * Resizes float images with a separable cubic filter in two passes. Source indices and weights are
 * worked out once per axis; the first pass resamples every source row to the destination width
 * into a temporary image, and the second blends four of its rows into each destination row. All
 * refusals and the allocation check of that image come before dst is first written.
 */
#include "prim_resize32f.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace prim {

namespace {

// The four source indices (clamped to the source) and weights of every destination index along
// one axis.
struct CubicTaps {
    // Entries 4i to 4i + 3 of both arrays belong to destination index i.
    std::vector<int> index; // 4 per destination index
    std::vector<float> weight;
};

CubicTaps makeCubicTaps(int srcLen, int dstLen, double factor) {
    CubicTaps t;
    t.index.resize(static_cast<size_t>(dstLen) * 4);
    t.weight.resize(static_cast<size_t>(dstLen) * 4);
    for (int i = 0; i < dstLen; ++i) {
        // With factor 2, index 0 gives s = -0.25, so base = -1 and f = 0.75. The neighbours -2,
        // -1, 0, 1 become 0, 0, 0, 1 after clamping, while the weights stay those of the unclamped
        // distances.
        const double s = (i + 0.5) / factor - 0.5;
        const double base = std::floor(s);
        const float f = static_cast<float>(s - base);
        const float w[4] = {cubicWeight(1.0f + f), cubicWeight(f), cubicWeight(1.0f - f),
                            cubicWeight(2.0f - f)};
        for (int k = 0; k < 4; ++k) {
            // Clamped while still a double: a very small factor can push base beyond the range of
            // int, where the cast would be undefined.
            const double j = std::clamp(base - 1 + k, 0.0, static_cast<double>(srcLen - 1));
            t.index[static_cast<size_t>(i) * 4 + k] = static_cast<int>(j);
            t.weight[static_cast<size_t>(i) * 4 + k] = w[k];
        }
    }
    return t;
}

} // namespace

float cubicWeight(float t) {
    constexpr float a = -0.5f;
    t = std::fabs(t);
    // The two cubic pieces meet at 0 for t = 1. The weight is 1 at t = 0 and 0 at 1 and 2, so a
    // position exactly on a source pixel returns that pixel.
    if (t <= 1.0f) return ((a + 2.0f) * t - (a + 3.0f)) * t * t + 1.0f;
    if (t < 2.0f) return ((a * t - 5.0f * a) * t + 8.0f * a) * t - 4.0f * a;
    return 0.0f;
}

Status resizeCubic(const float* src, int srcStep, Size srcSize, float* dst, int dstStep,
                   Size dstSize, double xFactor, double yFactor) {
    if (Status s = checkRegion(src, srcStep, srcSize)) return s;
    if (Status s = checkRegion(dst, dstStep, dstSize)) return s;
    if (!(xFactor > 0) || !(yFactor > 0) || !std::isfinite(xFactor) || !std::isfinite(yFactor))
        return kSizeErr;
    const int sw = srcSize.width, sh = srcSize.height;
    const int dw = dstSize.width, dh = dstSize.height;
    // Rows first: every source row resampled to the destination width.
    const size_t tmpLen = static_cast<size_t>(sh) * dw;
    // The length is passed to mallocVector as an int, so larger products are refused before the
    // cast can truncate them.
    if (tmpLen > static_cast<size_t>(INT32_MAX)) return kMemAllocErr;
    float* tmp = mallocVector<float>(static_cast<int>(tmpLen));
    if (!tmp) return kMemAllocErr;
    const CubicTaps tx = makeCubicTaps(sw, dw, xFactor);
    const CubicTaps ty = makeCubicTaps(sh, dh, yFactor);
    for (int y = 0; y < sh; ++y) {
        const float* r = rowAt(src, srcStep, y);
        float* t = tmp + static_cast<size_t>(y) * dw;
        for (int x = 0; x < dw; ++x) {
            const int* i = &tx.index[static_cast<size_t>(x) * 4];
            const float* w = &tx.weight[static_cast<size_t>(x) * 4];
            t[x] = ((w[0] * r[i[0]] + w[1] * r[i[1]]) + w[2] * r[i[2]]) + w[3] * r[i[3]];
        }
    }
    // Needs the whole temporary image, as ty.index may name any source row.
    for (int y = 0; y < dh; ++y) {
        const int* i = &ty.index[static_cast<size_t>(y) * 4];
        const float* w = &ty.weight[static_cast<size_t>(y) * 4];
        const float* t0 = tmp + static_cast<size_t>(i[0]) * dw;
        const float* t1 = tmp + static_cast<size_t>(i[1]) * dw;
        const float* t2 = tmp + static_cast<size_t>(i[2]) * dw;
        const float* t3 = tmp + static_cast<size_t>(i[3]) * dw;
        float* d = rowAt(dst, dstStep, y);
        for (int x = 0; x < dw; ++x)
            d[x] = ((w[0] * t0[x] + w[1] * t1[x]) + w[2] * t2[x]) + w[3] * t3[x];
    }
    freeVector(tmp);
    return kOk;
}

} // namespace prim
