// 8-bit/15-bit single-channel converters.
#include "callframe.h"
#include "psformat.h"
#include "zriquenvar50.h"

ZR_API int psC1U8toU15(const uint8_t* src, int srcRowBytes, int width, int height, uint16_t* dst,
                       int dstRowBytes) {
    return c1U8toU15(src, srcRowBytes, width, height, dst, dstRowBytes);
}

ZR_API int psC1U15toU8(const uint16_t* src, int srcRowBytes, int width, int height, uint8_t* dst,
                       int dstRowBytes) {
    return zr::catchAll(
        -1000, [&] { return c1U15toU8(src, srcRowBytes, width, height, dst, dstRowBytes); });
}
