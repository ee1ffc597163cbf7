/*
 * Tests the matching of image patches by their 16-number features, and the nearest-point search
 * over such features, against slow recomputations kept here. A Request supplies the geometry and
 * the output arrays, BlockMatcherAnn::proc fills those arrays, and the checks then read them
 * together with the matcher's own buffers. Two kinds of reference are used: naiveFeatures and
 * featureDistance work in double and are compared within a tolerance, while floatDistance and
 * naiveNearest repeat the float arithmetic so that indices and distances can be compared exactly.
 * The later tests cover refused requests, reuse of buffers between calls and failed allocations,
 * where the same matcher has to work again afterwards.
 */
#include "ImBMAnn.h"

#include "faultinject.h"
#include "test_images.h"
#include "tile_fixtures.h"

#include <flann/flann.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <new>
#include <numeric>
#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace {

using zrtest::makeTile;
using zrtest::noiseTile;

// A request with its own arrays, laid out as the filter layers lay theirs out.
struct Request {
    // Holds raw pointers into idx and dist below. A copied Request would still point at the arrays
    // of the one it was copied from, so keep each object in place or call attach again.
    BlockMatchRequest r;
    std::vector<int32_t> idx;
    std::vector<float> dist;
    // The grid counts every position where a whole patch fits; the queries are every step-th of
    // them. With W = 30, patch = 8 and step = 3 the grid is 23 wide and there are 22 / 3 + 1 = 8
    // query columns, the last at 21, so grid column 22 is a candidate but not a reference.
    Request(int W, int H, int patch, int step, int K) {
        r.tileWidth = W;
        r.tileHeight = H;
        r.gridWidth = W - patch + 1;
        r.gridHeight = H - patch + 1;
        r.patchSize = patch;
        r.step = step;
        r.neighbours = K;
        r.queryColumns = (W - patch) / step + 1;
        r.queryRows = (H - patch) / step + 1;
        attach();
    }
    // Sizes the arrays for K consecutive entries per reference. The fill value -7 is neither a
    // valid position nor a valid squared distance, so an entry that was not written stands out;
    // RefusedRequestsWriteNothing depends on it.
    void attach() {
        const size_t n = static_cast<size_t>(r.neighbours) * r.queryColumns * r.queryRows;
        idx.assign(n, -7);
        dist.assign(n, -7.0f);
        r.indices = idx.data();
        r.distances = dist.data();
    }
    int refs() const { return r.queryColumns * r.queryRows; }
    // Turns the reference number k into its position in the row-major grid, the same numbering the
    // index lists use. With 41 query columns, step 3 and a grid 121 wide, k = 42 is row 1, column
    // 1, so the position is 1 * 3 * 121 + 1 * 3 = 366.
    int self(int k) const {
        return (k / r.queryColumns) * r.step * r.gridWidth + (k % r.queryColumns) * r.step;
    }
};

// Entry n of basis vector k of the orthonormal 4-point DCT-II. The scale is sqrt(1/4) for k = 0
// and sqrt(2/4) otherwise, which gives each vector length 1, so the transform by itself leaves
// distances between blocks unchanged.
double dctCoef4(int k, int n) {
    return (k == 0 ? 0.5 : std::sqrt(0.5)) * std::cos(M_PI * k * (2 * n + 1) / 8.0);
}

// Naive features in double: the 4x4 block (pixels of the patch, or every second pixel of the
// 2x2 box mean for 8x8 patches), its orthonormal DCT, DC times the weight.
std::vector<double> naiveFeatures(const IMG<float, 1>& t, const BlockMatchRequest& r, double dcw) {
    auto px = [&](int x, int y) { return static_cast<double>(*t.roiPixel(x, y)); };
    // Mean of the 2x2 pixels whose top left corner is (x, y). In the last column or row there is
    // no full square, so the pixel itself is returned and nothing outside the tile is read.
    auto box = [&](int x, int y) {
        if (x >= t.roiWidth - 1 || y >= t.roiHeight - 1) return px(x, y);
        return (px(x, y) + px(x + 1, y) + px(x, y + 1) + px(x + 1, y + 1)) / 4;
    };
    std::vector<double> f(static_cast<size_t>(r.gridWidth) * r.gridHeight * 16);
    for (int pr = 0; pr < r.gridHeight; ++pr)
        for (int pc = 0; pc < r.gridWidth; ++pc) {
            // For an 8x8 patch the samples sit at offsets 0, 2, 4 and 6, and each averages two
            // pixels per direction, so together they cover offsets 0 to 7 exactly once.
            double b[16];
            for (int j = 0; j < 4; ++j)
                for (int i = 0; i < 4; ++i)
                    b[4 * j + i] =
                        r.patchSize == 8 ? box(pc + 2 * i, pr + 2 * j) : px(pc + i, pr + j);
            // Features are stored as 16 consecutive values per position, positions in row order.
            // The matcher's features buffer is indexed the same way in the brightness test.
            double* out = &f[(static_cast<size_t>(pr) * r.gridWidth + pc) * 16];
            for (int v = 0; v < 4; ++v)
                for (int u = 0; u < 4; ++u) {
                    // The 2-D transform is written as a direct double sum, v being the vertical
                    // and u the horizontal frequency. Speed does not matter here; being easy to
                    // verify by eye does.
                    double s = 0;
                    for (int y = 0; y < 4; ++y)
                        for (int x = 0; x < 4; ++x)
                            s += dctCoef4(v, y) * dctCoef4(u, x) * b[4 * y + x];
                    out[4 * v + u] = s;
                }
            // Weighting the DC term below 1 makes a difference in mean brightness count less than
            // a difference in structure. The weight is applied before squaring, so 0.5 reduces the
            // DC share of a squared distance to a quarter.
            out[0] *= dcw;
        }
    return f;
}

// Squared Euclidean distance, with no root taken, because that is the quantity the lists report. a
// and b are grid positions, not reference numbers.
double featureDistance(const std::vector<double>& f, int a, int b) {
    double s = 0;
    for (int i = 0; i < 16; ++i) {
        const double d = f[a * 16 + i] - f[b * 16 + i];
        s += d * d;
    }
    return s;
}

// Checks one reference's list: unique positions inside the grid, ascending distances equal to
// the naive feature distances, the first at distance 0, and the reference in it (first, unless
// other positions have an identical feature).
void expectWellFormedList(const Request& q, const std::vector<double>& f, int k,
                          bool selfFirst = true) {
    const int K = q.r.neighbours;
    const int positions = q.r.gridWidth * q.r.gridHeight;
    const int32_t* idx = &q.idx[k * K];
    const float* dist = &q.dist[k * K];
    // With several identical features the search may put another position first, so callers with
    // flat areas only ask that the reference occurs somewhere among its K entries.
    if (selfFirst)
        EXPECT_EQ(idx[0], q.self(k)) << "reference " << k;
    else
        EXPECT_NE(std::find(idx, idx + K, q.self(k)), idx + K) << "reference " << k;
    // Exact zero is right even in float: the reference's feature is subtracted from itself, which
    // leaves no rounding error. As the list ascends, the first entry must have this distance
    // wherever the reference stands.
    EXPECT_EQ(dist[0], 0.0f) << "reference " << k;
    std::set<int32_t> seen;
    // The range checks are ASSERTs because featureDistance below would index outside f with a bad
    // position. They leave only this helper, so the calling test goes on to its next reference.
    for (int j = 0; j < K; ++j) {
        ASSERT_GE(idx[j], 0);
        ASSERT_LT(idx[j], positions);
        EXPECT_TRUE(seen.insert(idx[j]).second) << "position listed twice, reference " << k;
        if (j > 0) {
            EXPECT_LE(dist[j - 1], dist[j]) << "reference " << k;
        }
        // The relative part of the tolerance allows for float features and float sums being
        // compared with double ones; the absolute part covers distances near zero.
        EXPECT_NEAR(dist[j], featureDistance(f, q.self(k), idx[j]), 1e-5 + 1e-5 * dist[j])
            << "reference " << k << " entry " << j;
    }
}

// The negative check count asks for an exact search, so the full sorted list of distances is a
// valid reference. The table varies patch size, step and DC weight, and includes step 1, where
// every grid position is a reference, and K = 1, where the list is the reference alone.
TEST(BlockMatcherAnn, ExactSearchEqualsBruteForce) {
    struct Case {
        int W, H, patch, step, K;
        float dcw;
    } cases[] = {{24, 20, 4, 2, 8, 0.5f},
                 {30, 26, 8, 3, 8, 0.5f},
                 {21, 19, 8, 1, 5, 1.0f},
                 {17, 23, 4, 3, 1, 0.5f}};
    unsigned seed = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.W << "x" << c.H << " patch " << c.patch);
        auto tile = noiseTile(c.W, c.H, seed++);
        Request q(c.W, c.H, c.patch, c.step, c.K);
        // Two trees asked for, but an exact search must build one: FLANN warns on every query
        // otherwise.
        BlockMatcherAnn m(2, -5, c.dcw);
        testing::internal::CaptureStderr();
        ASSERT_EQ(m.proc(*tile, q.r), 1);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

        const std::vector<double> f = naiveFeatures(*tile, q.r, c.dcw);
        const int positions = q.r.gridWidth * q.r.gridHeight;
        for (int k = 0; k < q.refs(); ++k) {
            expectWellFormedList(q, f, k);
            // The position is the second member of the pair, so sorting orders equal distances by
            // position and keeps the reference list reproducible.
            std::vector<std::pair<double, int>> all(positions);
            for (int p = 0; p < positions; ++p) all[p] = {featureDistance(f, q.self(k), p), p};
            std::sort(all.begin(), all.end());
            for (int j = 0; j < c.K; ++j) {
                // Positions whose distance ties within rounding may come in either order.
                const bool ambiguous =
                    (j > 0 && all[j].first - all[j - 1].first < 1e-6) ||
                    (j + 1 < positions && all[j + 1].first - all[j].first < 1e-6);
                if (!ambiguous) {
                    EXPECT_EQ(q.idx[k * c.K + j], all[j].second)
                        << "reference " << k << " entry " << j;
                }
            }
        }
    }
}

// The grid is 128 - 8 + 1 = 121 wide and has 120 / 3 + 1 = 41 query columns, so the last reference
// is at 40 * 3 = 120, the final grid column. A wrong limit for the last column or row would
// therefore show up here.
TEST(BlockMatcherAnn, SearchOn128TileWithStep3) {
    auto tile = noiseTile(128, 128, 9);
    Request q(128, 128, 8, 3, 8);
    EXPECT_EQ(q.r.gridWidth, 121);
    EXPECT_EQ(q.r.queryColumns, 41);
    BlockMatcherAnn m(2, 32, 0.5f);
    ASSERT_EQ(m.proc(*tile, q.r), 1);
    const std::vector<double> f = naiveFeatures(*tile, q.r, 0.5);
    for (int k = 0; k < q.refs(); ++k) expectWellFormedList(q, f, k);
}

// The search's distance, summed in the same order, so that lists compare exactly.
float floatDistance(const float* a, const float* b) {
    float s = 0;
    for (int i = 0; i < 16; ++i) {
        const float d = a[i] - b[i];
        s += d * d;
    }
    return s;
}

// Naive K nearest of one query among n points: all distances, ties to the point that comes
// first counting from the origin (wrapping).
std::vector<std::pair<float, int>> naiveNearest(const float* points, int n, const float* query,
                                                int K, int origin) {
    // Tuples compare by distance first, then by the offset from the origin, and finally by
    // position. Adding n before the modulo keeps the offset from going negative: with n = 10 and
    // origin 7, position 8 has offset 1 and position 2 has (2 - 7 + 10) % 10 = 5, so 8 wins a tie.
    std::vector<std::tuple<float, int, int>> all(n);
    for (int p = 0; p < n; ++p)
        all[p] = {floatDistance(query, points + 16 * p), (p - origin + n) % n, p};
    // Only the first K places need to be in order. K must not exceed n, or the middle iterator
    // would lie past the end.
    std::partial_sort(all.begin(), all.begin() + K, all.end());
    std::vector<std::pair<float, int>> out(K);
    for (int k = 0; k < K; ++k) out[k] = {std::get<0>(all[k]), std::get<2>(all[k])};
    return out;
}

TEST(FeatureSearch, EqualsANaiveSearchWithTiesInOrderFromTheOrigin) {
    // Sizes around the 16-point chunks and the four-query passes, K up to all points, and points
    // drawn from a few values so that distances tie; each screening this processor has.
    struct Case {
        const char* what;
        int n, m, K;
        int levels; // 0: continuous values, else values from this many levels
        bool origins;
    } cases[] = {
        {"one point", 1, 1, 1, 0, false},      {"fewer points than a chunk", 7, 5, 3, 0, true},
        {"odd count", 53, 20, 8, 0, true},     {"K equals the points", 33, 6, 33, 0, true},
        {"many chunks", 2500, 70, 8, 0, true}, {"many chunks, no origins", 2100, 65, 5, 0, false},
        {"ties", 300, 40, 8, 2, true},         {"ties across chunks", 2200, 66, 8, 3, true},
        {"all equal", 100, 10, 8, 1, true}};
    std::mt19937 rng(17);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<float> points(16 * static_cast<size_t>(c.n));
        std::uniform_real_distribution<float> u(-1.0f, 1.0f);
        // The level values are multiples of 0.25 from 0.5 upwards, so their differences, squares
        // and sums are exact in float and ties are true ties. One level makes all points equal,
        // and then the order depends on the origin alone.
        for (float& v : points)
            v = c.levels ? 0.5f + 0.25f * static_cast<float>(rng() % c.levels) : u(rng);
        std::vector<int32_t> origins(c.m);
        std::vector<float> queries(16 * static_cast<size_t>(c.m));
        for (int q = 0; q < c.m; ++q) {
            // The stride spreads the origins over the points, and each query is a copy of its
            // origin point. With origins passed, that point has distance 0 and offset 0, so it
            // must come first even among duplicates. Without them, ties count from point 0.
            origins[q] = static_cast<int32_t>((q * 7919L) % c.n);
            std::copy_n(&points[16 * static_cast<size_t>(origins[q])], 16, &queries[16 * q]);
        }
        FeatureSearch searches[] = {FeatureSearch(FeatureSearch::Kernel::Widest),
                                    FeatureSearch(FeatureSearch::Kernel::Avx2),
                                    FeatureSearch(FeatureSearch::Kernel::Plain)};
        std::vector<int32_t> idx(static_cast<size_t>(c.m) * c.K, -1);
        std::vector<float> dist(idx.size(), -1.0f);
        // The second call of each reuses the buffers.
        for (int round = 0; round < 6; ++round) {
            FeatureSearch& search = searches[round / 2];
            search.run(points.data(), c.n, queries.data(), c.m, c.K, idx.data(), dist.data(),
                       c.origins ? origins.data() : nullptr);
            for (int q = 0; q < c.m; ++q) {
                const auto want = naiveNearest(points.data(), c.n, &queries[16 * q], c.K,
                                               c.origins ? origins[q] : 0);
                for (int k = 0; k < c.K; ++k) {
                    ASSERT_EQ(idx[q * c.K + k], want[k].second)
                        << "round " << round << " query " << q << " entry " << k;
                    ASSERT_EQ(dist[q * c.K + k], want[k].first)
                        << "round " << round << " query " << q << " entry " << k;
                }
            }
        }
    }
}

// On a table of tiles, with the settings of the filter layers: every list is the exact one (a
// naive search over the features, kept here), and on average at least as near as the lists of
// FLANN's randomised forest with the trees and checks the layers used to pass.
// A screening is chosen only where the processor has every instruction set it uses: the
// AVX-512 one measures its candidates with the AVX2 and FMA kernel.
TEST(FeatureSearch, ScreeningNeedsEveryInstructionSetItUses) {
    using K = FeatureSearch::Kernel;
    using S = FeatureSearch::Scan;
    struct Case {
        const char* what;
        K widest;
        bool avx512f, avx2, fma;
        S scan;
    } cases[] = {
        {"all three", K::Widest, true, true, true, S::Avx512},
        {"AVX-512F alone", K::Widest, true, false, false, S::Portable},
        {"AVX-512F and AVX2 without FMA", K::Widest, true, true, false, S::Portable},
        {"AVX-512F and FMA without AVX2", K::Widest, true, false, true, S::Portable},
        {"AVX2 and FMA", K::Widest, false, true, true, S::Avx2Fma},
        {"AVX2 alone", K::Widest, false, true, false, S::Portable},
        {"none", K::Widest, false, false, false, S::Portable},
        {"at most AVX2", K::Avx2, true, true, true, S::Avx2Fma},
        {"at most AVX2 on AVX-512F alone", K::Avx2, true, false, false, S::Portable},
        {"plain", K::Plain, true, true, true, S::Portable},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FeatureSearch::CpuFeatures cpu;
        cpu.avx512f = c.avx512f;
        cpu.avx2 = c.avx2;
        cpu.fma = c.fma;
        EXPECT_EQ(FeatureSearch::scanFor(c.widest, cpu), c.scan);
    }
}

TEST(BlockMatcherAnn, ListsAreExactAndAtLeastAsNearAsTheForests) {
    const std::vector<float> scene = zrtest::syntheticScene(128, 128, 5);
    std::mt19937 rng(23);
    std::normal_distribution<float> noise(0.0f, 0.03f);
    // The scene stores three interleaved channels per pixel, so the factor 3 and the + 1 pick the
    // middle channel. The added noise has a standard deviation of 0.03, and both generators have
    // fixed seeds.
    auto photo = zrtest::makeTile(128, 128, [&](int x, int y) {
        return scene[(static_cast<size_t>(y) * 128 + x) * 3 + 1] + noise(rng);
    });
    auto flatAndTexture = zrtest::makeTile(64, 64, [](int x, int y) {
        return x < 32 ? 0.5f : 0.5f + 0.1f * std::sin(x * 1.7f + y * 0.37f);
    });
    struct Case {
        const char* what;
        // Null stands for the noise tile, which is created after this table and chosen inside the
        // loop. The pointers are borrowed; photo and flatAndTexture own the images and must
        // outlive the table.
        const GIMG<float>* tile;
        int W, H, patch, step, trees, checks;
    } cases[] = {{"base layer on noise", nullptr, 128, 128, 8, 3, 2, 32},
                 {"base layer on a photo", photo.get(), 128, 128, 8, 3, 2, 32},
                 {"half resolution on a photo", photo.get(), 64, 64, 4, 2, 2, 24},
                 {"half resolution, flat and texture", flatAndTexture.get(), 64, 64, 4, 2, 2, 24},
                 {"odd tile", photo.get(), 71, 57, 8, 3, 2, 32}};
    auto noise128 = noiseTile(128, 128, 29);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        GIMG<float> tile(c.W, c.H);
        const GIMG<float>& src = c.tile ? *c.tile : *noise128;
        // Copies the top left W x H corner, so one source serves several sizes. The half
        // resolution cases are such corners, not scaled images.
        for (int y = 0; y < c.H; ++y)
            for (int x = 0; x < c.W; ++x) *tile.roiPixel(x, y) = *src.roiPixel(x, y);
        Request q(c.W, c.H, c.patch, c.step, 8);
        BlockMatcherAnn m(c.trees, c.checks, 0.5f);
        ASSERT_EQ(m.proc(tile, q.r), 1);
        const int n = q.r.gridWidth * q.r.gridHeight, refs = q.refs();
        const float* f = m.features.get();

        // The forest over the same features, searched for the same references.
        std::vector<float> dataset(f, f + 16 * static_cast<size_t>(n));
        std::vector<float> queries(16 * static_cast<size_t>(refs));
        for (int k = 0; k < refs; ++k)
            std::copy_n(&dataset[16 * static_cast<size_t>(q.self(k))], 16, &queries[16 * k]);
        flann::Index<flann::L2<float>> forest(flann::Matrix<float>(dataset.data(), n, 16),
                                              flann::KDTreeIndexParams(c.trees));
        forest.buildIndex();
        std::vector<size_t> fi(static_cast<size_t>(refs) * 8);
        std::vector<float> fd(fi.size());
        flann::Matrix<size_t> fim(fi.data(), refs, 8);
        flann::Matrix<float> fdm(fd.data(), refs, 8);
        forest.knnSearch(flann::Matrix<float>(queries.data(), refs, 16), fim, fdm, 8,
                         flann::SearchParams(c.checks));

        double ours = 0, theirs = 0;
        int forestFound = 0;
        for (int k = 0; k < refs; ++k) {
            // Taking the reference itself as origin fixes the order of ties, which lets the index
            // lists be compared exactly even for the flat half of a tile.
            const auto want = naiveNearest(f, n, &queries[16 * k], 8, q.self(k));
            for (int j = 0; j < 8; ++j) {
                ASSERT_EQ(q.idx[k * 8 + j], want[j].second) << "reference " << k << " entry " << j;
                ours += q.dist[k * 8 + j];
                // The forest's distances are recomputed from its indices with the same float
                // function, so rounding inside FLANN cannot tip the comparison of the two sums.
                theirs += floatDistance(&queries[16 * k], f + 16 * fi[k * 8 + j]);
                // Compares one forest entry with all eight exact ones, so a neighbour found at
                // another rank still counts. The total over 8 * refs is the recall, which is
                // recorded but not asserted; where distances tie, an equally near position outside
                // the exact list counts as missed.
                for (int i = 0; i < 8; ++i) forestFound += fi[k * 8 + j] == size_t(want[i].second);
            }
        }
        EXPECT_LE(ours, theirs);
        RecordProperty(std::string(c.what) + ": forest recall",
                       std::to_string(double(forestFound) / (8.0 * refs)));
    }
}

TEST(BlockMatcherAnn, BrightnessOffsetCountsThroughTheDcWeight) {
    // Patches that differ by a constant d differ only in the DC term, by 4 d dcWeight.
    const float d = 0.125f;
    for (int patch : {4, 8})
        for (float dcw : {0.5f, 1.0f}) {
            auto a = noiseTile(20, 18, 3);
            auto b = makeTile(20, 18, [&](int x, int y) { return *a->roiPixel(x, y) + d; });
            Request q(20, 18, patch, 2, 4);
            // Two matchers are needed because the features stay inside the matcher and a second
            // call would overwrite them. Sharing the request is fine, as its index lists are not
            // looked at.
            BlockMatcherAnn ma(1, -1, dcw), mb(1, -1, dcw);
            ASSERT_EQ(ma.proc(*a, q.r), 1);
            ASSERT_EQ(mb.proc(*b, q.r), 1);
            const size_t n = static_cast<size_t>(q.r.gridWidth) * q.r.gridHeight;
            for (size_t p = 0; p < n; ++p)
                for (int i = 0; i < 16; ++i) {
                    const float diff = mb.features[p * 16 + i] - ma.features[p * 16 + i];
                    ASSERT_NEAR(diff, i == 0 ? 4 * d * dcw : 0.0f, 2e-6)
                        << "patch " << patch << " position " << p << " coefficient " << i;
                }
        }
}

TEST(BlockMatcherAnn, EveryReferenceHeadsItsListInFlatAreas) {
    // Identical features tie at distance 0 and the search returns one list for all of them;
    // each reference must still be in its own list, or its pixels get no block.
    auto tile = makeTile(64, 64, [](int x, int y) {
        // Patches wholly inside the flat half are identical. For patch 8 those are grid columns 0
        // to 24 over 57 rows, 1425 positions, far more than the 8 places in a list, so most of
        // them cannot appear in any given list.
        if (x < 32) return 0.5f;
        return 0.5f + 0.1f * std::sin(x * 1.7f + y * 0.37f) * std::cos(y * 0.9f);
    });
    for (int patch : {4, 8})
        for (int checks : {24, -1}) {
            Request q(64, 64, patch, patch == 8 ? 3 : 2, 8);
            BlockMatcherAnn m(2, checks, 0.5f);
            ASSERT_EQ(m.proc(*tile, q.r), 1);
            const std::vector<double> f = naiveFeatures(*tile, q.r, 0.5);
            for (int k = 0; k < q.refs(); ++k) {
                SCOPED_TRACE(testing::Message() << "patch " << patch << " checks " << checks);
                expectWellFormedList(q, f, k, /*selfFirst=*/false);
            }
        }
}

// A missing reference goes in at the front with distance 0, the others move back one place and the
// last drops out: {4, 5, 6} with 9 becomes {9, 4, 5}. If it is already present at any place,
// nothing changes; inserting it again would list a position twice.
TEST(BlockMatcherAnn, SelfInsertionKeepsListsThatHoldTheReference) {
    struct Case {
        const char* what;
        std::vector<int32_t> idx;
        std::vector<float> dist;
        int32_t self;
        std::vector<int32_t> wantIdx;
        std::vector<float> wantDist;
    } cases[] = {
        {"missing", {4, 5, 6}, {0, 0, 1}, 9, {9, 4, 5}, {0, 0, 0}},
        {"already first", {9, 5, 6}, {0, 0, 1}, 9, {9, 5, 6}, {0, 0, 1}},
        {"present later", {4, 9, 6}, {0, 0, 1}, 9, {4, 9, 6}, {0, 0, 1}},
        {"single entry", {4}, {0}, 9, {9}, {0}},
    };
    for (Case& c : cases) {
        ensureSelfInList(c.idx.data(), c.dist.data(), static_cast<int>(c.idx.size()), c.self);
        EXPECT_EQ(c.idx, c.wantIdx) << c.what;
        EXPECT_EQ(c.dist, c.wantDist) << c.what;
    }
}

// Each case breaks one field of a request that is otherwise valid, so a refusal can be put down to
// that field. One more query column, for example, puts a reference at 4 * 4 = 16, past the last
// grid column 12, and one more grid row needs 21 pixel rows from a tile of 20.
TEST(BlockMatcherAnn, RefusedRequestsWriteNothing) {
    auto tile = noiseTile(20, 20, 4);
    struct Case {
        const char* what;
        std::function<void(BlockMatchRequest&)> spoil;
    } cases[] = {
        {"patch size 6", [](BlockMatchRequest& r) { r.patchSize = 6; }},
        {"step 0", [](BlockMatchRequest& r) { r.step = 0; }},
        {"K above the position count", [](BlockMatchRequest& r) { r.neighbours = 10000; }},
        {"K 0", [](BlockMatchRequest& r) { r.neighbours = 0; }},
        {"references past the grid", [](BlockMatchRequest& r) { r.queryColumns += 1; }},
        {"grid past the tile", [](BlockMatchRequest& r) { r.gridHeight += 1; }},
        {"no index array", [](BlockMatchRequest& r) { r.indices = nullptr; }},
    };
    for (const Case& c : cases) {
        Request q(20, 20, 8, 4, 8);
        // The request is spoiled after its arrays were sized, so idx and dist keep their full
        // valid length and can be searched for stray writes even when r.indices is null or the
        // counts have changed.
        c.spoil(q.r);
        BlockMatcherAnn m(2, 32, 0.5f);
        EXPECT_EQ(m.proc(*tile, q.r), 0) << c.what;
        for (size_t i = 0; i < q.idx.size(); ++i) {
            ASSERT_EQ(q.idx[i], -7) << c.what;
            ASSERT_EQ(q.dist[i], -7.0f) << c.what;
        }
        EXPECT_EQ(m.gridWidth, 0) << c.what << ": a refused call must not resize the buffers";
    }
}

// One matcher serves a run of calls. Repeating a geometry must keep the same buffers and give the
// same lists; changing only the step, or only the patch size, must update the stored geometry, and
// the last lists are checked in full to show that no stale size was used.
TEST(BlockMatcherAnn, BuffersFollowTheGeometryOfTheLastCall) {
    auto tile = noiseTile(32, 32, 5);
    BlockMatcherAnn m(1, -1, 0.5f);
    Request a(32, 32, 8, 3, 8);
    ASSERT_EQ(m.proc(*tile, a.r), 1);
    // These addresses are kept only for comparison. They must not be read through once a call with
    // another geometry has been made, because the buffers may have been replaced.
    const float* features = m.features.get();
    const float* queries = m.queries.get();
    EXPECT_EQ(m.gridWidth, 25);
    EXPECT_EQ(m.step, 3);

    Request b(32, 32, 8, 3, 8);
    ASSERT_EQ(m.proc(*tile, b.r), 1);
    EXPECT_EQ(m.features.get(), features) << "same geometry must reuse the buffers";
    EXPECT_EQ(m.queries.get(), queries);
    EXPECT_EQ(a.idx, b.idx);

    Request c(32, 32, 8, 4, 8);
    ASSERT_EQ(m.proc(*tile, c.r), 1);
    EXPECT_EQ(m.step, 4);
    Request d(32, 32, 4, 4, 8);
    ASSERT_EQ(m.proc(*tile, d.r), 1);
    EXPECT_EQ(m.patchSize, 4);
    EXPECT_EQ(m.gridWidth, 29);
    const std::vector<double> f = naiveFeatures(*tile, d.r, 0.5);
    for (int k = 0; k < d.refs(); ++k) expectWellFormedList(d, f, k);
}

TEST(BlockMatcherAnn, AllocationFailuresThrow) {
    auto tile = noiseTile(24, 24, 6);
    {
        Request q(24, 24, 8, 3, 8);
        BlockMatcherAnn m(2, 32, 0.5f);
        zr::fault::arm(zr::fault::Site::Worker, 2); // the query buffer
        EXPECT_THROW(m.proc(*tile, q.r), std::bad_alloc);
        // Nothing is disarmed before this retry, so it also relies on the armed failure being used
        // up by the first call.
        EXPECT_EQ(m.proc(*tile, q.r), 1) << "a failed allocation must not leave half buffers";
    }
    {
        Request q(24, 24, 8, 3, 8);
        BlockMatcherAnn m(2, 32, 0.5f);
        zr::fault::arm(zr::fault::Site::KitImage, 1);
        zr::fault::arm(zr::fault::Site::Heap, 1);
        // Written out instead of EXPECT_THROW because the value of the thrown code matters as well
        // as its type. An exception of another type would leave the test body and be reported by
        // the framework.
        try {
            m.proc(*tile, q.r);
            ADD_FAILURE() << "no exception for the box image";
        } catch (zr::Fault code) {
            EXPECT_EQ(code, zr::Fault::ImageOutOfMemory);
        }
        // The failed call leaves a usable matcher behind.
        zr::fault::disarmAll();
        EXPECT_EQ(m.proc(*tile, q.r), 1);
    }
}

} // namespace
