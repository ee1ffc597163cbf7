// Dual-tree complex wavelet transform: load, forward, inverse and store of one 800 x 800 tile at
// 4 levels (the wavelet chroma stage's tile), on the calling thread (the transform opens no
// parallel region; the stage runs its transforms side by side).
#include "DualTreeCwt.h"

#include <benchmark/benchmark.h>
#include <omp.h>

#include <cmath>
#include <numeric>
#include <random>
#include <vector>

namespace {

constexpr int kTile = 800, kLevels = 4;

void BM_ForwardInverse800L4(benchmark::State& state) {
    CwtTransform t(kTile, kTile, kLevels);
    std::vector<float> tile(size_t(kTile) * kTile), out(tile.size());
    std::mt19937 rng(1);
    std::normal_distribution<float> noise(0.0f, 0.05f);
    for (int y = 0; y < kTile; ++y)
        for (int x = 0; x < kTile; ++x)
            tile[size_t(y) * kTile + x] =
                0.3f * std::sin(x * 0.05f) * std::cos(y * 0.03f) + noise(rng);
    int rc = 0;
    for (auto _ : state) {
        rc |= t.image->load(tile.data(), kTile * 4, kTile, kTile);
        rc |= t.forward();
        rc |= t.inverse(false);
        rc |= t.image->store(out.data(), kTile * 4, kTile, kTile);
        benchmark::ClobberMemory();
    }
    double err = 0;
    for (size_t i = 0; i < tile.size(); ++i)
        err = std::max(err, double(std::fabs(out[i] - tile[i])));
    state.counters["threads"] = 1;
    state.counters["omp_max_threads"] = omp_get_max_threads();
    state.counters["status"] = rc;
    state.counters["max_err"] = err;
    state.counters["checksum"] = std::accumulate(out.begin(), out.end(), 0.0);
    state.SetItemsProcessed(state.iterations() * int64_t(kTile) * kTile);
}
BENCHMARK(BM_ForwardInverse800L4)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly();

// Forward alone, for the share of analysis and synthesis.
void BM_Forward800L4(benchmark::State& state) {
    CwtTransform t(kTile, kTile, kLevels);
    std::vector<float> tile(size_t(kTile) * kTile, 0.25f);
    t.image->load(tile.data(), kTile * 4, kTile, kTile);
    for (auto _ : state) {
        benchmark::DoNotOptimize(t.forward());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * int64_t(kTile) * kTile);
}
BENCHMARK(BM_Forward800L4)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly();

} // namespace
