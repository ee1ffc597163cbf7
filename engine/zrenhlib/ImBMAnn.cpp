#include "ImBMAnn.h"

#include "DCT.h"
#include "faultinject.h"
#include "prim_boxfilter.h"

#include <flann/flann.hpp>

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

namespace {

constexpr int kFeatureLength = 16;

std::unique_ptr<float[]> allocFloats(size_t count) {
    if (zr::fault::shouldFail(zr::fault::Site::Worker)) throw std::bad_alloc();
    return std::unique_ptr<float[]>(new float[count]);
}

// The limits under which a request addresses only patches inside the tile and entries inside
// its arrays. Requests outside them are refused rather than read or written out of bounds.
bool requestFits(const IMG<float, 1>& tile, const BlockMatchRequest& req) {
    if (!req.indices || !req.distances) return false;
    if (req.step < 1 || req.neighbours < 1 || req.queryColumns < 1 || req.queryRows < 1)
        return false;
    if (req.gridWidth < 1 || req.gridHeight < 1) return false;
    if (static_cast<int64_t>(req.gridWidth) + req.patchSize - 1 > tile.roiWidth ||
        static_cast<int64_t>(req.gridHeight) + req.patchSize - 1 > tile.roiHeight)
        return false;
    if (static_cast<int64_t>(req.queryColumns - 1) * req.step >= req.gridWidth ||
        static_cast<int64_t>(req.queryRows - 1) * req.step >= req.gridHeight)
        return false;
    return req.neighbours <= static_cast<int64_t>(req.gridWidth) * req.gridHeight;
}

// Transforms the gathered 4x4 block and stores it as the feature at `out`.
inline void storeFeature(float* block, float dcWeight, float* out) {
    dct4x4(block);
    block[0] *= dcWeight;
    std::memcpy(out, block, kFeatureLength * sizeof(float));
}

} // namespace

void ensureSelfInList(int32_t* indices, float* distances, int count, int32_t self) {
    if (count <= 0) return;
    for (int j = 0; j < count; ++j)
        if (indices[j] == self) return;
    for (int j = count - 1; j > 0; --j) {
        indices[j] = indices[j - 1];
        distances[j] = distances[j - 1];
    }
    indices[0] = self;
    distances[0] = 0.0f;
}

BlockMatcherAnn::BlockMatcherAnn(int trees_, int checks_, float dcWeight_)
    : trees(trees_), checks(checks_), featureSide(4), dcWeight(dcWeight_) {}

BlockMatcherAnn::~BlockMatcherAnn() = default;

void BlockMatcherAnn::prepareBuffers() {
    features.reset();
    queries.reset();
    if (gridWidth <= 0 || gridHeight <= 0 || step <= 0) return;
    const size_t side2 = static_cast<size_t>(featureSide) * featureSide;
    features = allocFloats(side2 * gridWidth * gridHeight);
    queries = allocFloats(side2 * (gridWidth / step + 1) * (gridHeight / step + 1));
}

// Box pixel (x, y) is the mean of tile pixels x..x+1, y..y+1; the last row and column take the
// tile's own values. The feature samples every second box pixel of the 8x8 patch.
void BlockMatcherAnn::computeFeatures8(const IMG<float, 1>& tile) {
    const int W = tile.roiWidth, H = tile.roiHeight;
    GIMG<float> box(W, H);
    // Tiles are at least one patch wide, so the box region is never empty.
    prim::dropStatus(prim::filterBox(tile.roiData, tile.step, box.roiData, box.step, {W - 1, H - 1},
                                     2, 2, 0, 0));
    tile.copyBorder(&box, 0, 1, 0, 1);
    float block[kFeatureLength];
    for (int r = 0; r < gridHeight; ++r)
        for (int c = 0; c < gridWidth; ++c) {
            for (int j = 0; j < 4; ++j) {
                const float* row = box.roiRow(r + 2 * j) + c;
                for (int i = 0; i < 4; ++i) block[4 * j + i] = row[2 * i];
            }
            storeFeature(block, dcWeight,
                         features.get() +
                             (static_cast<size_t>(r) * gridWidth + c) * kFeatureLength);
        }
}

void BlockMatcherAnn::computeFeatures4(const IMG<float, 1>& tile) {
    float block[kFeatureLength];
    for (int r = 0; r < gridHeight; ++r)
        for (int c = 0; c < gridWidth; ++c) {
            for (int j = 0; j < 4; ++j) std::memcpy(block + 4 * j, tile.roiPixel(c, r + j), 16);
            storeFeature(block, dcWeight,
                         features.get() +
                             (static_cast<size_t>(r) * gridWidth + c) * kFeatureLength);
        }
}

int BlockMatcherAnn::proc(const IMG<float, 1>& tile, BlockMatchRequest& req) {
    if (req.patchSize != 8 && req.patchSize != 4) return 0;
    if (!requestFits(tile, req)) return 0;

    if (req.patchSize != patchSize || req.step != step || req.gridWidth != gridWidth ||
        req.gridHeight != gridHeight) {
        features.reset();
        queries.reset();
        gridWidth = req.gridWidth;
        gridHeight = req.gridHeight;
        patchSize = req.patchSize;
        step = req.step;
        try {
            prepareBuffers();
        } catch (...) {
            // Forget the geometry, so that the next call allocates again.
            gridWidth = gridHeight = patchSize = step = 0;
            features.reset();
            queries.reset();
            throw;
        }
    }
    if (patchSize == 8)
        computeFeatures8(tile);
    else
        computeFeatures4(tile);

    // The forest indexes the feature buffer in place. FLANN only treats -1 as unlimited, and
    // more than one tree makes its exact search warn on every query.
    const bool exact = checks < 0;
    const size_t positions = static_cast<size_t>(gridWidth) * gridHeight;
    flann::Matrix<float> dataset(features.get(), positions, kFeatureLength);
    flann::Index<flann::L2<float>> index(dataset, flann::KDTreeIndexParams(exact ? 1 : trees));
    index.buildIndex();

    // Reference features, in order of k. Plain loop: this runs inside the filters' parallel
    // loops, where a nested region would only add overhead.
    const int Q = req.queryColumns, R = req.queryRows, K = req.neighbours;
    const size_t refs = static_cast<size_t>(Q) * R;
    for (int qr = 0; qr < R; ++qr)
        for (int qc = 0; qc < Q; ++qc) {
            const size_t pos = static_cast<size_t>(qr) * step * gridWidth + qc * step;
            std::memcpy(queries.get() + (static_cast<size_t>(qr) * Q + qc) * kFeatureLength,
                        features.get() + pos * kFeatureLength, kFeatureLength * sizeof(float));
        }

    // One batched search on the calling thread (cores 1); each query is independent, so this
    // equals searching the references one after the other.
    std::vector<size_t> found(refs * K);
    std::vector<float> dist(refs * K, std::numeric_limits<float>::infinity());
    flann::Matrix<float> queryMatrix(queries.get(), refs, kFeatureLength);
    flann::Matrix<size_t> indexMatrix(found.data(), refs, K);
    flann::Matrix<float> distMatrix(dist.data(), refs, K);
    flann::SearchParams params(exact ? flann::FLANN_CHECKS_UNLIMITED : checks);
    params.cores = 1;
    index.knnSearch(queryMatrix, indexMatrix, distMatrix, K, params);

    for (size_t k = 0; k < refs; ++k) {
        int32_t* outIdx = req.indices + k * K;
        float* outDist = req.distances + k * K;
        for (int j = 0; j < K; ++j) {
            outIdx[j] = static_cast<int32_t>(found[k * K + j]);
            outDist[j] = dist[k * K + j];
        }
        const int32_t self = static_cast<int32_t>((k / Q) * step * gridWidth + (k % Q) * step);
        ensureSelfInList(outIdx, outDist, K, self);
    }
    return 1;
}
