// Image and signal primitives of the engine: the small set of region operations the filters
// call, on caller-owned buffers, each returning a signed status.
//
// Conventions shared by every operation:
// - Region form: an operand is a pointer to the first pixel of its region and a row step in
//   bytes; one Size (width, height in pixels) serves all operands of a call.
// - Status (zrcodes.h): 0 success; negative errors (null pointer, empty region, bad step,
//   unsupported mode); positive warnings. Arguments are checked before any memory is touched.
// - Integer scale factors divide by 2^s rounding to nearest, ties to even, and saturate.
// - No shared state: any thread may call any operation on disjoint regions.
// README.md in this folder says which families the exported functions reach and which none does.
#pragma once

#include "zrcodes.h"

#include <cstddef>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

// Hot kernels get an AVX2 build beside the baseline one, picked at load time. Without FMA
// contraction (the build's -ffp-contract=off) both builds give the same bits: a wider vector only
// computes more independent samples at once, each in the same operation order.
#ifndef ZR_HOT_KERNEL
#define ZR_HOT_KERNEL __attribute__((target_clones("avx2", "default")))
#endif

namespace prim {

struct Size {
    int width;
    int height;
};

// Byte address helpers: offsets are computed in ptrdiff_t, since y * step overflows 32 bits on
// large planes.
template <class T> inline T* rowAt(T* base, int step, int y) {
    return reinterpret_cast<T*>(reinterpret_cast<char*>(base) + static_cast<ptrdiff_t>(y) * step);
}
template <class T> inline const T* rowAt(const T* base, int step, int y) {
    return reinterpret_cast<const T*>(reinterpret_cast<const char*>(base) +
                                      static_cast<ptrdiff_t>(y) * step);
}

// --- allocation -------------------------------------------------------------------------------

// A one-channel 8-bit image of widthBytes x height: rows padded to a multiple of 32 bytes, the
// buffer 32-byte aligned, the padded row size written to *step. Returns null (and *step 0) for
// a width or height of 0 or less; returns null with *step already rounded when memory runs out.
uint8_t* mallocImage8u(int widthBytes, int height, int* step);
void freeImage(void* p);

// A flat array of count elements of elemBytes each, 32-byte aligned; null for count <= 0 or when
// memory runs out. Released with freeVector.
void* mallocVectorBytes(int count, size_t elemBytes);
void freeVector(void* p);

template <class T> inline T* mallocVector(int count) {
    return static_cast<T*>(mallocVectorBytes(count, sizeof(T)));
}

// --- argument checks --------------------------------------------------------------------------

inline Status checkRegion(const void* p, int step, Size roi) {
    if (!p) return kNullPtrErr;
    if (roi.width <= 0 || roi.height <= 0) return kSizeErr;
    if (step <= 0) return kStepErr;
    return kOk;
}

inline Status checkRegion2(const void* a, int stepA, const void* b, int stepB, Size roi) {
    if (!a || !b) return kNullPtrErr;
    if (roi.width <= 0 || roi.height <= 0) return kSizeErr;
    if (stepA <= 0 || stepB <= 0) return kStepErr;
    return kOk;
}

// --- copies and fills -------------------------------------------------------------------------

// Rectangle copy of C-channel pixels of type T.
template <class T, int C = 1>
Status copy(const T* src, int srcStep, T* dst, int dstStep, Size roi) {
    if (Status s = checkRegion2(src, srcStep, dst, dstStep, roi)) return s;
    const size_t rowBytes = static_cast<size_t>(roi.width) * C * sizeof(T);
    for (int y = 0; y < roi.height; ++y)
        std::memmove(rowAt(dst, dstStep, y), rowAt(src, srcStep, y), rowBytes);
    return kOk;
}

// Transposed copy of one-channel samples: dst (roi.height wide, roi.width high) takes src's
// sample (x, y) at (y, x). Source and destination must not overlap.
template <class T> Status transpose(const T* src, int srcStep, T* dst, int dstStep, Size roi) {
    if (Status s = checkRegion2(src, srcStep, dst, dstStep, roi)) return s;
    for (int y = 0; y < roi.height; ++y) {
        const T* a = rowAt(src, srcStep, y);
        for (int x = 0; x < roi.width; ++x) rowAt(dst, dstStep, x)[y] = a[x];
    }
    return kOk;
}

// Fills every sample of a C-channel region with value.
template <class T, int C = 1> Status set(T value, T* dst, int dstStep, Size roi) {
    if (Status s = checkRegion(dst, dstStep, roi)) return s;
    const int n = roi.width * C;
    for (int y = 0; y < roi.height; ++y) {
        T* d = rowAt(dst, dstStep, y);
        for (int x = 0; x < n; ++x) d[x] = value;
    }
    return kOk;
}

// --- element-wise kernels ---------------------------------------------------------------------

// Applies f(src sample) -> dst sample over a C-channel region (the shared loop of the
// conversions and constant arithmetic below).
template <int C, class S, class D, class F>
Status mapRegion(const S* src, int srcStep, D* dst, int dstStep, Size roi, F f) {
    if (Status s = checkRegion2(src, srcStep, dst, dstStep, roi)) return s;
    const int n = roi.width * C;
    for (int y = 0; y < roi.height; ++y) {
        const S* a = rowAt(src, srcStep, y);
        D* d = rowAt(dst, dstStep, y);
        for (int x = 0; x < n; ++x) d[x] = f(a[x]);
    }
    return kOk;
}

// In-place form of mapRegion.
template <int C, class T, class F> Status mapRegionInPlace(T* srcDst, int step, Size roi, F f) {
    if (Status s = checkRegion(srcDst, step, roi)) return s;
    const int n = roi.width * C;
    for (int y = 0; y < roi.height; ++y) {
        T* d = rowAt(srcDst, step, y);
        for (int x = 0; x < n; ++x) d[x] = f(d[x]);
    }
    return kOk;
}

// Rounding of float results to integers.
enum class Round { Zero, Near };

// Float to integer type with saturation. Near rounds to nearest with ties to even; NaN gives 0.
template <class D> inline D saturateCast(float v, Round mode) {
    constexpr float lo = static_cast<float>(std::numeric_limits<D>::min());
    constexpr float hi = static_cast<float>(std::numeric_limits<D>::max());
    if (!(v == v)) return 0;
    if (v <= lo) return std::numeric_limits<D>::min();
    if (v >= hi) return std::numeric_limits<D>::max();
    return static_cast<D>(mode == Round::Near ? std::nearbyint(v) : v);
}

// Integer or float samples to float, exactly.
template <int C = 1, class S>
Status convertToFloat(const S* src, int srcStep, float* dst, int dstStep, Size roi) {
    return mapRegion<C>(src, srcStep, dst, dstStep, roi, [](S v) { return static_cast<float>(v); });
}

// Float to integer samples, saturating, with the given rounding.
template <int C = 1, class D>
Status convertFromFloat(const float* src, int srcStep, D* dst, int dstStep, Size roi, Round mode) {
    return mapRegion<C>(src, srcStep, dst, dstStep, roi,
                        [mode](float v) { return saturateCast<D>(v, mode); });
}

template <int C = 1> Status mulC(float c, float* srcDst, int step, Size roi) {
    return mapRegionInPlace<C>(srcDst, step, roi, [c](float v) { return v * c; });
}
template <int C = 1>
Status mulC(const float* src, int srcStep, float c, float* dst, int dstStep, Size roi) {
    return mapRegion<C>(src, srcStep, dst, dstStep, roi, [c](float v) { return v * c; });
}
template <int C = 1> Status addC(float c, float* srcDst, int step, Size roi) {
    return mapRegionInPlace<C>(srcDst, step, roi, [c](float v) { return v + c; });
}

// Values above (GT) or below (LT) the threshold become the threshold; NaN passes unchanged.
template <int C = 1, class T> Status thresholdGT(T* srcDst, int step, Size roi, T threshold) {
    return mapRegionInPlace<C>(srcDst, step, roi,
                               [threshold](T v) { return v > threshold ? threshold : v; });
}
template <int C = 1, class T> Status thresholdLT(T* srcDst, int step, Size roi, T threshold) {
    return mapRegionInPlace<C>(srcDst, step, roi,
                               [threshold](T v) { return v < threshold ? threshold : v; });
}

} // namespace prim
