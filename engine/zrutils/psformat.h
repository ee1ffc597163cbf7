// Format queries of host images (PSImage) and the 8-bit/15-bit single-channel converters.
//
// Host 16-bit samples are 15-bit values: 0 is black, 32768 full scale (8-bit 255).
#pragma once

#include "zrrecords.h"

#include <cstdint>

// Channels of a format code: 3 for 1, 3, 5 and 6; 1 for 7 and 8; 0 for anything else.
inline int psChannels(int format) {
    switch (format) {
    case 1:
    case 3:
    case 5:
    case 6:
        return 3;
    case 7:
    case 8:
        return 1;
    default:
        return 0;
    }
}

// Bytes per sample: 2 for 3, 6 and 8; 1 otherwise, invalid codes included (test psChannels
// first).
inline int psBytesPerChannel(int format) {
    return format == 3 || format == 6 || format == 8 ? 2 : 1;
}

// True when samples of bytesPerSample bytes starting at `samples`, rows rowBytes apart, can be
// read as such: for 2-byte samples both the address and the row distance are even.
inline bool psSamplesAligned(const void* samples, int rowBytes, int bytesPerSample) {
    if (bytesPerSample == 1) return true;
    const uintptr_t address = reinterpret_cast<uintptr_t>(samples);
    return address % 2 == 0 && rowBytes % 2 == 0;
}
inline bool psSamplesAligned(const PSImage* image) {
    return psSamplesAligned(image->pixels, image->rowBytes, psBytesPerChannel(image->format));
}

// True for a region a call can address without reading or writing outside it: a pointer,
// rowsamples x rows samples of bytesPerSample bytes with rows at least rowsamples samples apart
// (both sizes positive), and aligned samples.
bool psRegionUsable(const void* samples, int rowBytes, int64_t rowSamples, int rows,
                    int bytesPerSample);

// True for a host image the noise and banding calls can work on: a record with pixels, format 1
// (packed 8-bit RGB) or 3 (packed 16-bit RGB, samples aligned), a positive size and rows of at
// least width pixels. Those calls refuse anything else with -3 before touching it.
bool psIsPackedRgb(const PSImage* image);

// 8-bit samples s to 15-bit (s + 1) * 128 (0 -> 128, 255 -> 32768). Two whole-region primitive
// steps. Both planes must be usable regions of width x height (psRegionUsable). Returns 1.
int c1U8toU15(const uint8_t* src, int srcRowBytes, int width, int height, uint16_t* dst,
              int dstRowBytes);

// 15-bit samples s to 8-bit min(255, round(max(0, s - 128) / 128)) with ties to even, through a
// temporary 16-bit plane; the inverse of c1U8toU15 on its values. Both planes must be usable
// regions of width x height. Returns 1; throws ImageOutOfMemory when the temporary plane cannot
// be allocated.
int c1U15toU8(const uint16_t* src, int srcRowBytes, int width, int height, uint8_t* dst,
              int dstRowBytes);
