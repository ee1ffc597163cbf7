// Colour transforms of images held as three float planes (R, G, B in 0..1, or the transformed
// channels): luma, a fixed luma/colour-difference twist and its inverse, and RGB <-> HLS. No
// clipping except where stated. Working images throw ImageOutOfMemory when they cannot be
// allocated.
#pragma once

#include "zrimage.h"

// out = 0.299 R + 0.587 G + 0.114 B over out's ROI, summed in that order in float (R, G and B
// addressed from their ROI origins). Statuses go to out->status.
void lumaFromRGBPlanes(const IMG<float, 1>& red, const IMG<float, 1>& green,
                       const IMG<float, 1>& blue, IMG<float, 1>* out);

// Three planes in the order red, green, blue.
struct PlaneTriple {
    IMG<float, 1>* red;
    IMG<float, 1>* green;
    IMG<float, 1>* blue;
    void lumaFromRGBPlanes(IMG<float, 1>* out) const {
        ::lumaFromRGBPlanes(*red, *green, *blue, out);
    }
};

// In place over the first plane's full size and row step (all three planes alike): channel r of
// every pixel becomes t[r][0] c0 + t[r][1] c1 + t[r][2] c2 + t[r][3] with the fixed table chosen
// by plain (without offsets) or not (colour differences offset into 0..1). The inverse tables
// undo the forward ones only approximately: the weights are rounded to 4 or 5 digits. Return 1.
int colorTwistRGBToYUV(IMG<float, 1>* planes[3], bool plain);
int colorTwistYUVToRGB(IMG<float, 1>* planes[3], bool plain);

// In place: R, G, B to hue (fraction of a turn), lightness, saturation, and back. The inverse
// clamps H, L and S to 0..1 first. Return 1.
int rgbPlanesToHLS(IMG<float, 1>* planes[3]);
int hlsPlanesToRGB(IMG<float, 1>* planes[3]);
