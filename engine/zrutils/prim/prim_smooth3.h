// 3x3 Gaussian smoothing of float images (weights 1 2 1 by 1 2 1, divided by 16).
#pragma once

#include "primitives.h"

namespace prim {

// dst = 3x3 Gaussian of src over roi. Reads one pixel around the region of src, which must be
// addressable (the caller's border); writes only the region of dst. Not in place.
inline Status filterGauss3x3(const float* src, int srcStep, float* dst, int dstStep, Size roi) {
    if (Status s = checkRegion2(src, srcStep, dst, dstStep, roi)) return s;
    for (int y = 0; y < roi.height; ++y) {
        const float* a = rowAt(src, srcStep, y - 1);
        const float* b = rowAt(src, srcStep, y);
        const float* c = rowAt(src, srcStep, y + 1);
        float* d = rowAt(dst, dstStep, y);
        for (int x = 0; x < roi.width; ++x) {
            const float top = a[x - 1] + 2.0f * a[x] + a[x + 1];
            const float mid = b[x - 1] + 2.0f * b[x] + b[x + 1];
            const float bot = c[x - 1] + 2.0f * c[x] + c[x + 1];
            d[x] = (top + 2.0f * mid + bot) * 0.0625f;
        }
    }
    return kOk;
}

} // namespace prim
