#include "psformat.h"

#include "prim_arith8u16u.h"
#include "zrimage.h"

bool psIsPackedRgb(const PSImage* image) {
    if (!image || !image->pixels || image->width <= 0 || image->height <= 0) return false;
    if (image->format != 1 && image->format != 3) return false;
    const int64_t rowBytes = int64_t{image->width} * 3 * psBytesPerChannel(image->format);
    if (image->rowBytes < rowBytes) return false;
    return image->format == 1 || psSamplesAligned(image);
}

int c1U8toU15(const uint8_t* src, int srcRowBytes, int width, int height, uint16_t* dst,
              int dstRowBytes) {
    const prim::Size roi{width, height};
    // Statuses are not reported: a rejected region has written nothing.
    prim::dropStatus(prim::convert8u16u(src, srcRowBytes, dst, dstRowBytes, roi));
    prim::dropStatus(prim::addCSfs<1, uint16_t>(1, dst, dstRowBytes, roi, -7));
    return 1;
}

int c1U15toU8(const uint16_t* src, int srcRowBytes, int width, int height, uint8_t* dst,
              int dstRowBytes) {
    if (width <= 0 || height <= 0) return 1;
    GIMG<ushort> tmp(width, height);
    const prim::Size roi{width, height};
    prim::dropStatus(
        prim::subCSfs<1, uint16_t>(src, srcRowBytes, 128, tmp.roiData, tmp.step, roi, 7));
    // The temporary plane has the region's size.
    prim::dropStatus(prim::convert16u8u(tmp.roiData, tmp.step, dst, dstRowBytes, roi));
    return 1;
}
