// The per-tile workers of the multiscale block-matching filter:
// - BlockGroupFilter replaces a float tile by the aggregate of its block groups: for every
//   reference the eight matched 8x8 blocks are stacked, 3-D DCT transformed, hard-thresholded
//   against an 8x8 table of frequency-dependent thresholds (optionally boosted), transformed back
//   and averaged into the tile with weight 1 / (surviving coefficients + 1).
// - HalfResMatcher finds the match lists of 8x8 patches on step-4 references by matching 4x4
//   patches on a 2x2-mean half-resolution copy of the tile and refining the candidates under each
//   half match by the exact 8x8 distance at full resolution.
// Tiles hold plane values x 2^-15; thresholds are in the same units. Both workers are
// sequential: the filter layers call them from their own parallel loops, one instance per thread.
#pragma once

#include "ImBMAnn.h"
#include "zrimage.h"

#include <cstdint>
#include <memory>
#include <vector>

class BlockGroupFilter {
public:
    int32_t width = 0, height = 0;        // tile size of the set-up
    int32_t patchSize = 0;                // 8
    int32_t groupSize = 0;                // blocks per group: 8
    float epsilon = 1e-7f;                // start value of the value and weight sums
    float thresholdScale = 0;             // scale of the last filter call
    std::unique_ptr<float[]> baseTable;   // 64 thresholds, element 8v + u
    std::unique_ptr<float[]> scaledTable; // baseTable x thresholdScale
    int32_t sliceLength = 64;
    int32_t groupLength = 512;
    float* groupBuffer = nullptr; // one 8x8x8 stack, 32-byte aligned (primitives' vector)
    float detailBoost = 0;        // boost of kept coefficients; at most 0.3 from the export
    float boostLimit = 1.25f;     // largest boost factor

    BlockGroupFilter() = default;
    ~BlockGroupFilter();
    BlockGroupFilter(const BlockGroupFilter&) = delete;
    BlockGroupFilter& operator=(const BlockGroupFilter&) = delete;

    // Takes the tile size, patch size and group size (K) from the request, copies the 64-entry
    // table and allocates the buffers. Returns 1, or 0 without buffers when the patch or group
    // size is not 8. Throws BufferOutOfMemory when the group buffer cannot be
    // allocated.
    int setup(const BlockMatchRequest* geometry, const float* table, float boost);

    // Filters the tile in place with the match list (patchSize 8 positions of the set-up tile)
    // and thresholds baseTable x scale. Returns 0, or 4 with the tile unchanged when its ROI is
    // not width x height, the filter has no buffers, or the list does not fit the tile. A pixel
    // no group covers keeps its value; a group holding a position outside the grid is skipped.
    // Throws ImageOutOfMemory when the work images cannot be allocated.
    int filter(IMG<float, 1>& tile, const BlockMatchRequest* matches, float scale);

    // Sets thresholdScale and scaledTable as filter does.
    void setThresholdScale(float scale);

private:
    void release();
};

class HalfResMatcher {
public:
    int32_t trees = 2;      // forest size and check budget of an approximate half-resolution
    int32_t checks = 24;    // search; its search is exact (see BlockMatcherAnn)
    int32_t neighbours = 8; // K of the half-resolution search

    HalfResMatcher() = default;
    ~HalfResMatcher() = default;
    HalfResMatcher(const HalfResMatcher&) = delete;
    HalfResMatcher& operator=(const HalfResMatcher&) = delete;

    // Writes the request's match list for the tile (read only; W x H its ROI): 8x8 patches,
    // step 4, K 8, the K candidates of smallest exact 8x8 distance, nearest first, ties in
    // candidate order, each reference in its own list. Returns 1, or 0 with nothing written
    // when the request is not (patch 8, step 4, K 8), its reference count differs from the
    // half-resolution one ((W/2 - 4)/2 + 1 by (H/2 - 4)/2 + 1), its grid or references do not
    // fit the tile, or the half tile has fewer positions than K.
    // Throws ImageOutOfMemory when the half image cannot be allocated, std::bad_alloc for the
    // arrays.
    int match(const IMG<float, 1>& tile, BlockMatchRequest* req);

    // dst(x, y) = 0.25 (s(2x, 2y) + s(2x+1, 2y) + s(2x, 2y+1) + s(2x+1, 2y+1)) over dst's ROI
    // (clipped to what src covers). Returns 1.
    int halve(const IMG<float, 1>& src, IMG<float, 1>& dst);

private:
    // Kept from tile to tile, so that a layer allocates them once: the half-resolution matcher
    // and its lists.
    std::unique_ptr<BlockMatcherAnn> matcher_;
    std::vector<int32_t> halfIdx_;
    std::vector<float> halfDist_;
};
