/*
 * Runs 3x3 operations on float images: a general kernel, two Sobel gradients and a median. Each
 * public function passes a small per-pixel function to one shared loop, which checks the region,
 * sets up three row pointers and stores the result. Source samples are read one step outside the
 * region on all sides, so the caller must provide that frame, and dst must be separate from src.
 */
#include "prim_neighbourhood.h"

#include "prim_sortnet.h"

#include <algorithm>

namespace prim {

namespace {

// Rows y - 1, y and y + 1 of a source region, shifted so that index x is the centre column.
struct Rows3 {
    // These point into the source and own nothing. Valid indices run from -1 to the region width,
    // given the caller's frame.
    const float* a;
    const float* b;
    const float* c;
    Rows3(const float* src, int step, int y)
        : a(rowAt(src, step, y - 1)), b(rowAt(src, step, y)), c(rowAt(src, step, y + 1)) {}
};

// dst(x, y) = f(rows around y, x) over the region: the loop every 3x3 operation here shares.
template <class F>
Status map3x3(const float* src, int srcStep, float* dst, int dstStep, Size roi, F f) {
    if (Status s = checkRegion2(src, srcStep, dst, dstStep, roi)) return s;
    for (int y = 0; y < roi.height; ++y) {
        const Rows3 r(src, srcStep, y);
        float* d = rowAt(dst, dstStep, y);
        for (int x = 0; x < roi.width; ++x) d[x] = f(r, x);
    }
    return kOk;
}

} // namespace

Status filter3x3(const float* src, int srcStep, float* dst, int dstStep, Size roi,
                 const float kernel[9]) {
    if (!kernel) return kNullPtrErr;
    // The coefficients are copied into locals and captured by value, so writes to dst cannot
    // change them during the loop.
    const float k0 = kernel[0], k1 = kernel[1], k2 = kernel[2], k3 = kernel[3], k4 = kernel[4],
                k5 = kernel[5], k6 = kernel[6], k7 = kernel[7], k8 = kernel[8];
    return map3x3(src, srcStep, dst, dstStep, roi, [=](const Rows3& r, int x) {
        // The kernel is applied unmirrored: kernel[0] weights the upper left sample and kernel[8]
        // the lower right.
        float s = k0 * r.a[x - 1];
        s += k1 * r.a[x];
        s += k2 * r.a[x + 1];
        s += k3 * r.b[x - 1];
        s += k4 * r.b[x];
        s += k5 * r.b[x + 1];
        s += k6 * r.c[x - 1];
        s += k7 * r.c[x];
        s += k8 * r.c[x + 1];
        return s;
    });
}

Status sobelHoriz(const float* src, int srcStep, float* dst, int dstStep, Size roi) {
    return map3x3(src, srcStep, dst, dstStep, roi, [](const Rows3& r, int x) {
        // Positive where values grow downwards. On a ramp that rises by 1 per row, below exceeds
        // above by 4 * 2, so the result is 8; no scaling follows.
        const float below = r.c[x - 1] + 2.0f * r.c[x] + r.c[x + 1];
        const float above = r.a[x - 1] + 2.0f * r.a[x] + r.a[x + 1];
        return below - above;
    });
}

Status sobelVert(const float* src, int srcStep, float* dst, int dstStep, Size roi) {
    return map3x3(src, srcStep, dst, dstStep, roi, [](const Rows3& r, int x) {
        // The same weights turned by 90 degrees: a ramp rising by 1 per column gives 8, and a flat
        // area gives 0.
        const float right = r.a[x + 1] + 2.0f * r.b[x + 1] + r.c[x + 1];
        const float left = r.a[x - 1] + 2.0f * r.b[x - 1] + r.c[x - 1];
        return right - left;
    });
}

Status median3x3(const float* src, int srcStep, float* dst, int dstStep, Size roi) {
    return map3x3(src, srcStep, dst, dstStep, roi, [](const Rows3& r, int x) {
        // The centre sample is included, so the count is odd and the median is the fifth in rank,
        // with no averaging.
        return median9(r.a[x - 1], r.a[x], r.a[x + 1], r.b[x - 1], r.b[x], r.b[x + 1], r.c[x - 1],
                       r.c[x], r.c[x + 1]);
    });
}

} // namespace prim
