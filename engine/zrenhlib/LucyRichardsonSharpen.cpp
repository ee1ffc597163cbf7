/*
 * Blurs are undone here by building a square Gaussian kernel whose size grows with sigma, running
 * the deconvolution over the ROI with it, and laying the untouched input back over the outer
 * frame. makeKernel has to precede each run, because run ends by dropping the kernel and a second
 * run would then only copy its input.
 */
#include "LucyRichardsonSharpen.h"

#include <algorithm>
#include <cmath>

namespace {} // namespace

// The size classes compare sigma in double, so a float sigma of 0.9 or 1.4 (just below the
// decimal) falls into the lower class.
int LucyRichardsonSharpen::kernelSizeFor(float sigma) {
    const double s = sigma;
    return s < 0.6 ? 3 : s < 0.9 ? 5 : s < 1.4 ? 7 : 9;
}

int LucyRichardsonSharpen::defaultIterations(float sigma) {
    const double s = sigma;
    return s < 0.6 ? 5 : s < 0.9 ? 10 : s < 1.4 ? 15 : 20;
}

// The frame classes compare in single precision.
int LucyRichardsonSharpen::borderFor(float sigma) {
    return sigma < 0.65f ? 4 : sigma < 1.0f ? 5 : sigma < 1.5f ? 6 : 8;
}

int LucyRichardsonSharpen::makeGaussianKernel(float s) {
    // The negated comparison is also true for NaN, which then leaves the current kernel in place.
    if (!(s > 0.0f)) return kernelSize;
    const int n = kernelSizeFor(s), h = (n - 1) / 2;
    float g[9];
    const float twoSigma2 = 2.0f * s * s;
    for (int d = -h; d <= h; ++d) g[d + h] = std::exp(-static_cast<float>(d * d) / twoSigma2);

    // Frees an earlier kernel first and sets kernelSize to 0, so a failed allocation leaves the
    // object consistently without a kernel.
    release();
    kernel = prim::mallocVector<float>(n * n);
    if (!kernel) throw zr::Fault::VectorOutOfMemory;
    float sum = 0.0f;
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            kernel[i * n + j] = g[i] * g[j];
            sum += kernel[i * n + j];
        }
    // Dividing by the sum keeps the mean brightness, since the sampled and cut-off Gaussian does
    // not add up to 1 by itself.
    for (int k = 0; k < n * n; ++k) kernel[k] /= sum;
    kernelSize = n;
    return kernelSize;
}

int LucyRichardsonSharpen::iterationsForSigma(float s) {
    iterations = defaultIterations(s);
    return iterations;
}

int LucyRichardsonSharpen::makeKernel(float s, int iters, float thr) {
    if (!(s > 0.01f)) return 4;
    makeGaussianKernel(s);
    iterations = iters >= 1 ? iters : defaultIterations(s);
    if (thr >= 0.0f) threshold = thr;
    sigma = s;
    return 0;
}

int LucyRichardsonSharpen::run(const IMG<float, 1>* src, IMG<float, 1>* dst) {
    const prim::Size roi = src->roiSize();
    if (!kernel) {
        dst->status = prim::copy<float>(src->roiData, src->step, dst->roiData, dst->step, roi);
        return 4;
    }
    const int n = kernelSize;
    // The work area is larger than the ROI by the kernel's reach: sigma 1 gives n = 7, so a 64 x
    // 64 ROI asks for 70 x 70.
    prim::Status s = prim::deconvLRInitAlloc(kernel, n, {roi.width + n - 1, roi.height + n - 1},
                                             threshold, &deconvState);
    if (s == prim::kMemAllocErr) {
        release();
        throw zr::Fault::VectorOutOfMemory;
    }
    dst->status = prim::deconvLR(src->roiData, src->step, dst->roiData, dst->step, roi, iterations,
                                 deconvState);
    // The frame keeps the unsharpened input; bands are limited to the tile.
    const int b = borderFor(sigma);
    const int by = std::min(b, src->height), bx = std::min(b, src->width);
    src->copyBorder(dst, by, by, bx, bx);
    release();
    return 0;
}

void LucyRichardsonSharpen::release() {
    prim::deconvLRFree(deconvState);
    // Nulling both pointers keeps the destructor from freeing them again after run.
    deconvState = nullptr;
    prim::freeVector(kernel);
    kernel = nullptr;
    kernelSize = 0;
}
