#include "zrmedian.h"

#include "prim_median.h"
#include "zromp.h"
#include "zrthreads.h"

#include <algorithm>
#include <cmath>

namespace {

// Rows per parallel chunk of the in-place median: enough work per thread, few chunks.
constexpr int kRowsPerChunk = 64;

// Copies the four frame bands of width k from a to b: top and bottom rows over the full width,
// then left and right columns over the full height. Bands are clamped to the image, so a plane
// narrower than the frame is copied whole.
void copyFrame(const GIMG<short>& a, GIMG<short>& b, int k) {
    const int W = a.width, H = a.height;
    const int kx = std::min(k, W), ky = std::min(k, H);
    auto band = [&](int x, int y, int w, int h) {
        prim::dropStatus(
            prim::copy<short>(a.roiPixel(x, y), a.step, b.roiPixel(x, y), b.step, {w, h}));
    };
    band(0, 0, W, ky);
    band(0, H - ky, W, ky);
    band(0, 0, kx, H);
    band(W - kx, 0, kx, H);
}

struct MedianMode {
    bool cross;
    int size; // cross mask code or square side
    int frame;
};

MedianMode modeForLevel(int level) {
    switch (level) {
    case 1:
        return {true, prim::kMedianCross3x3, 1};
    case 2:
        return {true, prim::kMedianCross5x5, 2};
    case 3:
        return {false, 7, 3};
    case 4:
        return {false, 9, 4};
    default:
        return {false, 11, 5};
    }
}

void filterOnePlane(IMG<float, 1>* P, int level, int W, int H, float scale, float offset) {
    GIMG<short> A(W, H), B(W, H);
    // In place on the caller's float plane: nothing to refuse.
    prim::dropStatus(prim::addC(-offset, P->roiData, P->step, P->roiSize()));
    prim::dropStatus(prim::mulC(scale, P->roiData, P->step, P->roiSize()));
    A.status =
        prim::convertFromFloat(P->roiData, P->step, A.roiData, A.step, {W, H}, prim::Round::Near);

    const MedianMode m = modeForLevel(level);
    const int k = m.frame;
    const prim::Size inner{W - 2 * k, H - 2 * k};
    if (inner.width > 0 && inner.height > 0) {
        const short* in = A.roiPixel(k, k);
        short* out = B.roiPixel(k, k);
        B.status = m.cross ? prim::filterMedianCross(in, A.step, out, B.step, inner, m.size)
                           : prim::filterMedianSquare(in, A.step, out, B.step, inner, m.size);
    }
    copyFrame(A, B, k);

    P->status = prim::convertToFloat(B.roiData, B.step, P->roiData, P->step, {W, H});
    prim::dropStatus(prim::mulC(1.0f / scale, P->roiData, P->step, P->roiSize()));
    prim::dropStatus(prim::addC(offset, P->roiData, P->step, P->roiSize()));
}

} // namespace

int medianCrossInPlace(IMG<short, 1>* plane, int level) {
    if (level < 1) return 1;
    const int W = plane->roiWidth, H = plane->roiHeight;
    const int k = level == 1 ? 1 : 2;
    const int w = W - 2 * k, h = H - 2 * k;
    if (w < 1 || h < 1) return 1; // no interior: the frame is everything

    // The interior is addressed from the ROI's corner; the plane's ROI itself is never moved.
    GIMG<short> work(W, H);
    const short* in = plane->roiPixel(k, k);
    short* out = work.roiPixel(k, k);
    const int inStep = plane->step, outStep = work.step;

    // Row bands in parallel: the median reads the plane and writes the work image, then the
    // copy back writes the plane; the two loops are separate regions, so no band reads rows
    // another band has already overwritten. Results do not depend on the thread count.
    const int chunks = (h + kRowsPerChunk - 1) / kRowsPerChunk;
    const bool parallel = zr::worthThreads(static_cast<long long>(w) * h);
#pragma omp parallel for schedule(static) if (parallel) default(none)                              \
    shared(in, out, inStep, outStep, w, h, chunks, kRowsPerChunk)
    for (int c = 0; c < chunks; ++c) {
        const int y0 = c * kRowsPerChunk, rows = std::min(kRowsPerChunk, h - y0);
        // A plane thinner than the frame has an empty inner region, which the median refuses
        // without a write: the plane keeps its values, as it should.
        prim::dropStatus(prim::filterMedianCross(prim::rowAt(in, inStep, y0), inStep,
                                                 prim::rowAt(out, outStep, y0), outStep, {w, rows},
                                                 prim::kMedianCross3x3));
    }
    short* back = plane->roiPixel(k, k);
#pragma omp parallel for schedule(static) if (parallel) default(none)                              \
    shared(back, out, inStep, outStep, w, h, chunks, kRowsPerChunk)
    for (int c = 0; c < chunks; ++c) {
        const int y0 = c * kRowsPerChunk, rows = std::min(kRowsPerChunk, h - y0);
        prim::dropStatus(prim::copy<short>(prim::rowAt(out, outStep, y0), outStep,
                                           prim::rowAt(back, inStep, y0), inStep, {w, rows}));
    }
    return 1;
}

int medianFilter(IMG<float, 1>* planes[], int count, float hi, float lo, const int* levels) {
    if (count <= 0) return 1;
    const float scale = 65435.0f / (hi - lo);
    const float offset = (hi + lo) * 0.5f;
    if (!(std::isfinite(scale) && scale != 0.0f && std::isfinite(offset))) return 0;
    const int W = planes[0]->width, H = planes[0]->height;

    zr::OmpExceptionCarrier carrier;
#pragma omp parallel for schedule(static) default(none)                                            \
    shared(planes, count, levels, W, H, scale, offset, carrier)
    for (int i = 0; i < count; ++i) {
        if (levels[i] <= 0) continue;
        carrier.run([&] { filterOnePlane(planes[i], levels[i], W, H, scale, offset); });
    }
    carrier.rethrow();
    return 1;
}
