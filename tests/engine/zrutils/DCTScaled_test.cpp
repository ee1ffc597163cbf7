/*
 * Compares fast float cosine transforms of 4 and 8 points, and their 2-D and 3-D forms, with plain
 * double-precision cosine sums. The reference pair is unnormalised: forward followed by inverse
 * multiplies the data by 16 per axis, so 256 in 2-D and 4096 in 3-D, and the round-trip tests
 * expect those gains. Each test first ties a routine to the reference, then compares its strided,
 * in-place or plane variant with the plain one, by exact equality. Inputs come from seeded
 * generators, so a failure repeats.
 */
#include "DCTScaled.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace {

const double kPi = 3.14159265358979323846;

// X[k] = 2 sum x[n] cos((2n + 1) k pi / 16).
std::vector<double> naiveForward(const std::vector<double>& x) {
    // The vector starts at zero, which the += below relies on.
    std::vector<double> X(8);
    for (int k = 0; k < 8; ++k)
        for (int n = 0; n < 8; ++n) X[k] += 2 * x[n] * std::cos((2 * n + 1) * k * kPi / 16);
    return X;
}

// x[n] = X[0] + 2 sum_{k >= 1} X[k] cos((2n + 1) k pi / 16).
std::vector<double> naiveInverse(const std::vector<double>& X) {
    std::vector<double> x(8);
    for (int n = 0; n < 8; ++n) {
        x[n] = X[0];
        for (int k = 1; k < 8; ++k) x[n] += 2 * X[k] * std::cos((2 * n + 1) * k * kPi / 16);
    }
    return x;
}

std::vector<float> randomBlock(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> d(-1, 1);
    std::vector<float> v(n);
    for (float& x : v) x = d(rng);
    return v;
}

// Naive separable 2-D transform of an 8x8 block, rows first.
std::vector<double> naive2D(const std::vector<float>& b, bool inverse) {
    // The row pass fills t completely before the column pass reads it. Each pass uses the same 1-D
    // sum, so the scale of one axis is squared in the block.
    std::vector<double> t(64), out(64);
    for (int r = 0; r < 8; ++r) {
        std::vector<double> row(b.begin() + 8 * r, b.begin() + 8 * r + 8);
        row = inverse ? naiveInverse(row) : naiveForward(row);
        for (int c = 0; c < 8; ++c) t[8 * r + c] = row[c];
    }
    for (int c = 0; c < 8; ++c) {
        std::vector<double> col(8);
        for (int r = 0; r < 8; ++r) col[r] = t[8 * r + c];
        col = inverse ? naiveInverse(col) : naiveForward(col);
        for (int r = 0; r < 8; ++r) out[8 * r + c] = col[r];
    }
    return out;
}

TEST(DctScaled, EightPointTransformsMatchTheCosineSums) {
    for (unsigned seed = 0; seed < 20; ++seed) {
        const std::vector<float> x = randomBlock(8, seed);
        const std::vector<double> want = naiveForward({x.begin(), x.end()});
        float X[8];
        dct8(X, x.data());
        for (int k = 0; k < 8; ++k) ASSERT_NEAR(X[k], want[k], 2e-5) << k;

        // Strided, and in place.
        std::vector<float> strided(8 * 3, 0.f), out(8 * 5, -9.f);
        // Input samples sit at 0, 3, ..., 21 and results go to 0, 5, ..., 35. The -9 filler
        // between the results shows whether a gap gets written.
        for (int n = 0; n < 8; ++n) strided[3 * n] = x[n];
        dct8Strided(out.data(), strided.data(), 5, 3);
        for (int k = 0; k < 8; ++k) ASSERT_EQ(out[5 * k], X[k]);
        ASSERT_EQ(out[1], -9.f);
        dct8Strided(strided.data(), strided.data(), 3, 3);
        for (int k = 0; k < 8; ++k) ASSERT_EQ(strided[3 * k], X[k]);
    }
    // Impulse: 2 cos(k pi / 16); constant c: 16 c at DC only.
    const float impulse[8] = {1, 0, 0, 0, 0, 0, 0, 0},
                want[8] = {2,          1.9615705f, 1.847759f,   1.6629392f,
                           1.4142135f, 1.1111405f, 0.76536685f, 0.39018065f};
    float X[8];
    dct8(X, impulse);
    for (int k = 0; k < 8; ++k) EXPECT_EQ(X[k], want[k]) << k;
    const float flat[8] = {0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f};
    dct8(X, flat);
    EXPECT_EQ(X[0], 8.0f);
    for (int k = 1; k < 8; ++k) EXPECT_NEAR(X[k], 0.0f, 1e-6) << k;
}

TEST(DctScaled, BlockTransformsMatchNaiveAndInvertWithGain256) {
    for (unsigned seed = 0; seed < 10; ++seed) {
        const std::vector<float> b = randomBlock(64, seed);
        float F[64], back[64];
        dct8x8(F, b.data());
        const std::vector<double> wantF = naive2D(b, false);
        for (int i = 0; i < 64; ++i) ASSERT_NEAR(F[i], wantF[i], 1e-4) << i;

        // The inverse is given raw samples rather than coefficients, so it is checked on its own
        // and an error in the forward transform cannot hide one here.
        idct8x8(back, b.data());
        const std::vector<double> wantI = naive2D(b, true);
        for (int i = 0; i < 64; ++i) ASSERT_NEAR(back[i], wantI[i], 1e-4) << i;

        idct8x8(back, F);
        // A sample of 0.5 must come back as 128. The tolerance is wider than above because the
        // values now reach 256.
        for (int i = 0; i < 64; ++i) ASSERT_NEAR(back[i], 256 * b[i], 2e-3) << i;
        // In place, same array.
        std::vector<float> same(b);
        dct8x8(same.data(), same.data());
        for (int i = 0; i < 64; ++i) ASSERT_EQ(same[i], F[i]);
    }
}

TEST(DctScaled, InverseGainsAre16And4096) {
    const std::vector<float> x = randomBlock(8, 42);
    float X[8];
    dct8(X, x.data());
    const std::vector<double> back = naiveInverse({X, X + 8});
    for (int n = 0; n < 8; ++n) EXPECT_NEAR(back[n], 16 * x[n], 1e-4);

    // Forward 3-D by 2-D per block then 8-point across blocks; the inverse gives 4096 x.
    const std::vector<float> s = randomBlock(512, 7);
    std::vector<float> stack(512);
    for (int b = 0; b < 8; ++b) dct8x8(stack.data() + 64 * b, s.data() + 64 * b);
    // p picks one position within a block, and stride 64 then visits that position in all eight
    // blocks: p, p + 64, ..., p + 448. This adds the third axis in place.
    for (int p = 0; p < 64; ++p) dct8Strided(stack.data() + p, stack.data() + p, 64, 64);
    idct8x8x8(stack.data());
    for (int i = 0; i < 512; ++i) ASSERT_NEAR(stack[i], 4096 * s[i], 0.05) << i;

    std::vector<float> dc(512, 0.0f);
    // The inverse adds X[0] with weight 1 on each axis, so a lone DC of 1 must give exactly 1 at
    // all 512 samples.
    dc[0] = 1.0f;
    idct8x8x8(dc.data());
    for (int i = 0; i < 512; ++i) ASSERT_EQ(dc[i], 1.0f) << i;
}

TEST(DctScaled, PlaneTransformsWholeBlocksOnly) {
    // Twelve rows hold one whole block row and twenty columns hold two whole blocks. The remaining
    // 4 rows and 4 columns, and the 3 padding samples up to the stride, must keep the -7 marker.
    const int rows = 12, cols = 20, stride = 23;
    const std::vector<float> src = randomBlock(size_t(rows) * stride, 3);
    std::vector<float> dst(src.size(), -7.0f);
    dct8x8Plane(dst.data(), src.data(), stride, rows, cols);
    for (int bc = 0; bc < 2; ++bc) {
        std::vector<float> block(64);
        for (int r = 0; r < 8; ++r)
            for (int c = 0; c < 8; ++c) block[8 * r + c] = src[r * stride + 8 * bc + c];
        float F[64];
        dct8x8(F, block.data());
        for (int r = 0; r < 8; ++r)
            for (int c = 0; c < 8; ++c) ASSERT_EQ(dst[r * stride + 8 * bc + c], F[8 * r + c]);
    }
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < stride; ++c)
            if (r >= 8 || c >= 16) {
                ASSERT_EQ(dst[r * stride + c], -7.0f) << r << "," << c;
            }

    // Seven rows hold no whole block, so nothing may be written although the width would fit
    // three.
    std::vector<float> small(7 * 30, -7.0f);
    dct8x8Plane(small.data(), src.data(), 30, 7, 30);
    for (float v : small) ASSERT_EQ(v, -7.0f);
}

TEST(DctScaled, FourPointHelpersAreOrthonormal) {
    // With stride 2 the transform sees only the four ones; the nines are guards. Its DC is 4 x 1 x
    // 0.5 = 2.
    float v[7] = {1, 9, 1, 9, 1, 9, 1};
    dct4Strided(v, 2);
    EXPECT_EQ(v[0], 2.0f);
    EXPECT_EQ(v[2], 0.0f);
    EXPECT_EQ(v[4], 0.0f);
    EXPECT_EQ(v[6], 0.0f);
    EXPECT_EQ(v[1], 9.0f);

    const std::vector<float> src = randomBlock(16, 5);
    float dst[16];
    dct4x4Copy(dst, src.data());
    for (int u = 0; u < 4; ++u)
        for (int w = 0; w < 4; ++w) {
            double s = 0;
            for (int r = 0; r < 4; ++r)
                for (int c = 0; c < 4; ++c) {
                    // Orthonormal weights for four points: sqrt(1/4) = 0.5 at frequency zero and
                    // sqrt(2/4) otherwise.
                    const double au = u ? std::sqrt(0.5) : 0.5, aw = w ? std::sqrt(0.5) : 0.5;
                    s += au * aw * src[4 * r + c] * std::cos((2 * r + 1) * u * kPi / 8) *
                         std::cos((2 * c + 1) * w * kPi / 8);
                }
            EXPECT_NEAR(dst[4 * u + w], s, 1e-5) << u << "," << w;
        }
}

} // namespace
