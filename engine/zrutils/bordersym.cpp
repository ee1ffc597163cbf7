/*
 * Copies or fills a frame along the four edges of an image, and pads a float image out to a larger
 * size. forEachBand works out the four rectangles, and its callers supply what is done to each;
 * pixels outside the bands are left alone. copyPadReplicate stands apart: it copies the overlap,
 * then extends the last row and column.
 */
#include "bordersym.h"

#include <algorithm>

namespace {

// The four band rectangles (x, y, w, h) of a W x H image, in copy order. Bands are cut to the
// image; empty ones are handed on and refused by the primitives.
template <class F> void forEachBand(int W, int H, int side, int topBottom, F f) {
    // Without these limits a thick band would start at a negative offset. The side bands span the
    // full height, so corners are visited twice, with the same result.
    topBottom = std::min(topBottom, H);
    side = std::min(side, W);
    f(0, 0, W, topBottom);
    f(0, H - topBottom, W, topBottom);
    f(0, 0, side, H);
    f(W - side, 0, side, H);
}

template <class T>
void copyBands(const T* src, int srcStep, T* dst, int dstStep, int W, int H, int side,
               int topBottom) {
    forEachBand(W, H, side, topBottom, [&](int x, int y, int w, int h) {
        if (w <= 0 || h <= 0) return; // refused by the copy without touching memory
        prim::dropStatus(prim::copy<T>(prim::rowAt(src, srcStep, y) + x, srcStep,
                                       prim::rowAt(dst, dstStep, y) + x, dstStep, {w, h}));
    });
}

} // namespace

template <class T>
void copyBorderSym(const IMG<T, 1>& src, IMG<T, 1>* dst, int side, int topBottom) {
    // Bands are placed by the size of src, so dst must reach at least that far.
    copyBands(src.roiData, src.step, dst->roiData, dst->step, src.width, src.height, side,
              topBottom);
}

template void copyBorderSym<int16_t>(const IMG<int16_t, 1>&, IMG<int16_t, 1>*, int, int);
template void copyBorderSym<uint16_t>(const IMG<uint16_t, 1>&, IMG<uint16_t, 1>*, int, int);
template void copyBorderSym<uint8_t>(const IMG<uint8_t, 1>&, IMG<uint8_t, 1>*, int, int);

void copyBorderSymRaw(const int16_t* src, int srcStep, int16_t* dst, int dstStep, prim::Size size,
                      int side, int topBottom) {
    if (!src || !dst) return;
    copyBands(src, srcStep, dst, dstStep, size.width, size.height, side, topBottom);
}

void setBorder(IMG<uchar, 1>& img, uint8_t value, int side, int topBottom) {
    forEachBand(img.width, img.height, side, topBottom, [&](int x, int y, int w, int h) {
        if (w <= 0 || h <= 0) return;
        prim::dropStatus(prim::set<uint8_t>(value, img.roiPixel(x, y), img.step, {w, h}));
    });
}

int copyPadReplicate(const IMG<float, 1>& src, IMG<float, 1>* dst) {
    const int w = src.width, h = src.height, W = dst->width, H = dst->height;
    dst->status = prim::copy<float>(src.roiData, src.step, dst->roiData, dst->step,
                                    {std::min(w, W), std::min(h, H)});
    // For a 3x2 source in a 5x4 target, row 1 is repeated into rows 2 and 3, then column 2 fills
    // columns 3 and 4 in all four rows, corner included. An empty source has no edge to repeat,
    // hence the tests against 0.
    if (H > h && h > 0)
        for (int y = h; y < H; ++y)
            dst->status =
                prim::copy<float>(dst->roiRow(h - 1), dst->step, dst->roiRow(y), dst->step, {W, 1});
    if (W > w && w > 0)
        for (int y = 0; y < H; ++y) {
            float* r = dst->roiRow(y);
            std::fill(r + w, r + W, r[w - 1]);
        }
    return 1;
}
