// Colour operations on float samples: a 3x4 colour twist of three separate planes in place, and
// the conversions between red-green-blue and hue-lightness-saturation of three-channel pixels.
#pragma once

#include "primitives.h"

namespace prim {

// For every pixel, with (c0, c1, c2) its values in planes 0, 1, 2: plane r becomes
// t[r][0] c0 + t[r][1] c1 + t[r][2] c2 + t[r][3], summed left to right in float. The three planes
// share the row step.
inline Status colorTwistP3InPlace(float* p0, float* p1, float* p2, int step, Size roi,
                                  const float t[3][4]) {
    if (!p1 || !p2 || !t) return kNullPtrErr;
    if (Status s = checkRegion(p0, step, roi)) return s;
    for (int y = 0; y < roi.height; ++y) {
        float* a = rowAt(p0, step, y);
        float* b = rowAt(p1, step, y);
        float* c = rowAt(p2, step, y);
        for (int x = 0; x < roi.width; ++x) {
            const float c0 = a[x], c1 = b[x], c2 = c[x];
            a[x] = t[0][0] * c0 + t[0][1] * c1 + t[0][2] * c2 + t[0][3];
            b[x] = t[1][0] * c0 + t[1][1] * c1 + t[1][2] * c2 + t[1][3];
            c[x] = t[2][0] * c0 + t[2][1] * c1 + t[2][2] * c2 + t[2][3];
        }
    }
    return kOk;
}

// Three-channel R, G, B (0..1) to H, L, S: hue as a fraction of a full turn in 0..1 (red 0,
// green 1/3, blue 2/3), lightness (max + min) / 2, saturation (max - min) / (max + min) for
// lightness up to 0.5, else (max - min) / (2 - max - min); hue and saturation 0 for grey.
Status rgbToHLS(const float* src, int srcStep, float* dst, int dstStep, Size roi);

// The inverse of rgbToHLS for H, L, S in 0..1 (callers clamp first).
Status hlsToRGB(const float* src, int srcStep, float* dst, int dstStep, Size roi);

} // namespace prim
