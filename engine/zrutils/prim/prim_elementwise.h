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

// srcDst = f(srcDst, src) sample by sample over a C-channel region (the loop of the two-operand
// forms below).
template <int C = 1, class F>
Status zipRegionInPlace(const float* src, int srcStep, float* srcDst, int step, Size roi, F f) {
    if (Status s = checkRegion2(src, srcStep, srcDst, step, roi)) return s;
    const int n = roi.width * C;
    for (int y = 0; y < roi.height; ++y) {
        const float* a = rowAt(src, srcStep, y);
        float* d = rowAt(srcDst, step, y);
        for (int x = 0; x < n; ++x) d[x] = f(d[x], a[x]);
    }
    return kOk;
}

// srcDst = srcDst + src.
template <int C = 1> Status add(const float* src, int srcStep, float* srcDst, int step, Size roi) {
    return zipRegionInPlace<C>(src, srcStep, srcDst, step, roi,
                               [](float d, float a) { return d + a; });
}

// srcDst = srcDst * src.
template <int C = 1> Status mul(const float* src, int srcStep, float* srcDst, int step, Size roi) {
    return zipRegionInPlace<C>(src, srcStep, srcDst, step, roi,
                               [](float d, float a) { return d * a; });
}

// srcDst = srcDst / src. A zero divisor gives the IEEE result (inf, or NaN for 0/0) and the
// warning kDivByZeroWarn; the other samples are divided as usual.
template <int C = 1> Status div(const float* src, int srcStep, float* srcDst, int step, Size roi) {
    bool zero = false;
    const Status s =
        zipRegionInPlace<C>(src, srcStep, srcDst, step, roi, [&zero](float d, float a) {
            zero |= a == 0.0f;
            return d / a;
        });
    return s == kOk && zero ? kDivByZeroWarn : s;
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
