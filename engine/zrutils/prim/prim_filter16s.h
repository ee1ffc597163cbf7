// 2-D filtering of signed 16-bit regions with an integer kernel and an integer divisor.
#pragma once

#include "primitives.h"

#include <cstdint>

namespace prim {

// dst(x, y) = sum over i < kh, j < kw of kernel[i * kw + j] * src(x + j - anchorX,
// y + i - anchorY), divided by divisor with rounding to nearest (ties to even), saturated to
// int16. The sum is formed in 32 bits: callers keep sum |kernel| * 32768 below 2^31.
// Border rule: none. src points at the pixel that lines up with dst's first pixel and must be
// readable anchorX columns to the left, kw - 1 - anchorX to the right of the region, and anchorY
// rows above, kh - 1 - anchorY rows below it. The kernel is applied as given (not mirrored).
// dst must not overlap src.
Status filter16s(const int16_t* src, int srcStep, int16_t* dst, int dstStep, Size dstRoi,
                 const int32_t* kernel, int kw, int kh, int anchorX, int anchorY, int divisor);

} // namespace prim
