// Box (mean) filter of float images.
#pragma once

#include "primitives.h"

namespace prim {

// dst(x, y) = mean of src(x - anchorX + i, y - anchorY + j), 0 <= i < maskW, 0 <= j < maskH,
// summed row by row in float and multiplied by 1 / (maskW x maskH).
// Border rule: none; the whole neighbourhood of every ROI pixel must lie inside the caller's
// source buffer (the caller pads or shrinks the ROI). src and dst must not overlap.
// A mask of 0 or less, or an anchor outside the mask, gives kSizeErr.
inline Status filterBox(const float* src, int srcStep, float* dst, int dstStep, Size roi, int maskW,
                        int maskH, int anchorX, int anchorY) {
    if (Status s = checkRegion2(src, srcStep, dst, dstStep, roi)) return s;
    if (maskW <= 0 || maskH <= 0 || anchorX < 0 || anchorX >= maskW || anchorY < 0 ||
        anchorY >= maskH)
        return kSizeErr;
    const float scale = 1.0f / static_cast<float>(maskW * maskH);
    for (int y = 0; y < roi.height; ++y) {
        float* d = rowAt(dst, dstStep, y);
        for (int x = 0; x < roi.width; ++x) d[x] = 0.0f;
        for (int j = 0; j < maskH; ++j) {
            const float* s = rowAt(src, srcStep, y - anchorY + j) - anchorX;
            for (int i = 0; i < maskW; ++i)
                for (int x = 0; x < roi.width; ++x) d[x] += s[x + i];
        }
        for (int x = 0; x < roi.width; ++x) d[x] *= scale;
    }
    return kOk;
}

} // namespace prim
