// One way to compare images in tests: the worst error with where it is, mean and RMS error,
// PSNR and the count of samples over a threshold. With ZR_TEST_DUMP set to a folder, dump()
// writes images there (PGM/PPM) for review.
#pragma once

#include "zrimage.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace zrtest {

struct CompareResult {
    double maxError = 0;
    int maxX = -1, maxY = -1, maxChannel = -1;
    double meanError = 0; // mean of (actual - expected): the bias
    double meanAbsError = 0;
    double rmsError = 0;
    long long overThreshold = 0;
    long long samples = 0;
    double psnr(double peak) const;
    double meanSquaredError() const { return rmsError * rmsError; }
};

std::ostream& operator<<(std::ostream& os, const CompareResult& r);

// Compares width x height pixels of `channels` samples each; strides are in samples.
template <class A, class B>
CompareResult compare(const A* actual, ptrdiff_t actualStride, const B* expected,
                      ptrdiff_t expectedStride, int width, int height, int channels = 1,
                      double threshold = 0) {
    CompareResult r;
    double sum = 0, sumAbs = 0, sumSq = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < channels; ++c) {
                const double a = actual[y * actualStride + x * channels + c];
                const double e = expected[y * expectedStride + x * channels + c];
                const double d = a - e;
                sum += d;
                const double ad = d < 0 ? -d : d;
                sumAbs += ad;
                sumSq += d * d;
                if (ad > threshold) ++r.overThreshold;
                if (ad > r.maxError || r.maxX < 0) {
                    r.maxError = ad;
                    r.maxX = x;
                    r.maxY = y;
                    r.maxChannel = c;
                }
                ++r.samples;
            }
    if (r.samples) {
        r.meanError = sum / r.samples;
        r.meanAbsError = sumAbs / r.samples;
        r.rmsError = std::sqrt(sumSq / r.samples);
    }
    return r;
}

// compare() over the regions of interest of two one-channel engine images of the same size,
// leaving out a frame of `frame` pixels on every side.
template <class A, class B>
CompareResult compare(const IMG<A, 1>& actual, const IMG<B, 1>& expected, int frame = 0) {
    return compare(actual.roiPixel(frame, frame), actual.step / ptrdiff_t(sizeof(A)),
                   expected.roiPixel(frame, frame), expected.step / ptrdiff_t(sizeof(B)),
                   actual.roiWidth - 2 * frame, actual.roiHeight - 2 * frame);
}

// Writes an 8-bit grey (channels 1) or RGB (channels 3) image when ZR_TEST_DUMP is set;
// float or 16-bit data is mapped from [lo, hi] to 0..255.
template <class T>
void dump(const std::string& name, const T* data, ptrdiff_t stride, int width, int height,
          int channels, double lo, double hi);
void dumpBytes(const std::string& name, const std::vector<uint8_t>& bytes, int width, int height,
               int channels);

template <class T>
void dump(const std::string& name, const T* data, ptrdiff_t stride, int width, int height,
          int channels, double lo, double hi) {
    std::vector<uint8_t> out(static_cast<size_t>(width) * height * channels);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width * channels; ++x) {
            double v = (data[y * stride + x] - lo) / (hi - lo) * 255.0;
            v = v < 0 ? 0 : (v > 255 ? 255 : v);
            out[static_cast<size_t>(y) * width * channels + x] = static_cast<uint8_t>(v + 0.5);
        }
    dumpBytes(name, out, width, height, channels);
}
} // namespace zrtest
