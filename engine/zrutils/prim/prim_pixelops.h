// Two-operand pixel operations: in-place subtraction (addition is in prim_elementwise.h),
// comparison into an 8-bit mask, and copy under a mask. Same region conventions as primitives.h.
#pragma once

#include "primitives.h"

#include <cstdint>

namespace prim {

namespace detail {
// Applies f(src sample, srcDst sample) -> srcDst sample over a C-channel region.
template <int C, class S, class D, class F>
Status zipInPlace(const S* src, int srcStep, D* srcDst, int srcDstStep, Size roi, F f) {
    if (Status s = checkRegion2(src, srcStep, srcDst, srcDstStep, roi)) return s;
    const int n = roi.width * C;
    for (int y = 0; y < roi.height; ++y) {
        const S* a = rowAt(src, srcStep, y);
        D* d = rowAt(srcDst, srcDstStep, y);
        for (int x = 0; x < n; ++x) d[x] = f(a[x], d[x]);
    }
    return kOk;
}
} // namespace detail

// srcDst = srcDst - src (the second operand is subtracted from the one it overwrites).
template <int C = 1>
Status sub(const float* src, int srcStep, float* srcDst, int srcDstStep, Size roi) {
    return detail::zipInPlace<C>(src, srcStep, srcDst, srcDstStep, roi,
                                 [](float a, float d) { return d - a; });
}

// mask = 255 where src1 > src2, else 0 (a NaN operand compares false). One channel.
inline Status compareGreater(const float* src1, int src1Step, const float* src2, int src2Step,
                             uint8_t* mask, int maskStep, Size roi) {
    if (Status s = checkRegion2(src1, src1Step, src2, src2Step, roi)) return s;
    if (Status s = checkRegion(mask, maskStep, roi)) return s;
    for (int y = 0; y < roi.height; ++y) {
        const float* a = rowAt(src1, src1Step, y);
        const float* b = rowAt(src2, src2Step, y);
        uint8_t* m = rowAt(mask, maskStep, y);
        for (int x = 0; x < roi.width; ++x) m[x] = a[x] > b[x] ? 255 : 0;
    }
    return kOk;
}

// dst = src wherever the one-channel 8-bit mask is non-zero; other pixels keep their value.
template <class T, int C = 1>
Status copyMasked(const T* src, int srcStep, T* dst, int dstStep, Size roi, const uint8_t* mask,
                  int maskStep) {
    if (Status s = checkRegion2(src, srcStep, dst, dstStep, roi)) return s;
    if (Status s = checkRegion(mask, maskStep, roi)) return s;
    for (int y = 0; y < roi.height; ++y) {
        const T* a = rowAt(src, srcStep, y);
        const uint8_t* m = rowAt(mask, maskStep, y);
        T* d = rowAt(dst, dstStep, y);
        for (int x = 0; x < roi.width; ++x)
            if (m[x])
                for (int c = 0; c < C; ++c) d[x * C + c] = a[x * C + c];
    }
    return kOk;
}

} // namespace prim
