// Histograms of 8-bit images.
#pragma once

#include "primitives.h"

#include <cstdint>

namespace prim {

// Histogram with nLevels - 1 bins of even width between lowerLevel and upperLevel.
// levels[k] = lowerLevel + k * (upperLevel - lowerLevel) / (nLevels - 1) (integer division), for
// k = 0..nLevels-1; hist[k] counts the pixels v with levels[k] <= v < levels[k + 1], so values
// outside [levels[0], levels[nLevels - 1]) are not counted. 257 levels from 0 to 256 give one
// bin per value. hist needs nLevels - 1 entries, levels nLevels.
// Errors: null operands, empty region, bad step, nLevels < 2 or upperLevel <= lowerLevel
// (kSizeErr); hist and levels are then untouched.
Status histogramEven(const uint8_t* src, int step, Size roi, int32_t* hist, int32_t* levels,
                     int nLevels, int lowerLevel, int upperLevel);

} // namespace prim
