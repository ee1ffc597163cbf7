/*
 * Compares the plain row and column filters and the bordered pipelines with sums worked out one
 * sample at a time. The float tests draw sources and kernels from fixed seeds, accumulate the
 * reference in double and allow 1e-5 of error. The int16 tests use hand-computed results with
 * exact comparison, because they are about rounding and saturation. The refusal tests look at the
 * returned status, and for the plain filters also at the destination.
 */
#include "prim_filter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace {

// Sample index standing at position p of a row of n samples, by walking reflections and wraps
// one period at a time (independent of the closed forms in the code).
int refIndex(int p, int n, prim::BorderType b) {
    // A constant border has no source index and would fall into the mirror branch, so callers must
    // replace outside positions themselves before asking. Positions inside the row come back
    // unchanged for every border type.
    switch (b) {
    case prim::kBorderRepl:
        return p < 0 ? 0 : (p >= n ? n - 1 : p);
    // Whole periods are added until the position is inside: with n = 5, p = -7 becomes -2 and then
    // 3.
    case prim::kBorderWrap:
        while (p < 0) p += n;
        while (p >= n) p -= n;
        return p;
    // Mirroring repeats the edge sample, so with n = 4, p = -1 gives 0 and p = 4 gives 3. One
    // reflection may land outside the other end when the kernel is longer than the row: with n =
    // 2, p = -4 gives 3, then 0.
    default:
        while (p < 0 || p >= n) p = p < 0 ? -p - 1 : 2 * n - 1 - p;
        return p;
    }
}

// The seed fixes the sequence, so a failing case can be rerun with the same data.
std::vector<float> randomFloats(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> d(-1.0f, 1.0f);
    std::vector<float> v(n);
    for (float& x : v) x = d(rng);
    return v;
}

TEST(PrimFilter, RowAndColumnFiltersCorrelateWithEveryAnchor) {
    // A 9 x 7 region inside a buffer with a 6-sample frame, so the filters may read around it.
    const int W = 9, H = 7, pad = 6, BW = W + 2 * pad, BH = H + 2 * pad;
    const std::vector<float> buf = randomFloats(size_t(BW) * BH, 1);
    const int step = BW * sizeof(float);
    // Points at the region's first sample, past the frame. The largest reach is 5 samples to
    // either side (L = 6 with anchor 0 or 5), so all reads stay inside the 6-sample frame.
    const float* src = buf.data() + pad * BW + pad;
    for (int L = 1; L <= 6; ++L)
        for (int a = 0; a < L; ++a) {
            // Since a stays below 10, 10 * L + a gives every length and anchor pair its own
            // kernel.
            const std::vector<float> k = randomFloats(L, 10 * L + a);
            std::vector<float> row(W * H), col(W * H);
            ASSERT_EQ(prim::filterRow(src, step, row.data(), W * 4, {W, H}, k.data(), L, a), 0);
            ASSERT_EQ(prim::filterColumn(src, step, col.data(), W * 4, {W, H}, k.data(), L, a), 0);
            for (int y = 0; y < H; ++y)
                for (int x = 0; x < W; ++x) {
                    double r = 0, c = 0;
                    for (int i = 0; i < L; ++i) {
                        // This is correlation, not convolution: the kernel is not flipped, and
                        // k[0] meets the sample a places before the output position.
                        r += k[i] * src[y * BW + x - a + i];
                        c += k[i] * src[(y - a + i) * BW + x];
                    }
                    ASSERT_NEAR(row[y * W + x], r, 1e-5) << L << " " << a;
                    ASSERT_NEAR(col[y * W + x], c, 1e-5) << L << " " << a;
                }
        }
}

TEST(PrimFilter, BadKernelsAreRefusedBeforeWriting) {
    // src + 5 is sample (1, 1) of a 4 x 4 buffer with 16-byte rows, which leaves the 2 x 2 region
    // one sample of margin for the centred 3-tap kernel.
    float src[16] = {}, dst[16], k[3] = {1, 1, 1};
    struct Case {
        const float* kernel;
        int L, anchor, step;
        prim::Status want;
    } cases[] = {{nullptr, 3, 1, 16, prim::kNullPtrErr},
                 {k, 0, 0, 16, prim::kSizeErr},
                 {k, 3, 3, 16, prim::kAnchorErr},
                 {k, 3, -1, 16, prim::kAnchorErr},
                 {k, 3, 1, 0, prim::kStepErr}};
    for (const Case& c : cases) {
        // The marker is refilled for each case, and the check on dst[0] comes after both calls, so
        // it covers the row and the column filter together.
        std::fill(dst, dst + 16, 7.0f);
        EXPECT_EQ(prim::filterRow(src + 5, c.step, dst, 16, {2, 2}, c.kernel, c.L, c.anchor),
                  c.want);
        EXPECT_EQ(prim::filterColumn(src + 5, c.step, dst, 16, {2, 2}, c.kernel, c.L, c.anchor),
                  c.want);
        EXPECT_EQ(dst[0], 7.0f);
    }
}

TEST(PrimFilter, RowPipelineBuildsEachBorderType) {
    const prim::BorderType borders[] = {prim::kBorderConst, prim::kBorderRepl, prim::kBorderWrap,
                                        prim::kBorderMirrorRepeat};
    const int widths[] = {1, 2, 5, 9};
    const int lengths[] = {1, 3, 4, 7, 12}; // 12 is longer than every row
    for (prim::BorderType b : borders)
        for (int W : widths)
            for (int L : lengths) {
                // Odd lengths are anchored on the centre, even ones just left of the middle: L = 7
                // gives 3, L = 4 gives 1 and L = 12 gives 5.
                const int H = 3, a = L % 2 ? L / 2 : L / 2 - 1;
                const std::vector<float> src = randomFloats(size_t(W) * H, W * 100 + L);
                const std::vector<float> k = randomFloats(L, L);
                // Twelve taps and samples of magnitude at most 1 cannot sum to 99, so an output
                // that was never written fails the comparison.
                std::vector<float> out(size_t(W) * H, 99.0f);
                std::vector<float*> rows(H);
                for (int y = 0; y < H; ++y) rows[y] = out.data() + y * W;
                int bytes = 0;
                // The scratch buffer is allocated with exactly the reported size, so the size
                // query has to run before the pipeline and use the same region and length.
                ASSERT_EQ(prim::filterRowBorderPipelineBufferSize<float>({W, H}, L, &bytes), 0);
                std::vector<uint8_t> buffer(bytes);
                ASSERT_EQ(prim::filterRowBorderPipeline(src.data(), W * 4, rows.data(), {W, H},
                                                        k.data(), L, a, b, 0.25f, buffer.data()),
                          0);
                for (int y = 0; y < H; ++y)
                    for (int x = 0; x < W; ++x) {
                        double want = 0;
                        for (int i = 0; i < L; ++i) {
                            // With W = 1, L = 12 and a = 5, p runs from -5 to 6, so eleven of the
                            // twelve taps fall outside the row.
                            const int p = x - a + i;
                            const double v = b == prim::kBorderConst && (p < 0 || p >= W)
                                                 ? 0.25
                                                 : src[y * W + refIndex(p, W, b)];
                            want += k[i] * v;
                        }
                        ASSERT_NEAR(out[y * W + x], want, 1e-5)
                            << "border " << b << " W " << W << " L " << L;
                    }
            }
}

TEST(PrimFilter, RowPipelineRefusesUnknownBorderAndBadDivisor) {
    float src[4] = {}, out[4], buf[16];
    float* rows[1] = {out};
    const float k[1] = {1};
    EXPECT_EQ(prim::filterRowBorderPipeline(src, 16, rows, {4, 1}, k, 1, 0, prim::BorderType(3),
                                            0.f, reinterpret_cast<uint8_t*>(buf)),
              prim::kNotSupportedModeErr);
    // The int16 overload takes a divisor after the border value. Here both are 0, and the zero
    // divisor is what must be refused.
    int16_t s16[4] = {}, o16[4];
    int16_t* rows16[1] = {o16};
    const int16_t k16[1] = {1};
    EXPECT_EQ(prim::filterRowBorderPipeline(s16, 8, rows16, {4, 1}, k16, 1, 0, prim::kBorderRepl, 0,
                                            0, reinterpret_cast<uint8_t*>(buf)),
              prim::kBadDivisorErr);
}

// One-tap kernels keep the borders out of play, so the results depend on the multiplication, the
// division, the rounding and the clamp alone.
TEST(PrimFilter, IntegerPipelinesRoundHalfToEvenAndSaturate) {
    const int W = 8;
    const int16_t src[W] = {1, 3, 5, -1, -3, 32767, -32768, 7};
    int16_t out[W];
    int16_t* rows[1] = {out};
    uint8_t buf[64];
    const int16_t one[1] = {1};
    ASSERT_EQ(prim::filterRowBorderPipeline(src, sizeof src, rows, {W, 1}, one, 1, 0,
                                            prim::kBorderRepl, 0, 2, buf),
              0);
    // Halves go to the even neighbour: 0.5 gives 0, 1.5 gives 2, 2.5 gives 2, and 16383.5 gives
    // 16384. Rounding halves away from zero would turn the first and third into 1 and 3.
    const int16_t halved[W] = {0, 2, 2, 0, -2, 16384, -16384, 4};
    for (int x = 0; x < W; ++x) EXPECT_EQ(out[x], halved[x]) << x;

    const int16_t three[1] = {3};
    ASSERT_EQ(prim::filterRowBorderPipeline(src, sizeof src, rows, {W, 1}, three, 1, 0,
                                            prim::kBorderRepl, 0, 1, buf),
              0);
    // 3 * 32767 = 98301 and 3 * -32768 = -98304 lie outside int16 and must clamp instead of
    // wrapping; 3 * 7 = 21 passes through.
    EXPECT_EQ(out[5], 32767);
    EXPECT_EQ(out[6], -32768);
    EXPECT_EQ(out[7], 21);

    // Column pass over three rows: (1 + 2 + 2) / 2 = 2.5 -> 2, (3 + 2 + 4) / 2 = 4.5 -> 4.
    const int16_t r0[2] = {1, 3}, r1[2] = {1, 1}, r2[2] = {2, 4};
    const int16_t* colRows[3] = {r0, r1, r2};
    const int16_t k[3] = {1, 2, 1};
    int16_t dst[2];
    // Declared as int64_t so that the byte buffer handed over is aligned for 8-byte values.
    int64_t acc[2];
    ASSERT_EQ(prim::filterColumnPipeline(colRows, dst, sizeof dst, {2, 1}, k, 3, 2,
                                         reinterpret_cast<uint8_t*>(acc)),
              0);
    EXPECT_EQ(dst[0], 2);
    EXPECT_EQ(dst[1], 4);
}

} // namespace
