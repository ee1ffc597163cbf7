#include "NoiseLevelEstimator.h"

#include "prim_elementwise.h"
#include "prim_histogram.h"
#include "prim_neighbourhood.h"

#include <cmath>
#include <memory>

namespace {
constexpr float kResponsePerSigma = 4.76f; // mean |response| of unit white noise, rounded down
constexpr float kGradientScale = 76.5f;    // gradient to 8-bit level
constexpr int kMaxPlanes = 3;
} // namespace

NoiseLevelEstimator::NoiseLevelEstimator(float quantile, float low, float high)
    : quantile(quantile), low(low), high(high), kernel{1, -2, 1, -2, 4, -2, 1, -2, 1} {}

float NoiseLevelEstimator::estimateBand(const IMG<float, 1>* plane) {
    float level = 0;
    measure(plane, &plane, 1, &level);
    return level;
}

int NoiseLevelEstimator::estimate(const IMG<float, 1>* const planes[3], float results[3]) {
    measure(planes[0], planes, 3, results);
    return 1;
}

int NoiseLevelEstimator::flatLevel(const int32_t* runningSums, float quantile) {
    const int t = static_cast<int>(static_cast<float>(runningSums[255]) * quantile);
    for (int j = 1; j < 256; ++j)
        if (runningSums[j] >= t) return j;
    return 256;
}

// Regions: the response and the median cover x, y in [1, W-2] (their 3x3 blocks stay inside the
// plane); the gradient reads the median's 3x3 block, so it and everything after it cover
// [2, W-3]. Pixels outside these regions are never read.
void NoiseLevelEstimator::measure(const IMG<float, 1>* decide, const IMG<float, 1>* const* measured,
                                  int count, float* results) {
    const int W = decide->roiWidth, H = decide->roiHeight;
    for (int q = 0; q < count; ++q) results[q] = 0;
    histogram.fill(0);
    levels.fill(0);
    meanSqrtLevel = 0;
    sampleCount = 0;
    if (W < 5 || H < 5) return;
    for (int q = 0; q < count; ++q)
        if (measured[q]->roiWidth != W || measured[q]->roiHeight != H) return;

    const prim::Size inner1{W - 2, H - 2}, inner2{W - 4, H - 4};

    // 1. |second difference| of every measured plane.
    std::unique_ptr<GIMG<float>> response[kMaxPlanes];
    for (int q = 0; q < count; ++q) {
        response[q] = std::make_unique<GIMG<float>>(W, H);
        GIMG<float>& r = *response[q];
        const IMG<float, 1>& p = *measured[q];
        r.status =
            prim::filter3x3(p.roiPixel(1, 1), p.step, r.roiPixel(1, 1), r.step, inner1, kernel);
        r.status = prim::abs(r.roiPixel(1, 1), r.step, inner1);
    }

    // 2. 3x3 median of the deciding plane.
    GIMG<float> median(W, H);
    median.status = prim::median3x3(decide->roiPixel(1, 1), decide->step, median.roiPixel(1, 1),
                                    median.step, inner1);

    // 3. |horizontal Sobel| + |vertical Sobel| of the median.
    GIMG<float> grad(W, H), gradV(W, H);
    float* g = grad.roiPixel(2, 2);
    float* gv = gradV.roiPixel(2, 2);
    const float* m = median.roiPixel(2, 2);
    grad.status = prim::sobelHoriz(m, median.step, g, grad.step, inner2);
    gradV.status = prim::sobelVert(m, median.step, gv, gradV.step, inner2);
    grad.status = prim::abs(g, grad.step, inner2);
    gradV.status = prim::abs(gv, gradV.step, inner2);
    grad.status = prim::add(gv, gradV.step, g, grad.step, inner2);

    // 4. Gradient levels: 76.5 x gradient, truncated and saturated to 0..255.
    GIMG<uchar> gradLevel(W, H);
    grad.status = prim::mulC(kGradientScale, g, grad.step, inner2);
    gradLevel.status = prim::convertFromFloat(g, grad.step, gradLevel.roiPixel(2, 2),
                                              gradLevel.step, inner2, prim::Round::Zero);

    // 5. One bin per level, then running sums.
    // The plane is at least 5 x 5 (checked above): the inner region is not empty.
    prim::dropStatus(prim::histogramEven(gradLevel.roiPixel(2, 2), gradLevel.step, inner2,
                                         histogram.data(), levels.data(), 257, 0, 256));
    for (int j = 1; j < 256; ++j) histogram[j] += histogram[j - 1];

    // 6. Pixels at or below the flat level count.
    const int flat = flatLevel(histogram.data(), quantile);

    // 7. Single-precision sums, rows first, in pixel order. A pixel's intensity is its 3x3
    // median: judged by its own noisy value, a band a few noise levels wide keeps the pixels
    // whose noise left them inside it, so where the image's tones crowd into a band its level
    // reads low (and the next band's high), which the extrapolation to black then multiplies.
    int n = 0;
    float sumR[kMaxPlanes] = {0, 0, 0};
    float sumRoot = 0;
    for (int y = 2; y < H - 2; ++y) {
        const uchar* b = gradLevel.roiRow(y);
        const float* p = median.roiRow(y);
        const float* r[kMaxPlanes] = {};
        for (int q = 0; q < count; ++q) r[q] = response[q]->roiRow(y);
        for (int x = 2; x < W - 2; ++x) {
            if (b[x] > flat || !(low <= p[x] && p[x] <= high)) continue;
            ++n;
            for (int q = 0; q < count; ++q) sumR[q] += r[q][x];
            sumRoot += std::sqrt(p[x]);
        }
    }

    // 8. The 1e-6 keeps an empty measurement at 0 instead of 0/0.
    const float nEff = static_cast<float>(n) + 1e-6f;
    for (int q = 0; q < count; ++q) results[q] = sumR[q] / nEff / kResponsePerSigma;
    meanSqrtLevel = sumRoot / nEff;
    sampleCount = static_cast<float>(n);
}
