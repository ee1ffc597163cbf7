// Statistics of one-channel float regions: the mean and the extremes. Results go to
// caller-provided outputs, which stay untouched when the arguments are refused.
#pragma once

#include "primitives.h"

namespace prim {

// Mean of the region: each row summed in double, the row sums added in order, divided by
// width x height.
inline Status mean(const float* src, int step, Size roi, double* out) {
    if (Status s = checkRegion(src, step, roi)) return s;
    if (!out) return kNullPtrErr;
    double total = 0;
    for (int y = 0; y < roi.height; ++y) {
        const float* r = rowAt(src, step, y);
        double acc = 0;
        for (int x = 0; x < roi.width; ++x) acc += r[x];
        total += acc;
    }
    *out = total / (static_cast<double>(roi.width) * roi.height);
    return kOk;
}

// Smallest and largest sample of the region. NaN samples never win against a number (the first
// sample is the start value).
inline Status minMax(const float* src, int step, Size roi, float* minVal, float* maxVal) {
    if (Status s = checkRegion(src, step, roi)) return s;
    if (!minVal || !maxVal) return kNullPtrErr;
    float lo = src[0], hi = src[0];
    for (int y = 0; y < roi.height; ++y) {
        const float* r = rowAt(src, step, y);
        for (int x = 0; x < roi.width; ++x) {
            if (r[x] < lo || lo != lo) lo = r[x];
            if (r[x] > hi || hi != hi) hi = r[x];
        }
    }
    *minVal = lo;
    *maxVal = hi;
    return kOk;
}

} // namespace prim
