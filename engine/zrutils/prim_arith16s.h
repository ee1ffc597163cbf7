// Saturating arithmetic on signed 16-bit regions with an integer scale factor.
//
// Scale factor s: the exact result is divided by 2^s, rounding to nearest with ties to even
// (a negative s multiplies by 2^-s), then saturated to -32768..32767. In-place forms: srcDst is
// both the left operand and the destination.
#pragma once

#include "primitives.h"

#include <algorithm>
#include <cstdint>

namespace prim {

// v * 2^-s rounded to nearest (ties to even) and saturated to int16.
inline int16_t scaleSat16s(int64_t v, int s) {
    if (s > 0) {
        if (s > 40) s = 40;       // |v| < 2^40 here: the result is 0 from there on
        const int64_t q = v >> s; // floor
        const int64_t r = v - (q * (int64_t{1} << s));
        const int64_t half = int64_t{1} << (s - 1);
        v = q + ((r > half || (r == half && (q & 1))) ? 1 : 0);
    } else if (s < 0) {
        const int sh = std::min(-s, 20); // |v| <= 2^17: beyond 2^20 everything saturates anyway
        v *= int64_t{1} << sh;
    }
    return static_cast<int16_t>(std::clamp<int64_t>(v, -32768, 32767));
}

// srcDst = (srcDst + src) * 2^-s.
inline Status addSfs(const int16_t* src, int srcStep, int16_t* srcDst, int srcDstStep, Size roi,
                     int scaleFactor) {
    if (Status st = checkRegion2(src, srcStep, srcDst, srcDstStep, roi)) return st;
    for (int y = 0; y < roi.height; ++y) {
        const int16_t* a = rowAt(src, srcStep, y);
        int16_t* d = rowAt(srcDst, srcDstStep, y);
        if (scaleFactor == 0) {
            for (int x = 0; x < roi.width; ++x)
                d[x] = static_cast<int16_t>(std::clamp(int{d[x]} + int{a[x]}, -32768, 32767));
        } else {
            for (int x = 0; x < roi.width; ++x)
                d[x] = scaleSat16s(int64_t{d[x]} + a[x], scaleFactor);
        }
    }
    return kOk;
}

// srcDst = (srcDst - src) * 2^-s.
inline Status subSfs(const int16_t* src, int srcStep, int16_t* srcDst, int srcDstStep, Size roi,
                     int scaleFactor) {
    if (Status st = checkRegion2(src, srcStep, srcDst, srcDstStep, roi)) return st;
    for (int y = 0; y < roi.height; ++y) {
        const int16_t* a = rowAt(src, srcStep, y);
        int16_t* d = rowAt(srcDst, srcDstStep, y);
        if (scaleFactor == 0) {
            for (int x = 0; x < roi.width; ++x)
                d[x] = static_cast<int16_t>(std::clamp(int{d[x]} - int{a[x]}, -32768, 32767));
        } else {
            for (int x = 0; x < roi.width; ++x)
                d[x] = scaleSat16s(int64_t{d[x]} - a[x], scaleFactor);
        }
    }
    return kOk;
}

} // namespace prim
