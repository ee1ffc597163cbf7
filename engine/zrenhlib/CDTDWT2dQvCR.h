// Guided luma shrinkage in the dual-tree complex wavelet domain: a target tile's coefficients are
// scaled by gains taken from a guide tile's coefficients and from the target's own, then the
// target is transformed back. Tiles hold 16-bit samples x 2^-15; levels are in those units.
#pragma once

#include "DualTreeCwt.h"
#include "zrimage.h"

#include <cstdint>
#include <memory>

class CwtGuidedFilter {
public:
    // Levels beyond the threshold curve's six entries are refused.
    static constexpr int kMaxCurveLevels = 6;

    int32_t width = 0, height = 0, levels = 0;
    std::unique_ptr<CwtTransform> target, guide;
    float slope = 2.5f;
    float gainCap[8] = {1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f}; // by level

    CwtGuidedFilter() = default;
    CwtGuidedFilter(const CwtGuidedFilter&) = delete;
    CwtGuidedFilter& operator=(const CwtGuidedFilter&) = delete;

    // Makes both transforms for tiles of width x height with the level count (0..7). Returns 0
    // at once, changing nothing, for the geometry already set up; 9 with no geometry when a
    // transform could not be made. Throws like CwtTransform (OddWaveletBand, WaveletLevelCount,
    // ImageOutOfMemory); after a throw no transform and no geometry is kept.
    int init(int width, int height, int levels);

    // Per level l and orientation, with moduli mT, mG times cwtLevelGain[l] and
    // tau = level x cwtThresholdCurve(curveArg)[l]:
    //   G = clamp(max((mG - tauG) / (mT + 1e-10), (mT + 1e-10 - tauT) / (slope tauT + 1e-8)),
    //             0, gainCap[l])
    // multiplies the target's coefficient. The target tile's ROI is filtered in place; the guide
    // is read only. Returns 0; 4 (target unchanged) when the target's size differs from the
    // filter's, the guide's from the target's, there are no transforms or more than 6 levels;
    // a transform's error code (target unchanged) when a forward or inverse transform fails.
    int quenvar(IMG<float, 1>& target, IMG<float, 1>& guide, float guideLevel, float targetLevel,
                float curveArg);
};
