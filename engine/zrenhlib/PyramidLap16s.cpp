#include "PyramidLap16s.h"

#include "prim_arith16s.h"
#include "prim_filter16s.h"

#include <algorithm>

namespace {

// 16384 x the products of the taps 0.05, 0.25, 0.4, 0.25, 0.05, rounded; the centre is 2620 (not
// 2621) so that the sum is exactly 16384. In the expansion, the entries meeting the non-zero
// samples of a zero-stuffed image sum to 4096 for every output phase.
constexpr int32_t kKernel[25] = {
    41,  205,  328,  205,  41,  //
    205, 1024, 1638, 1024, 205, //
    328, 1638, 2620, 1638, 328, //
    205, 1024, 1638, 1024, 205, //
    41,  205,  328,  205,  41,  //
};
constexpr int kReduceShift = 14; // 16384
constexpr int kExpandDivisor = 4096;
constexpr int kStripeMinRows = 32; // the expansion is split into 4 stripes from this height on
constexpr int kChunk = 256;
// Below this many output samples a loop runs on the calling thread: a team costs more than the
// work. The result does not depend on it.
constexpr long long kParallelMin = 65536;

} // namespace

void reduce2xLap(IMG<short, 1>* fine, IMG<short, 1>* half) {
    const int w = fine->roiWidth, h = fine->roiHeight;
    const int w2 = half->roiWidth, h2 = half->roiHeight;
    const int cols = w < 2 * w2 ? w / 2 : w2;
    const int rows = h < 2 * h2 ? h / 2 : h2;
    if (w <= 0 || h <= 0) return;

    if (cols > 0 && rows > 0) {
        // Fine with a 2-sample replicated border, so the 5x5 window never leaves the buffer.
        GIMG<short> bordered(w + 4, h + 4);
        bordered.offsetROI(2, 2);
        bordered.roiWidth = w;
        bordered.roiHeight = h;
        bordered.status =
            prim::copy<short>(fine->roiData, fine->step, bordered.roiData, bordered.step, {w, h});
        bordered.resetROI();
        bordered.replicateBorder(2, 2, 2, 2);

        // half(x, y) = floor(sum K(i, j) * fine(2x + j, 2y + i) / 16384), i, j in -2..2.
#pragma omp parallel for schedule(static) default(none)                                            \
    shared(bordered, half, cols, rows, kKernel, kChunk,                                            \
           kReduceShift) if (static_cast <long long>(cols) * rows >= kParallelMin)
        for (int y = 0; y < rows; ++y) {
            int32_t acc[kChunk];
            short* out = half->roiRow(y);
            for (int x0 = 0; x0 < cols; x0 += kChunk) {
                const int n = std::min(kChunk, cols - x0);
                std::fill(acc, acc + n, 0);
                for (int i = 0; i < 5; ++i) {
                    const short* src = bordered.dataRow(2 * y + i) + 2 * x0;
                    for (int j = 0; j < 5; ++j) {
                        const int32_t k = kKernel[i * 5 + j];
                        const short* s = src + j;
                        for (int x = 0; x < n; ++x) acc[x] += k * s[2 * x];
                    }
                }
                for (int x = 0; x < n; ++x)
                    out[x0 + x] = static_cast<short>(acc[x] >> kReduceShift);
            }
        }
    }

    // fine -= expand(half): the band.
    GIMG<short> expanded(w, h);
    expand2x(half, &expanded);
    fine->status =
        prim::subSfs(expanded.roiData, expanded.step, fine->roiData, fine->step, {w, h}, 0);
}

void expand2x(IMG<short, 1>* src, IMG<short, 1>* dst) {
    const int w = src->roiWidth, h = src->roiHeight;
    const int W = dst->roiWidth, H = dst->roiHeight;
    if (W <= 0 || H <= 0) return;
    const int cols = W < 2 * w ? W / 2 : w;
    const int rows = H < 2 * h ? H / 2 : h;

    // src zero-stuffed at the even positions of a zero-padded (W + 4) x (H + 4) image.
    GIMG<short> stuffed(W + 4, H + 4);
    stuffed.status = prim::set<short>(0, stuffed.roiData, stuffed.step, stuffed.roiSize());
    if (cols > 0) {
#pragma omp parallel for schedule(static) default(none)                                            \
    shared(stuffed, src, cols, rows) if (static_cast <long long>(cols) * rows >= kParallelMin)
        for (int i = 0; i < rows; ++i) {
            const short* s = src->roiRow(i);
            short* d = stuffed.dataRow(2 * i + 2) + 2;
            for (int j = 0; j < cols; ++j) d[2 * j] = s[j];
        }
    }
    stuffed.offsetROI(2, 2);
    stuffed.roiWidth = W;
    stuffed.roiHeight = H;

    if (H < kStripeMinRows) {
        dst->status = prim::filter16s(stuffed.roiData, stuffed.step, dst->roiData, dst->step,
                                      {W, H}, kKernel, 5, 5, 2, 2, kExpandDivisor);
        return;
    }
    // Four horizontal stripes, the last taking the remainder; the same result as one call.
    const int q = H / 4;
    prim::Status status[4] = {};
#pragma omp parallel for schedule(static) default(none)                                            \
    shared(stuffed, dst, W, H, q, status, kKernel,                                                 \
           kExpandDivisor) if (static_cast <long long>(W) * H >= kParallelMin)
    for (int s = 0; s < 4; ++s) {
        const int y0 = s * q;
        const int y1 = s == 3 ? H : y0 + q;
        status[s] = prim::filter16s(stuffed.roiRow(y0), stuffed.step, dst->roiRow(y0), dst->step,
                                    {W, y1 - y0}, kKernel, 5, 5, 2, 2, kExpandDivisor);
    }
    dst->status =
        status[0] ? status[0] : (status[1] ? status[1] : (status[2] ? status[2] : status[3]));
}

PyramidLap16s::PyramidLap16s(IMG<short, 1>* plane, int levels) {
    level[0] = plane;
    levelCount = !plane ? 0 : (levels >= kMaxLevels ? -1 : levels);
    try {
        for (int k = 1; k <= levelCount; ++k) {
            level[k] = new GIMG<short>(level[k - 1]->roiWidth / 2, level[k - 1]->roiHeight / 2);
            reduce2xLap(level[k - 1], level[k]);
        }
    } catch (...) {
        for (int k = 1; k < kMaxLevels; ++k) delete level[k];
        throw;
    }
}

PyramidLap16s::~PyramidLap16s() {
    for (int k = 1; k < kMaxLevels; ++k) delete level[k];
}

int PyramidLap16s::expandLevel(IMG<short, 1>* dst, int maxLevel) {
    const int b = std::min(levelCount, maxLevel);
    if (b <= 0 || !dst) return 0;
    const IMG<short, 1>* finer = level[b - 1];
    if (dst->roiWidth != finer->roiWidth || dst->roiHeight != finer->roiHeight) return 0;
    expand2x(level[b], dst);
    return b - 1;
}

namespace {
// fine += expansion of coarse, saturating.
void addExpansion(IMG<short, 1>* coarse, IMG<short, 1>* fine) {
    GIMG<short> expanded(fine->roiWidth, fine->roiHeight);
    expand2x(coarse, &expanded);
    fine->status = prim::addSfs(expanded.roiData, expanded.step, fine->roiData, fine->step,
                                fine->roiSize(), 0);
}
} // namespace

int PyramidLap16s::collapseLevel() {
    const int n = levelCount;
    if (n <= 0) return 0;
    addExpansion(level[n], level[n - 1]);
    delete level[n];
    level[n] = nullptr;
    return --levelCount;
}

int PyramidLap16s::mergeLevel(int k) {
    const int n = levelCount;
    if (k < 1 || k >= n) return 0;
    addExpansion(level[k], level[k - 1]);
    IMG<short, 1>* coarse = level[k];
    coarse->status = prim::set<short>(0, coarse->roiData, coarse->step, coarse->roiSize());
    return n;
}
