/*
 * Builds a float image pyramid in owned level images, splits it into bands and sums it back.
 * Building pads the source into level 0 and reduces it level by level, subtracting each expansion
 * at once for a Laplacian pyramid; a Gaussian one can give up its bands later, one by one.
 * Expansion goes through a single helper, so splitting and collapsing use the same prediction. The
 * level images, both work buffers, the count and the flag persist between calls.
 */
#include "PyramidLap32f.h"

#include "bordersym.h"
#include "prim_elementwise.h"
#include "prim_pixelops.h"
#include "prim_pyramid.h"

#include <algorithm>
#include <climits>
#include <memory>

namespace {

// Thrown when a work buffer of the pyramid layers cannot be allocated.

uint8_t* allocBuffer(prim::Status (*sizeOf)(int, int*), int width) {
    int bytes = 0;
    if (sizeOf(width, &bytes) != prim::kOk) throw zr::Fault::VectorOutOfMemory;
    uint8_t* p = prim::mallocVector<uint8_t>(bytes);
    if (!p) throw zr::Fault::VectorOutOfMemory;
    return p;
}

// A view of the first w x h pixels of img (same step).
IMG<float, 1> viewOf(const IMG<float, 1>& img, int w, int h) {
    return IMG<float, 1>(w, h, img.roiData, img.step);
}

} // namespace

void PyramidLap32f::freeStorage() {
    prim::freeVector(downBuf);
    prim::freeVector(upBuf);
    downBuf = upBuf = nullptr;
    for (GIMG<float>*& l : level) {
        delete l;
        l = nullptr;
    }
}

void PyramidLap32f::release() {
    freeStorage();
    levels = 0;
    laplacian = 0;
}

void PyramidLap32f::allocStorage(int w, int h, int nLevels) {
    // Both buffers are sized for level 0, the widest level, so they serve the narrower ones too.
    downBuf = allocBuffer(prim::pyrDownGauss5x5BufferSize, w);
    upBuf = allocBuffer(prim::pyrUpGauss5x5BufferSize, w);
    for (int i = 0; i <= nLevels; ++i) level[i] = new GIMG<float>(w >> i, h >> i);
}

void PyramidLap32f::expandInto(int i, IMG<float, 1>* dst) {
    const GIMG<float>& src = *level[i + 1];
    dst->status = prim::pyrUpGauss5x5(src.roiData, src.step, src.roiSize(), dst->roiData, dst->step,
                                      dst->roiSize(), upBuf);
}

int PyramidLap32f::build(const IMG<float, 1>* src, int nLevels, bool laplacianFlag) {
    if (nLevels < 1 || nLevels > kMaxLevels || !src || !src->roiData || src->roiWidth < 1 ||
        src->roiHeight < 1)
        return 4;
    // Rounds each side up to a multiple of 2^nLevels, in 64 bits so the sum cannot overflow: width
    // 1001 with 3 levels gives (1001 + 7) / 8 * 8 = 1008, which halves exactly to 504, 252 and
    // 126.
    const long long p2 = 1LL << nLevels;
    const long long w0 = (src->roiWidth + p2 - 1) / p2 * p2;
    const long long h0 = (src->roiHeight + p2 - 1) / p2 * p2;
    if (w0 > INT_MAX / 2 || h0 > INT_MAX / 2) throw zr::Fault::ImageOutOfMemory;
    const int W0 = static_cast<int>(w0), H0 = static_cast<int>(h0);

    if (!level[0] || level[0]->width != W0 || level[0]->height != H0 ||
        laplacian != uint8_t(laplacianFlag) || levels != nLevels) {
        release();
        allocStorage(W0, H0, nLevels);
        // Set only after allocation succeeds: a throw leaves the count at 0, so the next build
        // sees a mismatch and starts afresh.
        levels = nLevels;
        laplacian = laplacianFlag;
    }
    std::unique_ptr<GIMG<float>> expanded;
    if (laplacian) expanded = std::make_unique<GIMG<float>>(W0, H0);

    copyPadReplicate(viewOf(*src, src->roiWidth, src->roiHeight), level[0]);
    for (int i = 0; i < levels; ++i) {
        GIMG<float>& fine = *level[i];
        GIMG<float>& coarse = *level[i + 1];
        coarse.status =
            prim::pyrDownGauss5x5(fine.roiData, fine.step, fine.roiSize(), coarse.roiData,
                                  coarse.step, coarse.roiSize(), downBuf);
        // The coarse level must already be reduced from fine here, because the subtraction
        // overwrites fine with its band. Coarse is still low-pass when the next pass reduces it.
        if (laplacian) {
            IMG<float, 1> e = viewOf(*expanded, fine.roiWidth, fine.roiHeight);
            expandInto(i, &e);
            fine.status = prim::sub(e.roiData, e.step, fine.roiData, fine.step, fine.roiSize());
        }
    }
    return 0;
}

int PyramidLap32f::extractBand(int index, IMG<float, 1>* out) {
    if (laplacian || index < 0 || index >= levels || !out) return 4;
    GIMG<float>& fine = *level[index];
    if (out->roiWidth != fine.roiWidth || out->roiHeight != fine.roiHeight) return 2;
    // Needs level[index + 1] still low-pass. Extraction replaces a level by a mere prediction,
    // hence the increasing order.
    expandInto(index, out);
    fine.status = prim::sub(out->roiData, out->step, fine.roiData, fine.step, fine.roiSize());
    // fine holds the band and out the expansion: trade them.
    for (int y = 0; y < fine.roiHeight; ++y)
        std::swap_ranges(fine.roiRow(y), fine.roiRow(y) + fine.roiWidth, out->roiRow(y));
    return 0;
}

int PyramidLap32f::collapse(IMG<float, 1>* dst) {
    if (!level[0] || levels < 1 || !dst) return 4;
    if (laplacian) {
        GIMG<float> expanded(level[0]->width, level[0]->height);
        // Runs from the coarsest band down, since level[i + 1] must be low-pass again before it is
        // expanded into level i.
        for (int i = levels - 1; i >= 0; --i) {
            GIMG<float>& fine = *level[i];
            IMG<float, 1> e = viewOf(expanded, fine.roiWidth, fine.roiHeight);
            expandInto(i, &e);
            fine.status = prim::add(e.roiData, e.step, fine.roiData, fine.step, fine.roiSize());
        }
        // A later Laplacian build finds the flag changed and reallocates the images.
        laplacian = 0;
    }
    const GIMG<float>& top = *level[0];
    // Taking the smaller sides drops the padding when dst has the source's size.
    dst->status = prim::copy<float>(
        top.roiData, top.step, dst->roiData, dst->step,
        {std::min(top.roiWidth, dst->roiWidth), std::min(top.roiHeight, dst->roiHeight)});
    return 0;
}

int PyramidLap32f::alloc(int w, int h) {
    if (levels < 1 || levels > kMaxLevels || w < 1 || h < 1 || (w >> levels) < 1 ||
        (h >> levels) < 1)
        return 4;
    // Not release(), which would zero the level count needed by the next line.
    freeStorage();
    allocStorage(w, h, levels);
    return 1;
}
