// Noise level of float planes, measured on their flattest pixels.
//
// The response to the 3x3 second-difference kernel (1 -2 1 / -2 4 -2 / 1 -2 1) is small on
// smooth image content; for white noise of standard deviation s its mean absolute value is
// 6 sqrt(2/pi) s (about 4.79 s). A measurement averages |response| / 4.76 over the pixels whose
// gradient (Sobel of the 3x3 median) lies in the lowest `quantile` of the gradient histogram and
// whose intensity (their 3x3 median) lies in [low, high]. Levels come out in the planes' own
// units.
//
// The per-pixel maps are made in strips of rows on the team (each row on its own, so the same
// bits at any thread count); the sums run in pixel order on the calling thread. One instance
// serves one measurement after another; every measurement overwrites the maps, the histogram
// and the statistics.
#pragma once

#include "zrimage.h"

#include <array>
#include <cstdint>
#include <memory>

class NoiseLevelEstimator {
public:
    float quantile; // fraction of the gradient histogram counted as flat
    float low;      // intensity band of the measured pixels, both ends included
    float high;
    float kernel[9];
    // Running sums of the gradient-level histogram of the last measurement (256 entries used).
    std::array<int32_t, 258> histogram{};
    // Level boundaries of that histogram (257 entries used).
    std::array<int32_t, 258> levels{};
    float meanSqrtLevel = 0; // mean of sqrt(3x3 median) over the measured pixels
    float sampleCount = 0;   // number of measured pixels

    NoiseLevelEstimator(float quantile, float low, float high);

    // Noise level of one plane (intensities in 0..1); also sets meanSqrtLevel and sampleCount.
    float estimateBand(const IMG<float, 1>* plane);

    // The same for several intensity bands of one plane: the maps are made once and each band
    // sums its own pixels, so band i gives what estimateBand gives with low and high set to
    // bands[i]. Fills level, rootMean (meanSqrtLevel) and count (sampleCount) per band; leaves
    // low, high and the statistics at the last band's.
    void estimateBands(const IMG<float, 1>* plane, const float (*bands)[2], int n, float* level,
                       float* rootMean, float* count);

    // Plane 0 decides which pixels are measured; results[i] is the noise level of plane i over
    // them. The planes share one size; planes of another size than plane 0 measure nothing.
    // Returns 1.
    int estimate(const IMG<float, 1>* const planes[3], float results[3]);

    // The flat gradient level: the smallest j in 1..255 whose running sum reaches
    // trunc(runningSums[255] * quantile), 256 when none does.
    static int flatLevel(const int32_t* runningSums, float quantile);

private:
    static constexpr int kMaxPlanes = 3;

    // Steps of a measurement: the maps (responses of the measured planes, 3x3 median and gradient
    // levels of the deciding one) with the histogram and the flat level; then the sums over one
    // band. False when the planes are too small or do not match: nothing is measured.
    bool makeMaps(const IMG<float, 1>* decide, const IMG<float, 1>* const* measured, int count);
    void sumBand(int count, float* results);
    void measure(const IMG<float, 1>* decide, const IMG<float, 1>* const* measured, int count,
                 float* results);

    std::unique_ptr<GIMG<float>> response_[kMaxPlanes], median_;
    std::unique_ptr<GIMG<uchar>> gradLevel_;
    int flat_ = 0;
};
