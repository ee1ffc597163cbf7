/*
 * Computes medians of 16-bit images over a cross or a square window around each pixel. Crosses of
 * five or nine samples go through fixed min/max networks, row by row; square windows are gathered
 * into a buffer and partially sorted. Both paths read src beyond roi by the window's radius, so
 * that border must be addressable, and dst must not overwrite samples that later windows still
 * read.
 */
#include "prim_median.h"

#include <algorithm>
#include <vector>

namespace prim {

namespace {

// Min/max networks: branch-free, so the row loops vectorise on 16-bit lanes.
inline short lo(short a, short b) {
    return a < b ? a : b;
}
inline short hi(short a, short b) {
    return a < b ? b : a;
}
inline void sort2(short& a, short& b) {
    const short t = lo(a, b);
    b = hi(a, b);
    a = t;
}

inline short median3(short a, short b, short c) {
    return hi(lo(a, b), lo(hi(a, b), c));
}

// The median of five: the larger of the two pair minima and the smaller of the two pair maxima
// bracket it together with e.
inline short median5(short a, short b, short c, short d, short e) {
    // For 9, 2, 4, 7 and e = 5, the minima 2 and 4 give 4, the maxima 9 and 7 give 7, and the
    // median of 5, 4 and 7 is 5.
    return median3(e, hi(lo(a, b), lo(c, d)), lo(hi(a, b), hi(c, d)));
}

// The 19-exchange median-of-nine network.
inline short median9(short p0, short p1, short p2, short p3, short p4, short p5, short p6, short p7,
                     short p8) {
    // These nine exchanges sort each triple (p0..p2, p3..p5, p6..p8) ascending; the later steps
    // rely on that order.
    sort2(p1, p2);
    sort2(p4, p5);
    sort2(p7, p8);
    sort2(p0, p1);
    sort2(p3, p4);
    sort2(p6, p7);
    sort2(p1, p2);
    sort2(p4, p5);
    sort2(p7, p8);
    // Across the sorted triples, p6 ends as the largest minimum, p2 as the smallest maximum and p4
    // as the median of the middles. The last three exchanges leave the median of those three in
    // p4.
    sort2(p0, p3);
    sort2(p5, p8);
    sort2(p4, p7);
    sort2(p3, p6);
    sort2(p1, p4);
    sort2(p2, p5);
    sort2(p4, p7);
    sort2(p4, p2);
    sort2(p6, p4);
    sort2(p4, p2);
    return p4;
}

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
            // Only the middle element has to land in its sorted place: index 4 of 9 for a 3x3
            // mask. The reordering is harmless because the next pixel refills the whole window.
            std::nth_element(window.begin(), middle, window.end());
            out[x] = *middle;
        }
    }
    return kOk;
}

} // namespace prim
