#include "prim_histogram.h"

#include <algorithm>

namespace prim {

Status histogramEven(const uint8_t* src, int step, Size roi, int32_t* hist, int32_t* levels,
                     int nLevels, int lowerLevel, int upperLevel) {
    if (!hist || !levels) return kNullPtrErr;
    if (Status s = checkRegion(src, step, roi)) return s;
    if (nLevels < 2 || upperLevel <= lowerLevel) return kSizeErr;

    const int64_t span = int64_t(upperLevel) - lowerLevel;
    for (int k = 0; k < nLevels; ++k)
        levels[k] = static_cast<int32_t>(lowerLevel + int64_t(k) * span / (nLevels - 1));

    // Bin of every byte value (-1: not counted), then one table look-up per pixel.
    // Levels are non-decreasing, so the bin is the last k with levels[k] <= v.
    int bin[256];
    for (int v = 0; v < 256; ++v) {
        const int k = int(std::upper_bound(levels, levels + nLevels, v) - levels) - 1;
        bin[v] = (k >= 0 && k + 1 < nLevels) ? k : -1;
    }
    int64_t counts[256] = {};
    for (int y = 0; y < roi.height; ++y) {
        const uint8_t* r = rowAt(src, step, y);
        for (int x = 0; x < roi.width; ++x) ++counts[r[x]];
    }
    for (int k = 0; k + 1 < nLevels; ++k) hist[k] = 0;
    for (int v = 0; v < 256; ++v)
        if (bin[v] >= 0) hist[bin[v]] += static_cast<int32_t>(counts[v]);
    return kOk;
}

} // namespace prim
