// The per-tile pieces of the block-matching filter on one 128 x 128 tile: the 3-D block DCT,
// matching (direct, as the base layer does, and at half resolution, as the finer layers do) and
// the group filtering. Single-threaded, as each runs inside one iteration of a layer's loop.
#include "BlockGroupFilter.h"
#include "DCT.h"
#include "ImBMAnn.h"

#include <benchmark/benchmark.h>
#include <omp.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

namespace {

constexpr int kTile = 128;

// A photo-like tile in plane units (value / 32768): gradients, an edge, texture, noise.
std::unique_ptr<GIMG<float>> makeTile() {
    auto t = std::make_unique<GIMG<float>>(kTile, kTile);
    std::mt19937 rng(7);
    std::normal_distribution<float> noise(0.0f, 0.02f);
    for (int y = 0; y < kTile; ++y)
        for (int x = 0; x < kTile; ++x) {
            float v = 0.3f + 0.002f * x + 0.001f * y;
            if (x + y > 140) v += 0.2f;
            if (y > 80) v += 0.05f * std::sin(0.8f * x) * std::sin(0.6f * y);
            *t->roiPixel(x, y) = v + noise(rng);
        }
    return t;
}

struct Request {
    BlockMatchRequest r;
    std::vector<int32_t> idx;
    std::vector<float> dist;
    explicit Request(int step) {
        r.tileWidth = r.tileHeight = kTile;
        r.gridWidth = r.gridHeight = kTile - 7;
        r.patchSize = 8;
        r.step = step;
        r.neighbours = 8;
        r.queryColumns = r.queryRows = (kTile - 8) / step + 1;
        idx.resize(static_cast<size_t>(8) * r.queryColumns * r.queryRows);
        dist.resize(idx.size());
        r.indices = idx.data();
        r.distances = dist.data();
    }
};

double tileChecksum(const IMG<float, 1>& t) {
    double s = 0;
    for (int y = 0; y < t.roiHeight; ++y)
        for (int x = 0; x < t.roiWidth; ++x) s += *t.roiPixel(x, y);
    return s;
}

void commonCounters(benchmark::State& state) {
    state.counters["threads"] = 1;
    state.counters["omp_max_threads"] = omp_get_max_threads();
}

void BM_BlockDct3dForwardInverse(benchmark::State& state) {
    alignas(32) float stack[512];
    std::mt19937 rng(1);
    std::uniform_real_distribution<float> d(-1, 1);
    for (float& v : stack) v = d(rng);
    for (auto _ : state) {
        nDCT8x8x8(stack);
        nIDCT8x8x8(stack);
        benchmark::ClobberMemory();
    }
    commonCounters(state);
    double s = 0;
    for (float v : stack) s += v;
    state.counters["checksum"] = s;
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BlockDct3dForwardInverse)->Repetitions(5)->ReportAggregatesOnly();

// Base layer: 8x8 patches, step 3 (41 x 41 references), 2 trees, 32 checks.
void BM_MatchTileDirect(benchmark::State& state) {
    auto tile = makeTile();
    Request q(3);
    BlockMatcherAnn m(2, 32, 0.5f);
    for (auto _ : state) benchmark::DoNotOptimize(m.proc(*tile, q.r));
    commonCounters(state);
    state.counters["refs"] = q.r.queryColumns * q.r.queryRows;
    state.counters["checksum"] = static_cast<double>(q.idx[100]);
}
BENCHMARK(BM_MatchTileDirect)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly();

// Finer layers: 4x4 patches on the 64 x 64 half tile, then the 8x8 refinement (31 x 31 refs).
void BM_MatchTileHalfRes(benchmark::State& state) {
    auto tile = makeTile();
    Request q(4);
    HalfResMatcher m;
    for (auto _ : state) benchmark::DoNotOptimize(m.match(*tile, &q.r));
    commonCounters(state);
    state.counters["refs"] = q.r.queryColumns * q.r.queryRows;
    state.counters["checksum"] = static_cast<double>(q.idx[100]);
}
BENCHMARK(BM_MatchTileHalfRes)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly();

// Group filtering of one tile with the step-4 match list (961 groups); arg 1 turns the detail
// boost on (0.3).
void BM_GroupFilterTile(benchmark::State& state) {
    auto source = makeTile();
    Request q(4);
    HalfResMatcher m;
    m.match(*source, &q.r);
    std::vector<float> table(64);
    for (int v = 0; v < 8; ++v)
        for (int u = 0; u < 8; ++u) table[8 * v + u] = 0.12f - 0.008f * (u + v);
    BlockGroupFilter f;
    f.setup(&q.r, table.data(), state.range(0) ? 0.3f : 0.0f);
    GIMG<float> tile(kTile, kTile);
    double checksum = 0;
    for (auto _ : state) {
        state.PauseTiming();
        zr::check(prim::copy<float>(source->roiData, source->step, tile.roiData, tile.step,
                                    tile.roiSize()));
        state.ResumeTiming();
        f.filter(tile, &q.r, 2.5f * 0.02f);
        benchmark::ClobberMemory();
    }
    checksum = tileChecksum(tile);
    commonCounters(state);
    state.counters["groups"] = q.r.queryColumns * q.r.queryRows;
    state.counters["checksum"] = checksum;
}
BENCHMARK(BM_GroupFilterTile)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly();

} // namespace
