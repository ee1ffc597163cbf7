/*
 * Filters and sorts runs of 16-bit samples. The median sorts its window once, then updates it per
 * output sample by taking one value out and putting one in, so the window stays ordered in `work`.
 * Positions beyond either end read the nearest end sample.
 */
#include "prim_signal.h"

#include <algorithm>
#include <cstring>

namespace prim {

Status medianFilter1D(const int16_t* src, int16_t* dst, int len, int halfWidth, int16_t* work) {
    // `work` must hold 2 * halfWidth + 1 samples. With a halfWidth above 0, src and dst must not
    // overlap, because outgoing samples are read from src after earlier outputs are written.
    if (!src || !dst || (!work && halfWidth > 0)) return kNullPtrErr;
    if (len <= 0 || halfWidth < 0) return kSizeErr;
    if (halfWidth == 0) {
        std::memmove(dst, src, static_cast<size_t>(len) * sizeof(int16_t));
        return kOk;
    }
    const int r = halfWidth, n = 2 * r + 1;
    auto at = [src, len](ptrdiff_t i) { return src[i < 0 ? 0 : (i >= len ? len - 1 : i)]; };

    // Window of position 0, sorted; the median is always its middle element.
    for (int k = 0; k < n; ++k) work[k] = at(ptrdiff_t(k) - r);
    std::sort(work, work + n);
    dst[0] = work[r];

    for (int i = 1; i < len; ++i) {
        const int16_t out = at(ptrdiff_t(i) - r - 1);
        const int16_t in = at(ptrdiff_t(i) + r);
        if (in == out) {
            dst[i] = work[r];
            continue;
        }
        // Replace one copy of `out` by `in` and shift the samples between them by one place.
        const int p = int(std::lower_bound(work, work + n, out) - work);
        // Window {1, 3, 5} with out 1 and in 4: p = 0, q = 2, one sample moves down and 4 lands at
        // index 1, giving {3, 4, 5}.
        if (in > out) {
            const int q = int(std::lower_bound(work + p + 1, work + n, in) - work);
            std::memmove(work + p, work + p + 1, size_t(q - p - 1) * sizeof(int16_t));
            work[q - 1] = in;
        } else {
            const int q = int(std::upper_bound(work, work + p, in) - work);
            std::memmove(work + q + 1, work + q, size_t(p - q) * sizeof(int16_t));
            work[q] = in;
        }
        dst[i] = work[r];
    }
    return kOk;
}

Status sortAscend(int16_t* srcDst, int len) {
    if (!srcDst) return kNullPtrErr;
    if (len <= 0) return kSizeErr;
    std::sort(srcDst, srcDst + len);
    return kOk;
}

} // namespace prim
