/*
 * Checks whether host pixel memory can be addressed as described, and converts single-channel
 * planes between 8 and 15 bits with whole-region primitives. The converters drop the statuses, so
 * the checks have to come first.
 */
#include "psformat.h"

#include "prim_arith8u16u.h"
#include "zrimage.h"

bool psRegionUsable(const void* samples, int rowBytes, int64_t rowSamples, int rows,
                    int bytesPerSample) {
    if (!samples || rowSamples <= 0 || rows <= 0) return false;
    // The product is 64-bit, so a huge width cannot wrap past this test; a negative row step fails
    // it too.
    if (rowBytes < rowSamples * bytesPerSample) return false;
    return psSamplesAligned(samples, rowBytes, bytesPerSample);
}

bool psIsPackedRgb(const PSImage* image) {
    if (!image || (image->format != 1 && image->format != 3)) return false;
    return psRegionUsable(image->pixels, image->rowBytes, int64_t{image->width} * 3, image->height,
                          psBytesPerChannel(image->format));
}

// The callers have checked both planes, so the primitives cannot refuse them.
int c1U8toU15(const uint8_t* src, int srcRowBytes, int width, int height, uint16_t* dst,
              int dstRowBytes) {
    const prim::Size roi{width, height};
    prim::dropStatus(prim::convert8u16u(src, srcRowBytes, dst, dstRowBytes, roi));
    prim::dropStatus(prim::addCSfs<1, uint16_t>(1, dst, dstRowBytes, roi, -7));
    return 1;
}

int c1U15toU8(const uint16_t* src, int srcRowBytes, int width, int height, uint8_t* dst,
              int dstRowBytes) {
    GIMG<ushort> tmp(width, height);
    const prim::Size roi{width, height};
    // Subtracting first matters: samples below 128 saturate at 0 in the unsigned plane. 32768
    // gives 32640 / 128 = 255.
    prim::dropStatus(
        prim::subCSfs<1, uint16_t>(src, srcRowBytes, 128, tmp.roiData, tmp.step, roi, 7));
    prim::dropStatus(prim::convert16u8u(tmp.roiData, tmp.step, dst, dstRowBytes, roi));
    return 1;
}
