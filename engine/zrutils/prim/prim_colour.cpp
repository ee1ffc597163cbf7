/*
 * Converts float pixels between RGB and HLS, one pixel at a time, after a region check whose error
 * status is returned before any pixel is touched. The forward direction derives all three values
 * from the largest and smallest channel. The inverse rebuilds those two extremes from lightness
 * and saturation, then reads each channel off one shared hue curve, shifted by a third of a turn
 * for red and blue.
 */
#include "prim_colour.h"

#include <algorithm>

namespace prim {

namespace {

// One channel of the HLS inverse: h is in sixths of a turn, wrapped into 0..6.
inline float hlsChannel(float m1, float m2, float h) {
    // One wrap each way is enough, since hue in 0..1 with the shift of 2 gives -2..8.
    if (h < 0.0f) h += 6.0f;
    if (h >= 6.0f) h -= 6.0f;
    // The curve climbs from m1 to m2 over one sixth, holds m2 for two, falls over one and rests at
    // m1 for two.
    if (h < 1.0f) return m1 + (m2 - m1) * h;
    if (h < 3.0f) return m2;
    if (h < 4.0f) return m1 + (m2 - m1) * (4.0f - h);
    return m1;
}

} // namespace

Status rgbToHLS(const float* src, int srcStep, float* dst, int dstStep, Size roi) {
    if (Status s = checkRegion2(src, srcStep, dst, dstStep, roi)) return s;
    for (int y = 0; y < roi.height; ++y) {
        const float* a = rowAt(src, srcStep, y);
        float* d = rowAt(dst, dstStep, y);
        for (int x = 0; x < roi.width; ++x) {
            const float r = a[3 * x], g = a[3 * x + 1], b = a[3 * x + 2];
            const float mx = std::max(r, std::max(g, b));
            const float mn = std::min(r, std::min(g, b));
            const float l = (mx + mn) * 0.5f;
            float h = 0.0f, s = 0.0f;
            const float delta = mx - mn;
            if (delta > 0.0f) {
                // For samples in 0..1 neither divisor can be zero here, because the maximum is
                // strictly above the minimum.
                s = l <= 0.5f ? delta / (mx + mn) : delta / (2.0f - mx - mn);
                // Hue in sixths of a turn from the channel that holds the maximum.
                if (r == mx)
                    h = (g - b) / delta;
                else if (g == mx)
                    h = 2.0f + (b - r) / delta;
                else
                    h = 4.0f + (r - g) / delta;
                h /= 6.0f;
                // Only a red maximum with b > g gets here: (1, 0, 0.5) gives -1/12, stored as
                // 11/12.
                if (h < 0.0f) h += 1.0f;
            }
            d[3 * x] = h;
            d[3 * x + 1] = l;
            d[3 * x + 2] = s;
        }
    }
    return kOk;
}

Status hlsToRGB(const float* src, int srcStep, float* dst, int dstStep, Size roi) {
    if (Status s = checkRegion2(src, srcStep, dst, dstStep, roi)) return s;
    for (int y = 0; y < roi.height; ++y) {
        const float* a = rowAt(src, srcStep, y);
        float* d = rowAt(dst, dstStep, y);
        for (int x = 0; x < roi.width; ++x) {
            const float h = a[3 * x], l = a[3 * x + 1], s = a[3 * x + 2];
            if (s == 0.0f) {
                d[3 * x] = d[3 * x + 1] = d[3 * x + 2] = l;
                continue;
            }
            // m2 is the largest channel and m1 the smallest. Pure green (1/3, 0.5, 1) gives m2 = 1
            // and m1 = 0.
            const float m2 = l <= 0.5f ? l * (1.0f + s) : l + s - l * s;
            const float m1 = 2.0f * l - m2;
            const float h6 = h * 6.0f;
            d[3 * x] = hlsChannel(m1, m2, h6 + 2.0f);
            d[3 * x + 1] = hlsChannel(m1, m2, h6);
            d[3 * x + 2] = hlsChannel(m1, m2, h6 - 2.0f);
        }
    }
    return kOk;
}

} // namespace prim
