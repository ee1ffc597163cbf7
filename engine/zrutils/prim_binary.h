// Two-operand arithmetic on float regions, in place on the second operand: srcDst = srcDst op src.
#pragma once

#include "primitives.h"

namespace prim {

template <class F>
Status zipRegionInPlace(const float* src, int srcStep, float* srcDst, int step, Size roi, F f) {
    if (Status s = checkRegion2(src, srcStep, srcDst, step, roi)) return s;
    for (int y = 0; y < roi.height; ++y) {
        const float* a = rowAt(src, srcStep, y);
        float* d = rowAt(srcDst, step, y);
        for (int x = 0; x < roi.width; ++x) d[x] = f(d[x], a[x]);
    }
    return kOk;
}

inline Status add(const float* src, int srcStep, float* srcDst, int step, Size roi) {
    return zipRegionInPlace(src, srcStep, srcDst, step, roi,
                            [](float d, float a) { return d + a; });
}

inline Status mul(const float* src, int srcStep, float* srcDst, int step, Size roi) {
    return zipRegionInPlace(src, srcStep, srcDst, step, roi,
                            [](float d, float a) { return d * a; });
}

// srcDst / src. A zero divisor gives the IEEE result (inf, or NaN for 0/0) and the warning
// kDivByZeroWarn; the other samples are divided as usual.
inline Status div(const float* src, int srcStep, float* srcDst, int step, Size roi) {
    if (Status s = checkRegion2(src, srcStep, srcDst, step, roi)) return s;
    bool zero = false;
    for (int y = 0; y < roi.height; ++y) {
        const float* a = rowAt(src, srcStep, y);
        float* d = rowAt(srcDst, step, y);
        for (int x = 0; x < roi.width; ++x) {
            zero |= a[x] == 0.0f;
            d[x] = d[x] / a[x];
        }
    }
    return zero ? kDivByZeroWarn : kOk;
}

} // namespace prim
