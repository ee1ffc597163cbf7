#include "prim_signal.h"

#include <algorithm>
#include <cstring>

namespace prim {

Status medianFilter1D(const int16_t* src, int16_t* dst, int len, int halfWidth, int16_t* work) {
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
        if (in != out) {
            // Replace one copy of `out` by `in` and shift the samples between them by one
            // place. Both positions come from one branch-free counting pass, which vectorises
            // and beats binary searches on noisy data.
            const int16_t inKey = in > out ? in : int16_t(in + 1); // in < out <= 32767 here
            int p = 0, q = 0;
            for (int k = 0; k < n; ++k) {
                p += work[k] < out;   // work[p] == out
                q += work[k] < inKey; // first sample >= in (in > out) or > in (in < out)
            }
            if (in > out) {
                for (int k = p; k < q - 1; ++k) work[k] = work[k + 1];
                work[q - 1] = in;
            } else {
                for (int k = p; k > q; --k) work[k] = work[k - 1];
                work[q] = in;
            }
        }
        dst[i] = work[r];
    }
    return kOk;
}

} // namespace prim
