// Block matching inside one float tile by nearest neighbours: every patch position of the tile
// becomes a 16-value feature (a 4x4 DCT of the patch, an 8x8 patch first reduced by its 2x2 box
// mean), and every reference patch of a regular grid gets the K positions with the nearest
// features. The search is exact, so the same tile always gives the same lists.
#pragma once

#include "zrimage.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

// Exact K-nearest-neighbour search among 16-value features: for every query, the K points of
// smallest distance (the float sum of the 16 squared differences, in order), nearest first.
// Among equal distances the point that comes first in index order counting from the query's
// origin (wrapping after the last point) comes first; the origin is 0 without an origins array.
// Points are screened by keys |p|^2 - 2 q.p (features centred on the points' mean), four queries
// and 16 points (32 with AVX-512) at a time, each key compared at once with its query's running
// bound, and measured directly only when their key could still place them, with a margin for
// the keys' rounding: the lists are those of the naive search whatever the keys' rounding and
// whatever the order the points are met in. AVX-512 or AVX2 with FMA where the processor has
// them.
// Work buffers stay between calls. One instance per thread; std::bad_alloc when out of memory.
class FeatureSearch {
public:
    // The widest screening this processor has (AVX-512, AVX2 with FMA, plain C++), or at most
    // the one named (for tests: the lists are the same).
    enum class Kernel { Widest, Avx2, Plain };
    explicit FeatureSearch(Kernel widest = Kernel::Widest) : widest_(widest) {}

    // The instruction sets of the processor that the screenings use.
    struct CpuFeatures {
        bool avx512f = false, avx2 = false, fma = false;
        static CpuFeatures ofThisProcessor();
    };
    enum class Scan { Avx512, Avx2Fma, Portable };
    // The screening a search runs: the widest allowed by `widest` whose every instruction set
    // the processor has (the AVX-512 one also measures with the AVX2 and FMA kernel).
    static Scan scanFor(Kernel widest, const CpuFeatures& cpu);

    // points: n x 16 floats, queries: m x 16, origins (optional): m point indices; writes K
    // indices and K distances per query, query after query. Needs 1 <= K <= n and finite
    // features; does nothing for n, m or K of 0.
    void run(const float* points, size_t n, const float* queries, size_t m, int K, int32_t* indices,
             float* distances, const int32_t* origins = nullptr);

    // Rank first: on this little-endian target the pair read as one 64-bit integer is
    // distance bits x 2^32 + rank, which orders like (distance, rank) for the non-negative
    // distances the search makes.
    struct Candidate {
        int32_t rank; // place in index order from the query's origin
        float distance;
    };

private:
    Kernel widest_;
    std::vector<float> centred_, raw_, norms_; // transposed centred and plain points; norms
    std::vector<Candidate> candidates_;
};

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

// One instance serves one caller at a time; its feature and search buffers follow the geometry
// of the last call, so tiles of equal geometry reuse one allocation. Nothing here opens threads.
class BlockMatcherAnn {
public:
    // The forest size and check budget of an approximate search. Kept as the callers set them;
    // the search is always exact, which finds lists at least as near and repeats them exactly.
    int32_t trees;
    int32_t checks;
    int32_t featureSide;                                            // 4: 16 values per feature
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
    // Returns 1, or 0 with nothing written when the patch size is neither 8 nor 4. Among equal
    // distances the positions that follow the reference in scan order come first, so each
    // reference heads its own list (should it still be missing, it is put first with distance
    // 0 and the last entry drops). A request outside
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

private:
    FeatureSearch search_;
    std::vector<int32_t> origins_; // each reference's own position
};

// Puts position `self` first with distance 0 in the sorted list of `count` entries when it is
// not in it, dropping the last entry; lists that already hold it stay as they are.
void ensureSelfInList(int32_t* indices, float* distances, int count, int32_t self);
