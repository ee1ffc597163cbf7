// Noise-normalising table set-up and the host-pixel to plane conversions on a 12-megapixel image.
#include "NoiseNormalize.h"

#include <benchmark/benchmark.h>
#include <omp.h>

#include <memory>
#include <numeric>
#include <random>
#include <vector>

namespace {

// Times the table set-up and the round trip from packed 8-bit RGB to three planes and back. The
// fixture owns the table buffers, the random pixels and the planes, and lends raw pointers to
// them, so it must outlive the calls.
constexpr int kW = 4240, kH = 2832; // 12 megapixels

struct Fixture {
    std::vector<int16_t> fwd = std::vector<int16_t>(kNoiseTableSize);
    std::vector<int16_t> inv = std::vector<int16_t>(kNoiseTableSize);
    NoiseNormTables tables;
    std::vector<uint8_t> rgb = std::vector<uint8_t>(size_t(kW) * kH * 3);
    std::unique_ptr<GIMG<short>> planes[3];
    IMG<short, 1>* p[3];
    NoiseNormTables* t3[3] = {&tables, &tables, &tables};
    Fixture() {
        // The tables point into the fixture's own vectors, so these pointers have to be set before
        // setup runs.
        tables.forward = fwd.data();
        tables.inverse = inv.data();
        tables.setup(0.01f, 0.02f, 0.015f, 0.95f);
        std::mt19937 rng(1);
        for (auto& v : rgb) v = static_cast<uint8_t>(rng());
        for (int c = 0; c < 3; ++c) {
            planes[c] = std::make_unique<GIMG<short>>(kW + 112, kH + 112);
            p[c] = planes[c].get();
        }
    }
};

void BM_TableSetup(benchmark::State& state) {
    Fixture f;
    for (auto _ : state) benchmark::DoNotOptimize(f.tables.setup(0.01f, 0.02f, 0.015f, 0.95f));
    state.counters["threads"] = omp_get_max_threads();
    state.counters["checksum"] = std::accumulate(f.fwd.begin(), f.fwd.end(), 0.0);
}
BENCHMARK(BM_TableSetup)->Unit(benchmark::kMillisecond);

void BM_RgbToYuvToRgb8(benchmark::State& state) {
    // Static, so repetitions share one image and one set of tables.
    static Fixture f;
    for (auto _ : state) {
        zrRGBToYUV(f.rgb.data(), kW * 3, kW, kH, f.p, f.t3);
        // Writes back into the source buffer, so the next iteration converts this one's output.
        zrYUVToRGB(f.p, f.rgb.data(), kW * 3, kW, kH, f.t3);
    }
    state.counters["threads"] = omp_get_max_threads();
    // Sums the first 1048576 bytes, not pixels.
    state.counters["checksum"] = std::accumulate(f.rgb.begin(), f.rgb.begin() + (1 << 20), 0.0);
    state.SetItemsProcessed(state.iterations() * kW * kH);
}
BENCHMARK(BM_RgbToYuvToRgb8)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly();

} // namespace
