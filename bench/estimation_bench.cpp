// Banding estimation on one 24-megapixel channel and through the banding call on a 16-megapixel
// 8-bit photo (rows and columns), noise level measurement on a decimated plane, and the ICC
// display conversion of a 12-megapixel view.
#include "BandingEst.h"
#include "Debanding.h"
#include "NoiseLevelEstimator.h"
#include "iccconvert.h"

#include <benchmark/benchmark.h>
#include <lcms2.h>
#include <omp.h>

#include <cmath>
#include <numeric>
#include <random>
#include <vector>

namespace {

// Times estBandingHor alone on a synthetic short plane. The benchmark argument s sets the
// window-like values in bp, and the checksum sums the table left by the last iteration.
void BM_BandingEstimate(benchmark::State& state) {
    const int w = 6000, h = 4000, s = static_cast<int>(state.range(0));
    // The initialiser runs on the first call only, so the 24 million noisy samples are made once
    // and shared by all arguments and repetitions. The plane is kept until the process ends.
    static GIMG<short>* plane = [] {
        auto* p = new GIMG<short>(6000, 4000);
        std::mt19937 rng(1);
        std::normal_distribution<float> n(0.0f, 300.0f);
        // Every 97th row, from row 0, is raised by 400 as the band to find. Without noise a sample
        // is at most 12000 + 5000 + 3 * 3999 + 400 = 29397, which leaves over 11 standard
        // deviations of noise below the short limit of 32767.
        for (int y = 0; y < 4000; ++y)
            for (int x = 0; x < 6000; ++x)
                p->roiRow(y)[x] = static_cast<short>(12000 + 5000 * std::sin(x / 50.0f) + 3 * y +
                                                     n(rng) + (y % 97 ? 0 : 400));
        return p;
    }();
    const int c = std::min(s, 80);
    // The third value is level at 1270 up to s = 5 and then grows without a jump, as 127 * 5 + 635
    // is also 1270. For s = 20 the first three are 40, 20 and 3175; for s = 35 they are 70, 35 and
    // 5080.
    const BandingParams bp{2 * c, c, s <= 5 ? 1270 : 127 * s + 635, 8.0f, 31877, 508};
    std::vector<int32_t> out(h);
    for (auto _ : state) estBandingHor(bp, plane, out.data());
    state.counters["threads"] = omp_get_max_threads();
    state.counters["checksum"] = std::accumulate(out.begin(), out.end(), 0.0);
    state.SetItemsProcessed(state.iterations() * int64_t(w) * h);
}
BENCHMARK(BM_BandingEstimate)
    ->Arg(5)
    ->Arg(20)
    ->Arg(35)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(3)
    ->ReportAggregatesOnly();

// The banding call as the program makes it for the default banding width 20: all three channels
// of a 4900 x 3265 8-bit photo, arg 1 rows, arg 2 columns.
void BM_BandingEstimate16MP(benchmark::State& state) {
    const int w = 4900, h = 3265, direction = static_cast<int>(state.range(0));
    static std::vector<uint8_t>* pixels = [] {
        auto* p = new std::vector<uint8_t>(size_t(4900) * 3265 * 3);
        std::mt19937 rng(5);
        std::normal_distribution<float> n(0.0f, 3.0f);
        for (int y = 0; y < 3265; ++y)
            for (int x = 0; x < 4900; ++x)
                for (int c = 0; c < 3; ++c) {
                    // Adding c to the phase makes the channels differ. Every 61st row and every
                    // 47th column is 2 brighter, so the same photo has bands in both directions.
                    // Without noise the values stay within 50 to 174, far from the clamp.
                    const float v = 110 + 60 * std::sin(x / 300.0f + c) * std::cos(y / 200.0f) +
                                    (y % 61 ? 0 : 2) + (x % 47 ? 0 : 2) + n(rng);
                    (*p)[(size_t(y) * 4900 + x) * 3 + c] =
                        static_cast<uint8_t>(std::min(255.0f, std::max(0.0f, v)));
                }
        return p;
    }();
    // The record points into the shared pixels without copying them; type 1 is 8-bit, with rows of
    // 4900 * 3 = 14700 bytes.
    PSImage img{1, pixels->data(), w * 3, w, h, 0};
    // One entry per line and channel: 3 * 3265 = 9795 for rows, 3 * 4900 = 14700 for columns. The
    // size must follow the direction flag passed below.
    std::vector<int32_t> table(3 * static_cast<size_t>(direction == 1 ? h : w));
    for (auto _ : state) {
        // A new record for each call, so no progress state carries over.
        ProgressInfo info{0, 0, nullptr, nullptr, 0};
        if (bandingEstimate(&info, &img, direction == 2, 20, table.data()) != 1)
            state.SkipWithError("banding call failed");
    }
    state.counters["threads"] = omp_get_max_threads();
    state.counters["checksum"] = std::accumulate(table.begin(), table.end(), 0.0);
}
BENCHMARK(BM_BandingEstimate16MP)
    ->Arg(1)
    ->Arg(2)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(3)
    ->ReportAggregatesOnly();

// The three planes share one sine pattern but get different noise, because a single generator runs
// on through them.
void BM_NoiseLevel(benchmark::State& state) {
    const int w = 1500, h = 1000; // a 24-megapixel image decimated by 4
    GIMG<float> planes[3] = {{w, h}, {w, h}, {w, h}};
    std::mt19937 rng(2);
    std::normal_distribution<float> n(0.0f, 0.01f);
    for (auto& p : planes)
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) p.roiRow(y)[x] = 0.5f + 0.3f * std::sin(x / 40.0f) + n(rng);
    const IMG<float, 1>* ptr[3] = {&planes[0], &planes[1], &planes[2]};
    float out[3] = {};
    for (auto _ : state) {
        // Built inside the loop, so construction is timed too and each estimate starts from a
        // fresh object.
        NoiseLevelEstimator e(0.1f, 0.15f, 0.85f);
        e.estimate(ptr, out);
    }
    state.counters["checksum"] = out[0] + out[1] + out[2];
    state.SetItemsProcessed(state.iterations() * int64_t(w) * h);
}
BENCHMARK(BM_NoiseLevel)->Unit(benchmark::kMillisecond)->Repetitions(3)->ReportAggregatesOnly();

void BM_IccConvertQImage(benchmark::State& state) {
    const int w = 4240, h = 2832;
    std::vector<uint8_t> source(size_t(w) * h * 4);
    std::mt19937 rng(3);
    for (auto& v : source) v = static_cast<uint8_t>(rng());
    std::vector<uint8_t> img = source;
    const cmsCIExyY white = {0.3127, 0.3290, 1.0};
    const cmsCIExyYTRIPLE prim = {{0.708, 0.292, 1.0}, {0.170, 0.797, 1.0}, {0.131, 0.046, 1.0}};
    cmsToneCurve* g = cmsBuildGamma(nullptr, 2.2);
    // All three channels share one curve object, which is why it is freed just once below.
    cmsToneCurve* curves[3] = {g, g, g};
    cmsHPROFILE p = cmsCreateRGBProfile(&white, &prim, curves);
    cmsUInt32Number n = 0;
    // With a null buffer this only reports the size needed; the second call writes the profile
    // into a buffer of that size.
    cmsSaveProfileToMem(p, nullptr, &n);
    std::vector<uint8_t> wide(n);
    cmsSaveProfileToMem(p, wide.data(), &n);
    cmsCloseProfile(p);
    cmsFreeToneCurve(g);
    for (auto _ : state) {
        state.PauseTiming(); // convert the same pixels every time, so the checksum is stable
        img = source;
        state.ResumeTiming();
        iccConvertQImage(nullptr, 0, wide.data(), int(wide.size()), img.data(), w * 4, w, h);
    }
    state.counters["threads"] = omp_get_max_threads();
    // Sums only the first 1048576 bytes. At 4240 * 4 = 16960 bytes a row that is 61 full rows and
    // part of the next, so differences further down do not show.
    state.counters["checksum"] = std::accumulate(img.begin(), img.begin() + (1 << 20), 0.0);
    state.SetItemsProcessed(state.iterations() * int64_t(w) * h);
}
BENCHMARK(BM_IccConvertQImage)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(3)
    ->ReportAggregatesOnly();

} // namespace
