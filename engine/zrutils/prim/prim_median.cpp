/*
 * Replaces each 16-bit sample by the median of a cross or a square around it. The cross sizes are
 * fixed, so their row loops pass 5 or 9 samples straight to the median helpers, while the square
 * form collects its window in a buffer and selects the middle element. Results go to a separate
 * image because later windows still need the original samples.
 */
#include "prim_median.h"

#include "prim_sortnet.h"

#include <algorithm>
#include <vector>

namespace prim {

namespace {

// Reads mid[-1] and mid[w], so the centre row needs one readable sample on either side.
void cross3Row(const short* up, const short* mid, const short* dn, short* out, int w) {
    for (int x = 0; x < w; ++x) out[x] = median5(mid[x - 1], mid[x + 1], up[x], dn[x], mid[x]);
}

void cross5Row(const short* up2, const short* up1, const short* mid, const short* dn1,
               const short* dn2, short* out, int w) {
    for (int x = 0; x < w; ++x)
        out[x] = median9(up2[x], up1[x], mid[x - 2], mid[x - 1], mid[x], mid[x + 1], mid[x + 2],
                         dn1[x], dn2[x]);
}

} // namespace

Status filterMedianCross(const short* src, int srcStep, short* dst, int dstStep, Size roi,
                         int mask) {
    // The region is checked before the mask, so a bad region hides an unknown mask code.
    if (Status s = checkRegion2(src, srcStep, dst, dstStep, roi)) return s;
    if (mask == kMedianCross3x3) {
        for (int y = 0; y < roi.height; ++y)
            cross3Row(rowAt(src, srcStep, y - 1), rowAt(src, srcStep, y),
                      rowAt(src, srcStep, y + 1), rowAt(dst, dstStep, y), roi.width);
        return kOk;
    }
    if (mask == kMedianCross5x5) {
        for (int y = 0; y < roi.height; ++y)
            cross5Row(rowAt(src, srcStep, y - 2), rowAt(src, srcStep, y - 1),
                      rowAt(src, srcStep, y), rowAt(src, srcStep, y + 1),
                      rowAt(src, srcStep, y + 2), rowAt(dst, dstStep, y), roi.width);
        return kOk;
    }
    return kNotSupportedModeErr;
}

Status filterMedianSquare(const short* src, int srcStep, short* dst, int dstStep, Size roi,
                          int maskSize) {
    if (Status s = checkRegion2(src, srcStep, dst, dstStep, roi)) return s;
    if (maskSize < 1 || maskSize % 2 == 0) return kNotSupportedModeErr;
    // For maskSize = 5, r is 2, the window holds 25 samples and the median sits at index 12. A
    // size of 1 just copies the sample.
    const int r = maskSize / 2;
    const size_t count = static_cast<size_t>(maskSize) * maskSize;
    std::vector<short> window(count);
    const auto middle = window.begin() + static_cast<ptrdiff_t>(count / 2);
    for (int y = 0; y < roi.height; ++y) {
        short* out = rowAt(dst, dstStep, y);
        for (int x = 0; x < roi.width; ++x) {
            size_t k = 0;
            for (int dy = -r; dy <= r; ++dy) {
                const short* row = rowAt(src, srcStep, y + dy) + x;
                for (int dx = -r; dx <= r; ++dx) window[k++] = row[dx];
            }
            // Selection reorders the window, so it is refilled completely for each pixel. Only the
            // middle position is guaranteed to be in sorted place, which is all a median needs.
            std::nth_element(window.begin(), middle, window.end());
            out[x] = *middle;
        }
    }
    return kOk;
}

} // namespace prim
