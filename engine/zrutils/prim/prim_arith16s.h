// Saturating arithmetic on signed 16-bit regions with an integer scale factor.
//
// Scale factor s: the exact result is divided by 2^s, rounding to nearest with ties to even
// (a negative s multiplies by 2^-s), then saturated to -32768..32767. In-place forms: srcDst is
// both the left operand and the destination.
#pragma once

#include "prim_scale.h"
#include "primitives.h"

#include <algorithm>
#include <cstdint>

namespace prim {

// srcDst = op(srcDst, src) * 2^-s, the loop of the two forms below; without a scale factor the
// plain saturating form.
template <class Op>
Status zipSfs(const int16_t* src, int srcStep, int16_t* srcDst, int srcDstStep, Size roi,
              int scaleFactor, Op op) {
    if (Status st = checkRegion2(src, srcStep, srcDst, srcDstStep, roi)) return st;
    for (int y = 0; y < roi.height; ++y) {
        const int16_t* a = rowAt(src, srcStep, y);
        int16_t* d = rowAt(srcDst, srcDstStep, y);
        if (scaleFactor == 0) {
            for (int x = 0; x < roi.width; ++x)
                d[x] = static_cast<int16_t>(std::clamp(op(int{d[x]}, int{a[x]}), -32768, 32767));
        } else {
            for (int x = 0; x < roi.width; ++x)
                d[x] = scaleSat16s(op(int64_t{d[x]}, int64_t{a[x]}), scaleFactor);
        }
    }
    return kOk;
}

// srcDst = (srcDst + src) * 2^-s.
inline Status addSfs(const int16_t* src, int srcStep, int16_t* srcDst, int srcDstStep, Size roi,
                     int scaleFactor) {
    return zipSfs(src, srcStep, srcDst, srcDstStep, roi, scaleFactor,
                  [](auto d, auto a) { return d + a; });
}

// srcDst = (srcDst - src) * 2^-s.
inline Status subSfs(const int16_t* src, int srcStep, int16_t* srcDst, int srcDstStep, Size roi,
                     int scaleFactor) {
    return zipSfs(src, srcStep, srcDst, srcDstStep, roi, scaleFactor,
                  [](auto d, auto a) { return d - a; });
}

} // namespace prim
