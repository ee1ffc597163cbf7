// Richardson-Lucy deblurring of one float tile with a small normalised Gaussian point-spread
// function. Tiles hold 16-bit values x 2^-15 and must be positive (callers shift them).
//
// Per tile: construct, makeKernel, run (which releases the kernel and state). One object per
// worker; nothing is shared, so tiles can run in parallel.
#pragma once

#include "prim_deconv.h"
#include "zrimage.h"

class LucyRichardsonSharpen {
public:
    float* kernel = nullptr; // kernelSize x kernelSize, row-major, sums to 1
    prim::DeconvLRState* deconvState = nullptr;
    int kernelSize = 0; // 0 without a kernel, else 3, 5, 7 or 9
    int iterations = 20;
    float threshold = 1e-4f; // guard of the deconvolution's division
    float sigma = 0;         // of the current kernel, in pixels; decides run's border

    LucyRichardsonSharpen() = default;
    ~LucyRichardsonSharpen() { release(); }
    LucyRichardsonSharpen(const LucyRichardsonSharpen&) = delete;
    LucyRichardsonSharpen& operator=(const LucyRichardsonSharpen&) = delete;

    // Makes the Gaussian kernel for sigma and sets the iteration count (below 1: the default
    // for sigma) and threshold (negative: kept). Returns 0, or 4 with nothing changed when sigma
    // is 0.01 or less. Throws VectorOutOfMemory when the kernel cannot be allocated.
    int makeKernel(float sigma, int iterations, float threshold);

    // Deconvolves src into dst (same size) with the kernel; dst's outer frame of 4 to 8 pixels
    // (by sigma) is a copy of src. Then releases the kernel and state. Returns 0; without a
    // kernel returns 4 and copies src. Throws VectorOutOfMemory when the work buffers cannot be
    // allocated.
    int run(const IMG<float, 1>* src, IMG<float, 1>* dst);

    // Frees the state and the kernel; safe to repeat.
    void release();

    // The kernel alone (no small-sigma guard; nothing for sigma <= 0 or NaN): returns
    // kernelSize. Throws VectorOutOfMemory like makeKernel.
    int makeGaussianKernel(float sigma);
    // Sets iterations to the default for sigma and returns it.
    int iterationsForSigma(float sigma);

    // Side of the kernel for sigma, the default iteration count and the unsharpened frame.
    static int kernelSizeFor(float sigma);
    static int defaultIterations(float sigma);
    static int borderFor(float sigma);
};
