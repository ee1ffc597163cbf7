// The 16-bit Laplacian pyramid (3 levels built and collapsed) and a tile scheduler pass with
// unchanged tiles, on a 12-megapixel plane.
#include "BlockProcPmPnT.h"
#include "PyramidLap16s.h"
#include "zromp.h"

#include <benchmark/benchmark.h>
#include <omp.h>

#include <random>

namespace {

// Times a pyramid built and fully collapsed, and a pass that reads tiles and saves them unaltered,
// which leaves the cost of the scheduler itself. Both start from a plane of seeded random samples
// and report a sparse checksum.
constexpr int kW = 4240, kH = 2832; // 12 megapixels

void fillRandom(IMG<short, 1>& p) {
    std::mt19937 rng(1);
    // The mask keeps 15 bits, so samples run from 0 to 32767 and are never negative.
    for (int y = 0; y < p.roiHeight; ++y)
        for (int x = 0; x < p.roiWidth; ++x) p.roiRow(y)[x] = static_cast<short>(rng() & 0x7fff);
}

double checksum(const IMG<short, 1>& p) {
    double s = 0;
    // Takes one sample from every seventh row, moving along the diagonal; the modulo keeps the
    // column inside planes taller than wide.
    for (int y = 0; y < p.roiHeight; y += 7) s += p.roiRow(y)[y % p.roiWidth];
    return s;
}

void BM_PyramidBuildCollapse3(benchmark::State& state) {
    GIMG<short> plane(kW, kH);
    fillRandom(plane);
    for (auto _ : state) {
        PyramidLap16s p(&plane, 3);
        // The call in the condition does the work; the loop ends at the first result that is not
        // positive.
        while (p.collapseLevel() > 0) {
        }
    }
    state.counters["threads"] = omp_get_max_threads();
    state.counters["checksum"] = checksum(plane);
    state.SetItemsProcessed(state.iterations() * kW * kH);
}
BENCHMARK(BM_PyramidBuildCollapse3)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly();

// Tile size, overlap and margin from the arguments.
void BM_SchedulerIdentityPass(benchmark::State& state) {
    GIMG<short> in(kW, kH), out(kW, kH);
    fillRandom(in);
    IMG<short, 1>* ins[] = {&in};
    IMG<short, 1>* outs[] = {&out};
    BlockProcPmPnT s;
    const int block = static_cast<int>(state.range(0));
    for (auto _ : state) {
        // Configured anew per iteration, because the loop below draws tiles until none are left.
        s.configure(1, ins, 1, outs, block, block, static_cast<int>(state.range(1)),
                    static_cast<int>(state.range(2)));
        zr::OmpExceptionCarrier carrier;
#pragma omp parallel default(none) shared(s, carrier)
        // An exception may not leave an OpenMP parallel region, so the carrier takes it here and
        // rethrow raises it after the threads have joined.
        carrier.run([&] {
            // One tile buffer per thread; only the scheduler and the carrier are shared.
            GIMG<float> tile(s.tileWidth, s.tileHeight);
            int x, y;
            while (s.getABlockLoc(&x, &y)) {
                s.getBlock(x, y, 0, &tile);
                s.saveOutBlock(x, y, 0, &tile);
            }
        });
        carrier.rethrow();
    }
    state.counters["threads"] = omp_get_max_threads();
    state.counters["tiles"] = s.tilesX * s.tilesY;
    state.counters["checksum"] = checksum(out);
    state.SetItemsProcessed(state.iterations() * kW * kH);
}
BENCHMARK(BM_SchedulerIdentityPass)
    ->Args({128, 8, 2})
    ->Args({240, 32, 12})
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly();

} // namespace
