// Noise estimation of a host image: luma and chroma noise levels at mid-tones and the luma level
// at black and at white, measured on a copy decimated by 4 (the caller's pixels are only read).
//
// Levels are fractions of full scale (1.0 = 32767 on the 15-bit scale).
#pragma once

#include "zrimage.h"
#include "zrrecords.h"

#include <cstdint>

// The estimation call, on an image psIsPackedRgb accepts and an output record (the export checks
// both). Writes the defaults (1e-5 five times, detail 0.3) first, then the measurement; returns
// 1 when measured, 0 for an image under 148 pixels in width or height (defaults left).
// Throws ImageOutOfMemory or std::bad_alloc when out of memory (working memory released, defaults
// left).
int qv4NoiseEstimate(const PSImage* hostImage, NoiseParams* estimateOut);

// Point-sampled copy decimated by `factor`: pixel (j, i) is image pixel (16 + factor j,
// 16 + factor i), packed 16-bit RGB (8-bit samples times 128, 16-bit samples capped at 32767),
// dw = (width - 16) / factor - 1 by dh likewise, rows 16 (6 dw / 16) + 16 bytes apart. Returns 0
// and allocates nothing when dw or dh is below 32; otherwise 1, the copy to be released with
// std::free. Throws std::bad_alloc when out of memory. Rows in parallel.
int qv4DecPSImage(const PSImage* hostImage, int factor, int16_t** pixels, int* rowBytes, int* width,
                  int* height);

// Noise level at black, at mid-tones and at white (levels[0..2]) of a green plane on 0..1: the
// mid-tone level measured directly, the other two extrapolated linearly in the square root of
// the intensity from the shadow and highlight bands (or equal to it when those bands hold too
// few samples). Returns 1.
int estimateNoiseCurve(const IMG<float, 1>* green, float levels[3]);
