/*
 * Computes the scaled 8-point DCT and its inverse with two strided kernels, and the orthonormal
 * 4-point DCT with a third. The public functions build 2-D and 3-D transforms by running a kernel
 * along one axis after another; later passes work in place on the result of the first. The gain is
 * not divided out: dct8x8 turns a block of ones into 256 in element 0, and idct8x8 turns that into
 * 256 everywhere.
 */
#include "DCTScaled.h"

#include <cstddef>

namespace {

// 2 cos(j pi / 16), j = 1..7, rounded to float.
constexpr float c1 = 1.9615705f, c2 = 1.847759f, c3 = 1.6629392f, c4 = 1.4142135f, c5 = 1.1111405f,
                c6 = 0.76536685f, c7 = 0.39018065f;

// Forward scaled transform of x[0..7] (stride si) into X (stride so). All inputs are read before
// any output is written, so in and out may alias.
inline void fwd8(float* out, unsigned so, const float* in, unsigned si) {
    const float x0 = in[0], x1 = in[si], x2 = in[2 * si], x3 = in[3 * si], x4 = in[4 * si],
                x5 = in[5 * si], x6 = in[6 * si], x7 = in[7 * si];
    // Pairing each sample with its mirror splits the work: sums feed the even frequencies,
    // differences the odd ones. d and h are later minus earlier, which explains their signs below.
    const float l = x0 + x7, m = x3 + x4, o = x1 + x6, r = x2 + x5;
    const float a = x0 - x7, d = x6 - x1, e = x2 - x5, h = x4 - x3;
    out[0] = 2.0f * ((l + m) + (o + r));
    out[4 * so] = c4 * ((l + m) - (o + r));
    out[2 * so] = c2 * (l - m) + c6 * (o - r);
    out[6 * so] = c6 * (l - m) - c2 * (o - r);
    out[1 * so] = c1 * a - c3 * d + c5 * e - c7 * h;
    out[3 * so] = c3 * a + c7 * d - c1 * e + c5 * h;
    out[5 * so] = c5 * a + c1 * d + c7 * e - c3 * h;
    out[7 * so] = c7 * a + c5 * d + c3 * e + c1 * h;
}

// sqrt(2) cos(j pi / 16) for j = 2, 6, 1, 7, 3, 5.
constexpr float s2 = 1.306563f, s6 = 0.5411961f, s1 = 1.3870399f, s7 = 0.27589938f, s3 = 1.1758755f,
                s5 = 0.78569496f, r2 = 1.4142135f;

// Scaled inverse of X[0..7] (stride si) into x (stride so); may alias.
inline void inv8(float* out, unsigned so, const float* in, unsigned si) {
    const float X0 = in[0];
    // The sqrt(2) applied here times the one inside s1..s7 gives the factor 2 of the inverse sum;
    // X[0] enters unscaled. The odd terms r, o, t and ee only change sign between mirrored outputs
    // such as 0 and 7.
    const float b = X0 + r2 * in[4 * si], a = X0 - r2 * in[4 * si];
    const float c = r2 * in[2 * si], m = r2 * in[6 * si];
    const float f = r2 * in[si], g = r2 * in[3 * si], h = r2 * in[5 * si], e = r2 * in[7 * si];
    const float d = s2 * c + s6 * m, cc = s6 * c - s2 * m;
    const float r = s1 * f + s3 * g + s5 * h + s7 * e;
    const float o = s1 * e - s7 * f + s5 * g - s3 * h;
    const float t = s3 * f - s5 * e - s7 * g - s1 * h;
    const float ee = s3 * e + s5 * f - s1 * g + s7 * h;
    out[0] = b + d + r;
    out[7 * so] = b + d - r;
    out[4 * so] = b - d + o;
    out[3 * so] = b - d - o;
    out[1 * so] = a + cc + t;
    out[6 * so] = a + cc - t;
    out[2 * so] = a - cc + ee;
    out[5 * so] = a - cc - ee;
}

// All four values are read before the first write, since the results replace them. The input 1, 0,
// 0, 0 gives about 0.5, 0.653, 0.5, 0.271, whose squares add up to 1.
inline void dct4(float* v, int s) {
    const float x0 = v[0], x1 = v[s], x2 = v[2 * s], x3 = v[3 * s];
    v[0] = 0.5f * (x0 + x1 + x2 + x3);
    v[s] = 0.6532815f * (x0 - x3) + 0.27059805f * (x1 - x2);
    v[2 * s] = 0.5f * ((x0 + x3) - (x1 + x2));
    v[3 * s] = 0.27059805f * (x0 - x3) - 0.6532815f * (x1 - x2);
}

} // namespace

void dct8(float dst[8], const float src[8]) {
    fwd8(dst, 1, src, 1);
}

void dct8Strided(float* dst, const float* src, unsigned dstStride, unsigned srcStride) {
    fwd8(dst, dstStride, src, srcStride);
}

void dct8x8(float dst[64], const float src[64]) {
    for (int i = 0; i < 8; ++i) fwd8(dst + 8 * i, 1, src + 8 * i, 1);
    for (int j = 0; j < 8; ++j) fwd8(dst + j, 8, dst + j, 8);
}

void idct8x8(float dst[64], const float src[64]) {
    for (int i = 0; i < 8; ++i) inv8(dst + 8 * i, 1, src + 8 * i, 1);
    for (int j = 0; j < 8; ++j) inv8(dst + j, 8, dst + j, 8);
}

void dct8x8Plane(float* dst, const float* src, unsigned stride, int rows, int columns) {
    if (rows < 8 || columns < 8) return;
    for (int b = 0; b < rows / 8; ++b)
        for (int c = 0; 8 * c + 8 <= columns; ++c) {
            // With 20 columns the loop takes c = 0 and 1 and leaves columns 16 to 19 alone. The
            // offset is formed in size_t so that a large plane does not overflow int.
            const size_t origin = static_cast<size_t>(8 * b) * stride + 8 * static_cast<size_t>(c);
            for (int i = 0; i < 8; ++i)
                fwd8(dst + origin + i * static_cast<size_t>(stride), 1,
                     src + origin + i * static_cast<size_t>(stride), 1);
            for (int j = 0; j < 8; ++j) fwd8(dst + origin + j, stride, dst + origin + j, stride);
        }
}

void idct8x8x8(float stack[512]) {
    for (int s = 0; s < 8; ++s) idct8x8(stack + 64 * s, stack + 64 * s);
    for (int p = 0; p < 64; ++p) inv8(stack + p, 64, stack + p, 64);
}

void dct4Strided(float* v, int stride) {
    dct4(v, stride);
}

void dct4x4Copy(float dst[16], const float src[16]) {
    for (int i = 0; i < 16; ++i) dst[i] = src[i];
    for (int i = 0; i < 4; ++i) dct4(dst + 4 * i, 1);
    for (int j = 0; j < 4; ++j) dct4(dst + j, 4);
}
