#include "PyramidLap16s.h"

#include "zrthreads.h"

#include <omp.h>

#include <algorithm>

// Both filters apply K through its symmetries, which gives the same integer sums as the plain
// 5x5 product (all sums stay below 2^30 in magnitude):
// - the reduction sums the two rows at each distance from the centre row first, forms the three
//   distinct column profiles of K on the fine columns it needs, and adds them across;
// - the expansion is computed per output phase straight from the source: an even output row
//   meets source rows m-1, m, m+1 of the zero-stuffed image, an odd row meets m and m+1; even and
//   odd output columns likewise, so there is no zero-stuffed temporary.
// Every output row depends on source rows only, so any split of rows over threads gives the same
// samples.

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
// K at row offset i, column offset j (each 0..2; K is symmetric in both).
constexpr int32_t k(int i, int j) {
    return kKernel[(i + 2) * 5 + j + 2];
}

constexpr int kReduceShift = 14; // the reduction divides by 16384, rounding down
constexpr int kExpandShift = 12; // the expansion divides by 4096, rounding ties to even

inline int teamFor(long long samples) {
    return zr::worthThreads(samples) ? std::max(1, omp_get_max_threads()) : 1;
}

inline int32_t sat16(int32_t v) {
    return std::clamp<int32_t>(v, -32768, 32767);
}

// s / 4096 rounded to nearest, ties to even, without a division: with q = floor(s / 4096),
// floor((s + 2047 + q % 2) / 4096) is q below the half, q + 1 above it and q + q % 2 at it.
inline int32_t roundExpand(int32_t s) {
    return (s + ((1 << (kExpandShift - 1)) - 1) + ((s >> kExpandShift) & 1)) >> kExpandShift;
}

// What an expansion does with the destination sample it computes.
enum class Fold { Store, Add, Sub };

// Folds a weighted sum (weights adding up to 4096, so the rounded value fits 16 bits already)
// into *d; the sums with *d saturate. Store does not read *d.
template <Fold F> inline void fold(int16_t* d, int32_t sum) {
    const int32_t e = sat16(roundExpand(sum));
    if constexpr (F == Fold::Store)
        *d = static_cast<int16_t>(e);
    else if constexpr (F == Fold::Add)
        *d = static_cast<int16_t>(sat16(*d + e));
    else
        *d = static_cast<int16_t>(sat16(*d - e));
}

// One row of a reduction: out[x] for x < cols from the fine rows r[0..4] (centre row r[2], each
// of width w >= 2 cols), border rule: columns outside 0..w-1 repeat the edge sample. Scratch: v0
// and v2 hold the centre and outer column profiles at fine columns 2k (index k + 1, k = -1 ..
// cols), v1 the middle profile at columns 2k + 1 (index k + 1, k = -1 .. cols - 1).
ZR_HOT_KERNEL void reduceRow(const int16_t* const* r, int w, int cols, int16_t* __restrict out,
                             int32_t* __restrict v0, int32_t* __restrict v1,
                             int32_t* __restrict v2) {
    const int16_t* __restrict r0 = r[0];
    const int16_t* __restrict r1 = r[1];
    const int16_t* __restrict r2 = r[2];
    const int16_t* __restrict r3 = r[3];
    const int16_t* __restrict r4 = r[4];
    // Columns 0 .. 2 cols - 1 lie inside the row.
    for (int x = 0; x < cols; ++x) {
        const int e = 2 * x, o = e + 1;
        const int32_t ae = r2[e], be = r1[e] + r3[e], ce = r0[e] + r4[e];
        const int32_t ao = r2[o], bo = r1[o] + r3[o], co = r0[o] + r4[o];
        v0[x + 1] = k(0, 0) * ae + k(1, 0) * be + k(2, 0) * ce;
        v2[x + 1] = k(0, 2) * ae + k(1, 2) * be + k(2, 2) * ce;
        v1[x + 1] = k(0, 1) * ao + k(1, 1) * bo + k(2, 1) * co;
    }
    // Columns -2, -1 and 2 cols (which may lie past the row), clamped.
    auto column = [&](int c, int j) {
        c = std::clamp(c, 0, w - 1);
        return k(0, j) * r2[c] + k(1, j) * (r1[c] + r3[c]) + k(2, j) * (r0[c] + r4[c]);
    };
    v2[0] = column(-2, 2);
    v1[0] = column(-1, 1);
    v2[cols + 1] = column(2 * cols, 2);
    for (int x = 0; x < cols; ++x)
        out[x] = static_cast<int16_t>((v0[x + 1] + v1[x] + v1[x + 1] + v2[x] + v2[x + 2]) >>
                                      kReduceShift);
}

// One row of an expansion folded into d (width W). Source rows: for an even output row 2m, sa,
// sb, sc are rows m - 1, m, m + 1; for an odd row 2m + 1, sa and sb are rows m and m + 1 (sc
// unused). A null row is outside the source (the expansion pads with zeros); c source columns
// are used. Scratch u and v hold len >= max(c, (W + 1) / 2) + 2 sums each, index n + 1 for
// source column n, zero outside 0 .. c - 1.
template <Fold F>
__attribute__((always_inline)) inline void
expandRowT(const int16_t* sa, const int16_t* sb, const int16_t* sc, bool oddRow, int c, int W,
           int len, int32_t* __restrict u, int32_t* __restrict v, int16_t* __restrict d) {
    // Even rows: u = rows m - 1 and m + 1 summed, v = row m. Odd rows: u = rows m and m + 1.
    auto sumRows = [c](int32_t* __restrict dst, const int16_t* p, const int16_t* q) {
        if (p && q) {
            for (int n = 0; n < c; ++n) dst[n + 1] = p[n] + q[n];
        } else if (p || q) {
            const int16_t* s = p ? p : q;
            for (int n = 0; n < c; ++n) dst[n + 1] = s[n];
        } else {
            std::fill(dst + 1, dst + 1 + c, 0);
        }
    };
    u[0] = 0;
    std::fill(u + 1 + c, u + len, 0);
    const int pairs = W / 2; // output column pairs 2n, 2n + 1 inside the row
    if (oddRow) {
        sumRows(u, sa, sb);
        for (int n = 0; n < pairs; ++n) {
            const int32_t* t = u + n + 1;
            const int32_t e = k(1, 0) * t[0] + k(1, 2) * (t[-1] + t[1]);
            const int32_t o = k(1, 1) * (t[0] + t[1]);
            fold<F>(d + 2 * n, e);
            fold<F>(d + 2 * n + 1, o);
        }
        if (W & 1) {
            const int32_t* t = u + pairs + 1;
            fold<F>(d + W - 1, k(1, 0) * t[0] + k(1, 2) * (t[-1] + t[1]));
        }
        return;
    }
    sumRows(u, sa, sc);
    sumRows(v, sb, nullptr);
    v[0] = 0;
    std::fill(v + 1 + c, v + len, 0);
    for (int n = 0; n < pairs; ++n) {
        const int32_t* un = u + n + 1;
        const int32_t* vn = v + n + 1;
        const int32_t e = k(0, 0) * vn[0] + k(2, 0) * un[0] + k(0, 2) * (vn[-1] + vn[1]) +
                          k(2, 2) * (un[-1] + un[1]);
        const int32_t o = k(0, 1) * (vn[0] + vn[1]) + k(2, 1) * (un[0] + un[1]);
        fold<F>(d + 2 * n, e);
        fold<F>(d + 2 * n + 1, o);
    }
    if (W & 1) {
        const int32_t* un = u + pairs + 1;
        const int32_t* vn = v + pairs + 1;
        fold<F>(d + W - 1, k(0, 0) * vn[0] + k(2, 0) * un[0] + k(0, 2) * (vn[-1] + vn[1]) +
                               k(2, 2) * (un[-1] + un[1]));
    }
}

ZR_HOT_KERNEL void expandRowStore(const int16_t* sa, const int16_t* sb, const int16_t* sc,
                                  bool oddRow, int c, int W, int len, int32_t* u, int32_t* v,
                                  int16_t* d) {
    expandRowT<Fold::Store>(sa, sb, sc, oddRow, c, W, len, u, v, d);
}
ZR_HOT_KERNEL void expandRowAdd(const int16_t* sa, const int16_t* sb, const int16_t* sc,
                                bool oddRow, int c, int W, int len, int32_t* u, int32_t* v,
                                int16_t* d) {
    expandRowT<Fold::Add>(sa, sb, sc, oddRow, c, W, len, u, v, d);
}
ZR_HOT_KERNEL void expandRowSub(const int16_t* sa, const int16_t* sb, const int16_t* sc,
                                bool oddRow, int c, int W, int len, int32_t* u, int32_t* v,
                                int16_t* d) {
    expandRowT<Fold::Sub>(sa, sb, sc, oddRow, c, W, len, u, v, d);
}

// Sizes of an expansion of src into a W x H destination: source columns and rows used, and the
// length of each scratch row.
struct ExpandGeometry {
    int c, r, len;
    ExpandGeometry(const IMG<short, 1>& src, int W, int H)
        : c(W < 2 * src.roiWidth ? W / 2 : src.roiWidth),
          r(H < 2 * src.roiHeight ? H / 2 : src.roiHeight), len(std::max(c, (W + 1) / 2) + 2) {}
};

// Output row Y of an expansion, folded into dst's row.
inline void expandRow(Fold f, const IMG<short, 1>& src, const ExpandGeometry& g, int Y, int W,
                      int32_t* u, int32_t* v, int16_t* d) {
    const int m = Y / 2;
    auto row = [&](int i) -> const int16_t* { return i >= 0 && i < g.r ? src.roiRow(i) : nullptr; };
    const bool odd = Y & 1;
    const int16_t* sa = odd ? row(m) : row(m - 1);
    const int16_t* sb = odd ? row(m + 1) : row(m);
    const int16_t* sc = odd ? nullptr : row(m + 1);
    if (f == Fold::Store)
        expandRowStore(sa, sb, sc, odd, g.c, W, g.len, u, v, d);
    else if (f == Fold::Add)
        expandRowAdd(sa, sb, sc, odd, g.c, W, g.len, u, v, d);
    else
        expandRowSub(sa, sb, sc, odd, g.c, W, g.len, u, v, d);
}

// dst = expansion of src (Store), dst += it or dst -= it (saturating). dst must not be src.
void expandFold(Fold f, const IMG<short, 1>& src, IMG<short, 1>& dst) {
    const int W = dst.roiWidth, H = dst.roiHeight;
    if (W <= 0 || H <= 0) return;
    const ExpandGeometry g(src, W, H);
    const int team = teamFor(static_cast<long long>(W) * H);
    GIMG<int32_t> scratch(g.len, 2 * team); // two rows per thread
#pragma omp parallel num_threads(team) if (team > 1) default(none)                                 \
    shared(f, src, dst, g, W, H, scratch)
    {
        int32_t* u = scratch.dataRow(2 * omp_get_thread_num());
        int32_t* v = scratch.dataRow(2 * omp_get_thread_num() + 1);
#pragma omp for schedule(static)
        for (int Y = 0; Y < H; ++Y) expandRow(f, src, g, Y, W, u, v, dst.roiRow(Y));
    }
    dst.status = prim::kOk;
}

} // namespace

void reduce2xLap(IMG<short, 1>* fine, IMG<short, 1>* half) {
    const int w = fine->roiWidth, h = fine->roiHeight;
    const int w2 = half->roiWidth, h2 = half->roiHeight;
    const int cols = w < 2 * w2 ? w / 2 : w2;
    const int rows = h < 2 * h2 ? h / 2 : h2;
    if (w <= 0 || h <= 0) return;

    // The band: fine -= expand(half), folded row by row once half is complete.
    const ExpandGeometry g(*half, w, h);
    const int team = teamFor(static_cast<long long>(w) * h);
    // Per thread: three rows of reduction profiles, the first two reused by the expansion.
    GIMG<int32_t> scratch(std::max(cols + 2, g.len), 3 * team);
#pragma omp parallel num_threads(team) if (team > 1) default(none)                                 \
    shared(fine, half, g, w, h, cols, rows, scratch)
    {
        const int t = omp_get_thread_num();
        int32_t* s0 = scratch.dataRow(3 * t);
        int32_t* s1 = scratch.dataRow(3 * t + 1);
        int32_t* s2 = scratch.dataRow(3 * t + 2);
        // half(x, y) = floor(sum K(i, j) * fine(2x + j, 2y + i) / 16384), i, j in -2..2, with
        // fine's edge rows and columns repeated outside it.
        if (cols > 0) {
#pragma omp for schedule(static)
            for (int y = 0; y < rows; ++y) {
                const int16_t* r[5];
                for (int i = 0; i < 5; ++i)
                    r[i] = fine->roiRow(std::clamp(2 * y + i - 2, 0, h - 1));
                reduceRow(r, w, cols, half->roiRow(y), s0, s1, s2);
            }
        }
        // (the loop's barrier: half is complete before fine is overwritten)
#pragma omp for schedule(static)
        for (int Y = 0; Y < h; ++Y) expandRow(Fold::Sub, *half, g, Y, w, s0, s1, fine->roiRow(Y));
    }
    fine->status = prim::kOk;
}

void expand2x(IMG<short, 1>* src, IMG<short, 1>* dst) {
    expandFold(Fold::Store, *src, *dst);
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

int PyramidLap16s::collapseLevel() {
    const int n = levelCount;
    if (n <= 0) return 0;
    expandFold(Fold::Add, *level[n], *level[n - 1]);
    delete level[n];
    level[n] = nullptr;
    return --levelCount;
}

int PyramidLap16s::mergeLevel(int k) {
    const int n = levelCount;
    if (k < 1 || k >= n) return 0;
    expandFold(Fold::Add, *level[k], *level[k - 1]);
    IMG<short, 1>* coarse = level[k];
    coarse->status = prim::set<short>(0, coarse->roiData, coarse->step, coarse->roiSize());
    return n;
}
