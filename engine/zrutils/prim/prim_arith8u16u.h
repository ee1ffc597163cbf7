// Saturating arithmetic with constants and depth conversions of unsigned 8- and 16-bit regions
// (their channel means are prim::mean, in prim_stats.h).
//
// Scale factor s: the exact integer result is divided by 2^s, rounding to nearest with ties to
// even (a negative s multiplies by 2^-s), then saturated to the destination type. C is the
// number of interleaved channels; a constant applies to every channel alike.
#pragma once

#include "prim_scale.h"
#include "prim_stats.h"
#include "primitives.h"

#include <algorithm>
#include <cstdint>

namespace prim {

// --- depth conversions ------------------------------------------------------------------------

// Zero extension.
inline Status convert8u16u(const uint8_t* src, int srcStep, uint16_t* dst, int dstStep, Size roi) {
    return mapRegion<1>(src, srcStep, dst, dstStep, roi,
                        [](uint8_t v) { return static_cast<uint16_t>(v); });
}

// Saturation at 255.
inline Status convert16u8u(const uint16_t* src, int srcStep, uint8_t* dst, int dstStep, Size roi) {
    return mapRegion<1>(src, srcStep, dst, dstStep, roi,
                        [](uint16_t v) { return static_cast<uint8_t>(v > 255 ? 255 : v); });
}

// --- constants --------------------------------------------------------------------------------

// srcDst = (srcDst + c) * 2^-s.
template <int C = 1, class T> Status addCSfs(T c, T* srcDst, int step, Size roi, int scaleFactor) {
    return mapRegionInPlace<C>(srcDst, step, roi, [c, scaleFactor](T v) {
        return saturateInt<T>(scaleRoundEven(int64_t{v} + c, scaleFactor));
    });
}

// dst = (src - c) * 2^-s; negative differences saturate to 0 for unsigned types.
template <int C = 1, class T>
Status subCSfs(const T* src, int srcStep, T c, T* dst, int dstStep, Size roi, int scaleFactor) {
    return mapRegion<C>(src, srcStep, dst, dstStep, roi, [c, scaleFactor](T v) {
        return saturateInt<T>(scaleRoundEven(int64_t{v} - c, scaleFactor));
    });
}
template <int C = 1, class T> Status subCSfs(T c, T* srcDst, int step, Size roi, int scaleFactor) {
    return subCSfs<C>(srcDst, step, c, srcDst, step, roi, scaleFactor);
}

// dst = (c - src) * 2^-s: the constant minus each sample.
template <int C = 1, class T>
Status subCRevSfs(const T* src, int srcStep, T c, T* dst, int dstStep, Size roi, int scaleFactor) {
    return mapRegion<C>(src, srcStep, dst, dstStep, roi, [c, scaleFactor](T v) {
        return saturateInt<T>(scaleRoundEven(int64_t{c} - v, scaleFactor));
    });
}

// srcDst = srcDst * c * 2^-s.
template <int C = 1, class T> Status mulCSfs(T c, T* srcDst, int step, Size roi, int scaleFactor) {
    return mapRegionInPlace<C>(srcDst, step, roi, [c, scaleFactor](T v) {
        return saturateInt<T>(scaleRoundEven(int64_t{v} * c, scaleFactor));
    });
}

// --- statistics -------------------------------------------------------------------------------

} // namespace prim
