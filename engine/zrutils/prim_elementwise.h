// Element-wise arithmetic on float images and 16-bit vectors, beyond the constant arithmetic of
// primitives.h. Same region conventions; in-place forms overwrite their last operand.
#pragma once

#include "primitives.h"

#include <cmath>
#include <cstdint>

namespace prim {

// srcDst = |srcDst| (NaN stays NaN).
template <int C = 1> Status abs(float* srcDst, int step, Size roi) {
    return mapRegionInPlace<C>(srcDst, step, roi, [](float v) { return std::fabs(v); });
}

// srcDst = srcDst + src.
template <int C = 1> Status add(const float* src, int srcStep, float* srcDst, int step, Size roi) {
    if (Status s = checkRegion2(src, srcStep, srcDst, step, roi)) return s;
    const int n = roi.width * C;
    for (int y = 0; y < roi.height; ++y) {
        const float* a = rowAt(src, srcStep, y);
        float* d = rowAt(srcDst, step, y);
        for (int x = 0; x < n; ++x) d[x] = d[x] + a[x];
    }
    return kOk;
}

// srcDst[i] = srcDst[i] - src[i], saturated to -32768..32767.
inline Status subSat(const int16_t* src, int16_t* srcDst, int len) {
    if (!src || !srcDst) return kNullPtrErr;
    if (len <= 0) return kSizeErr;
    for (int i = 0; i < len; ++i) {
        const int v = int(srcDst[i]) - int(src[i]);
        srcDst[i] = static_cast<int16_t>(v < -32768 ? -32768 : (v > 32767 ? 32767 : v));
    }
    return kOk;
}

} // namespace prim
