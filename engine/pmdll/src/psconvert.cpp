// 8-bit/15-bit single-channel converters. Both planes are checked before anything is touched:
// a null pointer, an empty size, rows shorter than their samples or 16-bit samples at odd
// addresses are refused.
#include "callframe.h"
#include "psformat.h"
#include "zrcodes.h"
#include "zriquenvar50.h"

namespace {

bool planesUsable(const void* src, int srcRowBytes, int srcBytes, int width, int height,
                  const void* dst, int dstRowBytes, int dstBytes) {
    return psRegionUsable(src, srcRowBytes, width, height, srcBytes) &&
           psRegionUsable(dst, dstRowBytes, width, height, dstBytes);
}

} // namespace

ZR_API int psC1U8toU15(const uint8_t* src, int srcRowBytes, int width, int height, uint16_t* dst,
                       int dstRowBytes) {
    if (!planesUsable(src, srcRowBytes, 1, width, height, dst, dstRowBytes, 2)) return zr::kRefused;
    return c1U8toU15(src, srcRowBytes, width, height, dst, dstRowBytes);
}

ZR_API int psC1U15toU8(const uint16_t* src, int srcRowBytes, int width, int height, uint8_t* dst,
                       int dstRowBytes) {
    if (!planesUsable(src, srcRowBytes, 2, width, height, dst, dstRowBytes, 1)) return zr::kRefused;
    return zr::catchAll(
        zr::kFailed, [&] { return c1U15toU8(src, srcRowBytes, width, height, dst, dstRowBytes); });
}
