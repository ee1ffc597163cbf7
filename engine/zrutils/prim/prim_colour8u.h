// Channel copies between packed three-channel and one-channel 8-bit regions, and the BT.601
// studio-range conversion between packed RGB and three Y, Cb, Cr planes.
#pragma once

#include "primitives.h"

#include <cstdint>

namespace prim {

// One channel (0..2) of packed three-channel pixels into a one-channel region.
Status copyChannelC3C1(const uint8_t* src, int srcStep, int channel, uint8_t* dst, int dstStep,
                       Size roi);

// A one-channel region into one channel (0..2) of packed pixels; the other two are untouched.
Status copyChannelC1C3(const uint8_t* src, int srcStep, uint8_t* dst, int dstStep, int channel,
                       Size roi);

// A one-channel region into all three channels of packed pixels (grey).
Status dupC1C3(const uint8_t* src, int srcStep, uint8_t* dst, int dstStep, Size roi);

// Packed R, G, B to planes Y, Cb, Cr (each with its own pointer, one shared step):
//   Y = 16 + 0.257 R + 0.504 G + 0.098 B, Cb = 128 - 0.148 R - 0.291 G + 0.439 B,
//   Cr = 128 + 0.439 R - 0.368 G - 0.071 B,
// each rounded to nearest (ties to even) from the exact value; Y lies in 16..235, Cb and Cr in
// 16..240.
Status rgbToYCbCr(const uint8_t* src, int srcStep, uint8_t* const dst[3], int dstStep, Size roi);

// The inverse, rounded to nearest (ties to even) and saturated to 0..255:
//   R = 1.164 (Y - 16) + 1.596 (Cr - 128), G = 1.164 (Y - 16) - 0.392 (Cb - 128) - 0.813 (Cr -
//   128), B = 1.164 (Y - 16) + 2.017 (Cb - 128).
Status yCbCrToRgb(const uint8_t* const src[3], int srcStep, uint8_t* dst, int dstStep, Size roi);

} // namespace prim
