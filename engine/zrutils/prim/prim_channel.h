// Channel copies between interleaved and single-channel regions. The interleaved operand points
// at the chosen channel's sample of its first pixel (base + channel), so one routine serves every
// channel.
#pragma once

#include "primitives.h"

namespace prim {

// dst[x] = src[x * C]: one channel of a C-channel region into a one-channel region.
template <class T, int C>
Status copyChannelToC1(const T* src, int srcStep, T* dst, int dstStep, Size roi) {
    if (Status s = checkRegion2(src, srcStep, dst, dstStep, roi)) return s;
    for (int y = 0; y < roi.height; ++y) {
        const T* a = rowAt(src, srcStep, y);
        T* d = rowAt(dst, dstStep, y);
        for (int x = 0; x < roi.width; ++x) d[x] = a[static_cast<ptrdiff_t>(x) * C];
    }
    return kOk;
}

// dst[x * C] = src[x]: a one-channel region into one channel of a C-channel region; the other
// channels are left as they are.
template <class T, int C>
Status copyC1ToChannel(const T* src, int srcStep, T* dst, int dstStep, Size roi) {
    if (Status s = checkRegion2(src, srcStep, dst, dstStep, roi)) return s;
    for (int y = 0; y < roi.height; ++y) {
        const T* a = rowAt(src, srcStep, y);
        T* d = rowAt(dst, dstStep, y);
        for (int x = 0; x < roi.width; ++x) d[static_cast<ptrdiff_t>(x) * C] = a[x];
    }
    return kOk;
}

} // namespace prim
