#include "DCT.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace {

double dctCoef(int N, int k, int n) {
    return (k == 0 ? std::sqrt(1.0 / N) : std::sqrt(2.0 / N)) *
           std::cos(M_PI * k * (2 * n + 1) / (2.0 * N));
}

// Naive separable orthonormal 3-D DCT-II of a [8 slices][8 rows][8 columns] stack in double.
std::vector<double> naive3d(const std::vector<float>& x) {
    std::vector<double> a(x.begin(), x.end()), b(512);
    // Along each of the three axes in turn; stride of the axis: 1 (u), 8 (v), 64 (w).
    for (int stride : {1, 8, 64}) {
        for (int base = 0; base < 512; ++base) {
            const int pos = (base / stride) % 8;
            const int origin = base - pos * stride;
            double s = 0;
            for (int n = 0; n < 8; ++n) s += dctCoef(8, pos, n) * a[origin + n * stride];
            b[base] = s;
        }
        a.swap(b);
    }
    return a;
}

std::vector<float> randomStack(unsigned seed, float lo, float hi) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> d(lo, hi);
    std::vector<float> s(512);
    for (float& v : s) v = d(rng);
    return s;
}

TEST(BlockDct, ForwardMatchesNaiveOrthonormal3dDct) {
    for (unsigned seed : {1u, 2u, 3u}) {
        const std::vector<float> x = randomStack(seed, -1, 1);
        const std::vector<double> ref = naive3d(x);
        std::vector<float> y = x;
        nDCT8x8x8(y.data());
        double maxErr = 0;
        for (int k = 0; k < 512; ++k) maxErr = std::max(maxErr, std::abs(y[k] - ref[k]));
        EXPECT_LT(maxErr, 5e-6) << "seed " << seed;
    }
}

TEST(BlockDct, InverseAfterForwardReturnsTheStack) {
    // Values of order 1 (tile units) and a stack with an offset, as a low-pass tile has.
    struct Case {
        float lo, hi, tol;
    } cases[] = {{-1, 1, 1e-6f}, {0.2f, 0.9f, 1e-6f}, {-0.01f, 0.01f, 1e-8f}};
    for (const Case& c : cases) {
        const std::vector<float> x = randomStack(11, c.lo, c.hi);
        std::vector<float> y = x;
        nDCT8x8x8(y.data());
        nIDCT8x8x8(y.data());
        for (int k = 0; k < 512; ++k) ASSERT_NEAR(y[k], x[k], c.tol) << k << " range " << c.hi;
    }
}

TEST(BlockDct, InverseMatchesTransposeOfNaiveForward) {
    // Feed a single coefficient: the inverse must give that basis function.
    const int picks[] = {0, 1, 9, 63, 64, 200, 511};
    for (int k : picks) {
        std::vector<float> y(512, 0.0f);
        y[k] = 1.0f;
        nIDCT8x8x8(y.data());
        const int w = k / 64, v = (k / 8) % 8, u = k % 8;
        for (int i = 0; i < 512; ++i) {
            const int s = i / 64, r = (i / 8) % 8, c = i % 8;
            const double ref = dctCoef(8, w, s) * dctCoef(8, v, r) * dctCoef(8, u, c);
            ASSERT_NEAR(y[i], ref, 1e-6) << "coefficient " << k << " sample " << i;
        }
    }
}

TEST(BlockDct, StackPropertiesDcAndEnergy) {
    // Constant stack: only the DC term, equal to 8 sqrt(8) c.
    std::vector<float> flat(512, 0.25f);
    nDCT8x8x8(flat.data());
    EXPECT_NEAR(flat[0], 8 * std::sqrt(8.0) * 0.25, 1e-5);
    for (int k = 1; k < 512; ++k) ASSERT_NEAR(flat[k], 0.0f, 1e-6) << k;

    // Eight identical blocks: only slice 0, equal to sqrt(8) x the 2-D DCT of one block. The
    // naive 3-D transform of a stack holding the block in slice 0 alone gives 1/sqrt(8) x that
    // 2-D DCT in its slice 0.
    const std::vector<float> block = randomStack(5, -1, 1);
    std::vector<float> same(512), alone(512, 0.0f);
    for (int s = 0; s < 8; ++s)
        for (int i = 0; i < 64; ++i) same[64 * s + i] = block[i];
    for (int i = 0; i < 64; ++i) alone[i] = block[i];
    const std::vector<double> aloneDct = naive3d(alone);
    nDCT8x8x8(same.data());
    for (int i = 0; i < 64; ++i) ASSERT_NEAR(same[i], 8.0 * aloneDct[i], 1e-5) << i;
    for (int k = 64; k < 512; ++k) ASSERT_NEAR(same[k], 0.0f, 1e-6) << k;

    // Orthonormality: the sum of squares is preserved.
    std::vector<float> x = randomStack(9, -1, 1);
    double e0 = 0, e1 = 0;
    for (float v : x) e0 += double(v) * v;
    nDCT8x8x8(x.data());
    for (float v : x) e1 += double(v) * v;
    EXPECT_NEAR(e1 / e0, 1.0, 1e-6);
}

TEST(BlockDct, Dct4x4MatchesNaiveAndHasDcOfFourTimesMean) {
    std::mt19937 rng(4);
    std::uniform_real_distribution<float> d(-1, 1);
    for (int trial = 0; trial < 10; ++trial) {
        float b[16];
        for (float& v : b) v = d(rng);
        double ref[16];
        for (int v = 0; v < 4; ++v)
            for (int u = 0; u < 4; ++u) {
                double s = 0;
                for (int r = 0; r < 4; ++r)
                    for (int c = 0; c < 4; ++c)
                        s += dctCoef(4, v, r) * dctCoef(4, u, c) * b[4 * r + c];
                ref[4 * v + u] = s;
            }
        dct4x4(b);
        for (int k = 0; k < 16; ++k) ASSERT_NEAR(b[k], ref[k], 1e-6) << trial << " " << k;
    }
    float flat[16];
    for (float& v : flat) v = 0.75f;
    dct4x4(flat);
    EXPECT_FLOAT_EQ(flat[0], 3.0f);
    for (int k = 1; k < 16; ++k) EXPECT_NEAR(flat[k], 0.0f, 1e-7) << k;
}

} // namespace
