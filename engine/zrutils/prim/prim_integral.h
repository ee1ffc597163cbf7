// Integral image of squared values in double precision. Entry (x, y) is the sum of src^2 over
// every pixel (i, j) with i <= x and j <= y (inclusive, same size as the source; there is no
// extra zero row or column). Double precision because the entries grow with the pixel index: in
// single precision a patch energy taken as the difference of four entries near the far corner of
// a multi-megapixel plane loses nearly all its digits.
#pragma once

#include "primitives.h"

namespace prim {

inline Status sqrIntegral(const float* src, int srcStep, double* dst, int dstStep, Size roi) {
    if (Status s = checkRegion2(src, srcStep, dst, dstStep, roi)) return s;
    // First row: running sum from the left; first column: running sum from the top; every other
    // entry S(x, y) = v(x, y)^2 + S(x-1, y) + S(x, y-1) - S(x-1, y-1).
    const float* s0 = src;
    double* d0 = dst;
    d0[0] = static_cast<double>(s0[0]) * s0[0];
    for (int x = 1; x < roi.width; ++x) d0[x] = d0[x - 1] + static_cast<double>(s0[x]) * s0[x];
    for (int y = 1; y < roi.height; ++y) {
        const float* s = rowAt(src, srcStep, y);
        double* d = rowAt(dst, dstStep, y);
        const double* up = rowAt(dst, dstStep, y - 1);
        d[0] = up[0] + static_cast<double>(s[0]) * s[0];
        for (int x = 1; x < roi.width; ++x)
            d[x] = static_cast<double>(s[x]) * s[x] + d[x - 1] + up[x] - up[x - 1];
    }
    return kOk;
}

} // namespace prim
