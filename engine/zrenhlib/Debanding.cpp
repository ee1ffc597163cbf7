#include "Debanding.h"

#include "prim_elementwise.h"
#include "prim_signal.h"

#include <omp.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr short kMasked = 32767; // marks pixels that do not vote; the largest value
constexpr int kColumnBlock = 16; // columns filtered together: 32 bytes of every row
// The consistency test of a row's offset (lineStandsApart): the row is cut into kSegments equal
// parts, and a part agrees when its median lies within half the offset of it, or within
// kAgreementSlack (five 8-bit levels in plane units) for small offsets.
constexpr int kSegments = 12;
constexpr int kAgreementSlack = 5 * 127;

// One kit vector split into equal per-thread slices, indexed by OpenMP thread number. Sized for
// `threads` slices: the loop using it must run with num_threads(threads) at most.
class ThreadSlices {
public:
    ThreadSlices(int threads, size_t perThread) : perThread_(perThread) {
        const size_t total = static_cast<size_t>(threads) * perThread;
        if (total == 0) return;
        if (total > static_cast<size_t>(INT_MAX)) throw zr::Fault::VectorOutOfMemory;
        data_ = prim::mallocVector<int16_t>(static_cast<int>(total));
        if (!data_) throw zr::Fault::VectorOutOfMemory;
    }
    ~ThreadSlices() { prim::freeVector(data_); }
    ThreadSlices(const ThreadSlices&) = delete;
    ThreadSlices& operator=(const ThreadSlices&) = delete;
    int16_t* slice(int thread) const { return data_ + static_cast<size_t>(thread) * perThread_; }

private:
    int16_t* data_ = nullptr;
    size_t perThread_;
};

int teamSize() {
    return std::max(1, omp_get_max_threads());
}

// One running-median state per thread, indexed by OpenMP thread number.
class MedianStates {
public:
    explicit MedianStates(int threads) : states_(static_cast<size_t>(threads), nullptr) {
        for (auto*& s : states_)
            if (prim::medianFilter1DInitAlloc(&s) != prim::kOk) {
                release();
                throw zr::Fault::VectorOutOfMemory;
            }
    }
    ~MedianStates() { release(); }
    MedianStates(const MedianStates&) = delete;
    MedianStates& operator=(const MedianStates&) = delete;
    prim::MedianFilter1DState* of(int thread) const { return states_[thread]; }

private:
    void release() {
        for (auto*& s : states_) {
            prim::medianFilter1DFree(s);
            s = nullptr;
        }
    }
    std::vector<prim::MedianFilter1DState*> states_;
};

} // namespace

void horLPF(const BandingParams& params, const IMG<short, 1>* src, IMG<short, 1>* dst) {
    const int w = src->roiWidth, h = src->roiHeight;
    if (w <= 0 || h <= 0) return;
    const int r = std::max(0, params.rowHalfWidth);
    const int nt = teamSize();
    MedianStates states(nt);
#pragma omp parallel for num_threads(nt) schedule(static) default(none)                            \
    shared(src, dst, states, w, h, r)
    for (int y = 0; y < h; ++y)
        // Rows of the plane and this thread's own state, never empty.
        prim::dropStatus(prim::medianFilter1D(src->roiRow(y), dst->roiRow(y), w, r,
                                              states.of(omp_get_thread_num())));
}

void vertMedHPF(const BandingParams& params, IMG<short, 1>* plane) {
    const int w = plane->roiWidth, h = plane->roiHeight;
    if (w <= 0 || h <= 0) return;
    const int r = std::max(0, params.colHalfWidth);
    const int nt = teamSize();
    // Columns go through contiguous per-thread buffers, kColumnBlock adjacent ones at a time so
    // that every row visit reads a whole cache line. Per thread: the columns and one median.
    const size_t hs = static_cast<size_t>(h);
    const size_t perThread = (kColumnBlock + 1) * hs;
    ThreadSlices buffers(nt, perThread);
    MedianStates states(nt);
    const int blocks = (w + kColumnBlock - 1) / kColumnBlock;
#pragma omp parallel for num_threads(nt) schedule(static) default(none)                            \
    shared(plane, buffers, states, w, h, hs, r, blocks)
    for (int b = 0; b < blocks; ++b) {
        const int x0 = b * kColumnBlock, n = w - x0 < kColumnBlock ? w - x0 : kColumnBlock;
        int16_t* columns = buffers.slice(omp_get_thread_num());
        int16_t* median = columns + kColumnBlock * hs;
        for (int y = 0; y < h; ++y) {
            const short* row = plane->roiRow(y) + x0;
            for (int c = 0; c < n; ++c) columns[c * hs + y] = row[c];
        }
        for (int c = 0; c < n; ++c) {
            // Columns of this call's own buffers, never empty.
            prim::dropStatus(prim::medianFilter1D(columns + c * hs, median, h, r,
                                                  states.of(omp_get_thread_num())));
            prim::dropStatus(prim::subSat(median, columns + c * hs, h));
        }
        for (int y = 0; y < h; ++y) {
            short* row = plane->roiRow(y) + x0;
            for (int c = 0; c < n; ++c) row[c] = columns[c * hs + y];
        }
    }
}

int lineMedian(const BandingParams& params, short* scratchRow, const short* planeRow, int width) {
    const int w = width;
    // Marking runs on the calling thread: this is called from inside the row loop. The usable
    // values (every value but the marker) are counted by their high byte on the way.
    int32_t high[256] = {};
    for (int x = 0; x < w; ++x) {
        if (planeRow[x] > params.brightLimit || planeRow[x] < params.darkLimit)
            scratchRow[x] = kMasked;
        const int v = scratchRow[x] + 32768;
        high[v >> 8] += scratchRow[x] != kMasked;
    }
    if (w <= 2) return 0;

    // i is the index of the last usable value, as if the row were sorted with the markers
    // gathered at its end.
    int usable = 0;
    for (int32_t n : high) usable += n;
    const int i = usable - 1;
    if (i <= 1) return 0;
    if (i < std::max(w / 3, std::min(w, 400)) || i < 30) return 0;

    // Their median, the lower middle one for an even count: the value that index i / 2 of the
    // sorted row would hold, selected by its high byte and then its low byte, in O(w).
    int rank = i / 2, hb = 0;
    while (rank >= high[hb]) rank -= high[hb++];
    int32_t low[256] = {};
    for (int x = 0; x < w; ++x) {
        const int v = scratchRow[x] + 32768;
        low[v & 255] += (v >> 8) == hb && scratchRow[x] != kMasked;
    }
    int lb = 0;
    while (rank >= low[lb]) rank -= low[lb++];
    return (hb << 8 | lb) - 32768;
}

bool lineStandsApart(const short* scratchRow, int width, int offset) {
    const int tolerance = std::max(std::abs(offset) / 2, kAgreementSlack);
    const int low = offset - tolerance, high = offset + tolerance;
    int voting = 0, disagreeing = 0;
    for (int k = 0; k < kSegments; ++k) {
        const int begin = static_cast<int>(static_cast<long long>(k) * width / kSegments);
        const int end = static_cast<int>(static_cast<long long>(k + 1) * width / kSegments);
        // The segment's median, the lower middle one (index (n - 1) / 2 of its sorted usable
        // values) as lineMedian takes it, lies in [low, high] when at most (n - 1) / 2 values are
        // below low and at least (n - 1) / 2 + 1 are not above high: counts, no selection.
        int n = 0, below = 0, notAbove = 0;
        for (int x = begin; x < end; ++x) {
            const int v = scratchRow[x];
            if (v == kMasked) continue;
            ++n;
            below += v < low;
            notAbove += v <= high;
        }
        if (n == 0 || 3 * n < end - begin) continue; // under a third usable: no vote
        ++voting;
        const int middle = (n - 1) / 2;
        if (below > middle || notAbove < middle + 1) ++disagreeing;
    }
    return voting >= 2 && 3 * disagreeing <= voting;
}

int estBandingHor(const BandingParams& params, const IMG<short, 1>* plane, int32_t* result) {
    const int w = plane->roiWidth, h = plane->roiHeight;
    if (h <= 0) return 0;
    if (w <= 2) { // no row can qualify
        std::fill(result, result + h, 0);
        return 0;
    }
    GIMG<short> scratch(w, h);
    horLPF(params, plane, &scratch);
    vertMedHPF(params, &scratch);

#pragma omp parallel for schedule(static) default(none) shared(params, plane, scratch, result, w, h)
    for (int y = 0; y < h; ++y) {
        short* row = scratch.roiRow(y);
        const int offset = lineMedian(params, row, plane->roiRow(y), w);
        result[y] = offset != 0 && lineStandsApart(row, w, offset) ? offset : 0;
    }

    const int32_t limit = params.limit;
    for (int y = 0; y < h; ++y)
        if (result[y] > limit || result[y] < -limit) result[y] = 0;
    return 0;
}
