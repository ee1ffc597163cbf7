#include "Debanding.h"

#include "prim_elementwise.h"
#include "prim_signal.h"

#include <omp.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

constexpr short kMasked = 32767; // marks pixels that do not vote; the largest value
constexpr int kColumnBlock = 16; // columns filtered together: 32 bytes of every row
// The judgement of a row's offset (estBandingLines), in plane units (127 to an 8-bit level).
constexpr int kLevel = 127;
constexpr int kSegments = 12;   // equal parts of a row that vote on its offset
constexpr int kNeighbours = 32; // rows on either side whose content scatter a row is judged by
constexpr int kPartStride = 4;  // a row's parts are measured on every 4th pixel
constexpr int kShapedRows = 2;  // and every other row's, for the neighbourhood
// An offset stands apart when it exceeds kApartFloor plus kApartFactor times the part of the
// content scatter beyond kNoiseScatter: scatter up to about a level is what noise gives rows,
// and the processing does not keep it as streaks; textured content scatters rows by several
// levels, whole rows of it as far as six times that in our test photos.
constexpr double kNoiseScatter = 0.9 * kLevel;
constexpr double kApartFactor = 7.5;
constexpr double kApartFloor = kLevel;
// Uncertain offsets are limited to this: a correction that cannot make a visible streak.
constexpr int kUncertainLimit = 3 * kLevel / 2;
// A segment agrees with the offset within half of it, or within kSlackFactor typical steps
// between adjacent segment medians in the neighbourhood (their scatter from noise and texture),
// or within kSlackFloor (the 8-bit quantisation of the samples).
constexpr double kSlackFactor = 2.0;
constexpr double kSlackFloor = 140;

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

// What estBandingLines keeps of a qualifying row besides its offset.
struct RowShape {
    int32_t halfGap = -1; // |median of the left half - median of the right half|, or -1
    float step = -1;      // typical step between adjacent segment medians, or -1
};

// lineMedian's offset of a row and, when `shape` is given and the offset qualifies (not 0, within
// the limit), the row's shape: the medians of its kSegments equal segments and of its two halves
// (the first and the last six segments), each over the usable values of a part with at least a
// third of its pixels usable. The parts are measured on every kPartStride-th pixel (the scratch
// row is a running median along the row, smooth at that scale), whose usable values are
// gathered, segment after segment, into `samples` (room for w / kPartStride + kSegments).
int rowOffset(const BandingParams& params, short* row, const short* planeRow, int w,
              RowShape* shape, short* samples) {
    // Marking runs on the calling thread: this is called from inside the row loop. The usable
    // values (every value but the marker) are counted by their high byte on the way.
    int32_t high[256] = {};
    for (int x = 0; x < w; ++x) {
        if (planeRow[x] > params.brightLimit || planeRow[x] < params.darkLimit) row[x] = kMasked;
        const int v = row[x] + 32768;
        high[v >> 8] += row[x] != kMasked;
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
        const int v = row[x] + 32768;
        low[v & 255] += (v >> 8) == hb && row[x] != kMasked;
    }
    int lb = 0;
    while (rank >= low[lb]) rank -= low[lb++];
    const int offset = (hb << 8 | lb) - 32768;
    if (!shape || offset == 0 || offset > params.limit || offset < -params.limit) return offset;

    // Part k < kSegments is segment k, part kSegments + h half h: its gathered values are
    // samples[from[k] .. to[k]), out of `pixels` sampled.
    constexpr int kHalf = kSegments / 2, kParts = kSegments + 2;
    int from[kParts], to[kParts], pixels[kParts], n = 0;
    for (int k = 0; k < kSegments; ++k) {
        const int begin = static_cast<int>(static_cast<long long>(k) * w / kSegments);
        const int end = static_cast<int>(static_cast<long long>(k + 1) * w / kSegments);
        from[k] = n;
        pixels[k] = 0;
        for (int x = begin; x < end; x += kPartStride, ++pixels[k])
            if (row[x] != kMasked) samples[n++] = row[x];
        to[k] = n;
    }
    for (int h = 0; h < 2; ++h) {
        from[kSegments + h] = from[h * kHalf];
        to[kSegments + h] = to[h * kHalf + kHalf - 1];
        pixels[kSegments + h] = 0;
        for (int k = h * kHalf; k < (h + 1) * kHalf; ++k) pixels[kSegments + h] += pixels[k];
    }
    // Each part's lower median, or INT_MIN when the part does not vote. The halves are selected
    // after their segments: selecting reorders values only within a segment.
    int median[kParts];
    for (int p = 0; p < kParts; ++p) {
        const int count = to[p] - from[p];
        median[p] = INT_MIN;
        if (count == 0 || 3 * count < pixels[p]) continue;
        short* middle = samples + from[p] + (count - 1) / 2;
        std::nth_element(samples + from[p], middle, samples + to[p]);
        median[p] = *middle;
    }
    if (median[kSegments] != INT_MIN && median[kSegments + 1] != INT_MIN)
        shape->halfGap = std::abs(median[kSegments] - median[kSegments + 1]);
    // A robust scale of the steps between adjacent voting segments: for Gaussian segment medians
    // of deviation s, the steps have deviation s * sqrt(2) and their median magnitude is 0.6745
    // of that.
    int steps[kSegments], nsteps = 0, previous = INT_MIN;
    for (int k = 0; k < kSegments; ++k) {
        if (median[k] == INT_MIN) continue;
        if (previous != INT_MIN) steps[nsteps++] = std::abs(median[k] - previous);
        previous = median[k];
    }
    if (nsteps >= 2) {
        std::nth_element(steps, steps + (nsteps - 1) / 2, steps + nsteps);
        shape->step = static_cast<float>(steps[(nsteps - 1) / 2] * (1.4826 / std::sqrt(2.0)));
    }
    return offset;
}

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
    return rowOffset(params, scratchRow, planeRow, width, nullptr, nullptr);
}

namespace {

// The content's scatter of row offsets around a row: from the half gaps of the rows within
// kNeighbours, the mean of their lower three quarters (robust to rows that cross objects) over
// 1.03 (for Gaussian offsets of deviation s the halves differ by 2 s |N(0, 1)|, and the lower
// three quarters of |N| average 0.515). And the neighbourhood's typical segment step, the lower
// median of the rows' steps.
struct Neighbourhood {
    double scatter = 0, step = 0;
};

// The measurements of the rows within kNeighbours of a row, kept sorted as the row moves down.
class NeighbourWindow {
public:
    void add(const RowShape& s) {
        if (s.halfGap >= 0) insert(gaps_, ngaps_, s.halfGap);
        if (s.step >= 0) insert(steps_, nsteps_, s.step);
    }
    void remove(const RowShape& s) {
        if (s.halfGap >= 0) erase(gaps_, ngaps_, s.halfGap);
        if (s.step >= 0) erase(steps_, nsteps_, s.step);
    }
    Neighbourhood measure() const {
        Neighbourhood n;
        if (ngaps_ > 0) {
            const int kept = std::max(1, (3 * ngaps_ + 3) / 4);
            long long sum = 0;
            for (int i = 0; i < kept; ++i) sum += gaps_[i];
            n.scatter = static_cast<double>(sum) / kept / 1.03;
        }
        if (nsteps_ > 0) n.step = steps_[(nsteps_ - 1) / 2];
        return n;
    }

private:
    template <class T> static void insert(T* v, int& n, T value) {
        T* at = std::upper_bound(v, v + n, value);
        std::move_backward(at, v + n, v + n + 1);
        *at = value;
        ++n;
    }
    template <class T> static void erase(T* v, int& n, T value) {
        T* at = std::lower_bound(v, v + n, value);
        std::move(at + 1, v + n, at);
        --n;
    }
    int gaps_[2 * kNeighbours + 1];
    float steps_[2 * kNeighbours + 1];
    int ngaps_ = 0, nsteps_ = 0;
};

// Whether at least two segments vote (have a third of their pixels usable) and at least two
// thirds of them agree: the segment's median, the lower middle one of its usable values, lies
// within `tolerance` of the offset. Decided by counts in one pass over the scratch row: the
// median lies in [low, high] when at most (n - 1) / 2 values are below low and at least
// (n - 1) / 2 + 1 are not above high.
bool segmentsAgree(const short* row, int w, int offset, double tolerance) {
    const double low = offset - tolerance, high = offset + tolerance;
    int voting = 0, disagreeing = 0;
    for (int k = 0; k < kSegments; ++k) {
        const int begin = static_cast<int>(static_cast<long long>(k) * w / kSegments);
        const int end = static_cast<int>(static_cast<long long>(k + 1) * w / kSegments);
        int n = 0, below = 0, notAbove = 0;
        for (int x = begin; x < end; ++x) {
            const int v = row[x];
            if (v == kMasked) continue;
            ++n;
            below += v < low;
            notAbove += v <= high;
        }
        if (n == 0 || 3 * n < end - begin) continue;
        ++voting;
        const int middle = (n - 1) / 2;
        disagreeing += below > middle || notAbove < middle + 1;
    }
    return voting >= 2 && 3 * disagreeing <= voting;
}

LineStanding standingOf(const short* row, int w, int32_t offset, const Neighbourhood& n) {
    const double size = std::abs(offset);
    if (size <= kApartFloor + kApartFactor * std::max(0.0, n.scatter - kNoiseScatter))
        return LineStanding::Uncertain;
    const double tolerance = std::max({size / 2, kSlackFactor * n.step, kSlackFloor});
    return segmentsAgree(row, w, offset, tolerance) ? LineStanding::Apart : LineStanding::Content;
}

} // namespace

void estBandingLines(const BandingParams& params, const IMG<short, 1>* plane, LineEstimate* lines) {
    const int w = plane->roiWidth, h = plane->roiHeight;
    if (h <= 0) return;
    std::fill(lines, lines + h, LineEstimate{});
    if (w <= 2) return; // no row can qualify
    GIMG<short> scratch(w, h);
    horLPF(params, plane, &scratch);
    vertMedHPF(params, &scratch);

    std::vector<RowShape> shapes(static_cast<size_t>(h));
    const int32_t limit = params.limit;
    const int nt = teamSize();
    ThreadSlices samples(nt, static_cast<size_t>(w) / kPartStride + kSegments);
#pragma omp parallel for num_threads(nt) schedule(static) default(none)                            \
    shared(params, plane, scratch, lines, shapes, samples, w, h, limit)
    for (int y = 0; y < h; ++y) {
        short* row = scratch.roiRow(y);
        const int offset =
            rowOffset(params, row, plane->roiRow(y), w, y % kShapedRows == 0 ? &shapes[y] : nullptr,
                      samples.slice(omp_get_thread_num()));
        if (offset == 0 || offset > limit || offset < -limit) continue;
        lines[y].offset = offset;
    }
    // Each thread slides the neighbourhood down its own band of rows. Offsets within kApartFloor
    // are uncertain whatever the neighbourhood.
#pragma omp parallel default(none) shared(scratch, lines, shapes, w, h)
    {
        const int t = omp_get_thread_num(), team = omp_get_num_threads();
        const int y0 = static_cast<int>(static_cast<long long>(h) * t / team);
        const int y1 = static_cast<int>(static_cast<long long>(h) * (t + 1) / team);
        NeighbourWindow window;
        for (int k = std::max(0, y0 - kNeighbours); k < std::min(h, y0 + kNeighbours); ++k)
            window.add(shapes[k]);
        for (int y = y0; y < y1; ++y) {
            if (y > y0 && y - kNeighbours - 1 >= 0) window.remove(shapes[y - kNeighbours - 1]);
            if (y + kNeighbours < h) window.add(shapes[y + kNeighbours]);
            if (std::abs(lines[y].offset) > kApartFloor)
                lines[y].standing =
                    standingOf(scratch.roiRow(y), w, lines[y].offset, window.measure());
            else if (lines[y].offset != 0)
                lines[y].standing = LineStanding::Uncertain;
        }
    }
}

int32_t lineOffset(const LineEstimate& line) {
    switch (line.standing) {
    case LineStanding::Apart:
        return line.offset;
    case LineStanding::Uncertain:
        return std::clamp(line.offset, -kUncertainLimit, kUncertainLimit);
    case LineStanding::Content:
        break;
    }
    return 0;
}

void jointLineOffsets(const LineEstimate (&channels)[3], int32_t (&offsets)[3]) {
    int votes[3] = {0, 0, 0}, voters = 0; // by standing: content, uncertain, apart
    for (const LineEstimate& c : channels)
        if (std::abs(c.offset) > kUncertainLimit) {
            ++votes[static_cast<int>(c.standing)];
            ++voters;
        }
    LineStanding joint = LineStanding::Uncertain;
    for (LineStanding s : {LineStanding::Content, LineStanding::Apart})
        if (2 * votes[static_cast<int>(s)] > voters) joint = s;
    for (int c = 0; c < 3; ++c) {
        const LineEstimate& e = channels[c];
        if (voters > 0 && joint == LineStanding::Content)
            offsets[c] = 0;
        else if (voters > 0 && std::abs(e.offset) > kUncertainLimit)
            offsets[c] = lineOffset(LineEstimate{e.offset, joint});
        else
            offsets[c] = lineOffset(e);
    }
}

int estBandingHor(const BandingParams& params, const IMG<short, 1>* plane, int32_t* result) {
    const int h = plane->roiHeight;
    if (h <= 0) return 0;
    std::vector<LineEstimate> lines(static_cast<size_t>(h));
    estBandingLines(params, plane, lines.data());
    for (int y = 0; y < h; ++y) result[y] = lineOffset(lines[y]);
    return 0;
}
