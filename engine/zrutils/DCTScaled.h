// Scaled 8-point DCT kernels on floats and two orthonormal 4-point helpers. Plain arithmetic on
// caller-owned arrays: no allocation, no state, safe from any thread.
//
// Forward: X[k] = 2 * sum over n of x[n] cos((2n + 1) k pi / 16) (X[0] is twice the sum).
// Inverse: x[n] = X[0] + 2 * sum over k >= 1 of X[k] cos((2n + 1) k pi / 16).
// The inverse of the forward returns 16x the input in 1-D, 256x in 2-D and 4096x in 3-D.
// Blocks are row-major (element 8 row + column); a stack holds block s at elements 64 s..64 s+63.
// Source and destination may be the same array.
#pragma once

void dct8(float dst[8], const float src[8]);
// src[n * srcStride] to dst[k * dstStride], strides in elements.
void dct8Strided(float* dst, const float* src, unsigned dstStride, unsigned srcStride);
// Forward 2-D transform of every whole 8x8 block of a rows x columns plane (stride in elements,
// shared by src and dst). Rows and columns beyond the last whole block are not written.
void dct8x8Plane(float* dst, const float* src, unsigned stride, int rows, int columns);
void dct8x8(float dst[64], const float src[64]);
void idct8x8(float dst[64], const float src[64]);
// Inverse 3-D transform of a block stack in place: each block's rows and columns, then the 64
// eight-value columns across the blocks.
void idct8x8x8(float stack[512]);
// Orthonormal 4-point DCT-II in place on v[0], v[stride], v[2 stride], v[3 stride].
void dct4Strided(float* v, int stride);
// Orthonormal 2-D 4x4 DCT-II of src into dst (rows, then columns).
void dct4x4Copy(float dst[16], const float src[16]);
