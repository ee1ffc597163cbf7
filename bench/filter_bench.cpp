// The multiscale filter on a 12-megapixel luma/chroma plane set with noise of sigma 20/255:
// time of each stage, and of a whole run per megapixel. Wall time, 4 threads as the
// noise-reduction call uses.
#include "Quenvar3DCT.h"

#include <benchmark/benchmark.h>
#include <omp.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

namespace {

// Times the five stages of the transform filter one by one on a synthetic noisy scene. The scene
// is generated once and copied into fresh planes for each iteration with the benchmark clock
// paused, so each run starts from the same noise. A filter is then built, given the planes and
// driven through its stages in order, while a separate clock adds up the seconds per stage.
constexpr int kW = 4240, kH = 2832; // 12 megapixels
// Adds 96, rounds down to a multiple of 16 and adds 16 more: 4240 gives 4336 + 16 = 4352, 2832
// gives 2928 + 16 = 2944.
constexpr int kPw = 16 * ((kW + 96) / 16) + 16, kPh = 16 * ((kH + 96) / 16) + 16;
constexpr float kSigma = 20.0f / 255.0f;

// Padded planes of a smooth scene with edges and texture, plus noise.
struct PlaneSet {
    std::vector<short> data[3];
    PlaneSet() {
        std::mt19937 rng(1);
        std::normal_distribution<float> n(0.0f, kSigma * 32767.0f);
        for (int c = 0; c < 3; ++c) data[c].resize(size_t(kPw) * kPh);
        for (int y = 0; y < kPh; ++y)
            for (int x = 0; x < kPw; ++x) {
                const float fx = float(x) / kPw, fy = float(y) / kPh;
                // The comparison counts as 0 or 1, so the sine texture appears only in the lower
                // half.
                float Y = 0.2f + 0.6f * fx * fy + 0.1f * std::sin(x * 0.05f) * (fy > 0.5f);
                if (((x / 300) + (y / 300)) % 2) Y += 0.15f;
                const float v[3] = {Y, 0.1f * (fx - 0.5f), 0.1f * (0.5f - fy)};
                for (int c = 0; c < 3; ++c) {
                    // Clamped before the cast, because a float outside the range of short has no
                    // defined conversion; luma alone can come near 1.05 * 32767 before noise.
                    const float s = std::min(32767.0f, std::max(-32767.0f, v[c] * 32767 + n(rng)));
                    data[c][size_t(y) * kPw + x] = static_cast<short>(s);
                }
            }
    }
};

void BM_FilterStages(benchmark::State& state) {
    // Static, so the slow scene generation happens once even if the library calls this function
    // again.
    static PlaneSet source;
    omp_set_num_threads(static_cast<int>(state.range(0)));
    double stage[5] = {};
    double checksum = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::unique_ptr<GIMG<short>> planes[3];
        for (int c = 0; c < 3; ++c) {
            planes[c] = std::make_unique<GIMG<short>>(kPw, kPh);
            for (int y = 0; y < kPh; ++y)
                std::copy_n(&source.data[c][size_t(y) * kPw], kPw, planes[c]->roiRow(y));
        }
        state.ResumeTiming();
        Quenvar3DCTFilter f;
        const float t = 2.5f * kSigma;
        const float layers[4] = {t, t, t, t};
        const float ratios[4] = {1, 0.5f, 0.5f, 1};
        f.setParams(1, 0.3f, layers, ratios, 0.0f, 0.0f, 0.0f);
        for (int c = 0; c < 3; ++c) f.addPlane(planes[c].get());
        int (Quenvar3DCTFilter::*stages[5])() = {
            &Quenvar3DCTFilter::qvBaseLayer, &Quenvar3DCTFilter::qvLayer2,
            &Quenvar3DCTFilter::qvLayer1G, &Quenvar3DCTFilter::qvLayer0G,
            &Quenvar3DCTFilter::chromaStage};
        for (int s = 0; s < 5; ++s) {
            const auto t0 = std::chrono::steady_clock::now();
            (f.*stages[s])();
            stage[s] +=
                std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        }
        // Reset each time, so the reported sum covers the last iteration only.
        checksum = 0;
        for (int y = 0; y < kPh; y += 97)
            for (int x = 0; x < kPw; x += 89) checksum += planes[0]->roiRow(y)[x];
    }
    const char* names[5] = {"base_s", "layer2_s", "layer1_s", "layer0_s", "chroma_s"};
    for (int s = 0; s < 5; ++s)
        state.counters[names[s]] = benchmark::Counter(stage[s], benchmark::Counter::kAvgIterations);
    state.counters["threads"] = omp_get_max_threads();
    state.counters["checksum"] = checksum;
    // Divides by the 12.00768 megapixels of the unpadded image, although the stages also process
    // the padding.
    state.counters["s_per_mp"] = benchmark::Counter(
        (stage[0] + stage[1] + stage[2] + stage[3] + stage[4]) / (double(kW) * kH / 1e6),
        benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_FilterStages)->Arg(4)->Unit(benchmark::kSecond)->Iterations(2)->UseRealTime();

} // namespace
