/*
 * Splits float images into a low and a high band at half rate with a pair of FIR filters, and
 * merges two such bands back to full rate, along rows or columns. Each filter function checks its
 * arguments, finds the row pointers it needs and filters one output row or row pair at a time. Ten
 * taps go to the fixed-count templates, where the tap loop has a constant length; other counts run
 * the plain formula. Both paths add products in increasing tap order, so that order must stay the
 * same in both. No state survives between calls.
 */
#include "prim_filterbank.h"

#include <algorithm>
#include <cmath>

namespace prim {

namespace {

// Samples per block of the row kernels: the polyphase buffers stay in L1.
constexpr int kChunk = 256;

// The upper limit also protects the column functions, whose row pointer arrays on the stack hold
// kFirMaxTaps entries.
Status checkTaps(const float* a, const float* b, int taps) {
    if (!a || !b) return kNullPtrErr;
    if (taps < 1 || taps > kFirMaxTaps) return kSizeErr;
    return kOk;
}

// Tests pointers, then size, then steps, so a null plane is reported as kNullPtrErr even when the
// region is empty too. An empty region is an error, not a silent success.
Status checkThree(const void* a, int stepA, const void* b, int stepB, const void* c, int stepC,
                  Size roi) {
    if (!a || !b || !c) return kNullPtrErr;
    if (roi.width <= 0 || roi.height <= 0) return kSizeErr;
    if (stepA <= 0 || stepB <= 0 || stepC <= 0) return kStepErr;
    return kOk;
}

// --- fixed tap count: the vectorised paths --------------------------------------------------

// One row of analysis. The even and odd phases of the source (E[i] = x[2i], O[i] = x[2i - 1])
// are split into small buffers so that the tap loop reads contiguous samples for every n.
template <int T>
__attribute__((always_inline)) inline void splitRowFixed(const float* x, float* lo, float* hi,
                                                         int n, const float* h0, const float* h1) {
    constexpr int pe = (T - 1) / 2; // even taps k = 2j reach E[n - pe]
    constexpr int po = (T - 2) / 2; // odd taps k = 2j + 1 reach O[n - po]
    static_assert(T >= 2, "the polyphase form needs both phases");
    // Each buffer begins with pe or po samples of history, so the reach back by k / 2 stays at
    // index 0 or above. With T = 10 both are 4: E[0] is x[2 * n0 - 8], O[0] is x[2 * n0 - 9], and
    // tap k = 9 of output i = 0 reads O[0].
    alignas(32) float E[kChunk + pe], O[kChunk + po];
    for (int n0 = 0; n0 < n; n0 += kChunk) {
        const int m = std::min(kChunk, n - n0);
        // The history is read again from x for each chunk instead of being carried over, so chunks
        // do not depend on each other. For T = 10 the first chunk starts at a negative index,
        // inside the left border that the caller supplies.
        const float* xe = x + 2 * static_cast<ptrdiff_t>(n0 - pe);
        for (int t = 0; t < m + pe; ++t) E[t] = xe[2 * t];
        const float* xo = x + 2 * static_cast<ptrdiff_t>(n0 - po) - 1;
        for (int t = 0; t < m + po; ++t) O[t] = xo[2 * t];
        float* l = lo + n0;
        float* h = hi + n0;
        for (int i = 0; i < m; ++i) {
            float a = 0.0f, b = 0.0f;
#pragma GCC unroll 32
            for (int k = 0; k < T; ++k) {
                // Tap k wants x[2n - k]. Halving k gives j for both k = 2j and k = 2j + 1, since O
                // already lies one sample to the left of E.
                const float v = (k & 1) ? O[i + po - k / 2] : E[i + pe - k / 2];
                a += h0[k] * v;
                b += h1[k] * v;
            }
            l[i] = a;
            h[i] = b;
        }
    }
}

// One row of synthesis. Output 2i uses just the even taps and 2i + 1 just the odd ones, both
// reaching back from band sample i, so one pass over i yields two outputs. They are gathered in De
// and Do so that the filter loop writes contiguous samples, and a second loop interleaves them.
template <int T>
__attribute__((always_inline)) inline void mergeRowFixed(const float* lo, const float* hi,
                                                         float* dst, int n, const float* g0,
                                                         const float* g1) {
    alignas(32) float De[kChunk], Do[kChunk];
    for (int m0 = 0; m0 < n; m0 += kChunk) {
        const int cnt = std::min(kChunk, n - m0);
        const float* l = lo + m0;
        const float* h = hi + m0;
        for (int i = 0; i < cnt; ++i) {
            float e0 = 0.0f, e1 = 0.0f, o0 = 0.0f, o1 = 0.0f;
#pragma GCC unroll 32
            for (int k = 0; k < T; k += 2) {
                e0 += g0[k] * l[i - k / 2];
                e1 += g1[k] * h[i - k / 2];
            }
#pragma GCC unroll 32
            // For odd k the integer division drops the half: output 2i + 1 with k = 3 reads l[i -
            // 1], which is (2i + 1 - 3) / 2.
            for (int k = 1; k < T; k += 2) {
                o0 += g0[k] * l[i - k / 2];
                o1 += g1[k] * h[i - k / 2];
            }
            // The low and high sums are each finished before they are added, as in mergeRowAny and
            // the column kernels. One running sum over both bands would round differently.
            De[i] = e0 + e1;
            Do[i] = o0 + o1;
        }
        // Each band sample gives two outputs, so the chunk at m0 = 256 starts at dst[512].
        float* d = dst + 2 * static_cast<ptrdiff_t>(m0);
        for (int i = 0; i < cnt; ++i) {
            d[2 * i] = De[i];
            d[2 * i + 1] = Do[i];
        }
    }
}

// One output row of column analysis from the T source rows it needs (rows[k] = row 2n - k).
template <int T>
__attribute__((always_inline)) inline void splitColumnsRowFixed(const float* const* rows, float* lo,
                                                                float* hi, int w, const float* h0,
                                                                const float* h1) {
#pragma GCC ivdep
    for (int x = 0; x < w; ++x) {
        float a = 0.0f, b = 0.0f;
#pragma GCC unroll 32
        for (int k = 0; k < T; ++k) {
            const float v = rows[k][x];
            a += h0[k] * v;
            b += h1[k] * v;
        }
        lo[x] = a;
        hi[x] = b;
    }
}

// One output row q = 2m + P of column synthesis: the taps of phase P, with lr[j] / hr[j] the
// rows m - j of lo / hi.
template <int T, int P>
__attribute__((always_inline)) inline void
mergeColumnsRowFixed(const float* const* lr, const float* const* hr, float* dst, int w,
                     const float* g0, const float* g1) {
#pragma GCC ivdep
    for (int x = 0; x < w; ++x) {
        float a = 0.0f, b = 0.0f;
#pragma GCC unroll 32
        // P = 0 takes taps 0, 2, 4 and so on, P = 1 takes 1, 3, 5 and so on. With T = 10 that is
        // five taps in either phase, and k / 2 runs from 0 to 4 in both.
        for (int k = P; k < T; k += 2) {
            a += g0[k] * lr[k / 2][x];
            b += g1[k] * hr[k / 2][x];
        }
        dst[x] = a + b;
    }
}

// The ten-tap forms of the wavelet transforms, built for AVX2 beside the baseline.
ZR_HOT_KERNEL void splitRow10(const float* x, float* lo, float* hi, int n, const float* h0,
                              const float* h1) {
    // Forced inlining places the template's loops inside this function, so they are compiled for
    // the same targets as the function itself.
    splitRowFixed<10>(x, lo, hi, n, h0, h1);
}
ZR_HOT_KERNEL void mergeRow10(const float* lo, const float* hi, float* dst, int n, const float* g0,
                              const float* g1) {
    mergeRowFixed<10>(lo, hi, dst, n, g0, g1);
}
ZR_HOT_KERNEL void splitColumnsRow10(const float* const* rows, float* lo, float* hi, int w,
                                     const float* h0, const float* h1) {
    splitColumnsRowFixed<10>(rows, lo, hi, w, h0, h1);
}
ZR_HOT_KERNEL void mergeColumnsRow10(const float* const* lr, const float* const* hr, float* dst,
                                     int w, int phase, const float* g0, const float* g1) {
    // The run-time phase selects one of two instances, which keeps the start of the tap loop a
    // compile-time constant.
    if (phase == 0)
        mergeColumnsRowFixed<10, 0>(lr, hr, dst, w, g0, g1);
    else
        mergeColumnsRowFixed<10, 1>(lr, hr, dst, w, g0, g1);
}

// --- any tap count: the plain formulas -------------------------------------------------------

void splitRowAny(const float* x, float* lo, float* hi, int n, const float* h0, const float* h1,
                 int taps) {
    for (int i = 0; i < n; ++i) {
        float a = 0.0f, b = 0.0f;
        for (int k = 0; k < taps; ++k) {
            // The index is signed and may be negative: output 0 with taps = 4 reads x[0] down to
            // x[-3]. Widening i before doubling it keeps the product from overflowing int.
            const float v = x[2 * static_cast<ptrdiff_t>(i) - k];
            a += h0[k] * v;
            b += h1[k] * v;
        }
        lo[i] = a;
        hi[i] = b;
    }
}

void mergeRowAny(const float* lo, const float* hi, float* dst, int n, const float* g0,
                 const float* g1, int taps) {
    for (ptrdiff_t q = 0; q < 2 * static_cast<ptrdiff_t>(n); ++q) {
        float a = 0.0f, b = 0.0f;
        // k starts at the parity of q, so q - k is even and the division is exact below zero too:
        // q = 1, k = 5 gives -2. With taps = 1 the odd outputs receive no term and become 0.
        for (int k = static_cast<int>(q & 1); k < taps; k += 2) {
            a += g0[k] * lo[(q - k) / 2];
            b += g1[k] * hi[(q - k) / 2];
        }
        dst[q] = a + b;
    }
}

} // namespace

Status firSplitRows(const float* src, int srcStep, float* lo, int loStep, float* hi, int hiStep,
                    Size dstSize, const float* h0, const float* h1, int taps) {
    if (Status s = checkThree(src, srcStep, lo, loStep, hi, hiStep, dstSize)) return s;
    if (Status s = checkTaps(h0, h1, taps)) return s;
    for (int y = 0; y < dstSize.height; ++y) {
        const float* x = rowAt(src, srcStep, y);
        float* l = rowAt(lo, loStep, y);
        float* h = rowAt(hi, hiStep, y);
        if (taps == 10)
            splitRow10(x, l, h, dstSize.width, h0, h1);
        else
            splitRowAny(x, l, h, dstSize.width, h0, h1, taps);
    }
    return kOk;
}

Status firSplitColumns(const float* src, int srcStep, float* lo, int loStep, float* hi, int hiStep,
                       Size dstSize, const float* h0, const float* h1, int taps) {
    if (Status s = checkThree(src, srcStep, lo, loStep, hi, hiStep, dstSize)) return s;
    if (Status s = checkTaps(h0, h1, taps)) return s;
    const float* rows[kFirMaxTaps];
    for (int n = 0; n < dstSize.height; ++n) {
        // The pointers are set afresh for each output row, two source rows further down. For n = 0
        // and taps = 10 they run from row 0 to row -9, so nine border rows must exist above src.
        for (int k = 0; k < taps; ++k) rows[k] = rowAt(src, srcStep, 2 * n - k);
        float* l = rowAt(lo, loStep, n);
        float* h = rowAt(hi, hiStep, n);
        if (taps == 10) {
            splitColumnsRow10(rows, l, h, dstSize.width, h0, h1);
            continue;
        }
        for (int x = 0; x < dstSize.width; ++x) {
            float a = 0.0f, b = 0.0f;
            for (int k = 0; k < taps; ++k) {
                a += h0[k] * rows[k][x];
                b += h1[k] * rows[k][x];
            }
            l[x] = a;
            h[x] = b;
        }
    }
    return kOk;
}

Status firMergeRows(const float* lo, int loStep, const float* hi, int hiStep, float* dst,
                    int dstStep, Size srcSize, const float* g0, const float* g1, int taps) {
    if (Status s = checkThree(lo, loStep, hi, hiStep, dst, dstStep, srcSize)) return s;
    if (Status s = checkTaps(g0, g1, taps)) return s;
    for (int y = 0; y < srcSize.height; ++y) {
        const float* l = rowAt(lo, loStep, y);
        const float* h = rowAt(hi, hiStep, y);
        float* d = rowAt(dst, dstStep, y);
        if (taps == 10)
            mergeRow10(l, h, d, srcSize.width, g0, g1);
        else
            mergeRowAny(l, h, d, srcSize.width, g0, g1, taps);
    }
    return kOk;
}

Status firMergeColumns(const float* lo, int loStep, const float* hi, int hiStep, float* dst,
                       int dstStep, Size srcSize, const float* g0, const float* g1, int taps) {
    if (Status s = checkThree(lo, loStep, hi, hiStep, dst, dstStep, srcSize)) return s;
    if (Status s = checkTaps(g0, g1, taps)) return s;
    const float* lr[kFirMaxTaps];
    const float* hr[kFirMaxTaps];
    for (int m = 0; m < srcSize.height; ++m) {
        // The bound covers each k / 2 used below: taps = 5 fills j = 0, 1, 2, and k = 4 reads
        // entry 2. Output rows 2m and 2m + 1 share these pointers, so they are set once per m.
        for (int j = 0; 2 * j < taps; ++j) {
            lr[j] = rowAt(lo, loStep, m - j);
            hr[j] = rowAt(hi, hiStep, m - j);
        }
        for (int p = 0; p < 2; ++p) {
            float* d = rowAt(dst, dstStep, 2 * m + p);
            if (taps == 10) {
                mergeColumnsRow10(lr, hr, d, srcSize.width, p, g0, g1);
                continue;
            }
            for (int x = 0; x < srcSize.width; ++x) {
                float a = 0.0f, b = 0.0f;
                for (int k = p; k < taps; k += 2) {
                    a += g0[k] * lr[k / 2][x];
                    b += g1[k] * hr[k / 2][x];
                }
                d[x] = a + b;
            }
        }
    }
    return kOk;
}

Status sumDiffScale(float* p, int pStep, float* q, int qStep, Size roi, float s) {
    if (Status st = checkRegion2(p, pStep, q, qStep, roi)) return st;
    for (int y = 0; y < roi.height; ++y) {
        float* a = rowAt(p, pStep, y);
        float* b = rowAt(q, qStep, y);
#pragma GCC ivdep
        for (int x = 0; x < roi.width; ++x) {
            // Both inputs are copied first because a[x] is overwritten before the difference is
            // stored. With p = 3, q = 1 and s = 0.5 the pair becomes 2 and 1.
            const float u = a[x], v = b[x];
            a[x] = (u + v) * s;
            b[x] = (u - v) * s;
        }
    }
    return kOk;
}

// Each output depends only on the samples at its own index, so dst may be the re or im plane
// itself, given the same step.
Status magnitude(const float* re, int reStep, const float* im, int imStep, float* dst, int dstStep,
                 Size roi, float gain) {
    if (Status s = checkThree(re, reStep, im, imStep, dst, dstStep, roi)) return s;
    for (int y = 0; y < roi.height; ++y) {
        const float* a = rowAt(re, reStep, y);
        const float* b = rowAt(im, imStep, y);
        float* d = rowAt(dst, dstStep, y);
        // The test is exact, so a gain merely close to 1 still takes the multiplying loop. Parts 3
        // and 4 give 5 here, and 10 with a gain of 2.
        if (gain == 1.0f) {
            for (int x = 0; x < roi.width; ++x) d[x] = std::sqrt(a[x] * a[x] + b[x] * b[x]);
        } else {
            for (int x = 0; x < roi.width; ++x) d[x] = std::sqrt(a[x] * a[x] + b[x] * b[x]) * gain;
        }
    }
    return kOk;
}

} // namespace prim
