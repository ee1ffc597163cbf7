// General filtering routines of the engine's image toolkit: Gaussian kernels and masks, an
// in-place separable Gaussian blur, separable filtering with a choice of border handling, a
// morphological contrast operator and a five-tap filter across a sequence of frames.
//
// Failures: working images throw ImageOutOfMemory (gaussianBlur, toggleContrast,
// temporalFilter5), the masks and toggleContrast's morphology VectorOutOfMemory;
// filterSeparableBorder returns a status instead. Nothing here keeps state: distinct images may be
// processed on different threads.
#pragma once

#include "zrimage.h"

#include <cstdint>

// Thrown when a vector of the primitives (the masks) cannot be allocated.

// Normalised Gaussian taps k[0..n-1] at offsets d = i - n/2 (for even n one more tap left of
// centre): exp(-0.5 d^2 / sigma^2) in double with sigma^2 formed in float, each stored as float
// and divided by the float sum of the n taps. Nothing for n < 1.
void gaussianKernel(float* k, int n, float sigma);

// The same taps unnormalised, times scale, truncated toward zero into int16 (saturated). Returns
// the sum of the stored taps; 0 for n <= 0.
int gaussianKernel16s(int16_t* k, int n, float sigma, int scale);

// Separable Gaussian blur of the whole image in place. Returns the radius of the wider kernel
// used, 0 when neither sigma exceeds 0.4 (nothing changes then). Vertical kernels have
// 2 * trunc(trunc(4 sigma) / 2) + 3 taps, horizontal ones trunc(4 sigma) rounded up to odd, each
// 5..17. Border rule: samples within a kernel's radius of an edge are not filtered in that
// direction (they keep their value). The image must be at least 2 radius + 1 samples in each
// filtered direction; a smaller one is left unfiltered in that direction.
int gaussianBlur(IMG<float, 1>& img, float sigmaX, float sigmaY);

// New n x n Gaussian masks, row-major, centre at (n/2 - 1/2, n/2 - 1/2): e = exp(-0.5 r^2 /
// variance) in float (the argument is the variance). The 8-bit mask holds trunc(255 e); the
// 32-bit one trunc((e - 1) * scale), i.e. 0 at an odd mask's centre and negative elsewhere for
// a positive scale. The caller frees them with prim::freeVector. Throws VectorOutOfMemory when the
// mask cannot be allocated (n <= 0 included).
uint8_t* gaussianMask8u(float variance, int n);
int32_t* gaussianMask32s(float variance, int n, int scale);

// Border handling of filterSeparableBorder: samples beyond the image are
enum BorderMode : int32_t {
    kBorderModeConstant = 0,  // borderValue
    kBorderModeReplicate = 1, // the edge sample
    kBorderModeMirror = 2,    // mirrored with the edge repeated: ... b a | a b ...
    kBorderModeWrap = 3,      // taken from the opposite edge
};

// Separable filtering of a W x H one-channel region into dst (not in place): rows with kernelX,
// then columns with kernelY. Kernel orientation: correlation, dst(x) = sum over i of k[i] *
// src(x - a + i), anchor a = L/2 for odd L and L/2 - 1 for even L. With the constant mode the
// rows above and below the image hold borderValue itself (not its row-filtered value). The 16-bit
// form divides each pass's exact sum by divisor, rounding to nearest (ties to even), and
// saturates. Returns 0; -121 for a mode outside 0..3; -9 when a buffer cannot be allocated (an
// empty size included); or the first non-zero status of the primitives (for example -6 for a
// kernel shorter than 1, -8 for a null operand, -50 for a divisor of 0 or less).
int filterSeparableBorder(const float* src, int srcStep, float* dst, int dstStep, prim::Size size,
                          const float* kernelY, int lengthY, const float* kernelX, int lengthX,
                          BorderMode mode, float borderValue);
int filterSeparableBorder(const int16_t* src, int srcStep, int16_t* dst, int dstStep,
                          prim::Size size, const int16_t* kernelY, int lengthY,
                          const int16_t* kernelX, int lengthX, BorderMode mode, int16_t borderValue,
                          int16_t divisor);

// Morphological contrast toggle of the whole image (at least 3 x 3): iterations (at most 32)
// 3x3 dilations and erosions give the local maximum D and minimum E over the (2n+1)-square; each
// sample moves to the nearer of the two, a tie to the maximum. Border rule: the outer frame of
// D and E repeats its inner neighbour after every iteration. Returns 1 (also for iterations <= 0,
// which change nothing).
int toggleContrast(IMG<float, 1>& img, int iterations);

// Weights of frames i-2, i-1, i, i+1, i+2.
struct TemporalWeights {
    float w[5];
};

// Five-tap filter across count frames of equal size, in place: frame i (2 <= i < count - 2)
// becomes the weighted sum of the unfiltered frames i-2..i+2. Frames 0, 1, count-2 and count-1
// do not change; with fewer than five frames nothing changes. Returns 0.
int temporalFilter5(GIMG<float>* const* frames, int count, const TemporalWeights* w);
int temporalFilter5(IMG3<float>* const* frames, int count, const TemporalWeights* w);
