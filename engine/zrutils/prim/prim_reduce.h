// Reductions of float regions and vectors: the position of the minimum, and sums of differences
// accumulated in double precision. Results go to caller-provided outputs, which stay untouched
// when the arguments are refused.
#pragma once

#include "primitives.h"

namespace prim {

// The minimum of a region and its position; the first in row-major order on ties. NaN samples
// never win against a number (the first sample is the start value).
inline Status minIndex(const float* src, int step, Size roi, float* minVal, int* indexX,
                       int* indexY) {
    if (Status s = checkRegion(src, step, roi)) return s;
    if (!minVal || !indexX || !indexY) return kNullPtrErr;
    float best = src[0];
    int bx = 0, by = 0;
    for (int y = 0; y < roi.height; ++y) {
        const float* r = rowAt(src, step, y);
        for (int x = 0; x < roi.width; ++x)
            if (r[x] < best) {
                best = r[x];
                bx = x;
                by = y;
            }
    }
    *minVal = best;
    *indexX = bx;
    *indexY = by;
    return kOk;
}

// Sum over a region of f(a - b), the difference in double precision.
template <class F>
Status sumOfDiff(const float* a, int stepA, const float* b, int stepB, Size roi, double* sum, F f) {
    if (Status s = checkRegion2(a, stepA, b, stepB, roi)) return s;
    if (!sum) return kNullPtrErr;
    double acc = 0;
    for (int y = 0; y < roi.height; ++y) {
        const float* ra = rowAt(a, stepA, y);
        const float* rb = rowAt(b, stepB, y);
        for (int x = 0; x < roi.width; ++x)
            acc += f(static_cast<double>(ra[x]) - static_cast<double>(rb[x]));
    }
    *sum = acc;
    return kOk;
}

// Sum of |a - b| over a region, in double precision.
inline Status normDiffL1(const float* a, int stepA, const float* b, int stepB, Size roi,
                         double* sum) {
    return sumOfDiff(a, stepA, b, stepB, roi, sum, [](double d) { return std::fabs(d); });
}

// Sum of (a - b)^2 over a region, in double precision (the squared L2 distance).
inline Status sumSqrDiff(const float* a, int stepA, const float* b, int stepB, Size roi,
                         double* sum) {
    return sumOfDiff(a, stepA, b, stepB, roi, sum, [](double d) { return d * d; });
}

// Sum of len floats in double precision (four interleaved partial sums, added in order at the
// end, so the additions pipeline).
inline Status sum(const float* src, int len, double* out) {
    if (!src || !out) return kNullPtrErr;
    if (len <= 0) return kSizeErr;
    double acc[4] = {0, 0, 0, 0};
    const ptrdiff_t n4 = len / 4 * 4;
    for (ptrdiff_t i = 0; i < n4; i += 4)
        for (int l = 0; l < 4; ++l) acc[l] += src[i + l];
    for (ptrdiff_t i = n4; i < len; ++i) acc[i - n4] += src[i];
    *out = ((acc[0] + acc[1]) + acc[2]) + acc[3];
    return kOk;
}

} // namespace prim
