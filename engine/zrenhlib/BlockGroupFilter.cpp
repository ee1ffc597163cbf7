#include "BlockGroupFilter.h"

#include "DCT.h"
#include "faultinject.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

namespace {

constexpr int kBlock = 8;
constexpr int kSlice = 64;
constexpr int kGroup = 512;

template <class T> std::vector<T> workerVector(size_t count) {
    if (zr::fault::shouldFail(zr::fault::Site::Worker)) throw std::bad_alloc();
    return std::vector<T>(count);
}

std::unique_ptr<float[]> heapTable() {
    if (zr::fault::shouldFail(zr::fault::Site::Worker)) throw std::bad_alloc();
    return std::unique_ptr<float[]>(new float[kSlice]);
}

// Sum of squared differences of the 8x8 patches at (ax, ay) and (bx, by) of one image, with a
// partial sum per column.
float ssd8x8(const IMG<float, 1>& img, int ax, int ay, int bx, int by) {
    float acc[kBlock] = {};
    for (int y = 0; y < kBlock; ++y) {
        const float* a = img.roiPixel(ax, ay + y);
        const float* b = img.roiPixel(bx, by + y);
        for (int x = 0; x < kBlock; ++x) {
            const float d = a[x] - b[x];
            acc[x] += d * d;
        }
    }
    float s = 0;
    for (float v : acc) s += v;
    return s;
}

// Inserts (index, d) into the ascending list of K entries when d is below the last distance,
// after entries of equal distance; the last entry drops out.
inline void insertSorted(int32_t* idx, float* dist, int K, int32_t index, float d) {
    if (!(d < dist[K - 1])) return;
    int pos = K - 1;
    while (pos > 0 && dist[pos - 1] > d) {
        idx[pos] = idx[pos - 1];
        dist[pos] = dist[pos - 1];
        --pos;
    }
    idx[pos] = index;
    dist[pos] = d;
}

// Hard threshold of a transformed group: a coefficient at (v, u) of any slice with
// -T < c < T, T = table[8v + u], becomes 0 (|c| = T survives, T = 0 keeps everything). Returns
// the count of survivors; with Boost also the signed sums of all coefficients before the
// threshold and of the survivors (one partial sum per slice position, then added up).
template <bool Boost> int thresholdGroup(float* g, const float* T, float& all, float& keptSum) {
    int kept = 0;
    float sumAll[kSlice] = {}, sumKept[kSlice] = {};
    for (int s = 0; s < kBlock; ++s) {
        float* c = g + s * kSlice;
        for (int i = 0; i < kSlice; ++i) {
            const float v = c[i];
            const bool zero = std::fabs(v) < T[i]; // same as -T < v < T, without branches
            c[i] = zero ? 0.0f : v;
            kept += zero ? 0 : 1;
            if (Boost) {
                sumAll[i] += v;
                sumKept[i] += zero ? 0.0f : v;
            }
        }
    }
    if (Boost) {
        all = 0;
        keptSum = 0;
        for (int i = 0; i < kSlice; ++i) {
            all += sumAll[i];
            keptSum += sumKept[i];
        }
    }
    return kept;
}

} // namespace

// --- BlockGroupFilter ---------------------------------------------------------------------------

BlockGroupFilter::~BlockGroupFilter() {
    release();
}

void BlockGroupFilter::release() {
    baseTable.reset();
    scaledTable.reset();
    prim::freeVector(groupBuffer);
    groupBuffer = nullptr;
}

int BlockGroupFilter::setup(const BlockMatchRequest* geometry, const float* table, float boost) {
    release();
    width = geometry->tileWidth;
    height = geometry->tileHeight;
    patchSize = geometry->patchSize;
    groupSize = geometry->neighbours;
    detailBoost = boost;
    if (patchSize != kBlock || groupSize != kBlock) return 0;
    baseTable = heapTable();
    std::copy(table, table + kSlice, baseTable.get());
    scaledTable = heapTable();
    setThresholdScale(thresholdScale);
    groupBuffer = prim::mallocVector<float>(groupLength);
    if (!groupBuffer) {
        release();
        throw zr::Fault::BufferOutOfMemory;
    }
    return 1;
}

void BlockGroupFilter::setThresholdScale(float scale) {
    thresholdScale = scale;
    if (!baseTable || !scaledTable) return;
    for (int i = 0; i < kSlice; ++i) scaledTable[i] = baseTable[i] * scale;
}

int BlockGroupFilter::filter(IMG<float, 1>& tile, const BlockMatchRequest* matches, float scale) {
    if (!groupBuffer || tile.roiWidth != width || tile.roiHeight != height) return 4;
    const int G = matches->gridWidth, gridRows = matches->gridHeight, K = matches->neighbours;
    if (!matches->indices || G < 1 || gridRows < 1 || G + kBlock - 1 > width ||
        gridRows + kBlock - 1 > height || K < groupSize)
        return 4;
    setThresholdScale(scale);

    const prim::Size size = tile.roiSize();
    GIMG<float> source(width, height);
    GIMG<float> weight(width, height);
    // The tile's size was checked above and the work images have it.
    prim::dropStatus(prim::copy<float>(tile.roiData, tile.step, source.roiData, source.step, size));
    prim::dropStatus(prim::set<float>(epsilon, weight.roiData, weight.step, size));
    prim::dropStatus(prim::set<float>(epsilon, tile.roiData, tile.step, size));

    const float* T = scaledTable.get();
    float* g = groupBuffer;
    const bool boost = detailBoost > 0.05f;
    const int64_t positions = static_cast<int64_t>(G) * gridRows;
    const int64_t refs = static_cast<int64_t>(matches->queryColumns) * matches->queryRows;
    int bx[kBlock], by[kBlock];

    for (int64_t k = 0; k < refs; ++k) {
        const int32_t* list = matches->indices + k * K;
        bool valid = true;
        for (int n = 0; n < kBlock; ++n) {
            const int32_t p = list[n];
            valid = valid && p >= 0 && p < positions;
            bx[n] = valid ? p % G : 0;
            by[n] = valid ? p / G : 0;
        }
        if (!valid) continue; // a broken list must not read outside the tile

        for (int n = 0; n < kBlock; ++n)
            for (int y = 0; y < kBlock; ++y)
                std::memcpy(g + n * kSlice + y * kBlock, source.roiPixel(bx[n], by[n] + y),
                            kBlock * sizeof(float));

        nDCT8x8x8(g);

        float all = 0, keptSum = 0;
        const int kept = boost ? thresholdGroup<true>(g, T, all, keptSum)
                               : thresholdGroup<false>(g, T, all, keptSum);
        if (boost) {
            const float f =
                std::min(boostLimit, (all / (keptSum + 0.001f) - 1.0f) * detailBoost + 1.0f);
            if (f > 1.05f) prim::dropStatus(prim::mulC(f, g + 1, kGroup * 4, {kGroup - 1, 1}));
        }

        nIDCT8x8x8(g);

        // Aggregate with weight 1 / (N + 1); a position listed twice collects both.
        const float w = 1.0f / static_cast<float>(kept + 1);
        for (int n = 0; n < kBlock; ++n)
            for (int y = 0; y < kBlock; ++y) {
                float* v = tile.roiPixel(bx[n], by[n] + y);
                float* ws = weight.roiPixel(bx[n], by[n] + y);
                const float* b = g + n * kSlice + y * kBlock;
                for (int x = 0; x < kBlock; ++x) {
                    v[x] += b[x] * w;
                    ws[x] += w;
                }
            }
    }

    // Value sum / weight sum; a pixel no group covered (weight still at the floor) keeps its
    // source value instead of becoming epsilon / epsilon = 1.
    for (int y = 0; y < height; ++y) {
        float* v = tile.roiRow(y);
        const float* ws = weight.roiRow(y);
        const float* src = source.roiRow(y);
        for (int x = 0; x < width; ++x) {
            const float q = v[x] / ws[x]; // ws >= epsilon > 0
            v[x] = ws[x] > epsilon ? q : src[x];
        }
    }
    return 0;
}

// --- HalfResMatcher -----------------------------------------------------------------------------

int HalfResMatcher::halve(const IMG<float, 1>& src, IMG<float, 1>& dst) {
    const int w = std::min(dst.roiWidth, src.roiWidth / 2);
    const int h = std::min(dst.roiHeight, src.roiHeight / 2);
    for (int y = 0; y < h; ++y) {
        const float* a = src.roiRow(2 * y);
        const float* b = src.roiRow(2 * y + 1);
        float* d = dst.roiRow(y);
        for (int x = 0; x < w; ++x)
            d[x] = 0.25f * (a[2 * x] + a[2 * x + 1] + b[2 * x] + b[2 * x + 1]);
    }
    return 1;
}

int HalfResMatcher::match(const IMG<float, 1>& tile, BlockMatchRequest* req) {
    if (req->patchSize != 8 || req->step != 4 || req->neighbours != 8) return 0;
    if (!req->indices || !req->distances) return 0;
    const int W = tile.roiWidth, H = tile.roiHeight;
    const int w = W / 2, h = H / 2;
    if (w < 4 || h < 4) return 0;

    BlockMatchRequest half;
    half.tileWidth = w;
    half.tileHeight = h;
    half.gridWidth = w - 3;
    half.gridHeight = h - 3;
    half.patchSize = 4;
    half.step = 2;
    half.neighbours = neighbours;
    half.queryColumns = (w - 4) / 2 + 1;
    half.queryRows = (h - 4) / 2 + 1;
    const int Q = req->queryColumns, G = req->gridWidth, R = req->gridHeight;
    const int64_t refs = static_cast<int64_t>(half.queryColumns) * half.queryRows;
    if (refs != static_cast<int64_t>(Q) * req->queryRows) return 0;
    // The refinement reads 8x8 patches at the request's references and at candidates up to
    // twice the last half position, which must all be grid positions.
    if (Q < 1 || G + 7 > W || R + 7 > H || 4 * (Q - 1) + 8 > W ||
        4 * (req->queryRows - 1) + 8 > H || G < 2 * (w - 3) - 1 || R < 2 * (h - 3) - 1)
        return 0;
    if (static_cast<int64_t>(half.gridWidth) * half.gridHeight < neighbours) return 0;

    const int Kh = neighbours, K = req->neighbours;
    const size_t halfCount = static_cast<size_t>(refs) * Kh;
    if (halfIdx_.size() != halfCount || halfDist_.size() != halfCount) {
        std::vector<int32_t> idx = workerVector<int32_t>(halfCount);
        std::vector<float> dist = workerVector<float>(halfCount);
        halfIdx_ = std::move(idx);
        halfDist_ = std::move(dist);
    }
    const std::vector<int32_t>& halfIdx = halfIdx_;
    half.indices = halfIdx_.data();
    half.distances = halfDist_.data();

    {
        GIMG<float> halfImage(w, h);
        halve(tile, halfImage);
        if (!matcher_) matcher_ = std::make_unique<BlockMatcherAnn>(trees, checks, 0.5f);
        if (!matcher_->proc(halfImage, half)) return 0;
    }

    const int hw = w - 3;
    for (int64_t k = 0; k < refs; ++k) {
        int32_t* idx = req->indices + k * K;
        float* dist = req->distances + k * K;
        std::fill_n(idx, K, 0);
        std::fill_n(dist, K, 1e30f);
        const int refX = 4 * static_cast<int>(k % Q), refY = 4 * static_cast<int>(k / Q);
        for (int j = 0; j < Kh; ++j) {
            const int32_t p = halfIdx[k * Kh + j];
            const int hx = p % hw, hy = p / hw;
            const int cx = 2 * hx, cy = 2 * hy;
            const bool right = cx + 1 < G, down = cy + 1 < R;
            insertSorted(idx, dist, K, cy * G + cx, ssd8x8(tile, refX, refY, cx, cy));
            if (right)
                insertSorted(idx, dist, K, cy * G + cx + 1, ssd8x8(tile, refX, refY, cx + 1, cy));
            if (down)
                insertSorted(idx, dist, K, (cy + 1) * G + cx, ssd8x8(tile, refX, refY, cx, cy + 1));
            if (right && down)
                insertSorted(idx, dist, K, (cy + 1) * G + cx + 1,
                             ssd8x8(tile, refX, refY, cx + 1, cy + 1));
        }
        ensureSelfInList(idx, dist, K, refY * G + refX);
    }
    return 1;
}
