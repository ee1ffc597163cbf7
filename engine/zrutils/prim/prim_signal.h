// One-dimensional operations on 16-bit vectors: the running median.
#pragma once

#include "primitives.h"

#include <cstdint>

namespace prim {

// Work buffer length (in samples) that medianFilter1D needs for a half-width.
inline int medianFilter1DWorkSize(int halfWidth) {
    return halfWidth < 0 ? 0 : 2 * halfWidth + 1;
}

// Running median with a window of 2 * halfWidth + 1 samples: dst[i] is the median of
// src[i - halfWidth .. i + halfWidth], where samples beyond either end of the vector count as
// copies of the end sample. halfWidth 0 copies. work holds medianFilter1DWorkSize(halfWidth)
// samples. Not in place (src and dst must not overlap). O(len x window) at worst, typically
// far less: the window is kept sorted and each step moves one sample.
// Errors: null operands (kNullPtrErr), len <= 0 or halfWidth < 0 (kSizeErr).
Status medianFilter1D(const int16_t* src, int16_t* dst, int len, int halfWidth, int16_t* work);

} // namespace prim
