// Resizing of one-channel 8-bit images by scale factors with linear interpolation.
#pragma once

#include "primitives.h"

#include <cstdint>

namespace prim {

// Resizes src (srcSize) into the top-left part of dst by the factors xFactor and yFactor.
//
// The computed part is cw = min(dstSize.width, floor(W * xFactor + 1e-7)) columns by
// ch = min(dstSize.height, floor(H * yFactor + 1e-7)) rows, W and H being the source size, and
// never less than one column and one row. Destination column x samples the source at
// x * (W - 1) / (W * xFactor - 1) (column 0 when W * xFactor <= 1), so the first and the last
// computed column fall on the first and the last source column; rows likewise. Values between
// source pixels are interpolated linearly in both directions from the four neighbours and
// rounded to nearest. Destination pixels outside the computed part are not written; *computed
// (optional) receives its size. Runs on the calling thread.
//
// Errors: null pointers, empty sizes, bad steps; factors that are not positive finite numbers
// (kSizeErr). Nothing is written then.
Status resizeLinear8u(const uint8_t* src, int srcStep, Size srcSize, uint8_t* dst, int dstStep,
                      Size dstSize, double xFactor, double yFactor, Size* computed = nullptr);

} // namespace prim
