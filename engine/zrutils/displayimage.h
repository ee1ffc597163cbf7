// Host images (PSImage) to 32-bit display images: pixels of bytes B, G, R, A in this order (a
// little-endian ARGB32 image), alpha 255, optionally resized and colour-converted between ICC
// profiles.
//
// Display value of a sample: 8-bit as it is; 16-bit (15-bit scale) s >> 7, at most 255.
// Formats 1 and 3 are packed R, G, B; 5 and 6 carry a colourless first sample, then R, G, B.
#pragma once

#include "zrrecords.h"

#include <cstdint>

// True for arguments the conversions can work with: a format with three channels, a resize scale
// (outside [0.99, 1.01]) that is a positive finite number, pointers, positive sizes, rows at
// least as long as their pixels and 16-bit samples at even addresses. The exports refuse
// anything else with -3 before writing.
bool displayArgumentsUsable(const PSImage* src, const uint8_t* dst, int dstRowBytes, int dstWidth,
                            int dstHeight, float scale);

// Fills the dstWidth x dstHeight region of dst (rows dstRowBytes apart) from src; the arguments
// must be usable (displayArgumentsUsable).
// - scale within [0.99, 1.01] (or NaN): copy of the top-left min(dst, src) corner; other
//   destination pixels keep what they held.
// - otherwise: linear resize by scale in both directions, one channel at a time through 8-bit
//   planes; the computed part (prim::resizeLinear8u) is extended over the rest of the region by
//   repeating its last column and row, so every destination pixel is written.
// Returns 1; -1001 when an exception (out of memory) stopped the conversion, the destination
// then partly written. Rows run in parallel over the current OpenMP thread count; never throws.
int psImageToDisplay(const PSImage* src, uint8_t* dst, int dstRowBytes, int dstWidth, int dstHeight,
                     float scale) noexcept;

// psImageToDisplay, then, unless both profile pointers are null, iccConvertQImage on the whole
// region (a missing side is sRGB): returns its 1 or 0 (a profile or transform could not be
// made; pixels unconverted), or -500 when it threw. profiles must not be null.
int psImageToDisplayICC(const IccProfiles* profiles, const PSImage* src, uint8_t* dst,
                        int dstRowBytes, int dstWidth, int dstHeight, float scale) noexcept;
