// Naive references for the spectrum, reduction, two-operand and integral-image primitives.
#include "prim_elementwise.h"
#include "prim_integral.h"
#include "prim_reduce.h"
#include "prim_spectrum.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <random>
#include <vector>

namespace {

// Widths around the vector width, odd sizes and a single pixel.
const prim::Size kSizes[] = {{1, 1}, {7, 3}, {8, 2}, {9, 5}, {15, 1}, {16, 4}, {17, 3}, {33, 2}};

// A float region with 5 samples of padding per row (so steps differ from widths).
struct Region {
    // The stride counts floats and is declared before v, whose size depends on it during
    // initialisation.
    int width, height, stride;
    std::vector<float> v;
    // Only the region receives random values. The padding keeps 12345, far outside the sample
    // range, so a primitive that writes or sums padding by mistake gives itself away.
    Region(prim::Size s, unsigned seed, float lo = -1, float hi = 1)
        : width(s.width), height(s.height), stride(s.width + 5),
          v(static_cast<size_t>(stride) * s.height, 12345.0f) {
        std::mt19937 rng(seed);
        std::uniform_real_distribution<float> d(lo, hi);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) at(x, y) = d(rng);
    }
    float& at(int x, int y) { return v[static_cast<size_t>(y) * stride + x]; }
    float* data() { return v.data(); }
    int step() const { return stride * static_cast<int>(sizeof(float)); }
};

TEST(PrimSpectrum, ComplexOperationsMatchStdComplex) {
    for (int len : {1, 3, 4, 7, 8, 9, 17, 64}) {
        std::mt19937 rng(len);
        std::uniform_real_distribution<float> d(-3, 3);
        // Complex arrays are interleaved, real part at 2 * i and imaginary part at 2 * i + 1, so
        // they need twice len floats. The gains and magnitudes hold one float per element.
        std::vector<float> a(2 * len), b(2 * len), g(len), mag(len);
        for (auto& x : a) x = d(rng);
        for (auto& x : b) x = d(rng);
        for (auto& x : g) x = d(rng);
        // Both multiplications overwrite their second argument, so each works on its own copy
        // while b stays intact for the reference.
        std::vector<float> prod = b, scaled = b;
        ASSERT_EQ(prim::mulComplex(a.data(), prod.data(), len), prim::kOk);
        ASSERT_EQ(prim::magnitudeComplex(a.data(), mag.data(), len), prim::kOk);
        ASSERT_EQ(prim::mulRealComplex(g.data(), scaled.data(), len), prim::kOk);
        for (int i = 0; i < len; ++i) {
            // The reference works in double, so the tolerances below cover the rounding of the
            // float primitives alone.
            const std::complex<double> ca(a[2 * i], a[2 * i + 1]), cb(b[2 * i], b[2 * i + 1]);
            const std::complex<double> p = ca * cb;
            EXPECT_NEAR(prod[2 * i], p.real(), 1e-5) << len << " " << i;
            EXPECT_NEAR(prod[2 * i + 1], p.imag(), 1e-5) << len << " " << i;
            EXPECT_NEAR(mag[i], std::abs(ca), 1e-6) << len << " " << i;
            // The gain multiplies both parts alike, changing the length but not the phase
            // direction except for its sign.
            EXPECT_FLOAT_EQ(scaled[2 * i], b[2 * i] * g[i]);
            EXPECT_FLOAT_EQ(scaled[2 * i + 1], b[2 * i + 1] * g[i]);
        }
    }
}

TEST(PrimSpectrum, BadArgumentsAreRefusedUntouched) {
    float v[4] = {1, 2, 3, 4}, w[4] = {5, 6, 7, 8};
    EXPECT_EQ(prim::mulComplex(nullptr, v, 2), prim::kNullPtrErr);
    EXPECT_EQ(prim::mulComplex(w, v, 0), prim::kSizeErr);
    EXPECT_EQ(prim::magnitudeComplex(w, nullptr, 2), prim::kNullPtrErr);
    EXPECT_EQ(prim::mulRealComplex(w, v, -1), prim::kSizeErr);
    // v was the second argument of the multiplications, the one they write to, so its ends show
    // whether a refused call touched it.
    EXPECT_EQ(v[0], 1);
    EXPECT_EQ(v[3], 4);
}

TEST(PrimReduce, MinIndexIsTheFirstMinimumInRowMajorOrder) {
    for (prim::Size s : kSizes) {
        Region r(s, 7);
        // Plant two equal minima; the earlier one in row-major order must win.
        const int n = s.width * s.height;
        // For 7 x 3 the minima are at 7 and 14, that is at column 0 of rows 1 and 2. In the
        // single-pixel case both fall on index 0. The planted -5 lies below the random range of -1
        // to 1, so nothing else competes with it.
        const int first = n / 3, second = (2 * n) / 3;
        r.at(first % s.width, first / s.width) = -5;
        r.at(second % s.width, second / s.width) = -5;
        float m = 0;
        int ix = -1, iy = -1;
        ASSERT_EQ(prim::minIndex(r.data(), r.step(), s, &m, &ix, &iy), prim::kOk);
        EXPECT_EQ(m, -5);
        // Column and row are folded back into a row-major index, so one comparison checks both.
        EXPECT_EQ(iy * s.width + ix, first) << s.width << "x" << s.height;
    }
    // The outputs start with recognisable values, so a refused call that still stored a position
    // would show in ix.
    float one = NAN, m = 1;
    int ix = 9, iy = 9;
    EXPECT_EQ(prim::minIndex(&one, 4, {0, 1}, &m, &ix, &iy), prim::kSizeErr);
    EXPECT_EQ(ix, 9);
}

TEST(PrimReduce, DifferenceSumsMatchLongDouble) {
    for (prim::Size s : kSizes) {
        Region a(s, 1), b(s, 2);
        long double l1 = 0, l2 = 0;
        for (int y = 0; y < s.height; ++y)
            for (int x = 0; x < s.width; ++x) {
                // The operands are widened before subtracting, so the float difference is not
                // rounded first.
                const long double d = (long double)a.at(x, y) - b.at(x, y);
                l1 += std::fabs(d);
                l2 += d * d;
            }
        // Neither distance can be negative, so -1 marks a result that was never stored.
        double r1 = -1, r2 = -1, total = -1;
        ASSERT_EQ(prim::normDiffL1(a.data(), a.step(), b.data(), b.step(), s, &r1), prim::kOk);
        ASSERT_EQ(prim::sumSqrDiff(a.data(), a.step(), b.data(), b.step(), s, &r2), prim::kOk);
        EXPECT_NEAR(r1, (double)l1, 1e-12);
        EXPECT_NEAR(r2, (double)l2, 1e-12);
        // The data is read as one run of len floats. For 7 x 3 with a stride of 12, the 21 floats
        // cover row 0, its 5 padding values and 9 floats of the next row, ending in padding again.
        const int len = s.width * s.height; // a.v as a vector, padding included
        ASSERT_EQ(prim::sum(a.data(), len, &total), prim::kOk);
        long double t = 0;
        for (int i = 0; i < len; ++i) t += a.v[i];
        // The padding makes the total large, so the tolerance grows with the length and the
        // padding value instead of staying at 1e-12.
        EXPECT_NEAR(total, (double)t, 1e-12 * len * 12345);
    }
}

TEST(PrimReduce, SumsAccumulateInDoublePrecision) {
    // A float accumulator stays at 2^24 when ones are added to it.
    const float v[3] = {16777216.0f, 1.0f, 1.0f};
    double s = 0;
    ASSERT_EQ(prim::sum(v, 3, &s), prim::kOk);
    // Every partial sum is an integer far below 2^53, so double holds it exactly and no tolerance
    // is needed.
    EXPECT_EQ(s, 16777218.0);
}

TEST(PrimBinary, RegionArithmeticMatchesElementwise) {
    for (prim::Size s : kSizes) {
        // The divisors in a lie between 0.5 and 2, so the division returns kOk and not its zero
        // warning.
        Region a(s, 3, 0.5f, 2.0f), b(s, 4);
        // The second operand is also the destination, so each operation gets its own copy of b.
        // The order matters for the division, which gives b / a.
        Region sum = b, prod = b, quot = b;
        ASSERT_EQ(prim::add(a.data(), a.step(), sum.data(), sum.step(), s), prim::kOk);
        ASSERT_EQ(prim::mul(a.data(), a.step(), prod.data(), prod.step(), s), prim::kOk);
        ASSERT_EQ(prim::div(a.data(), a.step(), quot.data(), quot.step(), s), prim::kOk);
        for (int y = 0; y < s.height; ++y) {
            for (int x = 0; x < s.width; ++x) {
                EXPECT_EQ(sum.at(x, y), b.at(x, y) + a.at(x, y));
                EXPECT_EQ(prod.at(x, y), b.at(x, y) * a.at(x, y));
                EXPECT_EQ(quot.at(x, y), b.at(x, y) / a.at(x, y));
            }
            // The float just past the region must keep its marker, because a vector loop that runs
            // over the row end would write there first.
            EXPECT_EQ(sum.v[static_cast<size_t>(y) * sum.stride + s.width], 12345.0f); // padding
        }
    }
}

TEST(PrimBinary, DivisionByZeroWarnsAndKeepsIeeeResults) {
    float num[3] = {1, 0, 2}, den[3] = {0, 0, 4};
    // The first argument is the divisor: 1 / 0 gives infinity, 0 / 0 gives NaN and 2 / 4 gives
    // 0.5. The status is a warning, and the whole row is still computed.
    EXPECT_EQ(prim::div(den, 12, num, 12, {3, 1}), prim::kDivByZeroWarn);
    EXPECT_TRUE(std::isinf(num[0]));
    EXPECT_TRUE(std::isnan(num[1]));
    EXPECT_EQ(num[2], 0.5f);
}

TEST(PrimIntegral, SquaredIntegralMatchesBruteForce) {
    for (prim::Size s : kSizes) {
        Region a(s, 5);
        // The table has one entry per pixel, with no extra row or column of zeros. Its step is in
        // bytes of double, unlike the float step of the source.
        std::vector<double> out(static_cast<size_t>(s.width) * s.height, -1);
        ASSERT_EQ(prim::sqrIntegral(a.data(), a.step(), out.data(),
                                    s.width * static_cast<int>(sizeof(double)), s),
                  prim::kOk);
        for (int y = 0; y < s.height; ++y)
            for (int x = 0; x < s.width; ++x) {
                long double ref = 0;
                // Both bounds are inclusive, so entry (x, y) already contains its own pixel, and
                // entry (0, 0) is the first sample squared.
                for (int j = 0; j <= y; ++j)
                    for (int i = 0; i <= x; ++i) ref += (long double)a.at(i, j) * a.at(i, j);
                EXPECT_NEAR(out[static_cast<size_t>(y) * s.width + x], (double)ref, 1e-12)
                    << x << "," << y;
            }
    }
}

TEST(PrimIntegral, FarCornerKeepsPatchEnergiesExact) {
    // 0.4 everywhere on 2048 x 2048: an 8 x 8 patch energy taken from four entries near the far
    // corner must still be 64 x 0.16.
    const int n = 2048;
    std::vector<float> plane(static_cast<size_t>(n) * n, 0.4f);
    // The total reaches about 671089, where neighbouring floats are 0.0625 apart. Patch energies
    // taken from a float table could not meet the 1e-7 tolerance, while doubles there are about
    // 1e-10 apart.
    std::vector<double> s(plane.size());
    const int step = n * static_cast<int>(sizeof(double));
    ASSERT_EQ(prim::sqrIntegral(plane.data(), n * 4, s.data(), step, {n, n}), prim::kOk);
    auto S = [&](int x, int y) { return s[static_cast<size_t>(y) * n + x]; };
    const int x = n - 9, y = n - 9;
    // The entries are inclusive, so the patch from x to x + 7 subtracts the entries at x - 1 and y
    // - 1 and adds back the corner removed twice. This needs x and y to be at least 1; here both
    // are 2039.
    const double e = S(x + 7, y + 7) - S(x - 1, y + 7) - S(x + 7, y - 1) + S(x - 1, y - 1);
    // 0.4f is not exactly 0.4, so the expected energy is built from the float's own value, widened
    // to double before squaring.
    EXPECT_NEAR(e, 64 * (double)0.4f * (double)0.4f, 1e-7);
}

} // namespace
