// Piecewise-linear lookup of signed 16-bit samples, as a table over the whole 16-bit range.
#pragma once

#include "primitives.h"

namespace prim {

constexpr int kLut16Entries = 65536; // table[v + 32768] is the result for sample v

// Fills table from knots (levels[j], values[j]), j = 0..nLevels-1: a sample v with
// levels[j] <= v < levels[j+1] maps to
//   trunc(values[j] + (v - levels[j]) * (values[j+1] - values[j]) / (levels[j+1] - levels[j]) +
//   0.5)
// computed in double and saturated to -32768..32767. Segments whose level does not grow are
// skipped (a sample at a repeated level takes the segment of the last knot at that level); of
// overlapping segments the first in knot order applies; samples in no segment map to
// themselves. Fewer than 2 knots give kNotSupportedModeErr.
Status lutLinearTable(const int* values, const int* levels, int nLevels, short* table);

// Replaces every sample v of the region by table[v + 32768], in place.
Status lut16s(short* srcDst, int step, Size roi, const short* table);

} // namespace prim
