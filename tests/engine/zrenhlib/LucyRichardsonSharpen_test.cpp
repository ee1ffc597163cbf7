/*
 * Checks a deconvolution sharpener in two stages: makeKernel turns a sigma into a Gaussian kernel,
 * an iteration count and a threshold, and run applies them from one image to another. The kernel
 * tests read the object's fields directly; the run tests mostly blur a known pattern with the same
 * kernel, sharpen it and compare the result with the input or the sharp original. A successful run
 * gives up the kernel, so makeKernel has to be called again before the next one. Refusals come
 * back as code 4, allocation failures as a thrown zr::Fault.
 */
#include "LucyRichardsonSharpen.h"

#include "faultinject.h"
#include "image_compare.h"
#include "prim_deconv.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace {

// The sigmas sit on both sides of the switching points: 0.59 still gets a 3 x 3 kernel and 5
// iterations, 0.6 gets 5 x 5 and 10. The border has steps of its own, since 0.6 and 0.7 share a
// kernel size but need 4 and 5 pixels.
TEST(LucyRichardsonKernel, SizeIterationsAndBorderBySigma) {
    struct Case {
        float sigma;
        int size, iterations, border;
    } cases[] = {{0.31f, 3, 5, 4}, {0.59f, 3, 5, 4}, {0.6f, 5, 10, 4},
                 {0.7f, 5, 10, 5}, {0.9f, 5, 10, 5}, {1.0f, 7, 15, 6},
                 {1.4f, 7, 15, 6}, {1.5f, 9, 20, 8}, {2.3f, 9, 20, 8}};
    for (const Case& c : cases) {
        LucyRichardsonSharpen lr;
        // An iteration count of 0 lets sigma decide, and a negative threshold leaves the stored
        // one alone.
        ASSERT_EQ(lr.makeKernel(c.sigma, 0, -1.0f), 0) << c.sigma;
        EXPECT_EQ(lr.kernelSize, c.size) << c.sigma;
        EXPECT_EQ(lr.iterations, c.iterations) << c.sigma;
        EXPECT_EQ(LucyRichardsonSharpen::borderFor(c.sigma), c.border) << c.sigma;
        EXPECT_EQ(lr.sigma, c.sigma);
    }
}

TEST(LucyRichardsonKernel, NormalisedSymmetricAndPeakedAtTheCentre) {
    for (float sigma : {0.31f, 0.8f, 1.3f, 2.3f}) {
        LucyRichardsonSharpen lr;
        lr.makeKernel(sigma, 0, -1.0f);
        const int n = lr.kernelSize, c = n / 2;
        double sum = 0;
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < n; ++j) {
                const float v = lr.kernel[i * n + j];
                sum += v;
                // Exact comparison is intended: weights at mirrored and transposed positions have
                // to be the same float, not merely close.
                EXPECT_EQ(v, lr.kernel[(n - 1 - i) * n + j]);
                EXPECT_EQ(v, lr.kernel[i * n + (n - 1 - j)]);
                EXPECT_EQ(v, lr.kernel[j * n + i]);
                if (i != c || j != c) {
                    EXPECT_LT(v, lr.kernel[c * n + c]);
                }
            }
        EXPECT_NEAR(sum, 1.0, 1e-6) << sigma;
        // g(1) / g(0) along the middle row is exp(-1 / (2 sigma^2)).
        EXPECT_NEAR(lr.kernel[c * n + c + 1] / lr.kernel[c * n + c],
                    std::exp(-1.0 / (2.0 * sigma * sigma)), 1e-6);
    }
}

TEST(LucyRichardsonKernel, ArgumentsIterationsAndThreshold) {
    LucyRichardsonSharpen lr;
    EXPECT_EQ(lr.iterations, 20);
    EXPECT_EQ(lr.threshold, 1e-4f);
    lr.makeKernel(1.0f, 7, -1.0f);
    EXPECT_EQ(lr.iterations, 7);
    EXPECT_EQ(lr.threshold, 1e-4f);
    // The earlier explicit 7 does not stick: with 0 the count comes from sigma again, 15 for 1.0.
    // A threshold of 0 is a real value and is stored, unlike -1.
    lr.makeKernel(1.0f, 0, 0.0f); // a second kernel replaces the first
    EXPECT_EQ(lr.iterations, 15);
    EXPECT_EQ(lr.threshold, 0.0f);
    EXPECT_EQ(lr.iterationsForSigma(0.5f), 5);
    // Returns the kernel size, not a status as makeKernel does.
    EXPECT_EQ(lr.makeGaussianKernel(2.0f), 9);
}

// NAN compares false with everything, so a plain "sigma < limit" check would let it through. The
// arguments 3 and 0.5 must not reach the fields when the call is refused.
TEST(LucyRichardsonKernel, TinySigmaIsRefusedAndChangesNothing) {
    for (float sigma : {0.01f, 0.0f, -1.0f, NAN}) {
        LucyRichardsonSharpen lr;
        EXPECT_EQ(lr.makeKernel(sigma, 3, 0.5f), 4);
        EXPECT_EQ(lr.kernel, nullptr);
        EXPECT_EQ(lr.kernelSize, 0);
        EXPECT_EQ(lr.iterations, 20);
        EXPECT_EQ(lr.threshold, 1e-4f);
    }
}

TEST(LucyRichardsonKernel, AllocationFailureThrows108) {
    LucyRichardsonSharpen lr;
    zr::fault::arm(zr::fault::Site::KitVector, 1);
    EXPECT_THROW(
        {
            try {
                lr.makeKernel(1.0f, 0, -1.0f);
            } catch (zr::Fault code) {
                // The code is checked here and the exception rethrown, because EXPECT_THROW looks
                // at the type alone.
                EXPECT_EQ(code, zr::Fault::VectorOutOfMemory);
                throw;
            }
        },
        zr::Fault);
    // The size must not announce a kernel whose memory was not obtained.
    EXPECT_EQ(lr.kernelSize, 0);
}

// --- run --------------------------------------------------------------------------------------

void fill(GIMG<float>& img, float (*f)(int x, int y)) {
    for (int y = 0; y < img.height; ++y)
        for (int x = 0; x < img.width; ++x) img.roiRow(y)[x] = f(x, y);
}

// Blurs img in place with the kernel the object would use for sigma.
void blurLikeTheKernel(GIMG<float>& img, float sigma) {
    LucyRichardsonSharpen k;
    k.makeKernel(sigma, 0, -1.0f);
    EXPECT_EQ(prim::filterReplicate(img.roiData, img.step, img.roiData, img.step, img.roiSize(),
                                    k.kernel, k.kernelSize),
              prim::kOk);
}

// 10 % to 90 % rise distance of a rising edge along row y, with linear interpolation.
double edgeWidth(const GIMG<float>& img, int y, float lo, float hi) {
    auto crossing = [&](float level) {
        const float* r = img.roiRow(y);
        for (int x = 1; x < img.width; ++x)
            if (r[x] >= level) return x - 1 + double(level - r[x - 1]) / (r[x] - r[x - 1]);
        return double(img.width);
    };
    return crossing(lo + 0.9f * (hi - lo)) - crossing(lo + 0.1f * (hi - lo));
}

TEST(LucyRichardsonRun, SharpensABlurredEdgeAndKeepsTheFrame) {
    for (float sigma : {0.8f, 1.3f, 2.0f}) {
        const int W = 64, H = 40;
        GIMG<float> src(W, H), dst(W, H);
        // A vertical edge from 0.21 to 0.81 (the caller's +0.01 shift included).
        fill(src, [](int x, int) { return x < 32 ? 0.21f : 0.81f; });
        blurLikeTheKernel(src, sigma);
        const double before = edgeWidth(src, H / 2, 0.21f, 0.81f);

        LucyRichardsonSharpen lr;
        ASSERT_EQ(lr.makeKernel(sigma, 0, -1.0f), 0);
        EXPECT_EQ(lr.run(&src, &dst), 0);
        const double after = edgeWidth(dst, H / 2, 0.21f, 0.81f);
        EXPECT_LT(after, 0.7 * before) << "sigma " << sigma << ": " << before << " -> " << after;

        // The object is released, and the outer b pixels are the input.
        EXPECT_EQ(lr.kernel, nullptr);
        EXPECT_EQ(lr.deconvState, nullptr);
        EXPECT_EQ(lr.kernelSize, 0);
        // For sigma 2.0 the border is 8, which leaves 48 x 24 of the 64 x 40 pixels to be
        // sharpened.
        const int b = LucyRichardsonSharpen::borderFor(sigma);
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x)
                if (x < b || x >= W - b || y < b || y >= H - b) {
                    ASSERT_EQ(dst.roiRow(y)[x], src.roiRow(y)[x]) << x << "," << y;
                }
        // Just inside the frame, on the edge, the result differs.
        EXPECT_NE(dst.roiRow(H / 2)[31], src.roiRow(H / 2)[31]);
        lr.release(); // finds nothing left
    }
}

TEST(LucyRichardsonRun, MoreIterationsBringABlurredBarPatternCloser) {
    const int W = 48, H = 48;
    // Bars four pixels wide: columns 0 to 3 are 0.2, columns 4 to 7 are 0.7, and so on.
    auto bars = [](int x, int) { return (x / 4) % 2 ? 0.7f : 0.2f; };
    GIMG<float> sharp(W, H), blurred(W, H), out(W, H);
    fill(sharp, bars);
    fill(blurred, bars);
    blurLikeTheKernel(blurred, 1.2f);
    // Error over the inner region: the frame is the kernel's border band.
    double last = zrtest::compare(blurred, sharp, 8).meanSquaredError();
    for (int iterations : {2, 5, 10, 20}) {
        // A new object per count, since run releases the kernel. Each result starts from the same
        // blurred image, so the errors differ through the iteration count alone.
        LucyRichardsonSharpen lr;
        lr.makeKernel(1.2f, iterations, -1.0f);
        lr.run(&blurred, &out);
        const double e = zrtest::compare(out, sharp, 8).meanSquaredError();
        EXPECT_LT(e, last) << iterations;
        last = e;
    }
}

TEST(LucyRichardsonRun, WithoutAKernelCopiesTheSource) {
    GIMG<float> src(10, 10), dst(10, 10);
    fill(src, [](int x, int y) { return float(x + 10 * y); });
    LucyRichardsonSharpen lr;
    // The missing kernel is reported as 4, yet dst is still filled, so a caller that ignores the
    // code gets the unsharpened image.
    EXPECT_EQ(lr.run(&src, &dst), 4);
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 10; ++x) EXPECT_EQ(dst.roiRow(y)[x], src.roiRow(y)[x]);
}

TEST(LucyRichardsonRun, TileSmallerThanTheFrameIsCopiedWithoutOverrun) {
    GIMG<float> src(5, 3), dst(5, 3);
    fill(src, [](int x, int y) { return 0.1f + 0.01f * (x + 5 * y); });
    LucyRichardsonSharpen lr;
    lr.makeKernel(2.0f, 0, -1.0f); // border 8 on a 5 x 3 tile
    // With 8 border pixels on either side, no pixel of a 5 x 3 tile is interior. That counts as
    // success, unlike a missing kernel.
    EXPECT_EQ(lr.run(&src, &dst), 0);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x) EXPECT_EQ(dst.roiRow(y)[x], src.roiRow(y)[x]);
}

TEST(LucyRichardsonRun, WorkBufferFailureThrows108AndReleases) {
    GIMG<float> src(32, 32), dst(32, 32);
    fill(src, [](int x, int) { return 0.5f + 0.01f * x; });
    LucyRichardsonSharpen lr;
    lr.makeKernel(1.0f, 0, -1.0f);
    // Armed after makeKernel, which also allocates from this site and would otherwise take the
    // failure meant for run.
    zr::fault::arm(zr::fault::Site::KitVector, 1);
    // Stays 0 if run does not throw, so the comparison below fails in that case too.
    int code = 0;
    try {
        lr.run(&src, &dst);
    } catch (zr::Fault c) {
        code = zr::code(c);
    }
    EXPECT_EQ(code, zr::code(zr::Fault::VectorOutOfMemory));
    EXPECT_EQ(lr.kernel, nullptr);
    EXPECT_EQ(lr.deconvState, nullptr);
}

} // namespace
