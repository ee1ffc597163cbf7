// Block matching inside one float tile by approximate nearest neighbours: every patch position
// of the tile becomes a 16-value feature (a 4x4 DCT of the patch, an 8x8 patch first reduced by
// its 2x2 box mean), the features go into a forest of randomised k-d trees (FLANN), and every
// reference patch of a regular grid gets the K positions with the nearest features.
#pragma once

#include "zrimage.h"

#include <cstdint>
#include <memory>

// The caller's record of one matching call. Position (c, r) is the patch whose top-left pixel
// is tile pixel (c, r); its index is r x gridWidth + c. Reference (qc, qr) is position
// (qc x step, qr x step), and reference k = qr x queryColumns + qc owns entries k x neighbours
// to k x neighbours + neighbours - 1 of both arrays, nearest first.
struct BlockMatchRequest {
    int32_t tileWidth = 0, tileHeight = 0;   // kept for the caller; matching does not read them
    int32_t gridWidth = 0, gridHeight = 0;   // tile size - patch size + 1
    int32_t patchSize = 0;                   // 8 or 4
    int32_t step = 0;                        // reference spacing on the position grid
    int32_t neighbours = 0;                  // K
    int32_t queryColumns = 0, queryRows = 0; // (tile size - patch size) / step + 1
    int32_t* indices = nullptr;              // caller-owned, neighbours x queryColumns x queryRows
    float* distances = nullptr;              // squared feature distances, same count
};

// One instance serves one caller at a time; its feature buffers follow the geometry of the last
// call, so tiles of equal geometry reuse one allocation. Nothing here opens threads.
class BlockMatcherAnn {
public:
    int32_t trees;       // randomised k-d trees; an exact search builds one
    int32_t checks;      // leaves visited per search; negative: exact search
    int32_t featureSide; // 4: 16 values per feature
    int32_t gridWidth = 0, gridHeight = 0, patchSize = 0, step = 0; // geometry of the buffers
    std::unique_ptr<float[]> features; // 16 x gridWidth x gridHeight, position-major
    std::unique_ptr<float[]> queries;  // 16 x (gridWidth/step + 1) x (gridHeight/step + 1)
    float dcWeight;                    // factor on each feature's DC coefficient

    BlockMatcherAnn(int trees, int checks, float dcWeight);
    ~BlockMatcherAnn();
    BlockMatcherAnn(const BlockMatcherAnn&) = delete;
    BlockMatcherAnn& operator=(const BlockMatcherAnn&) = delete;

    // Fills req's indices and distances for every reference of the tile (its ROI must be the
    // whole tile).
    // Returns 1, or 0 with nothing written when the patch size is neither 8 nor 4. Each
    // reference is in its own list: when the search leaves it out (identical features tie at
    // distance 0), it is put first with distance 0 and the last entry drops. A request outside
    // the grid limits (references or patches beyond the grid or tile, K above the position
    // count, missing arrays) also gives 0. Throws ImageOutOfMemory when the box image cannot be
    // allocated, std::bad_alloc for the buffers.
    int proc(const IMG<float, 1>& tile, BlockMatchRequest& req);

    // Sizes both buffers for the stored geometry (contents undefined); none for an empty grid.
    void prepareBuffers();
    // Features of every position for 8x8 patches (from the 2x2 box mean, every second pixel)
    // and for 4x4 patches (the pixels themselves), into features.
    void computeFeatures8(const IMG<float, 1>& tile);
    void computeFeatures4(const IMG<float, 1>& tile);
};

// Puts position `self` first with distance 0 in the sorted list of `count` entries when it is
// not in it, dropping the last entry; lists that already hold it stay as they are.
void ensureSelfInList(int32_t* indices, float* distances, int count, int32_t self);
