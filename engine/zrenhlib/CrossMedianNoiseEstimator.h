// Noise level of a float plane with values in 0..1, measured on a 16-bit copy (value x 32767):
// the residual between the plane and its cross median is taken as noise, its absolute value is
// smoothed by a second (5x5) cross median, pixels darker or brighter than limits set by the
// local brightness are left out, and a quantile of the histogram of what remains, times 1.54,
// is the level. Also a block-minimum measurement, and a correlation value from the ratio of the
// 3x3- and 5x5-mask levels.
//
// The medians leave a two-pixel frame, which keeps the converted plane values (brightness, not
// residual) through the histogram: this biases the level upwards, the more so on small planes
// (a 32 x 32 plane is 23 % frame) and on flat ones.
//
// The measured plane is scaled by 32767 in place and back by the float nearest to 1/32767, so
// it returns equal up to float rounding; it must not be used concurrently. Planes are measured
// over their region of interest. Single-threaded; one estimator serves one thread. Allocation
// failures throw ImageOutOfMemory before the plane is touched, or VectorOutOfMemory when the
// histogram's value table cannot be made (the plane is scaled back first).
#pragma once

#include "zrimage.h"

#include <cstdint>

class CrossMedianNoiseEstimator {
public:
    GIMG<short>* work = nullptr;     // converted plane; later the smoothed absolute residual
    GIMG<short>* residual = nullptr; // first median, then the residual
    GIMG<short>* smooth = nullptr;   // copy of the first median: local brightness for the masks
    float minLevel = 0;              // smallest converted value of the last measurement / 32767
    float meanLevel = 0;             // mean of `smooth` of the last measurement / 32767
    float noiseLevel = 0;            // result of the last measurement
    int32_t maskSize = 5;            // 3 or 5: the first median's cross in `estimate`
    float quantile = 0.5f;           // fraction of the histogram the result reads
    float lowBlend = 0.1f;   // dark limit: its position between the darkest value and the mean
    float highFactor = 1.0f; // bright limit, as a multiple of the mean

    CrossMedianNoiseEstimator() = default;
    ~CrossMedianNoiseEstimator() { release(); }
    CrossMedianNoiseEstimator(const CrossMedianNoiseEstimator&) = delete;
    CrossMedianNoiseEstimator& operator=(const CrossMedianNoiseEstimator&) = delete;

    // Deletes the three planes (safe to call again).
    void release();

    // Keeps the planes when they already have width x height, else makes all three anew.
    void preparePlanes(int width, int height);

    // Noise level in plane units. -1 when maskSize is neither 3 nor 5 or the plane is null or
    // empty (the plane and the fields untouched); 0 for a plane of fewer than 5 pixels in either
    // direction, which leaves no room for the medians (the plane untouched). Sets minLevel,
    // meanLevel and noiseLevel.
    float estimate(IMG<float, 1>* plane);

    // The smallest mean absolute difference between 16 x 16 residual blocks two pixels apart
    // diagonally, over mid-tone block corners, times 1.09; 1e-5 when no block qualifies (planes
    // of 36 pixels or less in either direction included); -1 for a null or empty plane. Always the
    // 5x5 cross; ignores maskSize, quantile and the limits. Sets the same three fields.
    float estimateBlockMinimum(IMG<float, 1>* plane);

    // out[0] = the 5x5-mask level, out[1] = the correlation value of the 3x3/5x5 ratio.
    // Leaves maskSize at 5. Returns 1; 0 with nothing done for a null or empty plane or null out.
    int estimateWithCorrelation(IMG<float, 1>* plane, float out[2]);

    // The calibration curve from the level ratio (3x3 / 5x5) to the correlation value: 0 above
    // the first table ratio, 1.5 below the last, linear between the twelve points.
    static float correlationFromRatio(float ratio);

private:
    // Steps shared by both measurements, up to the residual: scales the plane, converts it,
    // stores the darkest converted value in *darkest and returns the mean of `smooth`.
    double prepareResidual(IMG<float, 1>* plane, bool roundNearest, int medianMask, short* darkest);
    void restorePlane(IMG<float, 1>* plane);
};

// Constructs an estimator, returns its estimateWithCorrelation and releases it on every path.
int estimateNoiseAndCorrelation(IMG<float, 1>* plane, float out[2]);
