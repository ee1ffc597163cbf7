/*
 * Tests the denoising of a float tile by groups of eight similar 8x8 blocks, together with the
 * matcher that finds them at half resolution. A matcher fills the index and distance lists of a
 * request; BlockGroupFilter::setup takes the geometry and a threshold table, and filter then reads
 * the lists and changes the tile in place. Matchers and setup return 1 on success and 0 on
 * refusal, whereas filter returns 0 on success and 4 on refusal; failed allocations throw.
 * Expected results come from plain double-precision versions of both algorithms written out here.
 */
#include "BlockGroupFilter.h"

#include "DCT.h"
#include "faultinject.h"
#include "image_compare.h"
#include "test_images.h"
#include "tile_fixtures.h"
#include "zromp.h"

#include <gtest/gtest.h>

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <random>
#include <set>
#include <vector>

namespace {

using zrtest::copyTile;
using zrtest::makeTile;
using zrtest::noiseTile;

// A match request of the block-group layers (8x8 patches, K 8) with its own arrays.
struct Request {
    // Its indices and distances point into the two vectors below, so these must keep their storage
    // while r is in use, and a copied Request would still write to the original's arrays.
    BlockMatchRequest r;
    std::vector<int32_t> idx;
    std::vector<float> dist;
    Request(int W, int H, int step, int K = 8) {
        r.tileWidth = W;
        r.tileHeight = H;
        // An 8x8 patch fits at W - 7 horizontal positions. References take every step-th one: a
        // 30-pixel tile at step 4 has 22 / 4 + 1 = 6 of them, the last starting at 20 and ending
        // at pixel 27.
        r.gridWidth = W - 7;
        r.gridHeight = H - 7;
        r.patchSize = 8;
        r.step = step;
        r.neighbours = K;
        r.queryColumns = (W - 8) / step + 1;
        r.queryRows = (H - 8) / step + 1;
        // No valid position is negative, so an entry that still holds -7 was never written.
        idx.assign(static_cast<size_t>(K) * r.queryColumns * r.queryRows, -7);
        dist.assign(idx.size(), -7.0f);
        r.indices = idx.data();
        r.distances = dist.data();
    }
    int refs() const { return r.queryColumns * r.queryRows; }
    // Position of reference k in the full patch grid, the numbering the lists use. With a 40-pixel
    // tile and step 4 the grid is 33 wide and has 9 references per row, so k = 10 lies at (4, 4)
    // and gives 4 * 33 + 4 = 136.
    int self(int k) const {
        return (k / r.queryColumns) * r.step * r.gridWidth + (k % r.queryColumns) * r.step;
    }
};

// One threshold for each coefficient of an 8x8 block. With all 64 equal to 1, the scale handed to
// filter is itself the threshold.
std::vector<float> constantTable(float v) {
    return std::vector<float>(64, v);
}

// Naive group filter: the same float 3-D DCT (tested on its own), everything else written out
// plainly with double sums.
std::vector<double> referenceFilter(const IMG<float, 1>& tile, const BlockMatchRequest& r,
                                    const float* table, float scale, float boost) {
    const int W = tile.roiWidth, H = tile.roiHeight, K = r.neighbours;
    // Both sums start at this small value, so the weight is never zero. It pulls a pixel very
    // slightly towards 1, and a weight still equal to it marks a pixel that no block covered.
    const double eps = 1e-7f;
    std::vector<double> value(static_cast<size_t>(W) * H, eps), weight(value.size(), eps);
    std::vector<float> g(512);
    for (int k = 0; k < r.queryColumns * r.queryRows; ++k) {
        int px[8], py[8];
        for (int n = 0; n < 8; ++n) {
            px[n] = r.indices[k * K + n] % r.gridWidth;
            py[n] = r.indices[k * K + n] / r.gridWidth;
            for (int y = 0; y < 8; ++y)
                for (int x = 0; x < 8; ++x)
                    g[n * 64 + y * 8 + x] = *tile.roiPixel(px[n] + x, py[n] + y);
        }
        nDCT8x8x8(g.data());
        int N = 0;
        double all = 0, kept = 0;
        for (int i = 0; i < 512; ++i) {
            // The 64 thresholds serve each of the eight coefficient planes alike, hence i % 64.
            // The comparison below is strict, so a coefficient equal to its threshold is kept.
            const float T = table[i % 64] * scale;
            const float c = g[i];
            all += c;
            if (std::fabs(c) < T) {
                g[i] = 0;
            } else {
                ++N;
                kept += c;
            }
        }
        // The boost makes up for removed coefficients, using signed sums that include coefficient
        // 0. With all = 15.0015 and kept = 10 the ratio is 1.5, so a boost of 0.3 gives 1.15. A
        // factor of 1.05 or less is not applied, 1.25 is the most, and coefficient 0 is left as it
        // is to keep the group's mean.
        if (boost > 0.05f) {
            const double f = std::min(1.25, (all / (kept + 0.001) - 1) * boost + 1);
            if (f > 1.05)
                for (int i = 1; i < 512; ++i) g[i] = static_cast<float>(g[i] * f);
        }
        nIDCT8x8x8(g.data());
        // Groups that keep fewer coefficients count for more: all 512 kept gives 1/513, none kept
        // gives 1. The added 1 avoids a division by zero.
        const double w = 1.0 / (N + 1);
        for (int n = 0; n < 8; ++n)
            for (int y = 0; y < 8; ++y)
                for (int x = 0; x < 8; ++x) {
                    const size_t at = static_cast<size_t>(py[n] + y) * W + px[n] + x;
                    value[at] += g[n * 64 + y * 8 + x] * w;
                    weight[at] += w;
                }
    }
    std::vector<double> out(value.size());
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const size_t at = static_cast<size_t>(y) * W + x;
            out[at] = weight[at] > eps ? value[at] / weight[at] : *tile.roiPixel(x, y);
        }
    return out;
}

// Hand-made lists: the reference first, then seven positions from a fixed generator, with a
// repeated position in every third group.
void fillLists(Request& q, unsigned seed) {
    std::mt19937 rng(seed);
    const int positions = q.r.gridWidth * q.r.gridHeight;
    std::uniform_int_distribution<int> pick(0, positions - 1);
    for (int k = 0; k < q.refs(); ++k) {
        q.idx[k * 8] = q.self(k);
        for (int n = 1; n < 8; ++n) q.idx[k * 8 + n] = pick(rng);
        // A repeated position puts the same block into the group twice, and both results are added
        // back with their weights.
        if (k % 3 == 0) q.idx[k * 8 + 7] = q.idx[k * 8 + 1];
    }
}

double maxDiff(const IMG<float, 1>& a, const std::vector<double>& b) {
    double m = 0;
    for (int y = 0; y < a.roiHeight; ++y)
        for (int x = 0; x < a.roiWidth; ++x)
            m = std::max(m,
                         std::fabs(*a.roiPixel(x, y) - b[static_cast<size_t>(y) * a.roiWidth + x]));
    return m;
}

// The filter works in place, so tests compare with a copy made beforehand; a result of 0.0 means
// that no pixel changed its value.
double maxDiff(const IMG<float, 1>& a, const IMG<float, 1>& b) {
    double m = 0;
    for (int y = 0; y < a.roiHeight; ++y)
        for (int x = 0; x < a.roiWidth; ++x)
            m = std::max(m, static_cast<double>(std::fabs(*a.roiPixel(x, y) - *b.roiPixel(x, y))));
    return m;
}

TEST(BlockGroupFilter, SetupTakesGeometryAndRefusesOtherSizes) {
    struct Case {
        int patch, K, result;
    } cases[] = {{8, 8, 1}, {4, 8, 0}, {8, 4, 0}, {8, 9, 0}};
    const std::vector<float> table = constantTable(0.25f);
    for (const Case& c : cases) {
        Request q(32, 24, 4, c.K);
        q.r.patchSize = c.patch;
        BlockGroupFilter f;
        EXPECT_EQ(f.setup(&q.r, table.data(), 0.2f), c.result) << c.patch << "/" << c.K;
        // Width, height and boost are stored even when the block or group size is refused; only
        // the group buffer shows whether the filter can be used.
        EXPECT_EQ(f.width, 32);
        EXPECT_EQ(f.height, 24);
        EXPECT_EQ(f.detailBoost, 0.2f);
        EXPECT_EQ(f.groupBuffer != nullptr, c.result == 1);
        if (c.result) {
            EXPECT_EQ(reinterpret_cast<uintptr_t>(f.groupBuffer) % 32, 0u);
            EXPECT_EQ(f.baseTable[63], 0.25f);
            // A second set-up replaces the first one's buffers.
            EXPECT_EQ(f.setup(&q.r, table.data(), 0.0f), 1);
        }
    }
}

TEST(BlockGroupFilter, RefusesTilesOfAnotherSizeAndUnsetFilters) {
    const std::vector<float> table = constantTable(0.1f);
    Request q(24, 24, 4);
    fillLists(q, 1);
    auto tile = noiseTile(26, 24, 2);
    GIMG<float> before(26, 24);
    copyTile(*tile, before);

    BlockGroupFilter unset;
    EXPECT_EQ(unset.filter(*tile, &q.r, 1.0f), 4) << "no set-up";
    BlockGroupFilter f;
    ASSERT_EQ(f.setup(&q.r, table.data(), 0), 1);
    EXPECT_EQ(f.filter(*tile, &q.r, 1.0f), 4) << "tile wider than the set-up";
    tile->offsetROI(2, 0); // now 24 x 24, but the list's grid is spoiled below
    Request wide(24, 24, 4);
    // A 24-pixel tile has 24 - 7 = 17 patch columns. An 18th would start at pixel 17 and end at
    // 24, one past the last pixel.
    wide.r.gridWidth = 18;
    EXPECT_EQ(f.filter(*tile, &wide.r, 1.0f), 4) << "grid past the tile";
    // Back to the full 26 x 24 view, so that the comparison covers the whole tile.
    tile->resetROI();
    EXPECT_EQ(maxDiff(*tile, before), 0.0);

    // A list a failed matcher left unwritten: no group reads outside the tile, every pixel
    // stays uncovered and keeps its value.
    Request unwritten(26, 24, 4);
    std::fill(unwritten.idx.begin(), unwritten.idx.end(), -7);
    // The other entries lie below the valid range; this one lies far above it, as the grid has
    // only 19 * 17 = 323 positions.
    unwritten.idx[8] = 1 << 30;
    BlockGroupFilter g;
    ASSERT_EQ(g.setup(&unwritten.r, table.data(), 0), 1);
    EXPECT_EQ(g.filter(*tile, &unwritten.r, 1.0f), 0);
    EXPECT_EQ(maxDiff(*tile, before), 0.0);
}

TEST(BlockGroupFilter, MatchesNaiveGroupFilter) {
    struct Case {
        const char* what;
        float scale, boost;
    } cases[] = {{"no threshold", 0, 0},        {"no threshold, boost", 0, 0.3f},
                 {"threshold", 1.0f, 0},        {"threshold, boost", 1.0f, 0.3f},
                 {"strong threshold", 4.0f, 0}, {"boost just below its floor", 1.0f, 0.05f}};
    std::vector<float> table(64);
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> t(0.01f, 0.06f);
    for (float& v : table) v = t(rng);
    for (const Case& c : cases) {
        for (int step : {3, 4}) {
            Request q(27, 22, step);
            fillLists(q, 4 + step);
            auto tile = noiseTile(27, 22, 5, 0.3f, 0.6f);
            // The reference has to run first, because filter overwrites the tile that both start
            // from.
            const std::vector<double> want =
                referenceFilter(*tile, q.r, table.data(), c.scale, c.boost);
            BlockGroupFilter f;
            ASSERT_EQ(f.setup(&q.r, table.data(), c.boost), 1);
            ASSERT_EQ(f.filter(*tile, &q.r, c.scale), 0);
            EXPECT_LT(maxDiff(*tile, want), 2e-6) << c.what << ", step " << step;
            EXPECT_EQ(f.thresholdScale, c.scale);
            EXPECT_EQ(f.scaledTable[5], table[5] * c.scale);
        }
    }
}

TEST(BlockGroupFilter, NoThresholdReproducesTheTile) {
    // Every group keeps all coefficients (w = 1/513); a boost finds nothing removed. Rows and
    // columns no block covers (step 4 on a 30-pixel tile leaves two) keep their values. Both
    // sums start at 1e-7, which pulls a pixel covered by a single block (weight 1/513) by up to
    // 1e-7 x 513 x its distance from 1.
    for (float boost : {0.0f, 0.3f}) {
        Request q(30, 30, 4);
        fillLists(q, 8);
        auto tile = noiseTile(30, 30, 9);
        GIMG<float> before(30, 30);
        copyTile(*tile, before);
        BlockGroupFilter f;
        // The table is a temporary that is gone after this statement, so setup must have copied
        // its 64 values by the time it returns.
        ASSERT_EQ(f.setup(&q.r, constantTable(0.3f).data(), boost), 1);
        ASSERT_EQ(f.filter(*tile, &q.r, 0.0f), 0);
        // For values between 0 and 1 the pull described above is at most 1e-7 x 513 = 5.13e-5; the
        // rest of the bound is room for float rounding.
        EXPECT_LT(maxDiff(*tile, before), 6e-5) << "boost " << boost;
    }
}

TEST(BlockGroupFilter, CoefficientEqualToItsThresholdSurvives) {
    // One 8x8 tile holding a single 2-D basis function, grouped with itself eight times: the
    // stack has one coefficient c. Threshold c keeps it (tile reproduced); the next float above
    // removes it (tile becomes eps / (eps + 8) ~ 0).
    auto tile = makeTile(8, 8, [](int x, int y) {
        return 0.3f * std::cos(M_PI * 3 * (2 * x + 1) / 16) * std::cos(M_PI * 2 * (2 * y + 1) / 16);
    });
    Request q(8, 8, 1);
    std::fill(q.idx.begin(), q.idx.end(), 0);
    std::vector<float> g(512);
    for (int n = 0; n < 8; ++n)
        for (int i = 0; i < 64; ++i) g[n * 64 + i] = *tile->roiPixel(i % 8, i / 8);
    // The threshold has to match to the last bit, so c comes from the same float transform the
    // filter is compared with. Frequency 3 across and 2 down sits at index 8 * 2 + 3 of the first
    // plane, since eight equal blocks leave nothing in the other planes.
    nDCT8x8x8(g.data());
    const float c = std::fabs(g[8 * 2 + 3]);
    ASSERT_GT(c, 0.5f);

    struct Case {
        float scale;
        bool survives;
    } cases[] = {{c, true}, {std::nextafter(c, 10.0f), false}};
    for (const Case& cs : cases) {
        // Each case needs a fresh copy, because filter overwrites its tile.
        auto t = makeTile(8, 8, [&](int x, int y) { return *tile->roiPixel(x, y); });
        BlockGroupFilter f;
        ASSERT_EQ(f.setup(&q.r, constantTable(1.0f).data(), 0), 1);
        ASSERT_EQ(f.filter(*t, &q.r, cs.scale), 0);
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x)
                ASSERT_NEAR(*t->roiPixel(x, y), cs.survives ? *tile->roiPixel(x, y) : 0.0f, 1e-6)
                    << "survives " << cs.survives << " at " << x << "," << y;
    }
}

TEST(BlockGroupFilter, FlatTileComesBackFlat) {
    // Identical blocks everywhere: only the DC term survives a table below it. The 130-pixel
    // tile leaves its last two rows and columns uncovered by step 4; they keep their value.
    // Popular positions collect a thousand float contributions, hence the bound of one 16-bit
    // step (1/32768).
    struct Case {
        const char* what;
        int size, step;
        bool halfRes;
    } cases[] = {{"half-resolution matcher", 128, 4, true},
                 {"half-resolution matcher, uncovered margin", 130, 4, true},
                 {"direct matcher, step 3", 128, 3, false}};
    for (const Case& c : cases) {
        auto tile = makeTile(c.size, c.size, [](int, int) { return 0.4f; });
        Request q(c.size, c.size, c.step);
        // The half-resolution matcher refuses steps other than 4, so the step 3 case gets its
        // lists from the direct matcher.
        if (c.halfRes) {
            HalfResMatcher m;
            ASSERT_EQ(m.match(*tile, &q.r), 1) << c.what;
        } else {
            BlockMatcherAnn m(2, 32, 0.5f);
            ASSERT_EQ(m.proc(*tile, q.r), 1) << c.what;
        }
        BlockGroupFilter f;
        ASSERT_EQ(f.setup(&q.r, constantTable(0.1f).data(), 0.3f), 1);
        ASSERT_EQ(f.filter(*tile, &q.r, 0.05f), 0);
        auto flat = makeTile(c.size, c.size, [](int, int) { return 0.4f; });
        EXPECT_LT(maxDiff(*tile, *flat), 1.0 / 32768) << c.what;
    }
}

// Half-resolution matching on the noisy tile, hard threshold 2.7 sigma: the gain measured about
// 8 dB; 6 dB leaves room for the randomised forest.
TEST(BlockGroupFilter, NoisyTileComesBackCloserToItsSource) {
    const int S = 128;
    const float sigma = 0.03f;
    const std::vector<float> scene = zrtest::syntheticScene(S, S, 2);
    // The scene has three interleaved channels; the + 1 takes the second one.
    auto clean = makeTile(S, S, [&](int x, int y) { return scene[(y * S + x) * 3 + 1]; });
    std::vector<float> noise(static_cast<size_t>(S) * S, 0.0f);
    zrtest::addGaussianNoise(noise, sigma, 11);
    auto noisy =
        makeTile(S, S, [&](int x, int y) { return *clean->roiPixel(x, y) + noise[y * S + x]; });

    Request q(S, S, 4);
    HalfResMatcher m;
    ASSERT_EQ(m.match(*noisy, &q.r), 1);
    BlockGroupFilter f;
    ASSERT_EQ(f.setup(&q.r, constantTable(1.0f).data(), 0), 1);
    GIMG<float> out(S, S);
    // Matching reads the noisy tile and filtering works on a copy, so the noisy version is still
    // there for the comparison before and after.
    copyTile(*noisy, out);
    // The table holds ones, so every coefficient is compared with 2.7 * 0.03 = 0.081.
    ASSERT_EQ(f.filter(out, &q.r, 2.7f * sigma), 0);

    const auto before =
        zrtest::compare(noisy->roiData, noisy->step / 4, clean->roiData, clean->step / 4, S, S);
    const auto after =
        zrtest::compare(out.roiData, out.step / 4, clean->roiData, clean->step / 4, S, S);
    zrtest::dump("group_filter_noisy", noisy->roiData, noisy->step / 4, S, S, 1, 0, 1);
    zrtest::dump("group_filter_out", out.roiData, out.step / 4, S, S, 1, 0, 1);
    EXPECT_GT(after.psnr(1.0), before.psnr(1.0) + 6.0)
        << "before " << before << "\nafter " << after;
}

TEST(BlockGroupFilter, AllocationFailuresThrowThePartsCodes) {
    Request q(24, 24, 4);
    fillLists(q, 12);
    const std::vector<float> table = constantTable(0.2f);
    {
        BlockGroupFilter f;
        zr::fault::arm(zr::fault::Site::KitVector, 1);
        try {
            f.setup(&q.r, table.data(), 0);
            ADD_FAILURE() << "no exception for the group buffer";
        } catch (zr::Fault code) {
            EXPECT_EQ(code, zr::Fault::BufferOutOfMemory);
        }
        EXPECT_EQ(f.groupBuffer, nullptr);
        auto tile = noiseTile(24, 24, 1);
        EXPECT_EQ(f.filter(*tile, &q.r, 1.0f), 4) << "a failed set-up leaves no usable filter";
    }
    {
        BlockGroupFilter f;
        // This allocation fails with a plain std::bad_alloc, unlike the group buffer above, which
        // reports a zr::Fault.
        zr::fault::arm(zr::fault::Site::Worker, 1);
        EXPECT_THROW(f.setup(&q.r, table.data(), 0), std::bad_alloc);
    }
    // Either work image (source copy, weight sum): 102, tile unchanged.
    for (int nth : {1, 2}) {
        BlockGroupFilter f;
        ASSERT_EQ(f.setup(&q.r, table.data(), 0), 1);
        auto tile = noiseTile(24, 24, 1);
        GIMG<float> before(24, 24);
        copyTile(*tile, before);
        // The failures are armed only after the tile and its copy exist, so that their own
        // allocations cannot use them up. For the tile to stay unchanged, both work images must be
        // allocated before the first pixel is written back.
        zr::fault::arm(zr::fault::Site::KitImage, nth);
        zr::fault::arm(zr::fault::Site::Heap, 1);
        try {
            f.filter(*tile, &q.r, 1.0f);
            ADD_FAILURE() << "no exception for work image " << nth;
        } catch (zr::Fault code) {
            EXPECT_EQ(code, zr::Fault::ImageOutOfMemory);
        }
        EXPECT_EQ(maxDiff(*tile, before), 0.0) << "work image " << nth;
    }
}

// --- HalfResMatcher -----------------------------------------------------------------------------

double ssd8(const IMG<float, 1>& t, int ax, int ay, int bx, int by) {
    double s = 0;
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
            const double d = *t.roiPixel(ax + x, ay + y) - *t.roiPixel(bx + x, by + y);
            s += d * d;
        }
    return s;
}

// Naive half-resolution matching with exact search and refinement, in double.
std::vector<int32_t> referenceHalfMatch(const IMG<float, 1>& t, const BlockMatchRequest& r) {
    const int w = t.roiWidth / 2, h = t.roiHeight / 2, hw = w - 3, hh = h - 3;
    std::vector<double> half(static_cast<size_t>(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            half[y * w + x] =
                0.25 * (*t.roiPixel(2 * x, 2 * y) + *t.roiPixel(2 * x + 1, 2 * y) +
                        *t.roiPixel(2 * x, 2 * y + 1) + *t.roiPixel(2 * x + 1, 2 * y + 1));
    // Scale factors of the orthonormal 4-point DCT: without the change to the first coefficient
    // below, feature distances would equal pixel distances.
    auto coef = [](int k, int n) {
        return (k == 0 ? 0.5 : std::sqrt(0.5)) * std::cos(M_PI * k * (2 * n + 1) / 8.0);
    };
    std::vector<double> feat(static_cast<size_t>(hw) * hh * 16);
    for (int py = 0; py < hh; ++py)
        for (int px = 0; px < hw; ++px)
            for (int v = 0; v < 4; ++v)
                for (int u = 0; u < 4; ++u) {
                    double s = 0;
                    for (int y = 0; y < 4; ++y)
                        for (int x = 0; x < 4; ++x)
                            s += coef(v, y) * coef(u, x) * half[(py + y) * w + px + x];
                    // Halving the mean term makes a difference in brightness count a quarter as
                    // much in the squared distance as the same difference in any other
                    // coefficient.
                    feat[(py * hw + px) * 16 + 4 * v + u] = (v == 0 && u == 0) ? 0.5 * s : s;
                }
    const int Q = r.queryColumns, refs = r.queryColumns * r.queryRows;
    std::vector<int32_t> out(static_cast<size_t>(refs) * 8);
    for (int k = 0; k < refs; ++k) {
        // References are 4 pixels apart, which is 2 in the halved tile. For a 40-pixel tile hw is
        // 17, so the reference at column 1, row 1 is 2 * 17 + 2 = 36.
        const int self = (2 * (k / Q)) * hw + 2 * (k % Q);
        std::vector<std::pair<double, int>> all;
        for (int p = 0; p < hw * hh; ++p) {
            double s = 0;
            for (int i = 0; i < 16; ++i) {
                const double d = feat[self * 16 + i] - feat[p * 16 + i];
                s += d * d;
            }
            all.push_back({s, p});
        }
        // Pairs sort by distance and then by position, so equal distances favour the lower
        // position.
        std::sort(all.begin(), all.end());
        std::vector<std::pair<double, int>> cand; // in candidate order, then stably sorted
        const int rx = 4 * (k % Q), ry = 4 * (k / Q);
        for (int j = 0; j < 8; ++j) {
            const int cx = 2 * (all[j].second % hw), cy = 2 * (all[j].second / hw);
            for (int d = 0; d < 4; ++d) {
                const int x = cx + (d & 1), y = cy + (d >> 1);
                // Each half-resolution hit stands for 2x2 full positions, some of which can lie
                // outside the grid: at width 40 the last hit gives x = 32 and 33, but the grid
                // ends at 32. The corner d = 0 always fits, so there are at least 8 candidates for
                // the 8 entries read below.
                if (x < r.gridWidth && y < r.gridHeight)
                    cand.push_back({ssd8(t, rx, ry, x, y), y * r.gridWidth + x});
            }
        }
        std::stable_sort(cand.begin(), cand.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        for (int j = 0; j < 8; ++j) out[k * 8 + j] = cand[j].second;
    }
    return out;
}

TEST(HalfResMatcher, ExactModeEqualsNaiveMatchAndRefinement) {
    // Even and odd sizes are combined, as an odd one has a last row or column outside the halved
    // tile while its full grid is still one position larger.
    for (int W : {40, 41})
        for (int H : {36, 37}) {
            auto tile = noiseTile(W, H, W * 100 + H);
            Request q(W, H, 4);
            HalfResMatcher m;
            m.checks = -1;
            ASSERT_EQ(m.match(*tile, &q.r), 1) << W << "x" << H;
            const std::vector<int32_t> want = referenceHalfMatch(*tile, q.r);
            for (int k = 0; k < q.refs(); ++k) {
                EXPECT_EQ(q.idx[k * 8], q.self(k));
                for (int j = 0; j < 8; ++j) {
                    const int p = q.idx[k * 8 + j];
                    ASSERT_EQ(p, want[k * 8 + j])
                        << W << "x" << H << " reference " << k << " entry " << j;
                    const int rx = 4 * (k % q.r.queryColumns), ry = 4 * (k / q.r.queryColumns);
                    EXPECT_NEAR(q.dist[k * 8 + j],
                                ssd8(*tile, rx, ry, p % q.r.gridWidth, p / q.r.gridWidth), 1e-5);
                }
            }
        }
}

TEST(HalfResMatcher, ListsOnA128TileAreSortedUniqueAndExact) {
    auto tile = noiseTile(128, 128, 21);
    Request q(128, 128, 4);
    EXPECT_EQ(q.r.gridWidth, 121);
    EXPECT_EQ(q.refs(), 31 * 31);
    HalfResMatcher m; // 2 trees, 24 checks
    ASSERT_EQ(m.match(*tile, &q.r), 1);
    // The approximate search may miss a near neighbour, so the lists are not compared with the
    // exact ones. What must hold is that each starts with its reference at distance 0, has no
    // repeats, is in ascending order and carries true full-resolution distances.
    for (int k = 0; k < q.refs(); ++k) {
        EXPECT_EQ(q.idx[k * 8], q.self(k));
        EXPECT_EQ(q.dist[k * 8], 0.0f);
        std::set<int32_t> seen;
        for (int j = 0; j < 8; ++j) {
            const int p = q.idx[k * 8 + j];
            ASSERT_TRUE(p >= 0 && p < 121 * 121);
            EXPECT_TRUE(seen.insert(p).second);
            if (j > 0) {
                EXPECT_LE(q.dist[k * 8 + j - 1], q.dist[k * 8 + j]);
            }
            const int rx = 4 * (k % 31), ry = 4 * (k / 31);
            EXPECT_NEAR(q.dist[k * 8 + j], ssd8(*tile, rx, ry, p % 121, p / 121), 1e-5);
        }
    }
}

TEST(HalfResMatcher, EveryReferenceIsInItsListOnFlatTiles) {
    // All rows are equal and the left 40 columns are constant, so many patches tie at distance 0.
    // The reference may then stand at any place in its list, but the ties must not push it out.
    auto tile = makeTile(64, 64, [](int x, int) { return x < 40 ? 0.25f : 0.25f + 0.01f * x; });
    Request q(64, 64, 4);
    HalfResMatcher m;
    ASSERT_EQ(m.match(*tile, &q.r), 1);
    for (int k = 0; k < q.refs(); ++k) {
        const int32_t* l = &q.idx[k * 8];
        EXPECT_NE(std::find(l, l + 8, q.self(k)), l + 8) << "reference " << k;
        EXPECT_EQ(q.dist[k * 8], 0.0f);
    }
}

TEST(HalfResMatcher, RefusedRequestsWriteNothing) {
    struct Case {
        const char* what;
        int W, H;
        std::function<void(BlockMatchRequest&)> spoil;
    } cases[] = {
        {"step 3", 64, 64, [](BlockMatchRequest& r) { r.step = 3; }},
        {"patch 4", 64, 64, [](BlockMatchRequest& r) { r.patchSize = 4; }},
        {"K 6", 64, 64, [](BlockMatchRequest& r) { r.neighbours = 6; }},
        {"reference count", 64, 64, [](BlockMatchRequest& r) { r.queryRows -= 1; }},
        {"references swapped on a wide tile", 64, 32,
         [](BlockMatchRequest& r) { std::swap(r.queryColumns, r.queryRows); }},
        {"grid past the tile", 64, 64, [](BlockMatchRequest& r) { r.gridWidth += 1; }},
        {"tile too small", 10, 10, [](BlockMatchRequest&) {}},
    };
    for (const Case& c : cases) {
        auto tile = noiseTile(c.W, c.H, 3);
        Request q(std::max(c.W, 8), std::max(c.H, 8), 4);
        c.spoil(q.r);
        HalfResMatcher m;
        EXPECT_EQ(m.match(*tile, &q.r), 0) << c.what;
        EXPECT_TRUE(std::all_of(q.idx.begin(), q.idx.end(), [](int32_t v) { return v == -7; }))
            << c.what;
    }
}

TEST(HalfResMatcher, HalveAveragesTwoByTwoOverTheDestination) {
    auto src = noiseTile(9, 7, 4);
    // A 9 x 7 source halves to 4 x 3, dropping its odd last column and row. A destination 4 wide
    // fits exactly; one 6 wide must keep its fill value in columns 4 and 5.
    for (int dw : {4, 6}) {
        GIMG<float> dst(dw, 3);
        EXPECT_EQ(prim::set<float>(-1.0f, dst.roiData, dst.step, dst.roiSize()), prim::kOk);
        HalfResMatcher m;
        EXPECT_EQ(m.halve(*src, dst), 1);
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < dw; ++x) {
                if (x >= 4) {
                    EXPECT_EQ(*dst.roiPixel(x, y), -1.0f) << "beyond the source";
                    continue;
                }
                const float want =
                    0.25f *
                    (*src->roiPixel(2 * x, 2 * y) + *src->roiPixel(2 * x + 1, 2 * y) +
                     *src->roiPixel(2 * x, 2 * y + 1) + *src->roiPixel(2 * x + 1, 2 * y + 1));
                // The comparison is exact, so halve has to round its float sum just as the
                // expression above does.
                EXPECT_EQ(*dst.roiPixel(x, y), want);
            }
    }
}

TEST(HalfResMatcher, AllocationFailuresThrowAndWriteNothing) {
    auto tile = noiseTile(48, 48, 5);
    struct Case {
        const char* what;
        zr::fault::Site site;
        int nth;
    } cases[] = {{"index array", zr::fault::Site::Worker, 1},
                 {"distance array", zr::fault::Site::Worker, 2},
                 {"feature buffer", zr::fault::Site::Worker, 3}};
    for (const Case& c : cases) {
        // Tile, request and matcher exist before the failure is armed, so the count covers only
        // allocations made inside match.
        Request q(48, 48, 4);
        HalfResMatcher m;
        zr::fault::arm(c.site, c.nth);
        EXPECT_THROW(m.match(*tile, &q.r), std::bad_alloc) << c.what;
        EXPECT_EQ(q.idx[0], -7) << c.what;
    }
    Request q(48, 48, 4);
    HalfResMatcher m;
    zr::fault::arm(zr::fault::Site::KitImage, 1, true);
    zr::fault::arm(zr::fault::Site::Heap, 1, true);
    try {
        m.match(*tile, &q.r);
        ADD_FAILURE() << "no exception for the half image";
    } catch (zr::Fault code) {
        // A failed image arrives as a zr::Fault, whereas the three arrays above throw
        // std::bad_alloc.
        EXPECT_EQ(code, zr::Fault::ImageOutOfMemory);
    }
    EXPECT_EQ(q.idx[0], -7);
}

// The layers run two slots in a two-iteration parallel loop; the workers share nothing, and a
// failure inside the region reaches the calling thread through the carrier.
TEST(HalfResMatcher, SlotsRunConcurrentlyAndCarryFailuresOut) {
    auto tiles = std::vector<std::unique_ptr<GIMG<float>>>();
    tiles.push_back(noiseTile(64, 64, 31));
    tiles.push_back(noiseTile(64, 64, 32));
    const std::vector<float> table = constantTable(0.5f);
    auto runSlots = [&](bool parallel, std::vector<std::vector<float>>& out) {
        // An exception must not leave an OpenMP region. The carrier holds what a slot throws, and
        // rethrow passes it on once the loop has ended.
        zr::OmpExceptionCarrier carrier;
        // Both result vectors exist before the loop starts, so each slot appends only to its own
        // and needs no lock.
        out.assign(2, {});
#pragma omp parallel for schedule(static) num_threads(2) if (parallel) default(none)               \
    shared(tiles, table, out, carrier)
        for (int i = 0; i < 2; ++i)
            carrier.run([&] {
                Request q(64, 64, 4);
                HalfResMatcher m;
                // Exact search takes the randomised forest out of the result, so the serial and
                // the parallel run can be compared for equality.
                m.checks = -1;
                m.match(*tiles[i], &q.r);
                GIMG<float> t(64, 64);
                copyTile(*tiles[i], t);
                BlockGroupFilter f;
                f.setup(&q.r, table.data(), 0);
                f.filter(t, &q.r, 0.05f);
                for (int y = 0; y < 64; ++y)
                    out[i].insert(out[i].end(), t.roiRow(y), t.roiRow(y) + 64);
            });
        carrier.rethrow();
    };
    std::vector<std::vector<float>> serial, parallel;
    runSlots(false, serial);
    runSlots(true, parallel);
    EXPECT_EQ(serial, parallel);

    // Either slot may reach the armed allocation first; whichever one fails, the caller must
    // receive the code.
    zr::fault::arm(zr::fault::Site::KitVector, 1);
    try {
        runSlots(true, parallel);
        ADD_FAILURE() << "the group buffer failure was lost";
    } catch (zr::Fault code) {
        EXPECT_EQ(code, zr::Fault::BufferOutOfMemory);
    }
}

} // namespace
