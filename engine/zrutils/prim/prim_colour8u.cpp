/*
 * Copies single channels in and out of packed 8-bit pixels and converts packed RGB to and from Y,
 * Cb, Cr planes. The conversions work in integer thousandths, so the only rounding is the final
 * one in divRound1000, after which sat8 limits the result to a byte. Each routine checks its
 * arguments first and returns an error status without writing a pixel.
 */
#include "prim_colour8u.h"

#include <algorithm>

namespace prim {

namespace {

// n / 1000 rounded to nearest, ties to even; the coefficients below are exact thousandths, so
// the conversions round the exact value.
inline int divRound1000(int n) {
    // Flooring leaves a remainder in 0..999, so one tie test serves both signs: -1500 becomes q =
    // -2, r = 500 and stays at the even -2, while 3500 goes from 3 up to 4.
    int q = n / 1000, r = n % 1000; // truncated; make q the floor
    if (r < 0) {
        --q;
        r += 1000;
    }
    if (r > 500 || (r == 500 && (q & 1))) ++q;
    return q;
}

inline uint8_t sat8(int v) {
    return static_cast<uint8_t>(std::clamp(v, 0, 255));
}

} // namespace

Status copyChannelC3C1(const uint8_t* src, int srcStep, int channel, uint8_t* dst, int dstStep,
                       Size roi) {
    if (Status s = checkRegion2(src, srcStep, dst, dstStep, roi)) return s;
    if (channel < 0 || channel > 2) return kNotSupportedModeErr;
    for (int y = 0; y < roi.height; ++y) {
        // Offsetting the row start by the channel lets the loop step by whole pixels.
        const uint8_t* a = rowAt(src, srcStep, y) + channel;
        uint8_t* d = rowAt(dst, dstStep, y);
        for (int x = 0; x < roi.width; ++x) d[x] = a[3 * x];
    }
    return kOk;
}

Status copyChannelC1C3(const uint8_t* src, int srcStep, uint8_t* dst, int dstStep, int channel,
                       Size roi) {
    if (Status s = checkRegion2(src, srcStep, dst, dstStep, roi)) return s;
    if (channel < 0 || channel > 2) return kNotSupportedModeErr;
    for (int y = 0; y < roi.height; ++y) {
        const uint8_t* a = rowAt(src, srcStep, y);
        uint8_t* d = rowAt(dst, dstStep, y) + channel;
        for (int x = 0; x < roi.width; ++x) d[3 * x] = a[x];
    }
    return kOk;
}

Status dupC1C3(const uint8_t* src, int srcStep, uint8_t* dst, int dstStep, Size roi) {
    if (Status s = checkRegion2(src, srcStep, dst, dstStep, roi)) return s;
    for (int y = 0; y < roi.height; ++y) {
        const uint8_t* a = rowAt(src, srcStep, y);
        uint8_t* d = rowAt(dst, dstStep, y);
        for (int x = 0; x < roi.width; ++x) d[3 * x] = d[3 * x + 1] = d[3 * x + 2] = a[x];
    }
    return kOk;
}

Status rgbToYCbCr(const uint8_t* src, int srcStep, uint8_t* const dst[3], int dstStep, Size roi) {
    // The region check below sees only the first plane, so the other two pointers have to be
    // tested here.
    if (!dst || !dst[0] || !dst[1] || !dst[2]) return kNullPtrErr;
    if (Status s = checkRegion2(src, srcStep, dst[0], dstStep, roi)) return s;
    for (int y = 0; y < roi.height; ++y) {
        const uint8_t* p = rowAt(src, srcStep, y);
        uint8_t* Y = rowAt(dst[0], dstStep, y);
        uint8_t* Cb = rowAt(dst[1], dstStep, y);
        uint8_t* Cr = rowAt(dst[2], dstStep, y);
        for (int x = 0; x < roi.width; ++x) {
            const int r = p[3 * x], g = p[3 * x + 1], b = p[3 * x + 2];
            // The offsets are scaled by 1000 like the coefficients. White sums to 235045 and gives
            // 235; black gives 16.
            Y[x] = sat8(divRound1000(16000 + 257 * r + 504 * g + 98 * b));
            // The coefficients of Cb, and those of Cr, sum to zero, so any grey pixel gives
            // exactly 128 in both.
            Cb[x] = sat8(divRound1000(128000 - 148 * r - 291 * g + 439 * b));
            Cr[x] = sat8(divRound1000(128000 + 439 * r - 368 * g - 71 * b));
        }
    }
    return kOk;
}

Status yCbCrToRgb(const uint8_t* const src[3], int srcStep, uint8_t* dst, int dstStep, Size roi) {
    if (!src || !src[0] || !src[1] || !src[2]) return kNullPtrErr;
    if (Status s = checkRegion2(src[0], srcStep, dst, dstStep, roi)) return s;
    for (int y = 0; y < roi.height; ++y) {
        const uint8_t* Y = rowAt(src[0], srcStep, y);
        const uint8_t* Cb = rowAt(src[1], srcStep, y);
        const uint8_t* Cr = rowAt(src[2], srcStep, y);
        uint8_t* p = rowAt(dst, dstStep, y);
        for (int x = 0; x < roi.width; ++x) {
            // Y below 16 makes l negative, and sat8 brings such results back to 0.
            const int l = 1164 * (Y[x] - 16), cb = Cb[x] - 128, cr = Cr[x] - 128;
            // Rounding to bytes on the way makes the round trip inexact: pure red becomes (82, 90,
            // 240) and returns as (255, 1, 0), with R clamped from 256.
            p[3 * x] = sat8(divRound1000(l + 1596 * cr));
            p[3 * x + 1] = sat8(divRound1000(l - 392 * cb - 813 * cr));
            p[3 * x + 2] = sat8(divRound1000(l + 2017 * cb));
        }
    }
    return kOk;
}

} // namespace prim
