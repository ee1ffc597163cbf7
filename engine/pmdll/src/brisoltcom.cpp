// Display-image conversion.
#include "displayimage.h"
#include "zrcodes.h"
#include "zriquenvar50.h"

// Both entries check their arguments and then hand over to the matching conversion, with or
// without colour profiles.
ZR_API int PSImage2QImage(const PSImage* src, uint8_t* dst, int dstRowBytes, int dstWidth,
                          int dstHeight, float scale) {
    if (!displayArgumentsUsable(src, dst, dstRowBytes, dstWidth, dstHeight, scale))
        return zr::kRefused;
    return psImageToDisplay(src, dst, dstRowBytes, dstWidth, dstHeight, scale);
}

ZR_API int PSImageICC2QImage(const IccProfiles* profiles, const PSImage* src, uint8_t* dst,
                             int dstRowBytes, int dstWidth, int dstHeight, float scale) {
    // A null profiles record is refused here; a record whose two pointers are null passes and
    // means no colour conversion.
    if (!profiles || !displayArgumentsUsable(src, dst, dstRowBytes, dstWidth, dstHeight, scale))
        return zr::kRefused;
    return psImageToDisplayICC(profiles, src, dst, dstRowBytes, dstWidth, dstHeight, scale);
}
