// Packed host pixels (R, G, B; 8-bit samples, or 16-bit samples on 0..32768) to and from the
// engine's 16-bit planes without noise normalisation: one channel at a time for the tone curve,
// and whole-image conversions with a fixed luma/colour-difference transform.
//
// Scales: zrPSGet1Ch maps an 8-bit sample to sample * 127, the whole-image conversions to
// sample * 128; 16-bit samples are used as they are, limited to 32767. Float results are
// truncated toward zero when stored. Plane arrays hold three planes of equal geometry (index 0
// R or Y, 1 G or U, 2 B or V); "centred" places the image, clipped to plane 0's ROI, at
// ((roiWidth - w) / 2, (roiHeight - h) / 2) of the ROI. Every function returns 1.
#pragma once

#include "zrimage.h"

#include <cstdint>

// One channel (clamped to 0..2) of the host pixels into the plane, from the ROI's origin; the
// image is cut to the ROI size. 8-bit: sample * 127; 16-bit: min(sample, 32767).
int zrPSGet1Ch(int is16bit, const void* pixels, int rowBytes, int width, int height,
               IMG<short, 1>* plane, int channel);
// The plane back into one channel, the other two untouched. 8-bit: max(0, v) / 127 (truncated),
// at most 255; 16-bit: max(0, v).
int zrPSSet1Ch(int is16bit, void* pixels, int rowBytes, int width, int height, IMG<short, 1>* plane,
               int channel);

// Packed RGB to centred Y, U, V planes: Y = .299 R + .587 G + .114 B, U = (B - Y) * .492,
// V = (R - Y) * .877, each times 128 for 8-bit samples. The 8-bit form fills the planes'
// padding by repeating the image's edges; the 16-bit form leaves it as it was.
int zrRGBToYUV(const uint8_t* pixels, int rowBytes, int width, int height,
               IMG<short, 1>* planes[3]);
int zrRGBToYUV(const uint16_t* pixels, int rowBytes, int width, int height,
               IMG<short, 1>* planes[3]);
// The inverse: R = 1.14 V + Y, G = Y - .394 U - .581 V, B = Y + 2.032 U (on values / 128 for
// 8-bit samples), clamped to 0..255 or 0..32767.
int zrYUVToRGB(IMG<short, 1>* planes[3], uint8_t* pixels, int rowBytes, int width, int height);
int zrYUVToRGB(IMG<short, 1>* planes[3], uint16_t* pixels, int rowBytes, int width, int height);

// R, G, B planes to Y, U, V and back, in place over plane 0's ROI; R, G, B clamped to 0..32767.
int zrP3RGB2YUV(IMG<short, 1>* planes[3]);
int zrP3YUV2RGB(IMG<short, 1>* planes[3]);

// Packed pixels to centred R, G, B planes (8-bit: sample * 128; 16-bit: min(sample, 32767)),
// padding untouched; and back (8-bit: v / 128, 16-bit: v; negative values give 0).
int zrRGBPSToP3(int is16bit, const void* pixels, int rowBytes, int width, int height,
                IMG<short, 1>* planes[3]);
int zrRGBP3ToPS(IMG<short, 1>* planes[3], int is16bit, void* pixels, int rowBytes, int width,
                int height);

// Flip the sign bit of every 16-bit sample in place (add or subtract 32768 modulo 65536): signed
// samples to offset-binary and back. The two are the same operation.
int zrIppi16sTo16u(short* samples, int step, const prim::Size& size);
int zrIppi16uTo16s(unsigned short* samples, int step, const prim::Size& size);

// Noise levels of independent R, G, B channels to those of Y, U, V, and the inverse (negative
// squared results count as 0).
void rgbNoiseToYuvNoise(const float rgb[3], float yuv[3]);
void yuvNoiseToRgbNoise(const float yuv[3], float rgb[3]);
