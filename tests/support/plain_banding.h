// The banding table as the plain per-line median gives it: every line's offset is the lower
// median of its deviations from the neighbourhood over the pixels of usable brightness, whatever
// their spread along the line. Kept beside the tests and the banding benchmark as the reference
// arm that the library's estimate is measured against; it shares with the library only the two
// running-median filters and the settings for a banding width.
#pragma once

#include "BandingEst.h"
#include "Debanding.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace zrref {

// Offset of one row of the filtered plane: the lower median of the values whose plane pixel lies
// in [darkLimit, brightLimit], or 0 when fewer than max(w / 3, min(w, 400)) + 1 (and 31) do.
inline int32_t plainLineMedian(const BandingParams& bp, const short* filtered, const short* plane,
                               int w) {
    std::vector<short> v;
    v.reserve(size_t(w));
    for (int x = 0; x < w; ++x)
        if (plane[x] >= bp.darkLimit && plane[x] <= bp.brightLimit && filtered[x] != 32767)
            v.push_back(filtered[x]);
    const int i = static_cast<int>(v.size()) - 1;
    if (w <= 2 || i <= 1 || i < std::max(w / 3, std::min(w, 400)) || i < 30) return 0;
    std::nth_element(v.begin(), v.begin() + i / 2, v.end());
    return v[size_t(i / 2)];
}

// One offset per row of the plane, limited like the library's estimate.
inline std::vector<int32_t> plainRowOffsets(const BandingParams& bp, const IMG<short, 1>& plane) {
    const int w = plane.roiWidth, h = plane.roiHeight;
    std::vector<int32_t> out(size_t(std::max(h, 0)), 0);
    if (w <= 2 || h <= 0) return out;
    GIMG<short> filtered(w, h);
    horLPF(bp, &plane, &filtered);
    vertMedHPF(bp, &filtered);
    for (int y = 0; y < h; ++y) {
        const int32_t o = plainLineMedian(bp, filtered.roiRow(y), plane.roiRow(y), w);
        out[size_t(y)] = o > bp.limit || o < -bp.limit ? 0 : o;
    }
    return out;
}

// The table of a packed RGB image (format 1: 8-bit, else 16-bit with 0..32768) as the banding
// call fills it: rows, or columns when `columns` is set, 3 entries a line.
inline std::vector<int32_t> plainBandingTable(const PSImage& img, bool columns, int strength) {
    const int w = img.width, h = img.height, lines = columns ? w : h;
    const bool is8bit = img.format == 1;
    std::vector<int32_t> table(3 * size_t(lines), 0);
    GIMG<short> plane(columns ? h : w, lines);
    const BandingParams bp = bandingParams(strength);
    for (int c = 0; c < 3; ++c) {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const size_t i = size_t(x) * 3 + size_t(c);
                const uint8_t* row = img.pixels + ptrdiff_t(y) * img.rowBytes;
                const int v = is8bit
                                  ? row[i] * 127
                                  : std::min<int>(reinterpret_cast<const uint16_t*>(row)[i], 32767);
                (columns ? plane.roiRow(x)[y] : plane.roiRow(y)[x]) = static_cast<short>(v);
            }
        const std::vector<int32_t> offsets = plainRowOffsets(bp, plane);
        for (int i = 0; i < lines; ++i)
            table[3 * size_t(i) + size_t(c)] =
                is8bit ? offsets[size_t(i)] / 127 : offsets[size_t(i)];
    }
    return table;
}

} // namespace zrref
