/*
 * Builds reduced and expanded layers of float images with separable five-tap filters, and
 * decimates by whole factors. Both filters work on a stream of rows: a source row is copied into a
 * padded line, filtered horizontally into one line of a small ring, and the ring lines are then
 * combined vertically into a destination row. The ring and the padded line live in the caller's
 * work buffer, so the filters allocate nothing. Row passes leave their sums unscaled; a single
 * factor in the column pass normalises both directions. Nearest-neighbour decimation needs no
 * buffer and copies samples directly.
 */
#include "prim_pyramid.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace prim {

namespace {

constexpr int kPad = 2; // samples repeated on each side of a padded row

// Sums are formed in 64 bits and refused above INT_MAX, because the size is handed back as an int;
// *bytes is not written then.
Status bufferBytes(long long floats, int* bytes) {
    const long long b = floats * static_cast<long long>(sizeof(float));
    if (b > INT_MAX) return kSizeErr;
    *bytes = static_cast<int>(b);
    return kOk;
}

// p[i + 2] = s[clamp(i, 0, w - 1)] for i = -2 .. w + 1: the replicate border, so the row
// kernels below run without tests.
void padRow(const float* s, int w, float* p) {
    p[0] = p[1] = s[0];
    std::memcpy(p + kPad, s, static_cast<size_t>(w) * sizeof(float));
    // With w = 1 both sides repeat the same sample, so even a one-pixel row gives the kernels five
    // valid entries.
    p[w + 2] = p[w + 3] = s[w - 1];
}

// Row pass of the reduction: out[x] = (1 4 6 4 1) . s[2x - 2 .. 2x + 2], unscaled.
void downRow(const float* s, int w, float* pad, float* out, int dw) {
    padRow(s, w, pad);
    for (int x = 0; x < dw; ++x) {
        // The callers' limit dw <= (w + 1) / 2 keeps q[4] inside the pad: for w = 5 and dw = 3 the
        // last column reads pad[4..8], and the pad holds 9 entries.
        const float* q = pad + 2 * x; // q[2] is s[2x]
        out[x] = q[0] + 4.0f * q[1] + 6.0f * q[2] + 4.0f * q[3] + q[4];
    }
}

// Row pass of the expansion, unscaled: out[2i] = s[i-1] + 6 s[i] + s[i+1],
// out[2i+1] = 4 s[i] + 4 s[i+1].
void upRow(const float* s, int w, float* pad, float* out, int dw) {
    padRow(s, w, pad);
    const float* q = pad + 1; // q[i] is s[i - 1]
    const int pairs = dw / 2;
    for (int i = 0; i < pairs; ++i) {
        out[2 * i] = q[i] + 6.0f * q[i + 1] + q[i + 2];
        out[2 * i + 1] = 4.0f * q[i + 1] + 4.0f * q[i + 2];
    }
    // An odd width ends on an even column that has no odd partner. At the widest, dw = 2w + 1,
    // pairs equals w and the last read is pad[w + 3], the final padded entry.
    if (dw & 1) out[dw - 1] = q[pairs] + 6.0f * q[pairs + 1] + q[pairs + 2];
}

inline int clampRow(int r, int h) {
    return r < 0 ? 0 : (r >= h ? h - 1 : r);
}

} // namespace

Status pyrDownGauss5x5BufferSize(int srcWidth, int* bytes) {
    if (!bytes) return kNullPtrErr;
    if (srcWidth < 1) return kSizeErr;
    const long long dw = (static_cast<long long>(srcWidth) + 1) / 2;
    // One padded row plus five ring lines of the widest output allowed: width 5 gives 5 + 4 + 5 *
    // 3 = 24 floats, 96 bytes.
    return bufferBytes(srcWidth + 2LL * kPad + 5 * dw, bytes);
}

Status pyrUpGauss5x5BufferSize(int srcWidth, int* bytes) {
    if (!bytes) return kNullPtrErr;
    if (srcWidth < 1) return kSizeErr;
    const long long dw = 2LL * srcWidth + 1;
    // Only three ring lines here, since an expanded row draws on at most three source rows.
    return bufferBytes(srcWidth + 2LL * kPad + 3 * dw, bytes);
}

Status pyrDownGauss5x5(const float* src, int srcStep, Size srcRoi, float* dst, int dstStep,
                       Size dstRoi, uint8_t* buffer) {
    if (Status s = checkRegion(src, srcStep, srcRoi)) return s;
    if (Status s = checkRegion(dst, dstStep, dstRoi)) return s;
    if (!buffer) return kNullPtrErr;
    const int w = srcRoi.width, h = srcRoi.height, dw = dstRoi.width, dh = dstRoi.height;
    if (dw > (w + 1) / 2 || dh > (h + 1) / 2) return kSizeErr;

    // The buffer must be aligned for float and sized for a width of at least w; its length is not
    // known here. Ring lines are spaced by the actual dw, so narrower outputs also fit.
    float* pad = reinterpret_cast<float*>(buffer);
    float* ring[5];
    for (int k = 0; k < 5; ++k) ring[k] = pad + w + 2 * kPad + static_cast<ptrdiff_t>(k) * dw;
    auto slot = [&](int r) { return ring[(r + 10) % 5]; }; // r >= -2
    constexpr float scale = 1.0f / 256.0f;

    int next = -2; // next source row (unclamped) whose row pass is due
    for (int y = 0; y < dh; ++y) {
        for (; next <= 2 * y + 2; ++next)
            downRow(rowAt(src, srcStep, clampRow(next, h)), w, pad, slot(next), dw);
        const float* r0 = slot(2 * y - 2);
        const float* r1 = slot(2 * y - 1);
        const float* r2 = slot(2 * y);
        const float* r3 = slot(2 * y + 1);
        const float* r4 = slot(2 * y + 2);
        float* d = rowAt(dst, dstStep, y);
        for (int x = 0; x < dw; ++x)
            d[x] = (r0[x] + 4.0f * r1[x] + 6.0f * r2[x] + 4.0f * r3[x] + r4[x]) * scale;
    }
    return kOk;
}

Status pyrUpGauss5x5(const float* src, int srcStep, Size srcRoi, float* dst, int dstStep,
                     Size dstRoi, uint8_t* buffer) {
    if (Status s = checkRegion(src, srcStep, srcRoi)) return s;
    if (Status s = checkRegion(dst, dstStep, dstRoi)) return s;
    if (!buffer) return kNullPtrErr;
    const int w = srcRoi.width, h = srcRoi.height, dw = dstRoi.width, dh = dstRoi.height;
    if (dw > 2LL * w + 1 || dh > 2LL * h + 1) return kSizeErr;

    float* pad = reinterpret_cast<float*>(buffer);
    float* ring[3];
    for (int k = 0; k < 3; ++k) ring[k] = pad + w + 2 * kPad + static_cast<ptrdiff_t>(k) * dw;
    auto slot = [&](int r) { return ring[(r + 3) % 3]; }; // r >= -1
    // The weights add up to 8 in each direction for even and odd outputs alike (1 + 6 + 1 or 4 +
    // 4), hence 8 * 8.
    constexpr float scale = 1.0f / 64.0f;

    int next = -1; // next source row (unclamped) whose row pass is due
    for (int y = 0; y < dh; ++y) {
        // Outputs 2j and 2j + 1 share the same source rows, so new row passes are due only on even
        // y.
        const int j = y >> 1;
        for (; next <= j + 1; ++next)
            upRow(rowAt(src, srcStep, clampRow(next, h)), w, pad, slot(next), dw);
        const float* e1 = slot(j);
        const float* e2 = slot(j + 1);
        float* d = rowAt(dst, dstStep, y);
        if (y & 1) {
            for (int x = 0; x < dw; ++x) d[x] = (4.0f * e1[x] + 4.0f * e2[x]) * scale;
        } else {
            // Row j - 1 is still in the ring, because only rows up to j + 1 have been made.
            const float* e0 = slot(j - 1);
            for (int x = 0; x < dw; ++x) d[x] = (e0[x] + 6.0f * e1[x] + e2[x]) * scale;
        }
    }
    return kOk;
}

Status downsampleNearest(const float* src, int srcStep, Size srcRoi, float* dst, int dstStep,
                         Size dstRoi, int fx, int fy) {
    if (Status s = checkRegion2(src, srcStep, dst, dstStep, srcRoi)) return s;
    if (Status s = checkRegion(dst, dstStep, dstRoi)) return s;
    if (fx < 1 || fy < 1) return kSizeErr;
    const int w = srcRoi.width, h = srcRoi.height, dw = dstRoi.width;
    // Columns inside the source, then the ones that repeat its last column.
    const int inside = static_cast<int>(std::min<long long>(dw, (w - 1LL) / fx + 1));
    for (int y = 0; y < dstRoi.height; ++y) {
        const float* s =
            rowAt(src, srcStep, static_cast<int>(std::min<long long>(1LL * y * fy, h - 1)));
        float* d = rowAt(dst, dstStep, y);
        if (fx == 1) {
            std::memcpy(d, s, static_cast<size_t>(inside) * sizeof(float));
        } else {
            for (int x = 0; x < inside; ++x) d[x] = s[static_cast<ptrdiff_t>(x) * fx];
        }
        std::fill(d + inside, d + dw, s[w - 1]);
    }
    return kOk;
}

} // namespace prim
