// Resizing of one-channel float images by scale factors with cubic interpolation.
#pragma once

#include "primitives.h"

namespace prim {

// The cubic convolution kernel with a = -0.5 (Catmull-Rom) at distance t.
float cubicWeight(float t);

// Resizes src (srcSize) into the whole of dst (dstSize) by the factors xFactor and yFactor.
//
// Pixel centres map onto each other: destination column x samples the source at
// (x + 0.5) / xFactor - 0.5, rows likewise. Each value is interpolated separably (rows first,
// then columns) from the 4 x 4 source neighbours with the Catmull-Rom kernel. Border rule:
// neighbours beyond the source repeat its edge samples. Runs on the calling thread.
//
// Errors: null pointers, empty sizes, bad steps; factors that are not positive finite numbers
// (kSizeErr); kMemAllocErr when the work buffer cannot be allocated. Nothing is written then.
Status resizeCubic(const float* src, int srcStep, Size srcSize, float* dst, int dstStep,
                   Size dstSize, double xFactor, double yFactor);

} // namespace prim
