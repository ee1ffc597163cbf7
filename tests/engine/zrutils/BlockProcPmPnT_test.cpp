/*
 * Checks how BlockProcPmPnT cuts a plane into overlapping tiles, hands out their origins and
 * blends the processed tiles back. A pass runs in a fixed order: configure sets the tile geometry,
 * fills the outputs with -32768 and rewinds the hand-out, getABlockLoc gives one origin per call,
 * getBlock loads that window and saveOutBlock stores it. Listing the origins uses up the hand-out,
 * so tests that need both the list and a pass configure twice with the same arguments. The helpers
 * recompute from the geometry alone which pixels a tile writes, which gives the results a second,
 * independent source. The same write-back is driven by one thread in shuffled order, by parallel
 * workers and by the ordered loop.
 */
#include "BlockProcPmPnT.h"

#include "zrbase.h"
#include "zromp.h"

#include <gtest/gtest.h>

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <mutex>
#include <thread>
#include <random>
#include <utility>
#include <vector>

namespace {

using Origins = std::vector<std::pair<int, int>>;

// The blend width of a seam is overlap - 2 * margin, here 8, 4, 8 and 8. Powers of two make the
// blend weights exact binary fractions, which the exact comparisons below depend on; a new entry
// with another width would break them.
struct Layout {
    int block, overlap, margin;
};
// The configurations the filters run: deblurring, pyramid layers, chroma stage, bilateral stage.
constexpr Layout kLive[] = {{240, 32, 12}, {128, 8, 2}, {800, 32, 12}, {400, 40, 16}};

// Marks an output pixel that no tile has written yet. The first band written over it stores its
// own value, while a later band blends with what is there, so a real result must not take this
// value.
constexpr short kEmpty = -32768;

// The default range leaves out -32768, so a random input pixel cannot be mistaken for an unwritten
// output pixel. The generator is seeded by the caller, which makes a failing pixel reproducible.
void fillRandom(IMG<short, 1>& p, unsigned seed, int lo = -32767, int hi = 32767) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> d(lo, hi);
    for (int y = 0; y < p.roiHeight; ++y)
        for (int x = 0; x < p.roiWidth; ++x) p.roiRow(y)[x] = static_cast<short>(d(rng));
}

// Takes the tiles that are still to be handed out, in hand-out order, and leaves the scheduler
// exhausted. Call configure again before anything that takes tiles itself, such as sequentialPass.
// getBlock and saveOutBlock take explicit coordinates, so they go on working after a drain.
Origins drain(BlockProcPmPnT& s) {
    Origins o;
    int x = -1, y = -1;
    while (s.getABlockLoc(&x, &y)) o.emplace_back(x, y);
    return o;
}

// Whether the write-back stores tile pixel (c, r): the interior, or a row or column band.
bool tileWrites(int c, int r, int tw, int th, int overlap, int margin) {
    // With a tile 60 wide, overlap 8 and margin 2, inner is 6: the near band is columns 2 to 5,
    // the far band 54 to 57 and the interior 6 to 53. Columns 0, 1, 58 and 59 are margin.
    const int inner = overlap - margin;
    auto inBand = [&](int v, int t) {
        return (v >= margin && v < inner) || (v >= t - inner && v < t - margin);
    };
    const bool interior = r >= inner && r < th - inner && c >= inner && c < tw - inner;
    // A band runs the full length of the tile, across the margins of the other axis too. Pixel (0,
    // 2) of a 60 x 40 tile is therefore written by the top band, although column 0 is margin,
    // while (0, 20) is not.
    return interior || inBand(r, th) || inBand(c, tw);
}

// Separates blended pixels from plain interior ones. Band pixels may depend on write order and
// rounding, so tests with an inexact blend width allow them a tolerance.
bool inAnyBand(int c, int r, int tw, int th, int overlap, int margin) {
    const int inner = overlap - margin;
    auto inBand = [&](int v, int t) {
        return (v >= margin && v < inner) || (v >= t - inner && v < t - margin);
    };
    return inBand(r, th) || inBand(c, tw);
}

// Per plane pixel: how many tiles write it, and whether a band of any tile covers it.
struct Coverage {
    int width, height;
    std::vector<int> writes;
    std::vector<char> band;
    Coverage(const BlockProcPmPnT& s, const Origins& origins, int W, int H)
        : width(W), height(H), writes(static_cast<size_t>(W) * H), band(writes.size()) {
        for (auto [x0, y0] : origins)
            for (int r = 0; r < s.tileHeight; ++r)
                for (int c = 0; c < s.tileWidth; ++c) {
                    // Maps tile pixel (c, r) to its place in the plane. There is no bounds check,
                    // so every origin must leave the whole tile inside W x H.
                    const size_t i = static_cast<size_t>(y0 + r) * W + x0 + c;
                    if (tileWrites(c, r, s.tileWidth, s.tileHeight, s.overlap, s.margin)) {
                        ++writes[i];
                        if (inAnyBand(c, r, s.tileWidth, s.tileHeight, s.overlap, s.margin))
                            band[i] = 1;
                    }
                }
    }
    int at(int x, int y) const { return writes[static_cast<size_t>(y) * width + x]; }
    bool bandAt(int x, int y) const { return band[static_cast<size_t>(y) * width + x]; }
};

// Runs a pass on the calling thread over all tiles in a shuffled order; fn may change the tile.
template <class Fn> void sequentialPass(BlockProcPmPnT& s, unsigned seed, Fn fn) {
    Origins origins = drain(s);
    std::shuffle(origins.begin(), origins.end(), std::mt19937(seed));
    // One tile buffer serves the whole pass. saveOutBlock leaves it clamped and at 16-bit scale,
    // so it has to be loaded again by getBlock before each save.
    GIMG<float> tile(s.tileWidth, s.tileHeight);
    for (auto [x, y] : origins) {
        // Output i is made from input i, so a pass run this way needs at least as many inputs as
        // outputs.
        for (int i = 0; i < s.nOut; ++i) {
            ASSERT_EQ(s.getBlock(x, y, i, &tile), 1);
            fn(x, y, tile);
            ASSERT_EQ(s.saveOutBlock(x, y, i, &tile), 1);
        }
    }
}

// The filters' pattern: every worker takes tiles until the hand-out is empty.
template <class Fn> void parallelPass(BlockProcPmPnT& s, int threads, Fn fn) {
    // An exception must not leave an OpenMP parallel region, or the program terminates. The
    // carrier takes it from the worker and throws it again on the calling thread, after the region
    // has joined.
    zr::OmpExceptionCarrier carrier;
#pragma omp parallel num_threads(threads) default(none) shared(s, carrier, fn)
    carrier.run([&] {
        // Declared inside the region so that each worker has its own buffer. A shared one would be
        // overwritten by another thread between getBlock and saveOutBlock.
        GIMG<float> tile(s.tileWidth, s.tileHeight);
        int x, y;
        while (s.getABlockLoc(&x, &y)) {
            s.getBlock(x, y, 0, &tile);
            fn(x, y, tile);
            s.saveOutBlock(x, y, 0, &tile);
        }
    });
    carrier.rethrow();
}

// --- tile rule ---------------------------------------------------------------------------------

TEST(TileScheduler, SplitAxisExamples) {
    // With several tiles the tile is the step plus the overlap: 206 + 32 = 238 for size 1000. With
    // a single tile, both tile and step equal the size. The switch lies at 1.25 blocks: 1.25 * 240
    // = 300, so 299 stays whole and 300 is split in two.
    struct Case {
        int a, b, c, count, tile, step;
    } cases[] = {
        {1000, 240, 32, 5, 238, 206}, {500, 240, 32, 2, 282, 250}, {256, 240, 32, 1, 256, 256},
        {600, 240, 32, 3, 242, 210},  {299, 240, 32, 1, 299, 299}, // one tile keeps an odd size
        {300, 240, 32, 2, 182, 150},
    };
    for (const Case& c : cases) {
        int tile = -1, step = -1;
        EXPECT_EQ(BlockProcPmPnT::splitAxis(c.a, c.b, c.c, &tile, &step), c.count) << c.a;
        EXPECT_EQ(tile, c.tile) << c.a;
        EXPECT_EQ(step, c.step) << c.a;
    }
}

TEST(TileScheduler, OriginsEndExactlyAtTheEdge) {
    struct Case {
        // The last tile is pulled back so that it ends on the edge. For 1000 the regular steps
        // give 0, 206, 412 and 618; the next would be 824, but 824 + 238 exceeds 1000, so it moves
        // to 1000 - 238 = 762. The last two tiles thus overlap by more than 32.
        int size;
        std::vector<int> origins;
    } cases[] = {{1000, {0, 206, 412, 618, 762}}, {500, {0, 218}}, {256, {0}}};
    for (const Case& c : cases) {
        GIMG<short> plane(c.size, 1);
        IMG<short, 1>* out[] = {&plane};
        BlockProcPmPnT s;
        ASSERT_EQ(s.configure(0, nullptr, 1, out, 240, 240, 32, 12), 1);
        std::vector<int> xs;
        for (auto [x, y] : drain(s)) {
            EXPECT_EQ(y, 0);
            xs.push_back(x);
        }
        EXPECT_EQ(xs, c.origins) << c.size;
    }
}

// The rule's own count (round(a / (b - c))) is one short of the hand-out at these sizes; a loop
// over that count left the last tiles unprocessed (black patches in the result).
TEST(TileScheduler, CountCoversTheExtraEdgeTileAtSizesWhereTheRuleFallsShort) {
    struct Case {
        int size, block, overlap;
    } cases[] = {{2133, 128, 8}, {13629, 240, 32}};
    for (const Case& c : cases) {
        // For 2133 with 128/8: 2133 / 120 = 17.775, which rounds to 18, while 19 tiles are needed.
        // For 13629 with 240/32: 13629 / 208 = 65.52 rounds to 66, and 67 are needed.
        const int ruleCount =
            static_cast<int>(static_cast<double>(c.size) / (c.block - c.overlap) + 0.5);
        int tile, step;
        EXPECT_EQ(BlockProcPmPnT::splitAxis(c.size, c.block, c.overlap, &tile, &step),
                  ruleCount + 1)
            << c.size;
    }
}

TEST(TileScheduler, StoredCountEqualsOriginsHandedOutForAllSizesUpTo20000) {
    // Holds the longest plane once. Each size and direction only lays a view over it, so the sweep
    // of 20000 sizes does not allocate pixel memory for every plane.
    std::vector<short> buffer(20000);
    for (const Layout& L : kLive) {
        for (int a = 1; a <= 20000; ++a) {
            // A row and a column plane of length a over the same buffer.
            GIMG<short> row(a, 1, buffer.data(), static_cast<int>(buffer.size() * 2));
            // Strides are in bytes: 2 puts successive rows of the one-pixel-wide plane on
            // successive shorts.
            GIMG<short> col(1, a, buffer.data(), 2);
            for (IMG<short, 1>* plane :
                 {static_cast<IMG<short, 1>*>(&row), static_cast<IMG<short, 1>*>(&col)}) {
                const bool horizontal = plane == &row;
                IMG<short, 1>* out[] = {plane};
                BlockProcPmPnT s;
                ASSERT_EQ(s.configure(0, nullptr, 1, out, L.block, L.block, L.overlap, L.margin),
                          1);
                const int tile = horizontal ? s.tileWidth : s.tileHeight;
                const int step = horizontal ? s.stepX : s.stepY;
                // Starting prev at -1 lets the first origin pass the increasing check while a
                // negative one still fails.
                int count = 0, prev = -1;
                for (auto [x, y] : drain(s)) {
                    const int o = horizontal ? x : y;
                    // Increasing, inside the plane, never further apart than the step.
                    ASSERT_GT(o, prev) << a;
                    ASSERT_LE(o + tile, a) << a;
                    if (prev >= 0) {
                        // A gap wider than the step would shrink the overlap between neighbours
                        // below the configured one. Smaller gaps are allowed because the last tile
                        // is pulled back from the edge.
                        ASSERT_LE(o - prev, step) << a;
                    }
                    prev = o;
                    ++count;
                }
                // After the loop, prev holds the last origin. Together with the gap check this
                // leaves no uncovered pixels between the first tile and the far edge.
                ASSERT_EQ(prev + tile, a) << "last tile ends at the edge, size " << a;
                ASSERT_EQ(horizontal ? s.tilesX : s.tilesY, count)
                    << "size " << a << ", block " << L.block << "/" << L.overlap;
                ASSERT_EQ(horizontal ? s.tilesY : s.tilesX, 1) << a;
            }
        }
    }
}

TEST(TileScheduler, SplitAxisStaysInsideThePlaneForLargeOverlaps) {
    // By the rule (130, 100, 70) gives evenUp(70 + 65) = 136 > 130.
    int tile, step;
    EXPECT_EQ(BlockProcPmPnT::splitAxis(130, 100, 70, &tile, &step), 1);
    EXPECT_EQ(tile, 130);
    // An empty axis gives no tiles at all rather than one tile of size 0.
    EXPECT_EQ(BlockProcPmPnT::splitAxis(0, 100, 8, &tile, &step), 0);
    EXPECT_EQ(tile, 0);
    // No rule for an overlap as large as the block (a division by zero): one tile.
    EXPECT_EQ(BlockProcPmPnT::splitAxis(1000, 32, 32, &tile, &step), 1);
    EXPECT_EQ(tile, 1000);
    // A 1-pixel block: the rule gives tile and step 0 at size 1, which would never end.
    EXPECT_EQ(BlockProcPmPnT::splitAxis(1, 1, 0, &tile, &step), 1);
    EXPECT_EQ(tile, 1);
    EXPECT_GE(step, 1);
    GIMG<short> plane(1, 3);
    IMG<short, 1>* out[] = {&plane};
    BlockProcPmPnT s;
    ASSERT_EQ(s.configure(0, nullptr, 1, out, 1, 1, 0, 0), 1);
    // That drain returns at all is half of this check: with a step of 0 the cursor would stay on
    // one origin and the loop would not end.
    EXPECT_EQ(static_cast<int>(drain(s).size()), s.tilesX * s.tilesY);
}

TEST(TileScheduler, RoundingHelpers) {
    // Each row holds a value, the next multiple of 16 and the next even number. Values already on
    // a multiple, such as 0, 16 and 250 for even, stay unchanged.
    const int cases[][3] = {{0, 0, 0},    {1, 16, 2},   {15, 16, 16},   {16, 16, 16},
                            {17, 32, 18}, {31, 32, 32}, {250, 256, 250}};
    for (const auto& c : cases) {
        EXPECT_EQ(BlockProcPmPnT::roundUp16(c[0]), c[1]) << c[0];
        EXPECT_EQ(BlockProcPmPnT::roundUpEven(c[0]), c[2]) << c[0];
    }
}

// The block walk of the guarded block processor, which stalls when the step is not positive.
int walkBlocks(int a, int tile, int step) {
    int n = 1;
    // The bound on n ends a walk that makes no progress. Such a walk returns a + 2, more than the
    // a blocks a walk with positive steps can need, so the caller sees the stall as a failed
    // comparison instead of a hang.
    for (int x = 0; x + tile < a && n <= a + 1; ++n)
        x = std::max(0, x + tile + step > a ? a - tile : x + step);
    return n;
}

TEST(TileScheduler, BlockLayoutOfTheGuardedBlockProcessor) {
    const float f = 0.08203125f; // the processor's only caller
    // The step spreads the blocks over the length left after the first one: 2488 / 6 = 414.7 gives
    // 415, and with no overlap 2488 / 5 = 497.6 gives 498. For 1000 the step of 512 would carry
    // the second block past the end, so the walk places it at 1000 - 544 = 456.
    struct Case {
        int a, b;
        float f;
        int count, tile, step;
    } cases[] = {
        {500, 512, f, 1, 512, 512},  // one block, rounded up to 16
        {700, 512, f, 1, 704, 704},  // below 1.5 blocks
        {1000, 512, f, 2, 544, 512}, // two blocks: 1000 * 0.5 / 0.918 = 544.7
        {3000, 512, f, 7, 512, 415}, // n = trunc(2488 / 470 + 0.85) + 1
        {3000, 512, 0.0f, 6, 512, 498},
    };
    for (const Case& c : cases) {
        int tile = -1, step = -1;
        EXPECT_EQ(BlockProcPmPnT::blockLayout(c.a, c.b, c.f, &tile, &step), c.count) << c.a;
        EXPECT_EQ(tile, c.tile) << c.a;
        EXPECT_EQ(step, c.step) << c.a;
    }
}

TEST(TileScheduler, BlockLayoutNeverStallsTheBlockWalk) {
    // Fractions outside [0, 1) count as 0; tiny blocks and near-total overlaps keep a step of at
    // least 1 (the rule alone gives a step of -14 for (1, 1, 0.5) and a division by zero at 1).
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        int a, b;
        float f;
    } cases[] = {{1, 1, 0.5f},     {3000, 512, 1.0f},   {3000, 512, 1.5f}, {3000, 512, -0.5f},
                 {3000, 512, nan}, {3000, 512, 0.999f}, {20, 1, 0.9f},     {15, 10, 0.9f}};
    for (const Case& c : cases) {
        int tile = 0, step = 0;
        BlockProcPmPnT::blockLayout(c.a, c.b, c.f, &tile, &step);
        EXPECT_GE(tile, 1) << c.a << " " << c.b << " " << c.f;
        EXPECT_GE(step, 1) << c.a << " " << c.b << " " << c.f;
        // The smallest useful step is 1, so no more than a blocks can be visited. A larger result
        // means the walk hit its bound without reaching the end.
        EXPECT_LE(walkBlocks(c.a, tile, step), c.a) << c.a << " " << c.b << " " << c.f;
    }
    int t0, s0, t1, s1;
    // A fraction above the range has to give exactly the layout of fraction 0, in count, tile and
    // step, not merely one that terminates.
    EXPECT_EQ(BlockProcPmPnT::blockLayout(3000, 512, 1.5f, &t1, &s1),
              BlockProcPmPnT::blockLayout(3000, 512, 0.0f, &t0, &s0));
    EXPECT_EQ(t1, t0);
    EXPECT_EQ(s1, s0);
}

// --- configure and hand-out --------------------------------------------------------------------

TEST(TileScheduler, ConfigureRefusesAndChangesNothing) {
    // The small plane is one column narrower than the others, the least difference that must still
    // be refused. The previous plane belongs to an earlier configuration that each refused call
    // has to leave alone.
    GIMG<short> a(300, 200), b(300, 200), small(299, 200), previous(500, 40);
    IMG<short, 1>* prevOut[] = {&previous};
    IMG<short, 1>* ab[] = {&a, &b};
    IMG<short, 1>* withSmall[] = {&a, &small};
    IMG<short, 1>* withNull[] = {&a, nullptr};
    // The pointer arrays hold two entries, so a count of 7 must be refused before the array is
    // read. In the withSmall case the first plane is valid, so all planes must be checked before
    // any is filled. A margin of 5 with overlap 8 would give a blend width of 8 - 10 = -2.
    struct Case {
        const char* what;
        int nIn;
        IMG<short, 1>** in;
        int nOut;
        IMG<short, 1>** out;
        int block, overlap, margin;
    } cases[] = {
        {"7 inputs", 7, ab, 1, ab, 128, 8, 2},
        {"negative inputs", -1, ab, 1, ab, 128, 8, 2},
        {"no output", 0, nullptr, 0, ab, 128, 8, 2},
        {"7 outputs", 0, nullptr, 7, ab, 128, 8, 2},
        {"null output", 0, nullptr, 2, withNull, 128, 8, 2},
        {"null input", 2, withNull, 1, ab, 128, 8, 2},
        {"smaller output", 0, nullptr, 2, withSmall, 128, 8, 2},
        {"smaller input", 2, withSmall, 1, ab, 128, 8, 2},
        {"negative margin", 1, ab, 1, ab, 128, 8, -1},
        {"margin over half the overlap", 1, ab, 1, ab, 128, 8, 5},
        {"block not above the overlap", 1, ab, 1, ab, 32, 32, 12},
    };
    for (const Case& c : cases) {
        BlockProcPmPnT s;
        // Every case starts from a working pass with one tile already taken, so that a reset of
        // the cursor would show as well as a changed field.
        ASSERT_EQ(s.configure(0, nullptr, 1, prevOut, 240, 240, 32, 12), 1);
        int x, y;
        ASSERT_TRUE(s.getABlockLoc(&x, &y));
        a.status = b.status = 1;
        // A successful configure fills its outputs with the empty mark. Finding the 5 again in the
        // first and the last pixel shows that the refused call did not touch the planes.
        EXPECT_EQ(prim::set<short>(5, a.roiData, a.step, a.roiSize()), prim::kOk);
        EXPECT_EQ(prim::set<short>(5, b.roiData, b.step, b.roiSize()), prim::kOk);
        EXPECT_EQ(s.configure(c.nIn, c.in, c.nOut, c.out, c.block, c.block, c.overlap, c.margin), 0)
            << c.what;
        EXPECT_EQ(a.roiRow(0)[0], 5) << c.what;
        EXPECT_EQ(b.roiRow(199)[299], 5) << c.what;
        EXPECT_EQ(s.outputs[0], &previous) << c.what;
        EXPECT_EQ(s.tileWidth, 282) << c.what;
        EXPECT_EQ(s.margin, 12) << c.what;
        // The 500 wide plane has tiles of 282 at 0 and 218. The first has been taken, and the
        // cursor holds the origin to be handed out next.
        EXPECT_EQ(s.cursorX, 218) << c.what; // the previous pass goes on
    }
}

TEST(TileScheduler, ConfigureFillsOutputsAndRestartsThePass) {
    GIMG<short> a(300, 200), b(300, 200);
    IMG<short, 1>* out[] = {&a, &b};
    BlockProcPmPnT s;
    EXPECT_EQ(s.nIn, 0);
    EXPECT_EQ(s.overlap, 8);
    EXPECT_EQ(s.scaleIn, 1.0f / 32768.0f);
    EXPECT_EQ(s.scaleOut, 32768.0f);
    int x, y;
    EXPECT_FALSE(s.getABlockLoc(&x, &y));                          // nothing configured yet
    ASSERT_EQ(s.configure(0, nullptr, 2, out, 128, 128, 8, 2), 1); // no input is fine
    EXPECT_EQ(s.nOut, 2);
    // Slots beyond the configured number of outputs hold null.
    EXPECT_EQ(s.outputs[2], nullptr);
    const Origins first = drain(s);
    // A stale value from the first pass: the second configure has to wipe it, or a band would
    // later blend with old data.
    a.roiRow(10)[10] = 7;
    ASSERT_EQ(s.configure(0, nullptr, 2, out, 128, 128, 8, 2), 1);
    EXPECT_EQ(drain(s), first);
    for (IMG<short, 1>* p : out)
        for (int yy = 0; yy < 200; ++yy)
            for (int xx = 0; xx < 300; ++xx) ASSERT_EQ(p->roiRow(yy)[xx], kEmpty);
    // An empty plane has no tiles.
    GIMG<short> empty(0, 5);
    IMG<short, 1>* eo[] = {&empty};
    ASSERT_EQ(s.configure(0, nullptr, 1, eo, 128, 128, 8, 2), 1);
    EXPECT_EQ(s.tilesX * s.tilesY, 0);
    EXPECT_FALSE(s.getABlockLoc(&x, &y));
}

TEST(TileScheduler, HandOutStaysEmptyAfterTheLastTile) {
    GIMG<short> plane(700, 300);
    IMG<short, 1>* out[] = {&plane};
    BlockProcPmPnT s;
    ASSERT_EQ(s.configure(0, nullptr, 1, out, 240, 240, 32, 12), 1);
    const Origins o = drain(s);
    EXPECT_EQ(static_cast<int>(o.size()), s.tilesX * s.tilesY);
    for (int i = 0; i < 3; ++i) {
        // Arbitrary values that must survive: a refused request leaves the caller's coordinates as
        // they were, and asking again stays harmless.
        int x = 42, y = 43;
        EXPECT_FALSE(s.getABlockLoc(&x, &y));
        EXPECT_EQ(x, 42);
        EXPECT_EQ(y, 43);
        EXPECT_FALSE(s.nextBlockLoc());
    }
}

TEST(TileScheduler, NextBlockLocWalksTheSameOrigins) {
    GIMG<short> plane(1000, 600);
    IMG<short, 1>* out[] = {&plane};
    BlockProcPmPnT s;
    ASSERT_EQ(s.configure(0, nullptr, 1, out, 240, 240, 32, 12), 1);
    const Origins handed = drain(s);
    ASSERT_EQ(s.configure(0, nullptr, 1, out, 240, 240, 32, 12), 1);
    // After configure the cursor already stands on the first tile. nextBlockLoc moves first and
    // then reports, so the first origin has to be read before the loop or it would be missed.
    Origins walked{{s.cursorX, s.cursorY}};
    while (s.nextBlockLoc()) walked.emplace_back(s.cursorX, s.cursorY);
    EXPECT_EQ(walked, handed);
    // When the walk is over, the cursor is parked at the plane size in both axes, a position no
    // tile can have.
    EXPECT_EQ(s.cursorX, 1000);
    EXPECT_EQ(s.cursorY, 600);
    EXPECT_FALSE(s.nextBlockLoc());
}

// --- passes ------------------------------------------------------------------------------------

TEST(TileScheduler, IdentityPassReproducesTheInputAndLeavesOnlyTheEdgeFrameEmpty) {
    for (const Layout& L : kLive) {
        const int b = L.block;
        // One tile, two tiles and many tiles per axis.
        const int sizes[][2] = {
            {b + b / 8, 3 * b + 17}, {2 * b - 3, b + b / 8}, {3 * b + 17, 2 * b - 3}};
        for (const auto& wh : sizes) {
            const int W = wh[0], H = wh[1];
            GIMG<short> in(W, H), out(W, H);
            // The seed depends on the size, so each plane gets its own pattern and the same run
            // can be repeated.
            fillRandom(in, static_cast<unsigned>(W * 7 + H));
            IMG<short, 1>* ins[] = {&in};
            IMG<short, 1>* outs[] = {&out};
            BlockProcPmPnT s;
            ASSERT_EQ(s.configure(1, ins, 1, outs, b, b, L.overlap, L.margin), 1);
            if (W < static_cast<int>(b * 1.25f)) {
                EXPECT_EQ(s.tileWidth, W);
            }
            // The origins are needed for the coverage map, but taking them empties the hand-out,
            // hence the second configure before the pass.
            const Origins origins = drain(s);
            ASSERT_EQ(s.configure(1, ins, 1, outs, b, b, L.overlap, L.margin), 1);
            // The callback leaves the tile alone, so overlapping tiles carry the same values and
            // blending v with v has to give v again in whatever order they arrive.
            sequentialPass(s, 3, [](int, int, GIMG<float>&) {});
            const Coverage cov(s, origins, W, H);
            for (int y = 0; y < H; ++y)
                for (int x = 0; x < W; ++x) {
                    const short v = out.roiRow(y)[x];
                    if (cov.at(x, y) > 0) {
                        // Band weights i/d are binary fractions here: blends are exact.
                        ASSERT_EQ(v, in.roiRow(y)[x]) << W << "x" << H << " at " << x << "," << y;
                    } else {
                        ASSERT_EQ(v, kEmpty) << x << "," << y;
                        const int edge = std::min({x, y, W - 1 - x, H - 1 - y});
                        // Unwritten pixels may lie only in the outer frame of margin width. The
                        // reverse does not hold: bands of other tiles run out to the plane edge
                        // and fill parts of that frame.
                        ASSERT_LT(edge, L.margin) << "unwritten pixel inside, " << x << "," << y;
                    }
                }
        }
    }
}

TEST(TileScheduler, IdentityPassWithAnInexactBlendWidthStaysWithinBandRounding) {
    // overlap 14, margin 2: d = 10, so the band weights i/10 round and a blend can land 1 low.
    const int W = 500, H = 300;
    GIMG<short> in(W, H), out(W, H);
    // Bands truncate towards zero, so with non-negative input a rounding error can only lower the
    // value.
    fillRandom(in, 5, 0, 32767);
    IMG<short, 1>* ins[] = {&in};
    IMG<short, 1>* outs[] = {&out};
    BlockProcPmPnT s;
    ASSERT_EQ(s.configure(1, ins, 1, outs, 64, 64, 14, 2), 1);
    const Origins origins = drain(s);
    ASSERT_EQ(s.configure(1, ins, 1, outs, 64, 64, 14, 2), 1);
    sequentialPass(s, 9, [](int, int, GIMG<float>&) {});
    const Coverage cov(s, origins, W, H);
    int off = 0;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            if (cov.at(x, y) == 0) continue;
            const int d = out.roiRow(y)[x] - in.roiRow(y)[x];
            // Interior pixels are rounded to nearest and never blended, so they must stay exact
            // even with these weights; only band pixels get the tolerance of 1.
            if (!cov.bandAt(x, y)) {
                ASSERT_EQ(d, 0) << x << "," << y;
            } else {
                ASSERT_LE(std::abs(d), 1) << x << "," << y;
                off += d != 0;
            }
        }
    EXPECT_GT(off, 0); // the rounding really happens; the test would not see a wrong tolerance
}

TEST(TileScheduler, SixteenBitTilesPassUnchangedAndNeverStoreTheEmptyMark) {
    const int W = 450, H = 260;
    GIMG<short> in(W, H), out(W, H);
    // Here the range includes -32768 on purpose, unlike the default, so the input holds the value
    // that outputs reserve for unwritten pixels.
    fillRandom(in, 8, -32768, 32767);
    in.roiRow(130)[200] = kEmpty; // an interior pixel
    IMG<short, 1>* ins[] = {&in};
    IMG<short, 1>* outs[] = {&out};
    BlockProcPmPnT s;
    ASSERT_EQ(s.configure(1, ins, 1, outs, 128, 128, 8, 2), 1);
    const Origins origins = drain(s);
    ASSERT_EQ(s.configure(1, ins, 1, outs, 128, 128, 8, 2), 1);
    GIMG<short> tile(s.tileWidth, s.tileHeight);
    for (auto [x, y] : origins) {
        ASSERT_EQ(s.getBlock(x, y, 0, &tile), 1);
        ASSERT_EQ(s.saveOutBlock(x, y, 0, &tile), 1);
    }
    const Coverage cov(s, origins, W, H);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            if (cov.at(x, y) == 0) continue;
            const short v = in.roiRow(y)[x];
            // -32768 is raised to -32767, the lowest value a written pixel may have. Stored as it
            // is, it would read as unwritten and the next band would replace it instead of
            // blending.
            ASSERT_EQ(out.roiRow(y)[x], v == kEmpty ? -32767 : v) << x << "," << y;
        }
}

TEST(TileScheduler, WriteBackClampsRoundsAndTruncates) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // Tile values in 16-bit units; the interior rounds (ties to even), a band pixel over an
    // empty output truncates.
    struct Case {
        // The same tile value can end up different in the two zones: 3.5 rounds to 4 in the
        // interior but is cut to 3 in a band, and 2.5 goes to 2 in both because ties go to the
        // even number.
        float value;
        short interior, band;
    } cases[] = {
        {40000.0f, 32767, 32767},
        {-40000.0f, -32767, -32767},
        {-32768.0f, -32767, -32767},
        {2.5f, 2, 2},
        {3.5f, 4, 3},
        {-2.5f, -2, -2},
        {2.7f, 3, 2},
        {-2.7f, -3, -2},
        {nan, 0, 0},
        {inf, 32767, 32767},
        {-inf, -32767, -32767},
    };
    for (const Case& c : cases) {
        GIMG<short> out(60, 40); // one tile: 60 < 1.25 * 64
        IMG<short, 1>* outs[] = {&out};
        BlockProcPmPnT s;
        ASSERT_EQ(s.configure(0, nullptr, 1, outs, 64, 64, 8, 2), 1);
        ASSERT_EQ(s.tileWidth, 60);
        // A larger tile whose ROI is the tile window: written from the ROI, ROI reset after.
        GIMG<float> tile(62, 42);
        EXPECT_EQ(prim::set<float>(c.value / 32768.0f, tile.roiData, tile.step, tile.roiSize()),
                  prim::kOk);
        // Moves the ROI one pixel in from the top left, leaving 61 x 41 pixels, still enough for
        // the 60 x 40 window. This makes the tile's data start and its ROI start differ, so a
        // write-back reading from the wrong one would go unnoticed only because the tile is
        // uniform; the ROI reset is checked below.
        tile.offsetROI(1, 1);
        ASSERT_EQ(s.saveOutBlock(0, 0, 0, &tile), 1);
        EXPECT_EQ(out.roiRow(20)[30], c.interior) << c.value;
        EXPECT_EQ(out.roiRow(2)[30], c.band) << c.value; // top band, row margin
        EXPECT_EQ(out.roiRow(1)[30], kEmpty) << c.value; // margin row crossed by no band
        EXPECT_EQ(out.roiRow(20)[0], kEmpty) << c.value;
        EXPECT_EQ(out.roiRow(2)[0], c.band) << c.value; // margin column crossed by a band
        for (int y = 0; y < 40; ++y)
            for (int x = 0; x < 60; ++x) {
                // The frame is the 2 pixel margin on each side. Pixels in it are written only
                // where a band crosses, which leaves the pieces near the corners empty and the
                // rest as well.
                const bool frame = std::min({x, y, 59 - x, 39 - y}) < 2;
                const bool band = (y >= 2 && y < 6) || (y >= 34 && y < 38) || (x >= 2 && x < 6) ||
                                  (x >= 54 && x < 58);
                if (!frame || band) {
                    ASSERT_NE(out.roiRow(y)[x], kEmpty) << c.value << " at " << x << "," << y;
                } else {
                    ASSERT_EQ(out.roiRow(y)[x], kEmpty) << c.value << " at " << x << "," << y;
                }
            }
        // The tile is left at 16-bit scale, clamped.
        const float t = tile.dataRow(1)[1];
        // For the NaN case this also shows that the tile itself was cleaned, since any comparison
        // with NaN is false.
        EXPECT_TRUE(t >= -32767.0f && t <= 32767.0f) << c.value;
        EXPECT_EQ(tile.roiData, tile.data);
        EXPECT_EQ(tile.roiWidth, 62);
    }
}

TEST(TileScheduler, SeamCrossFadesOverTheBlendWidthInEitherWriteOrder) {
    // 200 wide with 64/8/2: tiles of 60 at 0, 52, 104, 140; tiles A (1000) and B (2000) overlap
    // by exactly 8 columns. Blend width 4: weights 0, 0.25, 0.5, 0.75.
    struct Case {
        bool aFirst;
        // A's far band and B's near band are the same columns, 54 to 57. With A first, column 55
        // becomes 0.75 * 1000 + 0.25 * 2000 = 1250. With B first, A fades out towards its own
        // edge, so column 54 has 0.75 of A and gives 1250, and the ramp sits one column further
        // left.
        short expected[6]; // columns 53 to 58
    } cases[] = {
        {true, {1000, 1000, 1250, 1500, 1750, 2000}},
        {false, {1000, 1250, 1500, 1750, 2000, 2000}},
    };
    for (const Case& c : cases) {
        GIMG<short> out(200, 40);
        IMG<short, 1>* outs[] = {&out};
        BlockProcPmPnT s;
        ASSERT_EQ(s.configure(0, nullptr, 1, outs, 64, 64, 8, 2), 1);
        ASSERT_EQ(s.tileWidth, 60);
        ASSERT_EQ(s.stepX, 52);
        // Rows 0 to 39 are covered by one tile, so the horizontal position alone tells A from B.
        auto save = [&](int x, float v) {
            GIMG<float> tile(60, 40);
            EXPECT_EQ(prim::set<float>(v / 32768.0f, tile.roiData, tile.step, tile.roiSize()),
                      prim::kOk);
            ASSERT_EQ(s.saveOutBlock(x, 0, 0, &tile), 1);
        };
        if (c.aFirst) {
            save(0, 1000);
            save(52, 2000);
        } else {
            save(52, 2000);
            save(0, 1000);
        }
        // Column 53 is interior to A and column 58 interior to B, so the ends of the range show
        // the pure values beside the four blended ones. Row 20 is clear of the top and bottom
        // bands.
        for (int i = 0; i < 6; ++i)
            EXPECT_EQ(out.roiRow(20)[53 + i], c.expected[i])
                << (c.aFirst ? "A first" : "B first") << ", column " << 53 + i;
    }
}

// A view of W x H inside a buffer with a guard band of g pixels all round.
struct Guarded {
    // Members are initialised in the order they are declared: stride is needed for the size of
    // buf, and buf must exist before view points into it.
    int W, H, g, stride;
    std::vector<short> buf;
    GIMG<short> view;
    Guarded(int w, int h, int guard)
        : W(w), H(h), g(guard), stride(w + 2 * guard),
          buf(static_cast<size_t>(stride) * (h + 2 * guard), 777),
          view(w, h, buf.data() + static_cast<size_t>(guard) * stride + guard, stride * 2) {}
    bool guardIntact() const {
        for (int y = 0; y < H + 2 * g; ++y)
            for (int x = 0; x < stride; ++x) {
                // Reports any changed value outside the view, including the columns to its left
                // and right, which a check of the rows above and below would miss.
                const bool inside = y >= g && y < g + H && x >= g && x < g + W;
                if (!inside && buf[static_cast<size_t>(y) * stride + x] != 777) return false;
            }
        return true;
    }
};

TEST(TileScheduler, WriteBackStaysInsideThinAndSmallPlanes) {
    // Planes thinner than the bands reach, and an overlap so large that the rule's tile is wider
    // than the plane: nothing may land outside the plane.
    struct Case {
        // For a height of 5 with overlap 32 and margin 12 the near band would be rows 12 to 19 and
        // the far band rows -15 to -8, both outside the tile. For 3 x 3 with 8/2 the bands are cut
        // to row 2 and row 0.
        int W, H, block, overlap, margin;
    } cases[] = {
        {300, 5, 240, 32, 12},   {5, 300, 240, 32, 12}, {3, 3, 128, 8, 2},
        {130, 130, 100, 70, 10}, {1, 1, 400, 40, 16},   {33, 17, 800, 32, 12},
    };
    for (const Case& c : cases) {
        // The guard of 40 pixels is wider than the reach of unclipped bands like those of the 300
        // x 5 plane, so a stray write lands in memory the test owns and can inspect.
        Guarded out(c.W, c.H, 40);
        GIMG<short> in(c.W, c.H);
        fillRandom(in, 4);
        IMG<short, 1>* ins[] = {&in};
        IMG<short, 1>* outs[] = {&out.view};
        BlockProcPmPnT s;
        ASSERT_EQ(s.configure(1, ins, 1, outs, c.block, c.block, c.overlap, c.margin), 1);
        EXPECT_LE(s.tileWidth, c.W);
        EXPECT_LE(s.tileHeight, c.H);
        sequentialPass(s, 1, [](int, int, GIMG<float>&) {});
        EXPECT_TRUE(out.guardIntact()) << c.W << "x" << c.H;
        for (int y = 0; y < c.H; ++y)
            for (int x = 0; x < c.W; ++x) {
                // Blend width 50 (third case) rounds its weights: within 1.
                const short v = out.view.roiRow(y)[x];
                ASSERT_TRUE(v == kEmpty || std::abs(v - in.roiRow(y)[x]) <= 1) << x << "," << y;
            }
    }
}

TEST(TileScheduler, TileAccessOutsideThePlaneIsRefused) {
    GIMG<short> in(300, 200), out(300, 200);
    IMG<short, 1>* ins[] = {&in};
    IMG<short, 1>* outs[] = {&out};
    BlockProcPmPnT s;
    ASSERT_EQ(s.configure(1, ins, 1, outs, 128, 128, 8, 2), 1);
    GIMG<float> tile(s.tileWidth, s.tileHeight);
    GIMG<float> smallTile(s.tileWidth - 1, s.tileHeight);
    GIMG<short> tile16(s.tileWidth, s.tileHeight);
    // A known value, so that a refused getBlock which had already copied, or a refused save which
    // had already scaled the tile, would show.
    EXPECT_EQ(prim::set<float>(0.25f, tile.roiData, tile.step, tile.roiSize()), prim::kOk);
    EXPECT_EQ(s.getBlock(0, 0, 1, &tile), 0); // no such input
    EXPECT_EQ(s.getBlock(0, 0, -1, &tile), 0);
    EXPECT_EQ(s.getBlock(-1, 0, 0, &tile), 0); // window leaves the plane
    // 300 - tileWidth is the last origin that fits; one more puts the final column outside the
    // plane.
    EXPECT_EQ(s.getBlock(300 - s.tileWidth + 1, 0, 0, &tile), 0);
    EXPECT_EQ(s.getBlock(0, 200 - s.tileHeight + 1, 0, &tile16), 0);
    EXPECT_EQ(tile.roiRow(0)[0], 0.25f);
    EXPECT_EQ(s.saveOutBlock(0, 0, 1, &tile), 0); // no such output
    // The tile is one column too narrow for the window, so a save would read beyond its rows.
    EXPECT_EQ(s.saveOutBlock(0, 0, 0, &smallTile), 0);
    EXPECT_EQ(s.saveOutBlock(300 - s.tileWidth + 1, 0, 0, &tile), 0);
    EXPECT_EQ(s.saveOutBlock(0, -1, 0, &tile16), 0);
    EXPECT_EQ(tile.roiRow(0)[0], 0.25f); // not scaled either
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 300; ++x) ASSERT_EQ(out.roiRow(y)[x], kEmpty);
}

TEST(TileScheduler, ParallelPassGivesTheSameInteriorAsOneThread) {
    const int W = 900, H = 500;
    GIMG<short> in(W, H), seq(W, H), par(W, H);
    // The range stops at 30000 so that adding up to 400 stays below 32767. Clamping would hide
    // differences between the offsets.
    fillRandom(in, 12, -30000, 30000);
    // Each tile adds its own offset, so the overlaps depend on the write order.
    auto offsetOf = [](int x, int y) {
        // Offsets run from 0 to 400 in 16-bit units; for example (250, 100) gives (5 + 6) % 5 = 1,
        // so 100. fn divides by 32768 because float tiles hold scaled values.
        return static_cast<float>((x / 50 + 3 * (y / 50)) % 5) * 100.0f;
    };
    auto fn = [&](int x, int y, GIMG<float>& t) {
        const float o = offsetOf(x, y) / 32768.0f;
        EXPECT_EQ(prim::addC(o, t.roiData, t.step, t.roiSize()), prim::kOk);
    };
    IMG<short, 1>* ins[] = {&in};
    IMG<short, 1>* so[] = {&seq};
    IMG<short, 1>* po[] = {&par};
    BlockProcPmPnT s;
    ASSERT_EQ(s.configure(1, ins, 1, so, 128, 128, 8, 2), 1);
    const Origins origins = drain(s);
    ASSERT_EQ(s.configure(1, ins, 1, so, 128, 128, 8, 2), 1);
    sequentialPass(s, 0, fn);
    ASSERT_EQ(s.configure(1, ins, 1, po, 128, 128, 8, 2), 1);
    parallelPass(s, 4, fn);
    const Coverage cov(s, origins, W, H);
    int single = 0;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const short a = seq.roiRow(y)[x], b = par.roiRow(y)[x];
            // A pixel written by one tile cannot depend on the order of the threads, so it must
            // match exactly. Where tiles overlap, the order decides how the offsets mix, and only
            // the range is fixed.
            if (cov.at(x, y) == 1) {
                ASSERT_EQ(a, b) << x << "," << y;
                ++single;
            } else if (cov.at(x, y) > 1) {
                // Between the values of the tiles that cover it (offsets 0..400), up to truncation.
                ASSERT_LE(std::abs(a - b), 401) << x << "," << y;
            }
        }
    // Makes sure that the exact comparison covered more than half of the plane and did not pass
    // for lack of such pixels.
    EXPECT_GT(single, W * H / 2);
}

TEST(TileScheduler, ParallelLoopOverTheStoredCountLeavesNoTileBehind) {
    // At these sizes the rule's count falls one short of the hand-out: a worker loop over the
    // count (skipping iterations when the hand-out is empty) must still process every tile.
    struct Case {
        int W, H;
        Layout L;
    } cases[] = {{2133, 150, {128, 8, 2}}, {13629, 260, {240, 32, 12}}};
    for (const Case& c : cases) {
        GIMG<short> in(c.W, c.H), out(c.W, c.H);
        fillRandom(in, 21);
        IMG<short, 1>* ins[] = {&in};
        IMG<short, 1>* outs[] = {&out};
        BlockProcPmPnT s;
        ASSERT_EQ(s.configure(1, ins, 1, outs, c.L.block, c.L.block, c.L.overlap, c.L.margin), 1);
        // Read once before the loop, because an OpenMP for loop needs a fixed trip count. Both
        // planes are one tile high, so this is the number of tiles along the width: 19 and 67.
        const int count = s.tilesX * s.tilesY;
        zr::OmpExceptionCarrier carrier;
#pragma omp parallel for num_threads(4) schedule(dynamic, 1) default(none) shared(s, carrier, count)
        for (int i = 0; i < count; ++i)
            carrier.run([&] {
                int x, y;
                // Leaves only this iteration's lambda, not the loop. The iteration number does not
                // select a tile; each iteration takes whichever one comes next.
                if (!s.getABlockLoc(&x, &y)) return;
                GIMG<float> tile(s.tileWidth, s.tileHeight);
                s.getBlock(x, y, 0, &tile);
                s.saveOutBlock(x, y, 0, &tile);
            });
        carrier.rethrow();
        int x, y;
        EXPECT_FALSE(s.getABlockLoc(&x, &y)) << c.W << ": tiles left over";
        long long empty = 0;
        // Skips the outer margin, which may rightly stay empty. The random input contains no
        // -32768, so a pixel left unprocessed differs from it and is counted, and the exact
        // weights of both layouts keep blended pixels equal in any write order.
        for (int yy = c.L.margin; yy < c.H - c.L.margin; ++yy)
            for (int xx = c.L.margin; xx < c.W - c.L.margin; ++xx)
                empty += out.roiRow(yy)[xx] != in.roiRow(yy)[xx];
        EXPECT_EQ(empty, 0) << c.W;
    }
}

TEST(TileScheduler, FailureInsideAWorkerIsCarriedOutAndReleasesTheLock) {
    GIMG<short> in(700, 400), out(700, 400);
    fillRandom(in, 2);
    IMG<short, 1>* ins[] = {&in};
    IMG<short, 1>* outs[] = {&out};
    BlockProcPmPnT s;
    ASSERT_EQ(s.configure(1, ins, 1, outs, 128, 128, 8, 2), 1);
    int calls = 0;
    auto fn = [&](int, int, GIMG<float>&) {
        int n;
        {
            // The workers share the counter, so it is raised under the engine's mutex. std::mutex
            // is not recursive: fn therefore has to be called without that lock held, or this line
            // would block on itself.
            std::lock_guard<std::mutex> g(zr::engineLock());
            n = ++calls;
        }
        // Uses the thread's own copy n, so exactly one call sees 3. The lock's scope has already
        // closed, so the exception does not start while the lock is held here.
        if (n == 3) throw zr::Fault::ImageOutOfMemory;
    };
    int code = 0;
    try {
        parallelPass(s, 4, fn);
    } catch (zr::Fault c) {
        code = zr::code(c);
    }
    EXPECT_EQ(code, zr::code(zr::Fault::ImageOutOfMemory));
    // try_lock succeeds only if no worker left with the lock still held. It must be released
    // again, or later users of the engine would hang.
    ASSERT_TRUE(zr::engineLock().try_lock());
    zr::engineLock().unlock();
}

// The ordered tile loop: the output equals the tile-after-tile pass at every thread count and
// batch size (the overlaps blend in hand-out order), every tile is worked once and written once
// from the slot it was worked in, on the calling thread, and a stop or a failure ends the pass.
TEST(TileScheduler, OrderedLoopWritesInHandOutOrderAtAnyThreadCount) {
    const int W = 700, H = 450;
    GIMG<short> in(W, H), seq(W, H), out(W, H);
    // The largest offset is 0.04, about 1311 in 16-bit units, so values from this range stay below
    // the clamp at 32767.
    fillRandom(in, 31, -30000, 30000);
    auto offsetOf = [](int x, int y) { return static_cast<float>((x + 7 * y) % 5) * 0.01f; };
    IMG<short, 1>* ins[] = {&in};
    IMG<short, 1>* so[] = {&seq};
    IMG<short, 1>* oo[] = {&out};
    BlockProcPmPnT s;
    ASSERT_EQ(s.configure(1, ins, 1, so, 128, 128, 8, 2), 1);
    // The scheduler is not configured again before the reference pass, because that pass uses the
    // listed origins and takes nothing from the hand-out.
    const Origins origins = drain(s);
    {
        // Tile after tile, in hand-out order; each tile adds its own offset, so the overlaps
        // show the order.
        GIMG<float> t(s.tileWidth, s.tileHeight);
        for (auto [x, y] : origins) {
            s.getBlock(x, y, 0, &t);
            ASSERT_EQ(prim::addC(offsetOf(x, y), t.roiData, t.step, t.roiSize()), prim::kOk);
            s.saveOutBlock(x, y, 0, &t);
        }
    }
    const std::thread::id caller = std::this_thread::get_id();
    struct Case {
        // The cases cover a single thread with and without batching, batches that do not match the
        // thread count, and a batch of 100, more than the pass has tiles.
        int threads, batch;
    } cases[] = {{1, 1}, {1, 4}, {2, 3}, {4, 8}, {4, 100}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.threads << " threads, batch " << c.batch);
        ASSERT_EQ(s.configure(1, ins, 1, oo, 128, 128, 8, 2), 1);
        std::vector<std::unique_ptr<GIMG<float>>> tiles;
        // Two batches of buffers: while the calling thread writes one batch, the workers already
        // fill the other. With a single set, a tile could be overwritten before it was saved.
        for (int i = 0; i < 2 * c.batch; ++i)
            tiles.push_back(std::make_unique<GIMG<float>>(s.tileWidth, s.tileHeight));
        // Remembers which tile was worked in each slot. Workers use different slots at a time, so
        // the entries need no lock.
        std::vector<std::pair<int, int>> workedIn(2 * c.batch, {-1, -1});
        Origins written;
        // These counters are raised without a lock, so the totals are right only if the loop does
        // not run the counting callbacks at the same time.
        int finished = 0, reported = 0;
        bool offThread = false;
        const bool done = runTilesInOrder(
            s, c.batch, c.threads,
            [&](int slot, int x, int y) {
                s.getBlock(x, y, 0, tiles[slot].get());
                EXPECT_EQ(prim::addC(offsetOf(x, y), tiles[slot]->roiData, tiles[slot]->step,
                                     tiles[slot]->roiSize()),
                          prim::kOk);
                workedIn[slot] = {x, y};
            },
            [&](int, int count) { finished += count; },
            [&](int slot, int x, int y) {
                offThread |= std::this_thread::get_id() != caller;
                // The tile given for writing must be the one whose pixels are in this slot. The
                // reset afterwards makes a second write from the same slot, without new work, fail
                // here.
                EXPECT_EQ(workedIn[slot], std::make_pair(x, y)) << "slot " << slot;
                workedIn[slot] = {-1, -1}; // free for the next batch
                s.saveOutBlock(x, y, 0, tiles[slot].get());
                written.emplace_back(x, y);
            },
            [&](int count) {
                reported += count;
                return true;
            });
        EXPECT_TRUE(done);
        EXPECT_FALSE(offThread);
        // Equality of the lists covers order and completeness at once: a missing, repeated or
        // swapped tile would all show.
        EXPECT_EQ(written, origins);
        EXPECT_EQ(finished, static_cast<int>(origins.size()));
        EXPECT_EQ(reported, static_cast<int>(origins.size()));
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x)
                ASSERT_EQ(out.roiRow(y)[x], seq.roiRow(y)[x]) << x << "," << y;
    }

    // A false from `written` ends the pass; a failure in a tile reaches the caller.
    ASSERT_EQ(s.configure(1, ins, 1, oo, 128, 128, 8, 2), 1);
    int worked = 0;
    EXPECT_FALSE(runTilesInOrder(
        s, 2, 2,
        [&](int, int, int) {
            // Two workers may run this at the same time, so the count is guarded.
            std::lock_guard<std::mutex> g(zr::engineLock());
            ++worked;
        },
        [](int, int) {}, [](int, int, int) {}, [](int) { return false; }));
    // The second batch has been started by the time the first is reported as written, so 2 + 2
    // tiles are worked before the false takes effect, and no third batch begins.
    EXPECT_EQ(worked, 4) << "two batches: the first written, the second worked on meanwhile";
    ASSERT_EQ(s.configure(1, ins, 1, oo, 128, 128, 8, 2), 1);
    EXPECT_THROW(runTilesInOrder(
                     s, 3, 4,
                     [&](int slot, int, int) {
                         // Slots run from 0 to 5 with a batch of 3, so slot 4 lies beyond the
                         // first three and the failure comes after the pass is under way.
                         if (slot == 4) throw zr::Fault::ImageOutOfMemory;
                     },
                     [](int, int) {}, [](int, int, int) {}, [](int) { return true; }),
                 zr::Fault);
}

} // namespace
