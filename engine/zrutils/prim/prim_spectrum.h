// Operations on interleaved complex float vectors (re, im pairs), the layout of FFTW's
// real-to-complex spectra. Lengths count complex values. Any thread may call them on disjoint
// vectors; in-place forms take the same vector as source and destination.
#pragma once

#include "primitives.h"

namespace prim {

inline Status checkVector(const void* p, int len) {
    if (!p) return kNullPtrErr;
    if (len <= 0) return kSizeErr;
    return kOk;
}

// srcDst[i] = srcDst[i] * src[i] as complex numbers: (a + ib)(c + id) = (ac - bd) + i(ad + bc).
inline Status mulComplex(const float* src, float* srcDst, int len) {
    if (Status s = checkVector(src, len)) return s;
    if (Status s = checkVector(srcDst, len)) return s;
    for (ptrdiff_t i = 0; i < static_cast<ptrdiff_t>(len) * 2; i += 2) {
        const float a = srcDst[i], b = srcDst[i + 1];
        const float c = src[i], d = src[i + 1];
        srcDst[i] = a * c - b * d;
        srcDst[i + 1] = a * d + b * c;
    }
    return kOk;
}

// dst[i] = |src[i]| = sqrt(re^2 + im^2), in single precision.
inline Status magnitudeComplex(const float* src, float* dst, int len) {
    if (Status s = checkVector(src, len)) return s;
    if (Status s = checkVector(dst, len)) return s;
    for (ptrdiff_t i = 0; i < len; ++i) {
        const float re = src[2 * i], im = src[2 * i + 1];
        dst[i] = std::sqrt(re * re + im * im);
    }
    return kOk;
}

// srcDst[i] = srcDst[i] * gain[i]: a real gain on each complex value.
inline Status mulRealComplex(const float* gain, float* srcDst, int len) {
    if (Status s = checkVector(gain, len)) return s;
    if (Status s = checkVector(srcDst, len)) return s;
    for (ptrdiff_t i = 0; i < len; ++i) {
        srcDst[2 * i] *= gain[i];
        srcDst[2 * i + 1] *= gain[i];
    }
    return kOk;
}

} // namespace prim
