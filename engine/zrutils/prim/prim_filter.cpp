/*
 * Runs one-dimensional correlations over float and 16-bit images, either straight on a strided
 * region or as the two passes of a separable filter. In the two-pass form, the row pass extends
 * each source row into the work buffer and writes its results through an array of row pointers.
 * The column pass reads such an array and gathers each output row in its own work buffer before
 * storing it. Nothing is kept between calls, so the caller owns the buffers and sizes them with
 * the two size functions.
 */
#include "prim_filter.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace prim {

namespace {

// The size test comes before the anchor test, so a length below 1 is reported as a size error
// whatever the anchor is.
Status checkKernel(const void* kernel, int kernelSize, int anchor) {
    if (!kernel) return kNullPtrErr;
    if (kernelSize < 1) return kSizeErr;
    if (anchor < 0 || anchor >= kernelSize) return kAnchorErr;
    return kOk;
}

// a / d rounded to nearest, ties to even, for d > 0.
inline int64_t divRoundEven(int64_t a, int64_t d) {
    // C++ division truncates toward zero, so a negative remainder is shifted into 0..d-1 and q
    // becomes the floor; the tie test then works for both signs. For -5 / 2, q = -2 and r = -1
    // become q = -3 and r = 1, a tie with q odd, giving -2. For 5 / 2, q = 2 is already even and
    // stays.
    int64_t q = a / d, r = a % d;
    if (r < 0) {
        r += d;
        --q;
    }
    if (2 * r > d || (2 * r == d && (q & 1))) ++q;
    return q;
}

// Clamping happens while the value is still 64 bits wide; narrowing first would wrap large sums
// instead of saturating them.
inline int16_t toInt16(int64_t sum, int divisor) {
    const int64_t q = divisor == 1 ? sum : divRoundEven(sum, divisor);
    return static_cast<int16_t>(std::min<int64_t>(std::max<int64_t>(q, INT16_MIN), INT16_MAX));
}

// Index of the row sample that stands at position p (any integer) for a row of n samples.
inline int borderIndex(int p, int n, BorderType border) {
    // The constant border has no source index and would land in the mirror case, so extendRow
    // handles it before calling here. With n = 3, position -1 maps to 0 when replicated, 2 when
    // wrapped and 0 when mirrored; position -2 mirrors to 1 (q = 4, 6 - 1 - 4).
    switch (border) {
    case kBorderRepl:
        return std::min(std::max(p, 0), n - 1);
    case kBorderWrap:
        // The % operator keeps the sign of p, hence the added n and second %, which also cover
        // kernels reaching more than one row length outside.
        return static_cast<int>(((static_cast<int64_t>(p) % n) + n) % n);
    default: { // kBorderMirrorRepeat: period 2n, ... b a | a b ...
        const int64_t period = 2 * static_cast<int64_t>(n);
        const int q = static_cast<int>(((p % period) + period) % period);
        return q < n ? q : static_cast<int>(period - 1 - q);
    }
    }
}

// ext[j] = sample at position j - anchor of row src, j = 0..n + L - 2. Only the border parts go
// through the index mapping; the row itself is one copy.
template <class T>
void extendRow(const T* src, int n, int kernelSize, int anchor, BorderType border, T value,
               T* ext) {
    const int total = n + kernelSize - 1;
    // The anchor splits the L - 1 extra samples: with L = 5 and anchor 1, one goes on the left and
    // three on the right.
    const int right = kernelSize - 1 - anchor;
    for (int j = 0; j < anchor; ++j)
        ext[j] = border == kBorderConst ? value : src[borderIndex(j - anchor, n, border)];
    std::memcpy(ext + anchor, src, static_cast<size_t>(n) * sizeof(T));
    for (int j = anchor + n; j < anchor + n + right && j < total; ++j)
        ext[j] = border == kBorderConst ? value : src[borderIndex(j - anchor, n, border)];
}

// The enum has int as its underlying type, so a caller can cast in an unlisted value such as 3,
// which borderIndex would treat as mirrored.
bool knownBorder(BorderType b) {
    return b == kBorderConst || b == kBorderRepl || b == kBorderWrap || b == kBorderMirrorRepeat;
}

// Shared loop of both row passes; store turns the window of kernelSize samples starting at ext + x
// into one output sample. Since ext[x] holds position x - anchor, the anchor needs no further
// handling here.
template <class T, class K, class Store>
Status rowPipeline(const T* src, int srcStep, T* const* dstRows, Size roi, const K* kernel,
                   int kernelSize, int anchor, BorderType border, T borderValue, uint8_t* buffer,
                   Store store) {
    if (Status s = checkRegion(src, srcStep, roi)) return s;
    if (!dstRows || !buffer) return kNullPtrErr;
    if (Status s = checkKernel(kernel, kernelSize, anchor)) return s;
    if (!knownBorder(border)) return kNotSupportedModeErr;
    T* ext = reinterpret_cast<T*>(buffer);
    for (int y = 0; y < roi.height; ++y) {
        T* d = dstRows[y];
        // Row pointers are tested as they are reached, so rows before a null one have already been
        // written when the error returns.
        if (!d) return kNullPtrErr;
        // The whole row is copied before any output is stored, so dstRows[y] may point at source
        // row y itself.
        extendRow(rowAt(src, srcStep, y), roi.width, kernelSize, anchor, border, borderValue, ext);
        for (int x = 0; x < roi.width; ++x) d[x] = store(ext + x, kernel, kernelSize);
    }
    return kOk;
}

} // namespace

Status filterRow(const float* src, int srcStep, float* dst, int dstStep, Size roi,
                 const float* kernel, int kernelSize, int anchor) {
    if (Status s = checkRegion2(src, srcStep, dst, dstStep, roi)) return s;
    if (Status s = checkKernel(kernel, kernelSize, anchor)) return s;
    for (int y = 0; y < roi.height; ++y) {
        // Moving the pointer back by the anchor makes a[x + i] the sample at x - anchor + i.
        const float* a = rowAt(src, srcStep, y) - anchor;
        float* d = rowAt(dst, dstStep, y);
        for (int x = 0; x < roi.width; ++x) {
            float sum = 0.0f;
            for (int i = 0; i < kernelSize; ++i) sum += kernel[i] * a[x + i];
            d[x] = sum;
        }
    }
    return kOk;
}

Status filterColumn(const float* src, int srcStep, float* dst, int dstStep, Size roi,
                    const float* kernel, int kernelSize, int anchor) {
    if (Status s = checkRegion2(src, srcStep, dst, dstStep, roi)) return s;
    if (Status s = checkKernel(kernel, kernelSize, anchor)) return s;
    for (int y = 0; y < roi.height; ++y) {
        float* d = rowAt(dst, dstStep, y);
        const float* first = rowAt(src, srcStep, y - anchor);
        // The first tap assigns rather than adds, so dst needs no clearing. Partial sums live in
        // dst itself, which therefore must not overlap source rows still to be read.
        for (int x = 0; x < roi.width; ++x) d[x] = kernel[0] * first[x];
        for (int i = 1; i < kernelSize; ++i) {
            const float* a = rowAt(src, srcStep, y - anchor + i);
            const float k = kernel[i];
            for (int x = 0; x < roi.width; ++x) d[x] += k * a[x];
        }
    }
    return kOk;
}

template <class T> Status filterRowBorderPipelineBufferSize(Size roi, int kernelSize, int* bytes) {
    if (!bytes) return kNullPtrErr;
    if (roi.width <= 0 || roi.height <= 0 || kernelSize < 1) return kSizeErr;
    *bytes = static_cast<int>(sizeof(T)) * (roi.width + kernelSize - 1);
    return kOk;
}

// The kernel length is only validated, since one accumulator per column serves any number of taps.
// A width of 640 needs 2560 bytes for float and 5120 for int16_t.
template <class T> Status filterColumnPipelineBufferSize(Size roi, int kernelSize, int* bytes) {
    if (!bytes) return kNullPtrErr;
    if (roi.width <= 0 || roi.height <= 0 || kernelSize < 1) return kSizeErr;
    // One row of accumulators: float sums, or exact 64-bit sums for integer samples.
    *bytes =
        roi.width * static_cast<int>(sizeof(T) == sizeof(float) ? sizeof(float) : sizeof(int64_t));
    return kOk;
}

// The template bodies are visible only here, so other files can link just these instantiations.
template Status filterRowBorderPipelineBufferSize<float>(Size, int, int*);
template Status filterRowBorderPipelineBufferSize<int16_t>(Size, int, int*);
template Status filterColumnPipelineBufferSize<float>(Size, int, int*);
template Status filterColumnPipelineBufferSize<int16_t>(Size, int, int*);

Status filterRowBorderPipeline(const float* src, int srcStep, float* const* dstRows, Size roi,
                               const float* kernel, int kernelSize, int anchor, BorderType border,
                               float borderValue, uint8_t* buffer) {
    return rowPipeline(src, srcStep, dstRows, roi, kernel, kernelSize, anchor, border, borderValue,
                       buffer, [](const float* a, const float* k, int L) {
                           float sum = 0.0f;
                           for (int i = 0; i < L; ++i) sum += k[i] * a[i];
                           return sum;
                       });
}

Status filterRowBorderPipeline(const int16_t* src, int srcStep, int16_t* const* dstRows, Size roi,
                               const int16_t* kernel, int kernelSize, int anchor, BorderType border,
                               int16_t borderValue, int divisor, uint8_t* buffer) {
    if (divisor <= 0) return kBadDivisorErr;
    return rowPipeline(src, srcStep, dstRows, roi, kernel, kernelSize, anchor, border, borderValue,
                       buffer, [divisor](const int16_t* a, const int16_t* k, int L) {
                           // Each product is at most 2^30 in magnitude, so no int kernel length
                           // can overflow the 64-bit sum.
                           int64_t sum = 0;
                           for (int i = 0; i < L; ++i) sum += int64_t(k[i]) * a[i];
                           return toInt16(sum, divisor);
                       });
}

Status filterColumnPipeline(const float* const* srcRows, float* dst, int dstStep, Size roi,
                            const float* kernel, int kernelSize, uint8_t* buffer) {
    if (!srcRows || !buffer) return kNullPtrErr;
    if (Status s = checkRegion(dst, dstStep, roi)) return s;
    // Anchor 0 is a placeholder that passes for any valid length; the real anchor lies in where
    // srcRows starts.
    if (Status s = checkKernel(kernel, kernelSize, 0)) return s;
    const int rows = roi.height + kernelSize - 1;
    // All pointers are checked before any output is written. Height 2 with 3 taps needs 4 of them,
    // output row 1 using entries 1 to 3.
    for (int r = 0; r < rows; ++r)
        if (!srcRows[r]) return kNullPtrErr;
    float* acc = reinterpret_cast<float*>(buffer);
    for (int y = 0; y < roi.height; ++y) {
        for (int x = 0; x < roi.width; ++x) acc[x] = kernel[0] * srcRows[y][x];
        for (int i = 1; i < kernelSize; ++i) {
            const float* a = srcRows[y + i];
            const float k = kernel[i];
            for (int x = 0; x < roi.width; ++x) acc[x] += k * a[x];
        }
        // Storing only the finished row lets dst row y share memory with srcRows[y], which later
        // output rows no longer read.
        std::memcpy(rowAt(dst, dstStep, y), acc, static_cast<size_t>(roi.width) * sizeof(float));
    }
    return kOk;
}

Status filterColumnPipeline(const int16_t* const* srcRows, int16_t* dst, int dstStep, Size roi,
                            const int16_t* kernel, int kernelSize, int divisor, uint8_t* buffer) {
    if (!srcRows || !buffer) return kNullPtrErr;
    if (Status s = checkRegion(dst, dstStep, roi)) return s;
    if (Status s = checkKernel(kernel, kernelSize, 0)) return s;
    if (divisor <= 0) return kBadDivisorErr;
    const int rows = roi.height + kernelSize - 1;
    for (int r = 0; r < rows; ++r)
        if (!srcRows[r]) return kNullPtrErr;
    int64_t* acc = reinterpret_cast<int64_t*>(buffer);
    for (int y = 0; y < roi.height; ++y) {
        for (int x = 0; x < roi.width; ++x) acc[x] = 0;
        for (int i = 0; i < kernelSize; ++i) {
            const int16_t* a = srcRows[y + i];
            const int64_t k = kernel[i];
            for (int x = 0; x < roi.width; ++x) acc[x] += k * a[x];
        }
        int16_t* d = rowAt(dst, dstStep, y);
        // Rounding once, after all taps are added, avoids the error that rounding each product
        // would build up.
        for (int x = 0; x < roi.width; ++x) d[x] = toInt16(acc[x], divisor);
    }
    return kOk;
}

} // namespace prim
