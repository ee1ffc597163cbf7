#include "NoiseLevelEstimator.h"

#include "prim_elementwise.h"
#include "prim_histogram.h"
#include "prim_neighbourhood.h"
#include "zrthreads.h"

#include <cmath>
#include <memory>

namespace {
constexpr float kResponsePerSigma = 4.76f; // mean |response| of unit white noise, rounded down
constexpr float kGradientScale = 76.5f;    // gradient to 8-bit level
} // namespace

NoiseLevelEstimator::NoiseLevelEstimator(float quantile, float low, float high)
    : quantile(quantile), low(low), high(high), kernel{1, -2, 1, -2, 4, -2, 1, -2, 1} {}

float NoiseLevelEstimator::estimateBand(const IMG<float, 1>* plane) {
    float level = 0;
    measure(plane, &plane, 1, &level);
    return level;
}

void NoiseLevelEstimator::estimateBands(const IMG<float, 1>* plane, const float (*bands)[2], int n,
                                        float* level, float* rootMean, float* count) {
    const bool made = makeMaps(plane, &plane, 1);
    for (int i = 0; i < n; ++i) {
        low = bands[i][0];
        high = bands[i][1];
        level[i] = 0;
        meanSqrtLevel = sampleCount = 0;
        if (made) sumBand(1, &level[i]);
        rootMean[i] = meanSqrtLevel;
        count[i] = sampleCount;
    }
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

void NoiseLevelEstimator::measure(const IMG<float, 1>* decide, const IMG<float, 1>* const* measured,
                                  int count, float* results) {
    for (int q = 0; q < count; ++q) results[q] = 0;
    meanSqrtLevel = 0;
    sampleCount = 0;
    if (makeMaps(decide, measured, count)) sumBand(count, results);
}

// Regions: the response and the median cover x, y in [1, W-2] (their 3x3 blocks stay inside the
// plane); the gradient reads the median's 3x3 block, so it and everything after it cover
// [2, W-3]. Pixels outside these regions are never read.
bool NoiseLevelEstimator::makeMaps(const IMG<float, 1>* decide,
                                   const IMG<float, 1>* const* measured, int count) {
    const int W = decide->roiWidth, H = decide->roiHeight;
    histogram.fill(0);
    levels.fill(0);
    flat_ = 0;
    if (W < 5 || H < 5) return false;
    for (int q = 0; q < count; ++q)
        if (measured[q]->roiWidth != W || measured[q]->roiHeight != H) return false;

    // 1. |second difference| of every measured plane.
    for (int q = 0; q < count; ++q) {
        response_[q] = std::make_unique<GIMG<float>>(W, H);
        GIMG<float>& r = *response_[q];
        const IMG<float, 1>& p = *measured[q];
        r.status = zr::inRowStrips(H - 2, W, [&](int y0, int n) {
            const prim::Status s = prim::filter3x3(
                p.roiPixel(1, 1 + y0), p.step, r.roiPixel(1, 1 + y0), r.step, {W - 2, n}, kernel);
            return s != prim::kOk ? s : prim::abs(r.roiPixel(1, 1 + y0), r.step, {W - 2, n});
        });
    }

    // 2. 3x3 median of the deciding plane.
    median_ = std::make_unique<GIMG<float>>(W, H);
    GIMG<float>& median = *median_;
    median.status = zr::inRowStrips(H - 2, W, [&](int y0, int n) {
        return prim::median3x3(decide->roiPixel(1, 1 + y0), decide->step,
                               median.roiPixel(1, 1 + y0), median.step, {W - 2, n});
    });

    // 3. |horizontal Sobel| + |vertical Sobel| of the median; 4. gradient levels: 76.5 x
    // gradient, truncated and saturated to 0..255.
    GIMG<float> grad(W, H), gradV(W, H);
    gradLevel_ = std::make_unique<GIMG<uchar>>(W, H);
    GIMG<uchar>& gradLevel = *gradLevel_;
    grad.status = zr::inRowStrips(H - 4, W, [&](int y0, int n) {
        float* g = grad.roiPixel(2, 2 + y0);
        float* gv = gradV.roiPixel(2, 2 + y0);
        const float* m = median.roiPixel(2, 2 + y0);
        const prim::Size inner{W - 4, n};
        prim::Status s = prim::sobelHoriz(m, median.step, g, grad.step, inner);
        if (s == prim::kOk) s = prim::sobelVert(m, median.step, gv, gradV.step, inner);
        if (s == prim::kOk) s = prim::abs(g, grad.step, inner);
        if (s == prim::kOk) s = prim::abs(gv, gradV.step, inner);
        if (s == prim::kOk) s = prim::add(gv, gradV.step, g, grad.step, inner);
        if (s == prim::kOk) s = prim::mulC(kGradientScale, g, grad.step, inner);
        if (s == prim::kOk)
            s = prim::convertFromFloat(g, grad.step, gradLevel.roiPixel(2, 2 + y0), gradLevel.step,
                                       inner, prim::Round::Zero);
        return s;
    });

    // 5. One bin per level, then running sums.
    // The plane is at least 5 x 5 (checked above): the inner region is not empty.
    prim::dropStatus(prim::histogramEven(gradLevel.roiPixel(2, 2), gradLevel.step, {W - 4, H - 4},
                                         histogram.data(), levels.data(), 257, 0, 256));
    for (int j = 1; j < 256; ++j) histogram[j] += histogram[j - 1];

    // 6. Pixels at or below the flat level count.
    flat_ = flatLevel(histogram.data(), quantile);
    return true;
}

void NoiseLevelEstimator::sumBand(int count, float* results) {
    const GIMG<float>& median = *median_;
    const GIMG<uchar>& gradLevel = *gradLevel_;
    const int W = median.roiWidth, H = median.roiHeight;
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
        for (int q = 0; q < count; ++q) r[q] = response_[q]->roiRow(y);
        for (int x = 2; x < W - 2; ++x) {
            if (b[x] > flat_ || !(low <= p[x] && p[x] <= high)) continue;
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
