// Median filters of signed 16-bit images: the cross-shaped medians of 5 and 9 samples and the
// square s x s median.
//
// Border rule: dst covers exactly the region; src is read up to the mask radius outside it, so
// the caller keeps that frame inside src's buffer. src and dst must not overlap.
#pragma once

#include "primitives.h"

namespace prim {

// Mask codes of the cross medians.
enum MedianCrossMask : int {
    kMedianCross3x3 = 33, // the sample and its four direct neighbours
    kMedianCross5x5 = 55, // the sample and two neighbours in each of the four directions
};

// Median of the cross of the given mask code around each pixel; an unknown code gives
// kNotSupportedModeErr.
Status filterMedianCross(const short* src, int srcStep, short* dst, int dstStep, Size roi,
                         int mask);

// Median of the maskSize x maskSize square centred on each pixel; maskSize must be odd
// (kNotSupportedModeErr otherwise).
Status filterMedianSquare(const short* src, int srcStep, short* dst, int dstStep, Size roi,
                          int maskSize);

} // namespace prim
