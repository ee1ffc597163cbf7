// Orthonormal 8-point DCT kernels on float data, and the in-place 8x8 2-D DCT built from them.
//
// Normalisation: X[k] = c(k) * sum x[n] cos(pi k (2n + 1) / 16), c(0) = sqrt(1/8), c(k) = 1/2;
// the inverse is the transpose (DCT-III), so forward then inverse gives the input back up to
// float rounding. In 2-D, coefficient (0, 0) is the sum of the 64 values divided by 8.
//
// The line kernels are header templates so that callers with fixed strides get them inlined
// and vectorised across lines; they open no threads and allocate nothing, so they are safe to
// call from inside parallel regions on disjoint data.
#pragma once

#include "primitives.h"

#include <cstddef>

namespace prim {

namespace dct8 {
// sqrt(2) cos(j pi / 16) for j = 1, 2, 3, 5, 6, 7, and 1/sqrt(8), rounded to float.
constexpr float kC1 = 1.3870399f;
constexpr float kC2 = 1.306563f;
constexpr float kC3 = 1.1758755f;
constexpr float kC5 = 0.78569496f;
constexpr float kC6 = 0.5411961f;
constexpr float kC7 = 0.27589938f;
constexpr float kK = 0.35355338f;
} // namespace dct8

// Forward 8-point DCT-II of `Lines` lines in place. Line i holds the 8 values
// p[i * LineStride + n * ElemStride], n = 0..7.
template <ptrdiff_t ElemStride, ptrdiff_t LineStride, int Lines> inline void fdct8Lines(float* p) {
    using namespace dct8;
    for (int i = 0; i < Lines; ++i) {
        float* q = p + i * LineStride;
        const float x0 = q[0], x1 = q[ElemStride], x2 = q[2 * ElemStride], x3 = q[3 * ElemStride],
                    x4 = q[4 * ElemStride], x5 = q[5 * ElemStride], x6 = q[6 * ElemStride],
                    x7 = q[7 * ElemStride];
        const float t = x0 + x7, u = x3 + x4, v = x1 + x6, w = x2 + x5;
        const float d = x0 - x7, g = x6 - x1, h = x2 - x5, o = x4 - x3;
        q[0] = kK * (t + u + v + w);
        q[4 * ElemStride] = kK * (t + u - v - w);
        q[2 * ElemStride] = kK * (kC2 * (t - u) + kC6 * (v - w));
        q[6 * ElemStride] = kK * (kC6 * (t - u) - kC2 * (v - w));
        q[ElemStride] = kK * (kC1 * d - kC3 * g + kC5 * h - kC7 * o);
        q[3 * ElemStride] = kK * (kC3 * d + kC7 * g - kC1 * h + kC5 * o);
        q[5 * ElemStride] = kK * (kC5 * d + kC1 * g + kC7 * h - kC3 * o);
        q[7 * ElemStride] = kK * (kC7 * d + kC5 * g + kC3 * h + kC1 * o);
    }
}

// Inverse (DCT-III, the transpose of fdct8Lines) of `Lines` lines in place, same addressing.
template <ptrdiff_t ElemStride, ptrdiff_t LineStride, int Lines> inline void idct8Lines(float* p) {
    using namespace dct8;
    for (int i = 0; i < Lines; ++i) {
        float* q = p + i * LineStride;
        const float X0 = q[0], X1 = q[ElemStride], X2 = q[2 * ElemStride], X3 = q[3 * ElemStride],
                    X4 = q[4 * ElemStride], X5 = q[5 * ElemStride], X6 = q[6 * ElemStride],
                    X7 = q[7 * ElemStride];
        // Even part: the symmetric halves (x[n] + x[7 - n]) / 2; odd part: the antisymmetric ones.
        const float e0 = kK * (X0 + X4 + kC2 * X2 + kC6 * X6);
        const float e1 = kK * (X0 - X4 + kC6 * X2 - kC2 * X6);
        const float e2 = kK * (X0 - X4 - kC6 * X2 + kC2 * X6);
        const float e3 = kK * (X0 + X4 - kC2 * X2 - kC6 * X6);
        const float o0 = kK * (kC1 * X1 + kC3 * X3 + kC5 * X5 + kC7 * X7);
        const float o1 = kK * (kC3 * X1 - kC7 * X3 - kC1 * X5 - kC5 * X7);
        const float o2 = kK * (kC5 * X1 - kC1 * X3 + kC7 * X5 + kC3 * X7);
        const float o3 = kK * (kC7 * X1 - kC5 * X3 + kC3 * X5 - kC1 * X7);
        q[0] = e0 + o0;
        q[7 * ElemStride] = e0 - o0;
        q[ElemStride] = e1 + o1;
        q[6 * ElemStride] = e1 - o1;
        q[2 * ElemStride] = e2 + o2;
        q[5 * ElemStride] = e2 - o2;
        q[3 * ElemStride] = e3 + o3;
        q[4 * ElemStride] = e3 - o3;
    }
}

// In-place orthonormal 2-D DCT of `Blocks` consecutive 8x8 blocks (64 floats each, row-major):
// along the rows, then down the columns.
template <int Blocks> inline void dct8x8FwdBlocks(float* p) {
    fdct8Lines<1, 8, 8 * Blocks>(p);
    for (int b = 0; b < Blocks; ++b) fdct8Lines<8, 1, 8>(p + 64 * b);
}

template <int Blocks> inline void dct8x8InvBlocks(float* p) {
    for (int b = 0; b < Blocks; ++b) idct8Lines<8, 1, 8>(p + 64 * b);
    idct8Lines<1, 8, 8 * Blocks>(p);
}

// One 8x8 block (64 contiguous floats, row-major) in place: forward 2-D DCT-II, and its inverse.
// A null pointer gives kNullPtrErr and touches nothing.
inline Status dct8x8Fwd(float* srcDst) {
    if (!srcDst) return kNullPtrErr;
    dct8x8FwdBlocks<1>(srcDst);
    return kOk;
}

inline Status dct8x8Inv(float* srcDst) {
    if (!srcDst) return kNullPtrErr;
    dct8x8InvBlocks<1>(srcDst);
    return kOk;
}

} // namespace prim
