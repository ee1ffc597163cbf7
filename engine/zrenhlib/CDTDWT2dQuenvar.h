// Luma shrinkage in the dual-tree complex wavelet domain of one float tile: every complex
// coefficient of every level is scaled by a gain computed from its own squared modulus, then the
// tile is transformed back. Tiles hold 16-bit samples x 2^-15; levels are in those units.
#pragma once

#include "DualTreeCwt.h"
#include "zrimage.h"

#include <cstdint>
#include <memory>

class CwtPlaneFilter {
public:
    int32_t width = 0, height = 0, levels = 0;
    std::unique_ptr<CwtTransform> transform;

    CwtPlaneFilter() = default;
    CwtPlaneFilter(const CwtPlaneFilter&) = delete;
    CwtPlaneFilter& operator=(const CwtPlaneFilter&) = delete;

    // Makes the transform for tiles of width x height with the level count (0..7). Returns 0 at
    // once, changing nothing, for the geometry already set up; 9 with no geometry when no
    // transform could be made. Throws like CwtTransform (OddWaveletBand, WaveletLevelCount,
    // ImageOutOfMemory); after a throw no transform and no geometry is kept.
    int init(int width, int height, int levels);

    // Wiener-style gain max(|c|^2 - noise^2, 0) / (|c|^2 + 1e-14) on every coefficient.
    int Smooth(IMG<float, 1>& tile, float noise);
    // Soft knee: gain 0 for |c| <= low, rising with |c|^2 to 1 at knee = high (low + 1e-7 when
    // low > high), 1 above.
    int quenvar(IMG<float, 1>& tile, float low, float high);
    // Both filter the tile's ROI in place and return 0; 4 (tile unchanged) when its size differs
    // from the filter's or there is no transform; a transform's error code (tile unchanged) when
    // the forward or inverse transform fails.
};
