/*
 * Counts signed 16-bit samples into bins through a lookup table holding one bin index per 16-bit
 * value between the outer levels, so each sample costs a range test and one table read.
 */
#include "prim_ops16s.h"

#include <algorithm>

namespace prim {

Status histogramRange(const int16_t* src, int step, Size roi, int32_t* hist, const int32_t* levels,
                      int nLevels) {
    if (Status s = checkRegion(src, step, roi)) return s;
    if (!hist || !levels) return kNullPtrErr;
    if (nLevels < 2) return kSizeErr;
    for (int k = 1; k < nLevels; ++k)
        if (levels[k] < levels[k - 1]) return kSizeErr;

    // The samples that can land in a bin, [lo, hi), and each value's bin.
    const int32_t lo = std::max(levels[0], int32_t{-32768});
    // The upper bound is exclusive, so 32768 lets a sample of 32767 be counted.
    const int32_t hi = std::min(levels[nLevels - 1], int32_t{32768});
    int32_t* bin = nullptr;
    if (lo < hi) {
        bin = mallocVector<int32_t>(hi - lo);
        if (!bin) return kMemAllocErr;
        // Levels 0, 10, 10, 20 put value 10 in bin 2, since bin 1 spans nothing.
        for (int k = 0; k + 1 < nLevels; ++k)
            for (int32_t v = std::max(levels[k], lo); v < std::min(levels[k + 1], hi); ++v)
                bin[v - lo] = k;
    }
    // Cleared only after the allocation has succeeded, so a failure leaves hist untouched.
    std::fill(hist, hist + nLevels - 1, 0);
    if (!bin) return kOk;
    for (int y = 0; y < roi.height; ++y) {
        const int16_t* r = rowAt(src, step, y);
        for (int x = 0; x < roi.width; ++x)
            if (r[x] >= lo && r[x] < hi) ++hist[bin[r[x] - lo]];
    }
    freeVector(bin);
    return kOk;
}

} // namespace prim
