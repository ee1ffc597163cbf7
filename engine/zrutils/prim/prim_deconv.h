// Linear filtering of float images with a square odd-sized kernel, and Richardson-Lucy
// deconvolution with such a kernel as point-spread function.
//
// Border rule: every pixel whose kernel footprint leaves the region reads the region's nearest
// edge pixel (replicated edges); nothing outside the region is read.
// Filtering is a true convolution: dst(x, y) = sum K[i][j] src(x + r - j, y + r - i) with
// r = (n - 1) / 2, so an asymmetric kernel is applied mirrored.
#pragma once

#include "primitives.h"

namespace prim {

// n x n kernel, row-major, n odd.
Status filterReplicate(const float* src, int srcStep, float* dst, int dstStep, Size roi,
                       const float* kernel, int n);

// The kernel colKernel[i] * rowKernel[j] applied as a row pass then a column pass; equal to
// filterReplicate with that kernel up to float rounding.
Status filterSeparableReplicate(const float* src, int srcStep, float* dst, int dstStep, Size roi,
                                const float* rowKernel, const float* colKernel, int n);

// Richardson-Lucy deconvolution. The first estimate is the observed image d; each iteration
// u <- u * (K~ * (d / max(K * u, threshold))) with K~ the mirrored kernel. Where the guarded
// denominator is 0 or less (threshold 0 over a zero estimate) the ratio counts as 1. A kernel
// that is the outer product of two vectors (a Gaussian, for instance) is applied separably.
struct DeconvLRState;

enum class ConvPath {
    Auto,   // separable whenever the kernel factorises
    Direct, // always the full n x n kernel (for comparisons)
};

// Prepares a deconvolution with an n x n kernel (n odd) for regions whose size plus the kernel
// footprint, (w + n - 1) x (h + n - 1), is at most maxRoi. A negative threshold counts as 0.
// On success *state must be released with deconvLRFree.
Status deconvLRInitAlloc(const float* kernel, int n, Size maxRoi, float threshold,
                         DeconvLRState** state, ConvPath path = ConvPath::Auto);

// iterations Richardson-Lucy steps of the observed src region into dst (which may be src).
// Fewer than 1 iteration copies src. Single-threaded: callers parallelise over tiles.
Status deconvLR(const float* src, int srcStep, float* dst, int dstStep, Size roi, int iterations,
                DeconvLRState* state);

void deconvLRFree(DeconvLRState* state);

// Whether the state applies its kernel separably.
bool deconvLRSeparable(const DeconvLRState* state);

} // namespace prim
