// Stages around the noise filter on a 12-megapixel plane: the chroma cross median, Richardson-Lucy
// tiles (separable against direct kernel) and the black-level tone curve.
#include "DRRecover.h"
#include "LucyRichardsonSharpen.h"
#include "prim_deconv.h"
#include "zrmedian.h"

#include <benchmark/benchmark.h>
#include <omp.h>

#include <cmath>
#include <random>
#include <vector>

namespace {

// Times three separate stages: the in-place chroma median at one and four threads, Richardson-Lucy
// iterations on a single tile by either convolution path, and the tone curve. The plane benchmarks
// fill their input from a fixed seed, and each benchmark reports a checksum, so runs with
// different settings can be compared for equal results.
constexpr int kW = 4240 + 112, kH = 2832 + 112; // a padded 12-megapixel plane

void fillPlane(GIMG<short>& p, unsigned seed) {
    std::mt19937 rng(seed);
    // The subtraction is unsigned and wraps for small remainders; the cast to short brings it
    // back, so samples run from -2000 to 1999.
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x) p.roiRow(y)[x] = static_cast<short>(rng() % 4000 - 2000);
}

double checksum(const GIMG<short>& p) {
    double s = 0;
    for (int y = 0; y < p.height; y += 7)
        for (int x = 0; x < p.width; ++x) s += p.roiRow(y)[x];
    return s;
}

void BM_MedianCrossInPlace(benchmark::State& state) {
    omp_set_num_threads(static_cast<int>(state.range(0)));
    GIMG<short> plane(kW, kH);
    for (auto _ : state) {
        state.PauseTiming();
        // The median overwrites its input, so the plane is refilled with the same noise while the
        // clock is paused.
        fillPlane(plane, 1);
        state.ResumeTiming();
        medianCrossInPlace(&plane, 1);
    }
    state.counters["threads"] = omp_get_max_threads();
    state.counters["checksum"] = checksum(plane);
    state.SetItemsProcessed(state.iterations() * int64_t(kW) * kH);
}
BENCHMARK(BM_MedianCrossInPlace)
    ->Arg(1)
    ->Arg(4)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly();

// One 240 x 240 tile as the noise-reduction export runs it: sigma 1.3, 13 iterations.
void BM_RichardsonLucyTile(benchmark::State& state) {
    const bool direct = state.range(0) != 0;
    const int T = 240;
    GIMG<float> src(T, T), dst(T, T);
    std::mt19937 rng(2);
    // Samples run from 0.01 to 1.009; the offset keeps them above zero, as Richardson-Lucy works
    // with ratios.
    for (int y = 0; y < T; ++y)
        for (int x = 0; x < T; ++x) src.roiRow(y)[x] = 0.01f + (rng() % 1000) / 1000.0f;
    LucyRichardsonSharpen lr;
    lr.makeKernel(1.3f, 13, -1.0f);
    const int n = lr.kernelSize;
    prim::DeconvLRState* st = nullptr;
    // The state is sized for the tile plus the kernel's border: a kernel of 9 would give 240 + 9 -
    // 1 = 248 a side. It is allocated outside the timed loop.
    zr::check(prim::deconvLRInitAlloc(lr.kernel, n, {T + n - 1, T + n - 1}, lr.threshold, &st,
                                      direct ? prim::ConvPath::Direct : prim::ConvPath::Auto));
    for (auto _ : state)
        zr::check(prim::deconvLR(src.roiData, src.step, dst.roiData, dst.step, {T, T},
                                 lr.iterations, st));
    // Asks the state which path was really chosen, so it must come before the state is freed.
    state.SetLabel(prim::deconvLRSeparable(st) ? "separable" : "direct");
    prim::deconvLRFree(st);
    double s = 0;
    for (int y = 0; y < T; ++y) s += dst.roiRow(y)[y];
    state.counters["checksum"] = s;
    state.SetItemsProcessed(state.iterations() * T * T);
}
BENCHMARK(BM_RichardsonLucyTile)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly();

void BM_ToneCurve(benchmark::State& state) {
    omp_set_num_threads(4);
    GIMG<short> plane(kW, kH);
    fillPlane(plane, 3);
    // A temporary DRRecover is built per iteration, so its construction is timed too.
    for (auto _ : state) DRRecover().proc(&plane, 1000);
    state.counters["threads"] = omp_get_max_threads();
    state.counters["checksum"] = checksum(plane);
    state.SetItemsProcessed(state.iterations() * int64_t(kW) * kH);
}
BENCHMARK(BM_ToneCurve)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly();

} // namespace
