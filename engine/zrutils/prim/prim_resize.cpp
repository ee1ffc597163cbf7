#include "prim_resize.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace prim {

namespace {

// Source position of every computed destination index along one axis: the left neighbour and
// the weight of the right one (the right neighbour is clamped to the last source index).
struct Taps {
    std::vector<int> i0, i1;
    std::vector<float> w;
};

int computedCount(int srcLen, int dstLen, double factor) {
    const double n = std::floor(srcLen * factor + 1e-7);
    return static_cast<int>(std::max(1.0, std::min(static_cast<double>(dstLen), n)));
}

Taps makeTaps(int srcLen, int count, double factor) {
    Taps t;
    t.i0.resize(count);
    t.i1.resize(count);
    t.w.resize(count);
    const double span = srcLen * factor - 1;
    for (int i = 0; i < count; ++i) {
        double s = span > 0 ? i * (srcLen - 1) / span : 0.0;
        s = std::clamp(s, 0.0, static_cast<double>(srcLen - 1));
        const int k = static_cast<int>(s);
        t.i0[i] = k;
        t.i1[i] = std::min(k + 1, srcLen - 1);
        t.w[i] = static_cast<float>(s - k);
    }
    return t;
}

} // namespace

Status resizeLinear8u(const uint8_t* src, int srcStep, Size srcSize, uint8_t* dst, int dstStep,
                      Size dstSize, double xFactor, double yFactor, Size* computed) {
    if (Status s = checkRegion2(src, srcStep, dst, dstStep, srcSize)) return s;
    if (dstSize.width <= 0 || dstSize.height <= 0) return kSizeErr;
    if (!(xFactor > 0) || !(yFactor > 0) || !std::isfinite(xFactor) || !std::isfinite(yFactor))
        return kSizeErr;
    const int cw = computedCount(srcSize.width, dstSize.width, xFactor);
    const int ch = computedCount(srcSize.height, dstSize.height, yFactor);
    if (computed) *computed = {cw, ch};
    const Taps tx = makeTaps(srcSize.width, cw, xFactor);
    const Taps ty = makeTaps(srcSize.height, ch, yFactor);
    for (int y = 0; y < ch; ++y) {
        const uint8_t* r0 = rowAt(src, srcStep, ty.i0[y]);
        const uint8_t* r1 = rowAt(src, srcStep, ty.i1[y]);
        const float fy = ty.w[y];
        uint8_t* d = rowAt(dst, dstStep, y);
        for (int x = 0; x < cw; ++x) {
            const int a = tx.i0[x], b = tx.i1[x];
            const float fx = tx.w[x];
            const float top = (1 - fx) * r0[a] + fx * r0[b];
            const float bottom = (1 - fx) * r1[a] + fx * r1[b];
            const float v = (1 - fy) * top + fy * bottom;
            d[x] = static_cast<uint8_t>(std::min(255.0f, std::nearbyint(v)));
        }
    }
    return kOk;
}

} // namespace prim
