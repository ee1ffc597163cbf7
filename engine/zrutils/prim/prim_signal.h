// One-dimensional operations on 16-bit vectors: the running median.
#pragma once

#include "primitives.h"

#include <cstdint>

namespace prim {

// State of the running median: a count for every 16-bit value, a bitmap of the values present
// and a bitmap of its non-empty 64-bit words (about 264 KB), so that a step of the window (one
// sample out, one in, the median moved to the next value present) costs the same whatever the
// window's width. Empty between calls; one state per thread, reused for every vector.
struct MedianFilter1DState;

// A new, empty state in *state (null and kMemAllocErr when memory runs out; kNullPtrErr for a
// null state pointer). Released with medianFilter1DFree.
Status medianFilter1DInitAlloc(MedianFilter1DState** state);
void medianFilter1DFree(MedianFilter1DState* state);

// Running median with a window of 2 * halfWidth + 1 samples: dst[i] is the median of
// src[i - halfWidth .. i + halfWidth], where samples beyond either end of the vector count as
// copies of the end sample. halfWidth 0 copies (and needs no state); halfWidth stays below
// 2^30. Not in place (src and dst must not overlap). O(len + halfWidth) whatever the values.
// Errors: null operands (kNullPtrErr), len <= 0 or halfWidth < 0 (kSizeErr).
Status medianFilter1D(const int16_t* src, int16_t* dst, int len, int halfWidth,
                      MedianFilter1DState* state);

} // namespace prim
