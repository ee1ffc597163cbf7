// The non-local filters on a 512 x 512 noisy texture: the colour filter (patch 8, block 32, one
// plane matched and filtered) and the multi-plane filter (patch 10, block 32, one plane). Plans
// are made once, outside the timed loop.
#include "NLImQuenvar.h"
#include "NLImQvCn.h"

#include <benchmark/benchmark.h>
#include <omp.h>

#include <cmath>
#include <memory>
#include <random>

namespace {

// Times two non-local filters on the same synthetic texture, a sine pattern with Gaussian noise
// from a fixed seed. Each benchmark builds its input, output and filter once, runs the filter once
// untimed and then repeats the same call in the timed loop. The input is separate from the output,
// so the iterations do the same work, and the checksum of the output shows whether a change
// altered the result.
constexpr int kSize = 512;

std::unique_ptr<GIMG<float>> noisyTexture() {
    auto p = std::make_unique<GIMG<float>>(kSize, kSize);
    std::mt19937 rng(1);
    std::normal_distribution<float> noise(0.0f, 0.02f);
    for (int y = 0; y < kSize; ++y)
        for (int x = 0; x < kSize; ++x)
            p->roiRow(y)[x] = 0.5f + 0.1f * std::sin(0.2f * x) * std::cos(0.13f * y) + noise(rng);
    return p;
}

double checksum(const GIMG<float>& p) {
    double s = 0;
    for (int y = 0; y < p.roiHeight; ++y)
        for (int x = 0; x < p.roiWidth; ++x) s += p.roiRow(y)[x];
    return s;
}

void BM_NLImQvCn(benchmark::State& state) {
    auto in = noisyTexture();
    GIMG<float> out(kSize, kSize);
    CNLImQvCn f(12, 1, 8, 32);
    f.setParams(0.11f, 1.75f, 3.0f, 0.02f, 1.5f, 0.03f, 1.5f, 1, 0.0f);
    // The one input plane serves both as the plane to match on and as the plane to filter.
    IMG<float, 1>* m[1] = {in.get()};
    IMG<float, 1>* d[1] = {&out};
    f.filterPlanes(1, m, in.get(), nullptr, 1, m, d); // warm-up
    for (auto _ : state) f.filterPlanes(1, m, in.get(), nullptr, 1, m, d);
    state.counters["threads"] = omp_get_max_threads();
    state.counters["checksum"] = checksum(out);
    state.SetItemsProcessed(state.iterations() * kSize * kSize);
}
BENCHMARK(BM_NLImQvCn)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly();

void BM_NLImQuenvar(benchmark::State& state) {
    auto in = noisyTexture();
    GIMG<float> out(kSize, kSize);
    CNLImQuenvar f(4, 2, 10, 32);
    // Equal to the standard deviation of the noise added in noisyTexture.
    f.sigmaCap[0] = 0.02f;
    f.distFactor = 2.5f;
    IMG<float, 1>* s[1] = {in.get()};
    IMG<float, 1>* d[1] = {&out};
    f.filterPlanes(in.get(), 1, s, d); // warm-up
    for (auto _ : state) f.filterPlanes(in.get(), 1, s, d);
    state.counters["threads"] = omp_get_max_threads();
    state.counters["checksum"] = checksum(out);
    // The 64-bit iteration count comes first, so the whole product is computed in 64 bits.
    state.SetItemsProcessed(state.iterations() * kSize * kSize);
}
BENCHMARK(BM_NLImQuenvar)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly();

} // namespace
