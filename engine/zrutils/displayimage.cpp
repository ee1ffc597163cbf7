/*
 * Converts a host image to display bytes by one of two routes chosen by scale: a direct copy of
 * the common corner, or a resize through three 8-bit planes. The sample type is a template
 * parameter, so the displayValue overload picks the depth mapping on both routes. The conversions
 * don't check their arguments, so displayArgumentsUsable has to accept them first. The ICC variant
 * runs the plain conversion and then recolours the destination in place.
 */
#include "displayimage.h"

#include "iccconvert.h"
#include "prim_resize.h"
#include "psformat.h"
#include "zrbase.h"
#include "zrimage.h"
#include "zrthreads.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace {

// Pixel layout of a three-channel format: samples per pixel and index of the red sample.
struct Layout {
    int samples, first;
};

Layout layoutOf(int format) {
    return format == 5 || format == 6 ? Layout{4, 1} : Layout{3, 0};
}

inline uint8_t displayValue(uint8_t v) {
    return v;
}
// Full scale needs the cap: 32768 >> 7 is 256, which would wrap to 0 in a byte. Mid-scale 16384
// gives 128.
inline uint8_t displayValue(uint16_t v) {
    return static_cast<uint8_t>(std::min(255, v >> 7));
}

// rowBytes counts bytes, so the offset is added before the cast to S. The widening to ptrdiff_t
// keeps y * rowBytes from overflowing int in large images.
template <class S> inline const S* sourceRow(const PSImage* src, int y) {
    return reinterpret_cast<const S*>(src->pixels + static_cast<ptrdiff_t>(y) * src->rowBytes);
}
inline uint8_t* destRow(uint8_t* dst, int rowBytes, int y) {
    return dst + static_cast<ptrdiff_t>(y) * rowBytes;
}

template <class S>
void copyPath(const PSImage* src, Layout lay, uint8_t* dst, int dstRowBytes, int w, int h) {
#pragma omp parallel for schedule(static) default(none) shared(src, lay, dst, dstRowBytes, w, h)
    for (int y = 0; y < h; ++y) {
        // After the skip of lay.first samples, s[0] is red in either layout, and the reversed
        // indices below put blue first.
        const S* s = sourceRow<S>(src, y) + lay.first;
        uint8_t* d = destRow(dst, dstRowBytes, y);
        for (int x = 0; x < w; ++x, s += lay.samples, d += 4) {
            d[0] = displayValue(s[2]);
            d[1] = displayValue(s[1]);
            d[2] = displayValue(s[0]);
            d[3] = 255;
        }
    }
}

template <class S> void extractChannel(const PSImage* src, Layout lay, int c, GIMG<uchar>* plane) {
    const int w = src->width, h = src->height;
#pragma omp parallel for schedule(static) default(none) shared(src, lay, c, plane, w, h)
    for (int y = 0; y < h; ++y) {
        const S* s = sourceRow<S>(src, y) + lay.first + c;
        uchar* d = plane->roiRow(y);
        for (int x = 0; x < w; ++x) d[x] = displayValue(s[static_cast<ptrdiff_t>(x) * lay.samples]);
    }
}

// Each channel is resized from its own 8-bit plane straight into its byte of the destination,
// the destination in strips of rows on the team; then every row gets its alpha.
// Pixels beyond the computed part repeat its last column and row (a band computes that row
// again rather than wait for the band that owns it).
template <class S>
void resizePath(const PSImage* src, Layout lay, uint8_t* dst, int dstRowBytes, int dstWidth,
                int dstHeight, double scale) {
    // The planes are allocated and filled before the first destination byte is written, so running
    // out of memory here leaves the destination as it was.
    GIMG<uchar> planes[3] = {
        {src->width, src->height}, {src->width, src->height}, {src->width, src->height}};
    for (int c = 0; c < 3; ++c) extractChannel<S>(src, lay, c, &planes[c]);
    const prim::ResizeLinear8uPlan plan({src->width, src->height}, {dstWidth, dstHeight}, scale,
                                        scale);
    const int cw = plan.computed().width, ch = plan.computed().height;
    prim::dropStatus(zr::inRowStrips(dstHeight, dstWidth, [&](int y0, int rows) {
        const int y1 = y0 + rows;
        // For a strip of rows 40..59 with ch = 50, rows 40..49 are computed here and rows 50..59
        // each compute row 49 again.
        const int computedEnd = std::min(y1, ch);
        for (int c = 0; c < 3; ++c) {
            const GIMG<uchar>& p = planes[c];
            // A strip that starts at or below row ch has no computed rows; the test keeps a zero
            // or negative count from reaching the plan.
            if (computedEnd > y0)
                plan.rows(p.roiData, p.step, y0, computedEnd - y0,
                          destRow(dst, dstRowBytes, y0) + (2 - c), dstRowBytes, 4);
            for (int y = std::max(y0, ch); y < y1; ++y)
                plan.rows(p.roiData, p.step, ch - 1, 1, destRow(dst, dstRowBytes, y) + (2 - c),
                          dstRowBytes, 4);
        }
        for (int y = y0; y < y1; ++y) {
            uint8_t* d = destRow(dst, dstRowBytes, y);
            // Has to follow the channel loop: it copies finished pixels, and column cw - 1 of this
            // row is complete only once all three channels are in.
            for (int x = cw; x < dstWidth; ++x)
                for (int k = 0; k < 3; ++k) d[4 * x + k] = d[4 * (cw - 1) + k];
            for (int x = 0; x < dstWidth; ++x) d[4 * x + 3] = 255;
        }
        return prim::kOk;
    }));
}

// Scales outside [0.99, 1.01] resize; NaN copies.
bool resizes(double scale) {
    return scale > 1.01 || scale < 0.99;
}

} // namespace

bool displayArgumentsUsable(const PSImage* src, const uint8_t* dst, int dstRowBytes, int dstWidth,
                            int dstHeight, float scale) {
    // Comes first because layoutOf treats any format other than 5 and 6 as packed RGB, which holds
    // only for three-channel formats.
    if (!src || psChannels(src->format) != 3) return false;
    const double s = scale;
    // Zero, negative and infinite scales count as resizes and are refused here. NaN doesn't, so it
    // passes and leads to a copy.
    if (resizes(s) && !(s > 0 && std::isfinite(s))) return false;
    // Widened before multiplying, so that a huge width can't overflow int and slip past the row
    // length check.
    const int64_t srcSamples = int64_t{src->width} * layoutOf(src->format).samples;
    return psRegionUsable(src->pixels, src->rowBytes, srcSamples, src->height,
                          psBytesPerChannel(src->format)) &&
           psRegionUsable(dst, dstRowBytes, int64_t{dstWidth} * 4, dstHeight, 1);
}

int psImageToDisplay(const PSImage* src, uint8_t* dst, int dstRowBytes, int dstWidth, int dstHeight,
                     float scale) noexcept {
    // The limits are compared in double, where 0.99f is about 0.99000001 and 1.01f about
    // 1.00999999, so both of these scales copy. displayArgumentsUsable widens in the same way and
    // must keep choosing the same route.
    const double s = scale;
    const bool resize = resizes(s);
    const Layout lay = layoutOf(src->format);
    const bool wide = psBytesPerChannel(src->format) == 2;
    try {
        if (resize) {
            if (wide)
                resizePath<uint16_t>(src, lay, dst, dstRowBytes, dstWidth, dstHeight, s);
            else
                resizePath<uint8_t>(src, lay, dst, dstRowBytes, dstWidth, dstHeight, s);
        } else {
            // Cutting to the smaller extent keeps the copy inside both images.
            const int w = std::min(dstWidth, src->width), h = std::min(dstHeight, src->height);
            if (wide)
                copyPath<uint16_t>(src, lay, dst, dstRowBytes, w, h);
            else
                copyPath<uint8_t>(src, lay, dst, dstRowBytes, w, h);
        }
    } catch (...) {
        // The function is noexcept, so an exception that got past this point would end the
        // process.
        return zr::kDisplayFailed;
    }
    return zr::kDone;
}

int psImageToDisplayICC(const IccProfiles* profiles, const PSImage* src, uint8_t* dst,
                        int dstRowBytes, int dstWidth, int dstHeight, float scale) noexcept {
    const int r = psImageToDisplay(src, dst, dstRowBytes, dstWidth, dstHeight, scale);
    if (r != zr::kDone) return r;
    if (!profiles->srcProfile && !profiles->dstProfile) return zr::kDone;
    // Covers the whole region: after a copy smaller than the destination, the pixels that the copy
    // left alone are converted too.
    try {
        return iccConvertQImage(profiles->srcProfile, profiles->srcProfileSize,
                                profiles->dstProfile, profiles->dstProfileSize, dst, dstRowBytes,
                                dstWidth, dstHeight);
    } catch (...) {
        // iccConvertQImage allocates before it changes pixels, so after a failed allocation the
        // destination still holds the unconverted image.
        return zr::kIccFailed;
    }
}
