// Statistics of regions: channel means (any sample type) and the extremes of float regions. Results
// go to caller-provided outputs, which stay untouched when the arguments are refused.
#pragma once

#include "primitives.h"

#include <cstdint>
#include <type_traits>

namespace prim {

// Sums of samples: exact 64-bit integers for integer samples, double for float.
template <class T> struct SumOf {
    using type = std::conditional_t<std::is_floating_point_v<T>, double,
                                    std::conditional_t<std::is_signed_v<T>, int64_t, uint64_t>>;
};

// Mean of each of the C interleaved channels of the region: each row summed, the row sums added
// in order, divided by width x height. means holds C results.
template <int C = 1, class T> Status mean(const T* src, int step, Size roi, double* means) {
    if (Status s = checkRegion(src, step, roi)) return s;
    if (!means) return kNullPtrErr;
    using Sum = typename SumOf<T>::type;
    Sum totals[C] = {};
    for (int y = 0; y < roi.height; ++y) {
        const T* r = rowAt(src, step, y);
        Sum rows[C] = {};
        for (int x = 0; x < roi.width; ++x)
            for (int c = 0; c < C; ++c) rows[c] += r[C * x + c];
        for (int c = 0; c < C; ++c) totals[c] += rows[c];
    }
    const double n = static_cast<double>(roi.width) * static_cast<double>(roi.height);
    for (int c = 0; c < C; ++c) means[c] = static_cast<double>(totals[c]) / n;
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
