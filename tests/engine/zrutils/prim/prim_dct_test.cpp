/*
 * Checks the 8x8 forward and inverse cosine transforms, and the kernels for strided lines beneath
 * the same interface, against direct sums in double. The reference matrix is orthonormal, so its
 * transpose is its inverse and one matrix serves both directions. Further tests cover the scale of
 * the first coefficient, the round trip and null input.
 */
#include "prim_dct.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace {

// Naive orthonormal N-point DCT-II matrix in double: C[k][n].
std::vector<double> dctMatrix(int N) {
    // Row 0 has its own factor because its cosine is 1 throughout: N * (1 / N) = 1. The other rows
    // need 2 / N for unit length.
    std::vector<double> C(N * N);
    for (int k = 0; k < N; ++k)
        for (int n = 0; n < N; ++n)
            C[k * N + n] = (k == 0 ? std::sqrt(1.0 / N) : std::sqrt(2.0 / N)) *
                           std::cos(M_PI * k * (2 * n + 1) / (2.0 * N));
    return C;
}

// Naive 2-D 8x8 transform: Y = C X C^T (forward) or C^T X C (inverse).
std::vector<double> naive2d(const float* x, bool inverse) {
    const std::vector<double> C = dctMatrix(8);
    // Swapping the indices reads the transpose, which turns the forward sum into the inverse one.
    auto c = [&](int k, int n) { return inverse ? C[n * 8 + k] : C[k * 8 + n]; };
    std::vector<double> y(64, 0.0);
    for (int v = 0; v < 8; ++v)
        for (int u = 0; u < 8; ++u) {
            double s = 0;
            for (int r = 0; r < 8; ++r)
                for (int q = 0; q < 8; ++q) s += c(v, r) * c(u, q) * x[r * 8 + q];
            y[v * 8 + u] = s;
        }
    return y;
}

std::vector<float> randomBlock(unsigned seed, float scale) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> d(-scale, scale);
    std::vector<float> b(64);
    for (float& v : b) v = d(rng);
    return b;
}

TEST(PrimDct, Dct8x8MatchesNaiveOrthonormalTransformBothWays) {
    for (unsigned seed = 1; seed <= 20; ++seed) {
        std::vector<float> b = randomBlock(seed, 1.0f);
        const std::vector<double> fwd = naive2d(b.data(), false);
        const std::vector<double> inv = naive2d(b.data(), true);
        // The transforms overwrite their block, so each gets a copy. The inverse receives the
        // random block itself, not the forward output, so matching errors in the two cannot
        // cancel.
        std::vector<float> f = b, i = b;
        ASSERT_EQ(prim::dct8x8Fwd(f.data()), prim::kOk);
        ASSERT_EQ(prim::dct8x8Inv(i.data()), prim::kOk);
        for (int k = 0; k < 64; ++k) {
            EXPECT_NEAR(f[k], fwd[k], 2e-6) << "seed " << seed << " coefficient " << k;
            EXPECT_NEAR(i[k], inv[k], 2e-6) << "seed " << seed << " sample " << k;
        }
    }
}

TEST(PrimDct, DcIsSumOverEightAndRoundTripRestoresBlock) {
    std::vector<float> b = randomBlock(7, 100.0f);
    double sum = 0;
    for (float v : b) sum += v;
    std::vector<float> t = b;
    EXPECT_EQ(prim::dct8x8Fwd(t.data()), prim::kOk);
    // The first basis row contributes sqrt(1/8) in each dimension, together 1/8. A block of ones
    // would give 64 / 8 = 8.
    EXPECT_NEAR(t[0], sum / 8, 1e-4);
    EXPECT_EQ(prim::dct8x8Inv(t.data()), prim::kOk);
    // The tolerance is wider than above because samples here reach 100 in magnitude, not 1.
    for (int k = 0; k < 64; ++k) EXPECT_NEAR(t[k], b[k], 1e-4) << k;
}

TEST(PrimDct, NullBlockIsRefused) {
    EXPECT_EQ(prim::dct8x8Fwd(nullptr), prim::kNullPtrErr);
    EXPECT_EQ(prim::dct8x8Inv(nullptr), prim::kNullPtrErr);
}

TEST(PrimDct, LineKernelsFollowTheirStrides) {
    // Three interleaved lines at element stride 3: each must be transformed on its own, and the
    // trailing sentinel stays untouched.
    std::vector<float> p(8 * 3 + 1);
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> d(-1, 1);
    for (float& v : p) v = d(rng);
    const std::vector<float> orig = p;
    const std::vector<double> C = dctMatrix(8);
    prim::fdct8Lines<3, 1, 3>(p.data());
    for (int line = 0; line < 3; ++line)
        for (int k = 0; k < 8; ++k) {
            double s = 0;
            for (int n = 0; n < 8; ++n) s += C[k * 8 + n] * orig[line + 3 * n];
            EXPECT_NEAR(p[line + 3 * k], s, 1e-6) << line << " " << k;
        }
    EXPECT_EQ(p.back(), orig.back());
    prim::idct8Lines<3, 1, 3>(p.data());
    // The loop covers the sentinel too, so it also shows whether the inverse kernel wrote past the
    // 24 samples.
    for (size_t k = 0; k < p.size(); ++k) EXPECT_NEAR(p[k], orig[k], 1e-6) << k;
}

} // namespace
