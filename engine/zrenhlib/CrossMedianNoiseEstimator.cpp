#include "CrossMedianNoiseEstimator.h"

#include "prim_arith16s.h"
#include "prim_median.h"
#include "prim_ops16s.h"

#include <algorithm>
#include <cstdint>
#include <new>
#include <vector>

namespace {

constexpr float kScale = 32767.0f;
constexpr int kFrame = 2;   // the medians' radius: the inset starts two pixels in
constexpr int kMinSide = 5; // smallest plane with a non-empty inset
constexpr int kBins = 110;

// Calibration of the 3x3 / 5x5 level ratio: ratios fall as the correlation value rises.
constexpr int kCalPoints = 12;
constexpr float kCalRatio[kCalPoints] = {0.88206f, 0.82103f, 0.72558f, 0.61749f,
                                         0.53407f, 0.47339f, 0.42193f, 0.38045f,
                                         0.34528f, 0.31717f, 0.28241f, 0.25626f};
constexpr float kCalValue[kCalPoints] = {0.4f, 0.5f, 0.6f, 0.7f, 0.8f, 0.9f,
                                         1.0f, 1.1f, 1.2f, 1.3f, 1.4f, 1.5f};

bool measurable(const IMG<float, 1>* plane) {
    return plane && plane->roiData && plane->roiWidth >= 1 && plane->roiHeight >= 1;
}

short* at(GIMG<short>* img, int x, int y) {
    return img->roiPixel(x, y);
}

} // namespace

void CrossMedianNoiseEstimator::release() {
    delete work;
    delete residual;
    delete smooth;
    work = residual = smooth = nullptr;
}

void CrossMedianNoiseEstimator::preparePlanes(int width, int height) {
    if (work && work->width == width && work->height == height) return;
    release();
    work = new GIMG<short>(width, height);
    residual = new GIMG<short>(width, height);
    smooth = new GIMG<short>(width, height);
}

void CrossMedianNoiseEstimator::restorePlane(IMG<float, 1>* plane) {
    plane->status = prim::mulC(1.0f / kScale, plane->roiData, plane->step, plane->roiSize());
}

double CrossMedianNoiseEstimator::prepareResidual(IMG<float, 1>* plane, bool roundNearest,
                                                  int medianMask, short* darkest) {
    const prim::Size size = plane->roiSize();
    const prim::Size inset = {size.width - 2 * kFrame, size.height - 2 * kFrame};
    const int step = work->step; // the three planes share their size, hence their step
    plane->status = prim::mulC(kScale, plane->roiData, plane->step, size);
    work->status =
        prim::convertFromFloat<1, short>(plane->roiData, plane->step, work->roiData, step, size,
                                         roundNearest ? prim::Round::Near : prim::Round::Zero);
    // The work planes are this estimator's own, of the plane's inner size (at least one pixel).
    prim::dropStatus(prim::minValue(work->roiData, step, size, darkest));
    minLevel = static_cast<float>(*darkest) / kScale;

    // The frame of the residual keeps the converted values: the median covers the inset only.
    residual->status = prim::copy<short>(work->roiData, step, residual->roiData, step, size);
    residual->status = prim::filterMedianCross(
        at(work, kFrame, kFrame), step, at(residual, kFrame, kFrame), step, inset, medianMask);
    smooth->status = prim::copy<short>(residual->roiData, step, smooth->roiData, step, size);
    double m = 0;
    prim::dropStatus(prim::mean(smooth->roiData, step, size, &m));
    meanLevel = static_cast<float>(m / kScale);

    residual->status = prim::subSfs(work->roiData, step, residual->roiData, step, size, 0);
    return m;
}

float CrossMedianNoiseEstimator::estimate(IMG<float, 1>* plane) {
    if (!measurable(plane)) return -1.0f;
    const int W = plane->roiWidth, H = plane->roiHeight;
    preparePlanes(W, H);
    int mask;
    if (maskSize == 3)
        mask = prim::kMedianCross3x3;
    else if (maskSize == 5)
        mask = prim::kMedianCross5x5;
    else
        return -1.0f;
    if (W < kMinSide || H < kMinSide) {
        minLevel = meanLevel = noiseLevel = 0.0f;
        return 0.0f;
    }
    GIMG<uchar> dropped(W, H); // allocated before the plane is scaled

    const prim::Size size = plane->roiSize();
    const prim::Size inset = {W - 2 * kFrame, H - 2 * kFrame};
    const int step = work->step;
    short darkest = 0;
    prepareResidual(plane, false, mask, &darkest);
    residual->status = prim::absSat(residual->roiData, step, size);

    // Smoothed absolute residual; the frame of `work` keeps the converted values.
    work->status =
        prim::filterMedianCross(at(residual, kFrame, kFrame), step, at(work, kFrame, kFrame), step,
                                inset, prim::kMedianCross5x5);
    double m1 = 0;
    prim::dropStatus(prim::mean(work->roiData, step, size, &m1));

    // Dark pixels: work 0; every other value moves up by one, so bin 0 holds the dropped ones.
    float t = meanLevel * kScale;
    t = t - static_cast<float>(darkest);
    t = t * lowBlend;
    t = static_cast<float>(darkest) + t;
    const short tLow = prim::saturateCast<short>(t, prim::Round::Zero);
    prim::dropStatus(prim::compareC(smooth->roiData, step, tLow, dropped.roiData, dropped.step,
                                    size, prim::CmpOp::Less));
    work->status = prim::addCSfs(1, work->roiData, step, size, 0);
    work->status =
        prim::setMasked<short>(0, work->roiData, step, size, dropped.roiData, dropped.step);
    // Bright pixels.
    const short tHigh =
        prim::saturateCast<short>(highFactor * kScale * meanLevel, prim::Round::Zero);
    prim::dropStatus(prim::compareC(smooth->roiData, step, tHigh, dropped.roiData, dropped.step,
                                    size, prim::CmpOp::Greater));
    work->status =
        prim::setMasked<short>(0, work->roiData, step, size, dropped.roiData, dropped.step);

    // 110 bins: [0, 1) the dropped pixels, [1, 1 + b), ..., the last one up to 32767 (which
    // itself falls in no bin). b spreads twice the mean over the bins.
    int b = static_cast<int>(std::min(kScale, static_cast<float>(2.0 * m1)) / 110.0f);
    b = std::max(b, 1);
    int32_t levels[kBins + 1];
    levels[0] = 0;
    for (int k = 1; k < kBins; ++k) levels[k] = 1 + (k - 1) * b;
    levels[kBins] = 32767;
    int32_t hist[kBins] = {};
    if (prim::histogramRange(work->roiData, step, size, hist, levels, kBins + 1) != prim::kOk) {
        restorePlane(plane); // only its value table can fail
        throw zr::Fault::VectorOutOfMemory;
    }

    int64_t total = 0;
    for (int k = 1; k < kBins; ++k) total += hist[k];
    const float target = static_cast<float>(total) * quantile;
    int idx = kBins;
    int64_t running = 0;
    for (int k = 1; k < kBins; ++k) {
        running += hist[k];
        if (static_cast<float>(running) > target) {
            idx = k;
            break;
        }
    }
    noiseLevel =
        ((static_cast<float>(levels[idx] - 1) + static_cast<float>(b) * 0.5f) / kScale) * 1.54f;
    restorePlane(plane);
    return noiseLevel;
}

float CrossMedianNoiseEstimator::estimateBlockMinimum(IMG<float, 1>* plane) {
    if (!measurable(plane)) return -1.0f;
    const int W = plane->roiWidth, H = plane->roiHeight;
    preparePlanes(W, H);
    constexpr float kNone = 1e-5f;
    if (W < kMinSide || H < kMinSide) {
        minLevel = meanLevel = 0.0f;
        return noiseLevel = kNone;
    }
    // Running column sums of the blocks, made before the plane is scaled.
    std::vector<int32_t> col;
    try {
        col.assign(static_cast<size_t>(W), 0);
    } catch (const std::bad_alloc&) {
        throw zr::Fault::ImageOutOfMemory;
    }
    short darkest = 0;
    const double m = prepareResidual(plane, true, prim::kMedianCross5x5, &darkest);
    const double lo = std::min(m, std::max(327.67, 0.2 * m));
    const double hi = std::min(29490.3, 1.5 * m);

    // D(u, v) = |residual(u + 2, v + 2) - residual(u, v)| (both saturating) into `work`, which
    // is free now: the block at corner (x, y) is then D over [x, x + 16) x [y, y + 16), and the
    // sums of all blocks follow from running column sums. Integer sums, so each block mean is
    // exactly that of its own 16 x 16 difference image.
    double best = 1e30;
    if (W > 36 && H > 36) {
        const int step = work->step;
        const prim::Size dSize = {W - kFrame, H - kFrame};
        work->status =
            prim::copy<short>(at(residual, kFrame, kFrame), step, work->roiData, step, dSize);
        work->status = prim::subSfs(residual->roiData, step, work->roiData, step, dSize, 0);
        work->status = prim::absSat(work->roiData, step, dSize);

        constexpr int kFirst = 4, kBlock = 16, kStride = 2;
        for (int y = kFirst; y < H - 32; y += kStride) {
            for (int x = kFirst; x < W - 32 + kBlock; ++x) {
                if (y == kFirst) {
                    int32_t s = 0;
                    for (int v = y; v < y + kBlock; ++v) s += at(work, x, v)[0];
                    col[x] = s;
                } else {
                    col[x] += at(work, x, y + kBlock - 2)[0] + at(work, x, y + kBlock - 1)[0] -
                              at(work, x, y - 2)[0] - at(work, x, y - 1)[0];
                }
            }
            int32_t sum = 0;
            for (int x = kFirst; x < kFirst + kBlock; ++x) sum += col[x];
            const short* lum = smooth->roiRow(y);
            for (int x = kFirst; x < W - 32; x += kStride) {
                if (x > kFirst)
                    sum += col[x + kBlock - 2] + col[x + kBlock - 1] - col[x - 2] - col[x - 1];
                if (lo <= lum[x] && lum[x] <= hi) best = std::min(best, sum / 256.0);
            }
        }
    }
    noiseLevel = best < 1e20 ? static_cast<float>(best * 1.09 / 32767.0) : kNone;
    restorePlane(plane);
    return noiseLevel;
}

float CrossMedianNoiseEstimator::correlationFromRatio(float r) {
    if (r > kCalRatio[0]) return 0.0f;
    if (r < kCalRatio[kCalPoints - 1]) return kCalValue[kCalPoints - 1];
    for (int j = 0; j + 1 < kCalPoints; ++j)
        if (kCalRatio[j + 1] <= r && r <= kCalRatio[j])
            return kCalValue[j] + (kCalValue[j + 1] - kCalValue[j]) * (kCalRatio[j] - r) /
                                      (kCalRatio[j] - kCalRatio[j + 1]);
    return 0.0f; // NaN ratio
}

int CrossMedianNoiseEstimator::estimateWithCorrelation(IMG<float, 1>* plane, float out[2]) {
    if (!measurable(plane) || !out) return 0;
    struct RestoreMask {
        int32_t& m;
        ~RestoreMask() { m = 5; }
    } restore{maskSize};
    maskSize = 3;
    const float a = estimate(plane);
    maskSize = 5;
    const float b = estimate(plane);
    const float r = a / (b + 1e-8f);
    out[0] = b;
    out[1] = correlationFromRatio(r);
    return 1;
}

int estimateNoiseAndCorrelation(IMG<float, 1>* plane, float out[2]) {
    CrossMedianNoiseEstimator e; // its destructor releases the planes on every path
    const int r = e.estimateWithCorrelation(plane, out);
    e.release();
    return r;
}
