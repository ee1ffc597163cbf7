// Noise normalisation: lookup tables that make the noise level uniform over intensity, and the
// conversions of packed host RGB into three padded luma/colour-difference planes and back.
//
// Planes are IMG<short,1> on the 0..32767 scale (colour differences signed). The image lands in
// a centred window of the planes' ROI (offX = (roiWidth - w) / 2, offY likewise, w and h the
// image size clipped to plane 0's ROI); the padding repeats the image's edges.
#pragma once

#include "zrimage.h"

#include <cstdint>

constexpr int kNoiseTableSize = 32768;

struct NoiseNormTables {
    int16_t* forward = nullptr; // intensity 0..32767 -> normalised 0..32767, non-decreasing
    int16_t* inverse = nullptr; // normalised -> intensity
    float shadowLevel = 0;      // noise level at black, fraction of full scale
    float midLevel = 0;
    float highlightLevel = 0;
    float limitFactor = 0;     // soft-limit factor near black and white
    float normalisedNoise = 0; // noise level in the normalised domain

    // Fills both caller-owned tables from the three levels (negative ones count as 0) and
    // returns normalisedNoise. Deterministic for any thread count.
    float setup(float shadow, float mid, float highlight, float limitFactor);
};

// Packed RGB (8-bit, or 16-bit with samples 0..32768; larger samples are clamped to 32767)
// through each channel's forward table into planes Y, U, V. Returns 1.
int zrRGBToYUV(const uint8_t* pixels, int rowBytes, int width, int height, IMG<short, 1>* planes[3],
               NoiseNormTables* tables[3]);
int zrRGBToYUV(const uint16_t* pixels, int rowBytes, int width, int height,
               IMG<short, 1>* planes[3], NoiseNormTables* tables[3]);

// Planes Y, U, V back through each channel's inverse table into packed RGB. 8-bit samples are
// the 15-bit value rounded to the nearest byte. Returns 1.
int zrYUVToRGB(IMG<short, 1>* planes[3], uint8_t* pixels, int rowBytes, int width, int height,
               NoiseNormTables* tables[3]);
int zrYUVToRGB(IMG<short, 1>* planes[3], uint16_t* pixels, int rowBytes, int width, int height,
               NoiseNormTables* tables[3]);

// Green and two green differences (G', B' - G', R' - G') through one table. Returns 1.
int zrPSRGBToGDbDr(bool is16bit, const void* pixels, int rowBytes, int width, int height,
                   IMG<short, 1>* planes[3], NoiseNormTables* table);

// Back from green differences. With a mask, the unfiltered green is kept in proportion to the
// mask and the colour differences blended by blend * mask. Returns 1.
int zrGDbDrToPSRGB(IMG<short, 1>* planes[3], bool is16bit, void* pixels, int rowBytes, int width,
                   int height, NoiseNormTables* table, float blend, IMG<uchar, 1>* mask);
