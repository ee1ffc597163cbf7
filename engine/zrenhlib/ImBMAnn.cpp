#include "ImBMAnn.h"

#include "DCT.h"
#include "faultinject.h"
#include "prim_boxfilter.h"

#include <immintrin.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

namespace {

constexpr int kFeatureLength = 16;

// Points are screened 16 at a time (two AVX vectors) for kLanes queries at once: each point
// column loaded serves four queries.
constexpr size_t kChunk = 16;
constexpr int kLanes = 4;

using Candidate = FeatureSearch::Candidate;

// (distance, rank) order as one integer compare, for distances that are not negative (nor NaN).
inline uint64_t orderKey(const Candidate& c) noexcept {
    static_assert(sizeof(Candidate) == sizeof(uint64_t), "a candidate packs into 64 bits");
    uint64_t k;
    std::memcpy(&k, &c, sizeof k);
    return k;
}

inline bool before(const Candidate& a, const Candidate& b) noexcept {
    return orderKey(a) < orderKey(b);
}

float squaredDistance(const float* a, const float* b) {
    float s = 0;
    for (int i = 0; i < kFeatureLength; ++i) {
        const float d = a[i] - b[i];
        s += d * d;
    }
    return s;
}

// The K nearest points of one query as keys of the points arrive: the K smallest (distance,
// rank) pairs, in order, where a point's rank is its place in index order from the query's
// origin on, wrapping. A point is measured directly only when its key is at most the bound: the
// K-th distance so far less the query's centred norm, plus the margin that covers the rounding
// of the keys, the distances and the norm, so no point that belongs in the list is ever passed
// over and the result depends neither on how the keys round nor on the order the points come in.
class NearestSoFar {
public:
    NearestSoFar(Candidate* list, int K, const float* query, const float* points, size_t n,
                 size_t origin, float queryNorm, float margin)
        : list_(list), K_(K), query_(query), points_(points), n_(n), origin_(origin),
          queryNorm_(queryNorm), margin_(margin) {}

    float bound() const { return bound_; }

    const float* query() const { return query_; }

    void offer(size_t index) {
        const int32_t rank = rankOf(index);
        // No distance is below 0: once the list ends at 0, only an earlier rank can enter. In a
        // flat area, where every key passes, this spares measuring each point.
        if (count_ == K_ && list_[K_ - 1].distance == 0.0f && rank > list_[K_ - 1].rank) return;
        insert({rank, squaredDistance(query_, points_ + index * kFeatureLength)});
    }

    // For a point already measured (distance = squaredDistance(query, point)): its candidate,
    // whether it enters the list, and the list itself for an insertion made elsewhere, after
    // which listChanged() must follow.
    Candidate candidate(size_t index, float distance) const { return {rankOf(index), distance}; }
    bool takes(const Candidate& c) const { return count_ < K_ || before(c, list_[K_ - 1]); }
    bool fullOfEight() const { return K_ == 8 && count_ == 8; }
    Candidate* list() { return list_; }
    void listChanged() { bound_ = list_[K_ - 1].distance - queryNorm_ + margin_; }

    void insert(const Candidate& c) {
        if (!takes(c)) return;
        int pos = count_ < K_ ? count_++ : K_ - 1;
        for (; pos > 0 && before(c, list_[pos - 1]); --pos) list_[pos] = list_[pos - 1];
        list_[pos] = c;
        if (count_ == K_) listChanged();
    }

    // Point indices and distances, nearest first. Should fewer than K points have been taken
    // (only NaN keys are never taken), the first ranks not listed fill up the list.
    void finish(int32_t* indices, float* distances) {
        for (size_t r = 0; count_ < K_ && r < n_; ++r)
            if (std::none_of(list_, list_ + count_,
                             [r](const Candidate& c) { return c.rank == static_cast<int32_t>(r); }))
                list_[count_++] = {static_cast<int32_t>(r), INFINITY};
        for (int k = 0; k < K_; ++k) {
            const size_t i = origin_ + static_cast<size_t>(list_[k].rank);
            indices[k] = static_cast<int32_t>(i < n_ ? i : i - n_);
            distances[k] = list_[k].distance;
        }
    }

private:
    int32_t rankOf(size_t index) const {
        return static_cast<int32_t>(index >= origin_ ? index - origin_ : index + n_ - origin_);
    }

    Candidate* list_;
    int K_;
    const float* query_;
    const float* points_;
    size_t n_, origin_;
    float queryNorm_, margin_;
    int count_ = 0;
    float bound_ = INFINITY;
};

// One pass over all points for up to kLanes queries: the keys |p|^2 - 2 q.p of each chunk of 16
// points (centred features, transposed: feature i of point j at pointsT[i * stride + j]; padding
// points have a NaN norm, so that their keys never pass) and each query's bound compared at once;
// only the points whose key passes are offered. Chunks from firstChunk on, wrapping: the points
// around the references come first, so the bounds tighten early and most keys cost one compare.
// The keys only screen (the margin covers their rounding), so how they round does not matter.
struct ScanJob {
    const float* pointsT;
    const float* rawT; // the features themselves, transposed alike
    size_t stride;     // padded point count, a multiple of kChunk
    const float* norms;
    const float (*q2)[kFeatureLength]; // -2 x the centred queries
    NearestSoFar* nearest;
    int count; // queries in use, 1..kLanes
    size_t firstChunk;
};

void scanPortable(const ScanJob& job) {
    const size_t chunks = job.stride / kChunk;
    float keys[kChunk];
    for (size_t c = 0; c < chunks; ++c) {
        const size_t j = (job.firstChunk + c) % chunks * kChunk;
        for (int r = 0; r < job.count; ++r) {
            for (size_t t = 0; t < kChunk; ++t) keys[t] = job.norms[j + t];
            for (int i = 0; i < kFeatureLength; ++i) {
                const float q = job.q2[r][i];
                const float* p = job.pointsT + i * job.stride + j;
                for (size_t t = 0; t < kChunk; ++t) keys[t] += q * p[t];
            }
            NearestSoFar& near = job.nearest[r];
            for (size_t t = 0; t < kChunk; ++t)
                if (keys[t] <= near.bound()) near.offer(j + t);
        }
    }
}

// squaredDistance of a query and each of 16 transposed points, lane by lane in feature order
// (a product, then a sum: no contraction), so the same float as the scalar form.
__attribute__((target("avx2,fma"))) inline void
chunkDistances(const float* query, const float* rawT, size_t stride, float* out) {
    __m256 s0 = _mm256_setzero_ps(), s1 = _mm256_setzero_ps();
    for (int i = 0; i < kFeatureLength; ++i, rawT += stride) {
        const __m256 q = _mm256_broadcast_ss(query + i);
        const __m256 d0 = _mm256_sub_ps(q, _mm256_loadu_ps(rawT));
        const __m256 d1 = _mm256_sub_ps(q, _mm256_loadu_ps(rawT + 8));
        s0 = _mm256_add_ps(s0, _mm256_mul_ps(d0, d0));
        s1 = _mm256_add_ps(s1, _mm256_mul_ps(d1, d1));
    }
    _mm256_store_ps(out, s0);
    _mm256_store_ps(out + 8, s1);
}

// The bounds change only when a point is taken: they stay in registers until then. Lanes not in
// use keep a bound no key reaches.
__attribute__((target("avx2,fma"))) inline void loadBounds(const ScanJob& job, __m256* bound) {
    for (int r = 0; r < kLanes; ++r)
        bound[r] = _mm256_set1_ps(r < job.count ? job.nearest[r].bound() : -INFINITY);
}

__attribute__((target("avx2,fma"))) void scanAvx2(const ScanJob& job) {
    const size_t chunks = job.stride / kChunk;
    const float* q = &job.q2[0][0];
    __m256 bound[kLanes];
    loadBounds(job, bound);
    for (size_t c = 0, j = job.firstChunk * kChunk; c < chunks; ++c, j += kChunk) {
        if (j >= job.stride) j = 0;
        const __m256 n0 = _mm256_loadu_ps(job.norms + j), n1 = _mm256_loadu_ps(job.norms + j + 8);
        __m256 a00 = n0, a01 = n1, a10 = n0, a11 = n1, a20 = n0, a21 = n1, a30 = n0, a31 = n1;
        const float* p = job.pointsT + j;
        for (int i = 0; i < kFeatureLength; ++i, p += job.stride) {
            const __m256 p0 = _mm256_loadu_ps(p), p1 = _mm256_loadu_ps(p + 8);
            __m256 b = _mm256_broadcast_ss(q + i);
            a00 = _mm256_fmadd_ps(b, p0, a00);
            a01 = _mm256_fmadd_ps(b, p1, a01);
            b = _mm256_broadcast_ss(q + kFeatureLength + i);
            a10 = _mm256_fmadd_ps(b, p0, a10);
            a11 = _mm256_fmadd_ps(b, p1, a11);
            b = _mm256_broadcast_ss(q + 2 * kFeatureLength + i);
            a20 = _mm256_fmadd_ps(b, p0, a20);
            a21 = _mm256_fmadd_ps(b, p1, a21);
            b = _mm256_broadcast_ss(q + 3 * kFeatureLength + i);
            a30 = _mm256_fmadd_ps(b, p0, a30);
            a31 = _mm256_fmadd_ps(b, p1, a31);
        }
        const __m256 pass[kLanes][2] = {
            {_mm256_cmp_ps(a00, bound[0], _CMP_LE_OQ), _mm256_cmp_ps(a01, bound[0], _CMP_LE_OQ)},
            {_mm256_cmp_ps(a10, bound[1], _CMP_LE_OQ), _mm256_cmp_ps(a11, bound[1], _CMP_LE_OQ)},
            {_mm256_cmp_ps(a20, bound[2], _CMP_LE_OQ), _mm256_cmp_ps(a21, bound[2], _CMP_LE_OQ)},
            {_mm256_cmp_ps(a30, bound[3], _CMP_LE_OQ), _mm256_cmp_ps(a31, bound[3], _CMP_LE_OQ)}};
        // Most chunks pass no key of any lane: one test for all of them.
        const __m256 any = _mm256_or_ps(_mm256_or_ps(_mm256_or_ps(pass[0][0], pass[0][1]),
                                                     _mm256_or_ps(pass[1][0], pass[1][1])),
                                        _mm256_or_ps(_mm256_or_ps(pass[2][0], pass[2][1]),
                                                     _mm256_or_ps(pass[3][0], pass[3][1])));
        if (_mm256_testz_ps(any, any)) continue;
        for (int r = 0; r < job.count; ++r) {
            unsigned mask = static_cast<unsigned>(_mm256_movemask_ps(pass[r][0])) |
                            static_cast<unsigned>(_mm256_movemask_ps(pass[r][1])) << 8;
            if (!mask) continue;
            // The chunk's exact distances at once. The bound falls while they are taken: a point
            // that no longer passes is turned down, which changes nothing.
            alignas(32) float dist[kChunk];
            chunkDistances(job.nearest[r].query(), job.rawT + j, job.stride, dist);
            for (; mask; mask &= mask - 1) {
                const int t = __builtin_ctz(mask);
                job.nearest[r].insert(
                    job.nearest[r].candidate(j + static_cast<size_t>(t), dist[t]));
            }
        }
        loadBounds(job, bound);
    }
}

// The points are padded to a multiple of 32: the AVX-512 scan takes two chunks a step.
// Inserts c into a full sorted list of eight that takes it, the last entry dropping out: the
// entries before c stay, c follows them, the rest move down by one. Branch-free.
__attribute__((target("avx512f"))) inline void insertIntoEight(Candidate* list,
                                                               const Candidate& c) {
    const __m512i l = _mm512_loadu_si512(list);
    const __m512i key = _mm512_set1_epi64(static_cast<long long>(orderKey(c)));
    const unsigned pos = static_cast<unsigned>(__builtin_popcount(_mm512_cmplt_epu64_mask(l, key)));
    const __m512i moved =
        _mm512_mask_permutexvar_epi64(l, 0xFE, _mm512_set_epi64(6, 5, 4, 3, 2, 1, 0, 0), l);
    __m512i out = _mm512_mask_blend_epi64(static_cast<__mmask8>(0xFEu << pos), l, moved);
    out = _mm512_mask_blend_epi64(static_cast<__mmask8>(1u << pos), out, key);
    _mm512_storeu_si512(list, out);
}

__attribute__((target("avx512f"))) void scanAvx512(const ScanJob& job) {
    constexpr size_t kStep = 2 * kChunk;
    const size_t steps = job.stride / kStep;
    const float* q = &job.q2[0][0];
    __m512 bound[kLanes];
    auto load = [](const ScanJob& jb, __m512* b) __attribute__((target("avx512f"))) {
        for (int r = 0; r < kLanes; ++r)
            b[r] = _mm512_set1_ps(r < jb.count ? jb.nearest[r].bound() : -INFINITY);
    };
    load(job, bound);
    for (size_t c = 0, j = job.firstChunk / 2 * kStep; c < steps; ++c, j += kStep) {
        if (j >= job.stride) j = 0;
        const __m512 n0 = _mm512_loadu_ps(job.norms + j), n1 = _mm512_loadu_ps(job.norms + j + 16);
        __m512 a00 = n0, a01 = n1, a10 = n0, a11 = n1, a20 = n0, a21 = n1, a30 = n0, a31 = n1;
        const float* p = job.pointsT + j;
        for (int i = 0; i < kFeatureLength; ++i, p += job.stride) {
            const __m512 p0 = _mm512_loadu_ps(p), p1 = _mm512_loadu_ps(p + 16);
            __m512 b = _mm512_set1_ps(q[i]);
            a00 = _mm512_fmadd_ps(b, p0, a00);
            a01 = _mm512_fmadd_ps(b, p1, a01);
            b = _mm512_set1_ps(q[kFeatureLength + i]);
            a10 = _mm512_fmadd_ps(b, p0, a10);
            a11 = _mm512_fmadd_ps(b, p1, a11);
            b = _mm512_set1_ps(q[2 * kFeatureLength + i]);
            a20 = _mm512_fmadd_ps(b, p0, a20);
            a21 = _mm512_fmadd_ps(b, p1, a21);
            b = _mm512_set1_ps(q[3 * kFeatureLength + i]);
            a30 = _mm512_fmadd_ps(b, p0, a30);
            a31 = _mm512_fmadd_ps(b, p1, a31);
        }
        const uint32_t pass[kLanes] = {
            _mm512_cmp_ps_mask(a00, bound[0], _CMP_LE_OQ) |
                static_cast<uint32_t>(_mm512_cmp_ps_mask(a01, bound[0], _CMP_LE_OQ)) << 16,
            _mm512_cmp_ps_mask(a10, bound[1], _CMP_LE_OQ) |
                static_cast<uint32_t>(_mm512_cmp_ps_mask(a11, bound[1], _CMP_LE_OQ)) << 16,
            _mm512_cmp_ps_mask(a20, bound[2], _CMP_LE_OQ) |
                static_cast<uint32_t>(_mm512_cmp_ps_mask(a21, bound[2], _CMP_LE_OQ)) << 16,
            _mm512_cmp_ps_mask(a30, bound[3], _CMP_LE_OQ) |
                static_cast<uint32_t>(_mm512_cmp_ps_mask(a31, bound[3], _CMP_LE_OQ)) << 16};
        if (!(pass[0] | pass[1] | pass[2] | pass[3])) continue;
        for (int r = 0; r < job.count; ++r) {
            uint32_t mask = pass[r];
            if (!mask) continue;
            alignas(64) float dist[kStep];
            chunkDistances(job.nearest[r].query(), job.rawT + j, job.stride, dist);
            chunkDistances(job.nearest[r].query(), job.rawT + j + kChunk, job.stride,
                           dist + kChunk);
            NearestSoFar& near = job.nearest[r];
            for (; mask; mask &= mask - 1) {
                const int t = __builtin_ctz(mask);
                const Candidate c = near.candidate(j + static_cast<size_t>(t), dist[t]);
                if (!near.takes(c)) continue;
                if (near.fullOfEight()) {
                    insertIntoEight(near.list(), c);
                    near.listChanged();
                } else {
                    near.insert(c);
                }
            }
        }
        load(job, bound);
    }
}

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

FeatureSearch::CpuFeatures FeatureSearch::CpuFeatures::ofThisProcessor() {
    static const CpuFeatures cpu{__builtin_cpu_supports("avx512f") != 0,
                                 __builtin_cpu_supports("avx2") != 0,
                                 __builtin_cpu_supports("fma") != 0};
    return cpu;
}

FeatureSearch::Scan FeatureSearch::scanFor(Kernel widest, const CpuFeatures& cpu) {
    const bool avx2Fma = cpu.avx2 && cpu.fma;
    if (widest == Kernel::Widest && cpu.avx512f && avx2Fma) return Scan::Avx512;
    if (widest != Kernel::Plain && avx2Fma) return Scan::Avx2Fma;
    return Scan::Portable;
}

void FeatureSearch::run(const float* points, size_t n, const float* queries, size_t m, int K,
                        int32_t* indices, float* distances, const int32_t* origins) {
    if (n == 0 || m == 0 || K <= 0) return;
    const Scan scan = scanFor(widest_, CpuFeatures::ofThisProcessor());
    const size_t L = kFeatureLength;

    // Centred on the points' mean, the keys stay small next to the distances that tell the
    // near points apart (the mean in double, in a fixed order).
    double sum[kFeatureLength] = {};
    for (size_t j = 0; j < n; ++j)
        for (size_t i = 0; i < L; ++i) sum[i] += points[j * L + i];
    float mean[kFeatureLength];
    for (size_t i = 0; i < L; ++i) mean[i] = static_cast<float>(sum[i] / static_cast<double>(n));
    const size_t stride = (n + 2 * kChunk - 1) / (2 * kChunk) * (2 * kChunk);
    centred_.assign(stride * L, 0.0f);
    raw_.assign(stride * L, 0.0f);
    norms_.assign(stride, NAN);
    float largestNorm = 0;
    for (size_t j = 0; j < n; ++j) {
        float s = 0;
        for (size_t i = 0; i < L; ++i) {
            const float c = points[j * L + i] - mean[i];
            centred_[i * stride + j] = c;
            raw_[i * stride + j] = points[j * L + i];
            s += c * c;
        }
        norms_[j] = s;
        largestNorm = std::max(largestNorm, s);
    }

    candidates_.resize(kLanes * static_cast<size_t>(K));
    std::vector<NearestSoFar> nearest;
    nearest.reserve(kLanes);
    float q2[kLanes][kFeatureLength];
    for (size_t q0 = 0; q0 < m; q0 += kLanes) {
        const int b = static_cast<int>(std::min<size_t>(kLanes, m - q0));
        nearest.clear();
        for (int r = 0; r < kLanes; ++r) {
            if (r >= b) {
                std::fill_n(q2[r], L, 0.0f);
                continue;
            }
            const float* q = queries + (q0 + r) * L;
            float norm = 0;
            for (size_t i = 0; i < L; ++i) {
                const float c = q[i] - mean[i];
                q2[r][i] = -2.0f * c;
                norm += c * c;
            }
            // Keys, distances and norms each come within a few dozen float roundings of the
            // sum of the two norms; this covers all of them with room to spare.
            const float margin = 128 * FLT_EPSILON * (norm + largestNorm);
            nearest.emplace_back(candidates_.data() + r * K, K, q, points, n,
                                 origins ? static_cast<size_t>(origins[q0 + r]) : 0, norm, margin);
        }
        // The chunk of the first reference's origin comes first (the others lie close by).
        const size_t firstChunk = origins ? static_cast<size_t>(origins[q0]) / kChunk : 0;
        const ScanJob job{centred_.data(), raw_.data(), stride,    norms_.data(), q2,
                          nearest.data(),  b,           firstChunk};
        switch (scan) {
        case Scan::Avx512:
            scanAvx512(job);
            break;
        case Scan::Avx2Fma:
            scanAvx2(job);
            break;
        case Scan::Portable:
            scanPortable(job);
            break;
        }
        for (int r = 0; r < b; ++r)
            nearest[r].finish(indices + (q0 + r) * K, distances + (q0 + r) * K);
    }
}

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

    // Ties go to the positions that follow the reference in scan order: in a flat area every
    // reference groups its own neighbourhood, not the tile's first positions.
    origins_.resize(refs);
    for (size_t k = 0; k < refs; ++k)
        origins_[k] = static_cast<int32_t>((k / Q) * step * gridWidth + (k % Q) * step);
    search_.run(features.get(), static_cast<size_t>(gridWidth) * gridHeight, queries.get(), refs, K,
                req.indices, req.distances, origins_.data());
    for (size_t k = 0; k < refs; ++k)
        ensureSelfInList(req.indices + k * K, req.distances + k * K, K, origins_[k]);
    return 1;
}
