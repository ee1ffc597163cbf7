// Further operations on signed 16-bit regions: in-place absolute value and constant addition
// (saturating), minimum and mean, comparison with a constant into an 8-bit mask, a fill under a
// mask, and the histogram over explicit bin levels. Same region conventions as primitives.h;
// outputs stay untouched when the arguments are refused.
#pragma once

#include "prim_arith16s.h"
#include "prim_stats.h"
#include "primitives.h"

#include <algorithm>
#include <cstdint>

namespace prim {

// srcDst = |srcDst|, with -32768 becoming 32767.
inline Status absSat(int16_t* srcDst, int step, Size roi) {
    return mapRegionInPlace<1>(srcDst, step, roi, [](int16_t v) {
        return static_cast<int16_t>(v < 0 ? (v == -32768 ? 32767 : -v) : v);
    });
}

// srcDst = (srcDst + c) * 2^-s, rounded and saturated as in prim_arith16s.h.
inline Status addCSfs(int16_t c, int16_t* srcDst, int step, Size roi, int scaleFactor) {
    if (scaleFactor == 0)
        return mapRegionInPlace<1>(srcDst, step, roi, [c](int16_t v) {
            return static_cast<int16_t>(std::clamp(int{v} + int{c}, -32768, 32767));
        });
    return mapRegionInPlace<1>(srcDst, step, roi, [c, scaleFactor](int16_t v) {
        return scaleSat16s(int64_t{v} + c, scaleFactor);
    });
}

// The smallest sample of the region.
inline Status minValue(const int16_t* src, int step, Size roi, int16_t* minVal) {
    if (Status s = checkRegion(src, step, roi)) return s;
    if (!minVal) return kNullPtrErr;
    int16_t m = src[0];
    for (int y = 0; y < roi.height; ++y) {
        const int16_t* r = rowAt(src, step, y);
        for (int x = 0; x < roi.width; ++x) m = std::min(m, r[x]);
    }
    *minVal = m;
    return kOk;
}

enum class CmpOp { Less, Greater };

// mask = 255 where src op value holds, else 0.
inline Status compareC(const int16_t* src, int srcStep, int16_t value, uint8_t* mask, int maskStep,
                       Size roi, CmpOp op) {
    if (Status s = checkRegion2(src, srcStep, mask, maskStep, roi)) return s;
    for (int y = 0; y < roi.height; ++y) {
        const int16_t* a = rowAt(src, srcStep, y);
        uint8_t* m = rowAt(mask, maskStep, y);
        if (op == CmpOp::Less) {
            for (int x = 0; x < roi.width; ++x) m[x] = a[x] < value ? 255 : 0;
        } else {
            for (int x = 0; x < roi.width; ++x) m[x] = a[x] > value ? 255 : 0;
        }
    }
    return kOk;
}

// dst = value wherever the one-channel 8-bit mask is non-zero; other samples keep theirs.
template <class T>
Status setMasked(T value, T* dst, int dstStep, Size roi, const uint8_t* mask, int maskStep) {
    if (Status s = checkRegion2(dst, dstStep, mask, maskStep, roi)) return s;
    for (int y = 0; y < roi.height; ++y) {
        T* d = rowAt(dst, dstStep, y);
        const uint8_t* m = rowAt(mask, maskStep, y);
        for (int x = 0; x < roi.width; ++x) d[x] = m[x] ? value : d[x];
    }
    return kOk;
}

// Histogram over nLevels - 1 bins: hist[k] counts the samples v with levels[k] <= v <
// levels[k + 1], so samples below levels[0] or at or above levels[nLevels - 1] fall in no bin.
// levels must not decrease (a repeated level makes an empty bin). Fewer than 2 levels or
// decreasing levels give kSizeErr; kMemAllocErr when the value-to-bin table (one int per value
// between the first and last level) cannot be allocated.
Status histogramRange(const int16_t* src, int step, Size roi, int32_t* hist, const int32_t* levels,
                      int nLevels);

} // namespace prim
