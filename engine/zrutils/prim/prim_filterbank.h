// Two-channel filter-bank primitives: decimating analysis and interpolating synthesis by 2 with
// short FIR filters, along rows or along columns, and the complex-pair operations of the wavelet
// transforms built on them.
//
// Indexing: sources are addressed relative to the pointer passed in, and the kernels read
// samples before it (up to taps - 1 along the filtered axis for analysis, (taps - 1) / 2 for
// synthesis) and, for analysis, one sample short of twice the output length after it. The
// caller provides those samples (a border); nothing is extended here. Every output sample is a
// single-precision sum taken in increasing tap order, so the row and column forms give the same
// bits, and so does any vector width.
//
// Status conventions as in primitives.h; taps must be 1 to kFirMaxTaps (else kSizeErr). The
// filter kernels do not work in place: their destinations must not overlap their sources.
#pragma once

#include "primitives.h"

namespace prim {

constexpr int kFirMaxTaps = 32;

// Analysis along each row, n = 0 .. dstSize.width - 1:
//   lo[n] = sum_k h0[k] * src[2n - k],   hi[n] = sum_k h1[k] * src[2n - k].
// dstSize is the size of lo and hi; each source row holds twice as many samples.
Status firSplitRows(const float* src, int srcStep, float* lo, int loStep, float* hi, int hiStep,
                    Size dstSize, const float* h0, const float* h1, int taps);

// The same along each column (rows 2n - k of the source), dstSize.height outputs per column.
Status firSplitColumns(const float* src, int srcStep, float* lo, int loStep, float* hi, int hiStep,
                       Size dstSize, const float* h0, const float* h1, int taps);

// Synthesis along each row, q = 0 .. 2 * srcSize.width - 1, sums over the k with k = q mod 2:
//   dst[q] = sum_k g0[k] * lo[(q - k) / 2] + sum_k g1[k] * hi[(q - k) / 2]
// (each sum taken on its own, then the two added). srcSize is the size of lo and hi.
Status firMergeRows(const float* lo, int loStep, const float* hi, int hiStep, float* dst,
                    int dstStep, Size srcSize, const float* g0, const float* g1, int taps);

// The same along each column: 2 * srcSize.height output rows.
Status firMergeColumns(const float* lo, int loStep, const float* hi, int hiStep, float* dst,
                       int dstStep, Size srcSize, const float* g0, const float* g1, int taps);

// Sum and difference of a pair, in place: (p, q) <- ((p + q) * s, (p - q) * s). With
// s = 1/sqrt(2) it is its own inverse up to rounding.
Status sumDiffScale(float* p, int pStep, float* q, int qStep, Size roi, float s);

// Modulus of complex samples held as separate real and imaginary planes, times gain:
// dst = sqrt(re * re + im * im) * gain, in single precision (gain 1 skips the product).
Status magnitude(const float* re, int reStep, const float* im, int imStep, float* dst, int dstStep,
                 Size roi, float gain = 1.0f);

} // namespace prim
