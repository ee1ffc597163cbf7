#include "prim_deconv.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

namespace prim {

namespace {

// Work buffers are padded copies: the w x h region sits at (r, r) of a (w + 2r) x (h + 2r)
// buffer whose frame repeats the region's edges, so the kernel loops run without tests.

inline size_t roundUp8(size_t n) {
    return (n + 7) / 8 * 8; // keeps every carved array 32-byte aligned
}

void replicateEdges(float* p, ptrdiff_t stride, int w, int h, int r) {
    if (r <= 0) return;
    const int wp = w + 2 * r;
    for (int y = r; y < r + h; ++y) {
        float* row = p + y * stride;
        const float left = row[r], right = row[r + w - 1];
        for (int x = 0; x < r; ++x) row[x] = left;
        for (int x = r + w; x < wp; ++x) row[x] = right;
    }
    const size_t bytes = static_cast<size_t>(wp) * sizeof(float);
    for (int y = 0; y < r; ++y) std::memcpy(p + y * stride, p + r * stride, bytes);
    for (int y = r + h; y < h + 2 * r; ++y)
        std::memcpy(p + y * stride, p + (r + h - 1) * stride, bytes);
}

// out(x, y) = sum_i sum_j a[i][j] P(x + j, y + i) over a padded buffer (a correlation; callers
// pass the mirrored kernel for a convolution). Terms are added in row-major kernel order.
void correlate2D(const float* P, ptrdiff_t ps, float* out, ptrdiff_t os, int w, int h,
                 const float* a, int n) {
    for (int y = 0; y < h; ++y) {
        float* __restrict o = out + y * os;
        for (int x = 0; x < w; ++x) o[x] = 0.0f;
        for (int i = 0; i < n; ++i) {
            const float* pr = P + (y + i) * ps;
            for (int j = 0; j < n; ++j) {
                const float c = a[i * n + j];
                const float* __restrict q = pr + j;
                for (int x = 0; x < w; ++x) o[x] += c * q[x];
            }
        }
    }
}

// One row or column of a separable pass: out[x] = sum_k c[k] * src_k[x], terms added in k
// order, with src_k = base + k * stride (stride 1: along a row; a row step: down a column).
// The tap count is a template argument for the kernel sizes in use, so the sum stays in
// registers and the x loop vectorises.
template <int N>
void taps(const float* base, ptrdiff_t stride, float* __restrict out, int w, const float* c) {
    float k[N];
    for (int i = 0; i < N; ++i) k[i] = c[i];
    for (int x = 0; x < w; ++x) {
        float acc = k[0] * base[x];
        for (int i = 1; i < N; ++i) acc += k[i] * base[x + i * stride];
        out[x] = acc;
    }
}

void tapsAnySize(const float* base, ptrdiff_t stride, float* __restrict out, int w, const float* c,
                 int n) {
    for (int x = 0; x < w; ++x) out[x] = c[0] * base[x];
    for (int i = 1; i < n; ++i) {
        const float* __restrict s = base + i * stride;
        for (int x = 0; x < w; ++x) out[x] += c[i] * s[x];
    }
}

void applyTaps(const float* base, ptrdiff_t stride, float* out, int w, const float* c, int n) {
    switch (n) {
    case 1:
        return taps<1>(base, stride, out, w, c);
    case 3:
        return taps<3>(base, stride, out, w, c);
    case 5:
        return taps<5>(base, stride, out, w, c);
    case 7:
        return taps<7>(base, stride, out, w, c);
    case 9:
        return taps<9>(base, stride, out, w, c);
    default:
        return tapsAnySize(base, stride, out, w, c, n);
    }
}

// The same as correlate2D with a[i][j] = ay[i] * ax[j]: a row pass over every padded row into T
// (w wide, h + n - 1 high), then a column pass.
void correlateSeparable(const float* P, ptrdiff_t ps, float* out, ptrdiff_t os, int w, int h,
                        const float* ax, const float* ay, int n, float* T) {
    const int hp = h + n - 1;
    for (int y = 0; y < hp; ++y)
        applyTaps(P + y * ps, 1, T + static_cast<ptrdiff_t>(y) * w, w, ax, n);
    for (int y = 0; y < h; ++y)
        applyTaps(T + static_cast<ptrdiff_t>(y) * w, w, out + y * os, w, ay, n);
}

Status checkKernel(const float* kernel, int n) {
    if (!kernel) return kNullPtrErr;
    if (n < 1 || n % 2 == 0) return kNotSupportedModeErr;
    return kOk;
}

// Copies the src region into a new padded buffer; null when out of memory.
float* paddedCopy(const float* src, int srcStep, Size roi, int r) {
    const size_t wp = static_cast<size_t>(roi.width) + 2 * r;
    const size_t count = wp * (static_cast<size_t>(roi.height) + 2 * r);
    if (count > static_cast<size_t>(std::numeric_limits<int>::max())) return nullptr;
    float* p = mallocVector<float>(static_cast<int>(count));
    if (!p) return nullptr;
    for (int y = 0; y < roi.height; ++y)
        std::memcpy(p + (y + r) * wp + r, rowAt(src, srcStep, y), roi.width * sizeof(float));
    replicateEdges(p, static_cast<ptrdiff_t>(wp), roi.width, roi.height, r);
    return p;
}

} // namespace

Status filterReplicate(const float* src, int srcStep, float* dst, int dstStep, Size roi,
                       const float* kernel, int n) {
    if (Status s = checkRegion2(src, srcStep, dst, dstStep, roi)) return s;
    if (Status s = checkKernel(kernel, n)) return s;
    const int r = n / 2;
    float* P = paddedCopy(src, srcStep, roi, r);
    if (!P) return kMemAllocErr;
    std::vector<float> mirrored(kernel, kernel + static_cast<size_t>(n) * n);
    std::reverse(mirrored.begin(), mirrored.end());
    std::vector<float> row(roi.width);
    const ptrdiff_t ps = roi.width + 2 * r;
    for (int y = 0; y < roi.height; ++y) {
        correlate2D(P + y * ps, ps, row.data(), 0, roi.width, 1, mirrored.data(), n);
        std::memcpy(rowAt(dst, dstStep, y), row.data(), roi.width * sizeof(float));
    }
    freeVector(P);
    return kOk;
}

Status filterSeparableReplicate(const float* src, int srcStep, float* dst, int dstStep, Size roi,
                                const float* rowKernel, const float* colKernel, int n) {
    if (Status s = checkRegion2(src, srcStep, dst, dstStep, roi)) return s;
    if (Status s = checkKernel(rowKernel, n)) return s;
    if (Status s = checkKernel(colKernel, n)) return s;
    const int r = n / 2;
    float* P = paddedCopy(src, srcStep, roi, r);
    if (!P) return kMemAllocErr;
    std::vector<float> ax(rowKernel, rowKernel + n), ay(colKernel, colKernel + n);
    std::reverse(ax.begin(), ax.end());
    std::reverse(ay.begin(), ay.end());
    std::vector<float> T(static_cast<size_t>(roi.width) * (roi.height + 2 * r));
    std::vector<float> out(static_cast<size_t>(roi.width) * roi.height);
    correlateSeparable(P, roi.width + 2 * r, out.data(), roi.width, roi.width, roi.height,
                       ax.data(), ay.data(), n, T.data());
    for (int y = 0; y < roi.height; ++y)
        std::memcpy(rowAt(dst, dstStep, y), out.data() + static_cast<size_t>(y) * roi.width,
                    roi.width * sizeof(float));
    freeVector(P);
    return kOk;
}

struct DeconvLRState {
    int n = 0;
    float threshold = 0;
    Size maxRoi{0, 0};
    bool separable = false;
    float* block = nullptr; // every array below is carved from this one allocation
    float* kConv = nullptr; // mirrored kernel: correlating with it convolves with the kernel
    float* kCorr = nullptr; // the kernel
    float *xConv = nullptr, *yConv = nullptr, *xCorr = nullptr, *yCorr = nullptr;
    float* estimate = nullptr; // padded
    float* ratio = nullptr;    // padded
    float* rows = nullptr;     // row-pass result of the separable path
    float* blurred = nullptr;  // region-sized
};

Status deconvLRInitAlloc(const float* kernel, int n, Size maxRoi, float threshold,
                         DeconvLRState** state, ConvPath path) {
    if (!state) return kNullPtrErr;
    *state = nullptr;
    if (Status s = checkKernel(kernel, n)) return s;
    if (maxRoi.width < n || maxRoi.height < n) return kSizeErr;

    const size_t nn = static_cast<size_t>(n) * n;
    const size_t padded = static_cast<size_t>(maxRoi.width) * maxRoi.height;
    const size_t w = static_cast<size_t>(maxRoi.width - n + 1);
    const size_t sizes[] = {
        nn,        nn,     size_t(n), size_t(n),         size_t(n),
        size_t(n), padded, padded,    w * maxRoi.height, w * (maxRoi.height - n + 1)};
    size_t total = 0;
    for (size_t s : sizes) total += roundUp8(s);
    if (total > static_cast<size_t>(std::numeric_limits<int>::max())) return kMemAllocErr;

    DeconvLRState* st = new (std::nothrow) DeconvLRState;
    if (!st) return kMemAllocErr;
    st->block = mallocVector<float>(static_cast<int>(total));
    if (!st->block) {
        delete st;
        return kMemAllocErr;
    }
    float* cursor = st->block;
    float** arrays[] = {&st->kConv, &st->kCorr,    &st->xConv, &st->yConv, &st->xCorr,
                        &st->yCorr, &st->estimate, &st->ratio, &st->rows,  &st->blurred};
    for (int i = 0; i < 10; ++i) {
        *arrays[i] = cursor;
        cursor += roundUp8(sizes[i]);
    }
    st->n = n;
    st->threshold = threshold > 0.0f ? threshold : 0.0f; // NaN counts as 0 too
    st->maxRoi = maxRoi;
    for (size_t k = 0; k < nn; ++k) {
        st->kCorr[k] = kernel[k];
        st->kConv[nn - 1 - k] = kernel[k];
    }

    // Rank-one test: the outer product of the row and column sums over the total reproduces
    // the kernel up to float rounding.
    std::vector<double> rowSum(n, 0.0), colSum(n, 0.0);
    double sum = 0.0, largest = 0.0;
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            const double v = kernel[i * n + j];
            rowSum[i] += v;
            colSum[j] += v;
            sum += v;
            largest = std::max(largest, std::fabs(v));
        }
    bool separable = path == ConvPath::Auto && sum != 0.0 && std::isfinite(sum);
    for (int i = 0; separable && i < n; ++i)
        for (int j = 0; j < n; ++j)
            if (std::fabs(rowSum[i] * colSum[j] / sum - kernel[i * n + j]) > 1e-6 * largest) {
                separable = false;
                break;
            }
    st->separable = separable;
    if (separable)
        for (int k = 0; k < n; ++k) {
            st->yCorr[k] = static_cast<float>(rowSum[k] / sum);
            st->xCorr[k] = static_cast<float>(colSum[k]);
            st->yConv[n - 1 - k] = st->yCorr[k];
            st->xConv[n - 1 - k] = st->xCorr[k];
        }
    *state = st;
    return kOk;
}

Status deconvLR(const float* src, int srcStep, float* dst, int dstStep, Size roi, int iterations,
                DeconvLRState* st) {
    if (!st) return kNullPtrErr;
    if (Status s = checkRegion2(src, srcStep, dst, dstStep, roi)) return s;
    const int n = st->n, r = n / 2;
    if (roi.width + n - 1 > st->maxRoi.width || roi.height + n - 1 > st->maxRoi.height)
        return kSizeErr;
    const int w = roi.width, h = roi.height;
    if (iterations < 1) return copy<float>(src, srcStep, dst, dstStep, roi);

    const ptrdiff_t ps = w + n - 1; // padded stride
    float* est = st->estimate;
    float* ratio = st->ratio;
    float* blurred = st->blurred;
    const float thr = st->threshold;
    auto interior = [&](float* p, int y) { return p + (y + r) * ps + r; };
    auto blur = [&](const float* P, const float* k2, const float* kx, const float* ky) {
        if (st->separable)
            correlateSeparable(P, ps, blurred, w, w, h, kx, ky, n, st->rows);
        else
            correlate2D(P, ps, blurred, w, w, h, k2, n);
    };

    for (int y = 0; y < h; ++y)
        std::memcpy(interior(est, y), rowAt(src, srcStep, y), w * sizeof(float));
    replicateEdges(est, ps, w, h, r);

    for (int it = 0; it < iterations; ++it) {
        blur(est, st->kConv, st->xConv, st->yConv);
        for (int y = 0; y < h; ++y) {
            const float* __restrict d = rowAt(src, srcStep, y);
            const float* __restrict b = blurred + static_cast<ptrdiff_t>(y) * w;
            float* __restrict q = interior(ratio, y);
            for (int x = 0; x < w; ++x) {
                const float den = b[x] > thr ? b[x] : thr;
                q[x] = den > 0.0f ? d[x] / den : 1.0f;
            }
        }
        replicateEdges(ratio, ps, w, h, r);
        blur(ratio, st->kCorr, st->xCorr, st->yCorr);
        for (int y = 0; y < h; ++y) {
            float* __restrict u = interior(est, y);
            const float* __restrict c = blurred + static_cast<ptrdiff_t>(y) * w;
            for (int x = 0; x < w; ++x) u[x] *= c[x];
        }
        replicateEdges(est, ps, w, h, r);
    }
    for (int y = 0; y < h; ++y)
        std::memcpy(rowAt(dst, dstStep, y), interior(est, y), w * sizeof(float));
    return kOk;
}

void deconvLRFree(DeconvLRState* state) {
    if (!state) return;
    freeVector(state->block);
    delete state;
}

bool deconvLRSeparable(const DeconvLRState* state) {
    return state && state->separable;
}

} // namespace prim
