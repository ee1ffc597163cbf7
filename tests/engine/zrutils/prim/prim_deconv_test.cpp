/*
 * Tests 2-D convolution with replicated edges, in direct and separable form, and the iterative
 * Richardson-Lucy deconvolution built on the same conventions. Slow double-precision versions of
 * both serve as references over many image and kernel sizes. A deconvolution test creates a state
 * for a kernel and a maximum size, runs one or more regions with it and then frees it. Other cases
 * cover path selection, zero data, zero iterations, refused arguments and a failed allocation.
 */
#include "prim_deconv.h"

#include "faultinject.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace {

using Image = std::vector<float>; // row-major, w wide

// The default range stays above zero, which keeps blurred values positive for kernels with
// positive weights. Callers wanting signed kernel weights pass their own limits.
Image randomImage(int w, int h, unsigned seed, float lo = 0.1f, float hi = 1.0f) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> d(lo, hi);
    Image img(static_cast<size_t>(w) * h);
    for (float& v : img) v = d(rng);
    return img;
}

// Naive convolution with replicated edges, in double: out(x, y) = sum K[i][j] in(x+r-j, y+r-i).
std::vector<double> naiveConvolve(const std::vector<double>& in, int w, int h,
                                  const std::vector<double>& K, int n, bool mirrored = false) {
    const int r = n / 2;
    std::vector<double> out(in.size());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            double s = 0;
            for (int i = 0; i < n; ++i)
                for (int j = 0; j < n; ++j) {
                    // The mirrored form reverses both offsets, giving the adjoint pass that the
                    // deconvolution needs. With n = 3, K[0][0] reads the sample at (x + 1, y + 1)
                    // normally and at (x - 1, y - 1) when mirrored.
                    const int dy = mirrored ? i - r : r - i, dx = mirrored ? j - r : r - j;
                    // Clamping repeats the border sample however far the kernel reaches, so a
                    // kernel wider than the image also works.
                    const int sy = std::clamp(y + dy, 0, h - 1), sx = std::clamp(x + dx, 0, w - 1);
                    s += K[i * n + j] * in[sy * w + sx];
                }
            out[y * w + x] = s;
        }
    return out;
}

// Naive Richardson-Lucy in double with the same conventions as the primitive.
std::vector<double> naiveRL(const Image& d, int w, int h, const std::vector<float>& K, int n,
                            int iterations, double threshold) {
    const std::vector<double> Kd(K.begin(), K.end());
    // The observed image is also the first estimate, so zero iterations return the input.
    std::vector<double> obs(d.begin(), d.end()), u = obs;
    for (int it = 0; it < iterations; ++it) {
        const std::vector<double> b = naiveConvolve(u, w, h, Kd, n);
        std::vector<double> q(b.size());
        for (size_t i = 0; i < q.size(); ++i) {
            // The threshold is a floor for the divisor. If it is zero and the blurred value is
            // zero too, the ratio is taken as 1, which is neutral in the correction pass and
            // avoids 0 / 0.
            const double den = std::max(b[i], threshold);
            q[i] = den > 0 ? obs[i] / den : 1.0;
        }
        const std::vector<double> c = naiveConvolve(q, w, h, Kd, n, true);
        // The update multiplies, so a sample that is exactly zero stays zero as long as its
        // correction is finite.
        for (size_t i = 0; i < u.size(); ++i) u[i] *= c[i];
    }
    return u;
}

std::vector<float> gaussian2D(float sigma, int n) {
    std::vector<float> g(n), K(static_cast<size_t>(n) * n);
    float s = 0;
    for (int i = 0; i < n; ++i)
        g[i] = std::exp(-float((i - n / 2) * (i - n / 2)) / (2 * sigma * sigma));
    // The inner statement stores each product and adds it to the sum in one go. The outer product
    // makes this kernel separable by construction.
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) s += K[i * n + j] = g[i] * g[j];
    // Weights that sum to 1 keep the overall brightness and leave a constant image unchanged.
    for (float& v : K) v /= s;
    return K;
}

// The divisor has a floor of 1e-3, so expected values near zero are judged by a scaled absolute
// error and cannot blow up the ratio.
double maxRelError(const Image& a, const std::vector<double>& b) {
    double e = 0;
    for (size_t i = 0; i < a.size(); ++i)
        e = std::max(e, std::fabs(a[i] - b[i]) / std::max(1e-3, std::fabs(b[i])));
    return e;
}

TEST(PrimFilter, DirectAndSeparableMatchNaiveConvolutionOnATableOfSizes) {
    struct Case {
        // Several kernels are larger than the image, such as 5 taps on 2x3, so one output can need
        // replication at both opposite edges. A single tap reduces the filter to a scaling.
        int w, h, n;
    } cases[] = {{1, 1, 3},  {2, 3, 5},  {7, 5, 1},  {7, 5, 9},
                 {17, 9, 3}, {33, 4, 7}, {8, 16, 5}, {9, 6, 11}}; // 11: the generic tap count
    for (const Case& c : cases) {
        const Image in = randomImage(c.w, c.h, c.w * 13 + c.n);
        const std::vector<double> ind(in.begin(), in.end());
        // An asymmetric kernel (orientation matters) and a separable one.
        const Image K = randomImage(c.n, c.n, c.n, -0.5f, 1.0f);
        // The two vectors come from different seeds, so using the row weights for columns would
        // change the result.
        const Image kx = randomImage(c.n, 1, c.n + 1), ky = randomImage(c.n, 1, c.n + 2);
        // Ksep is the full kernel equal to the separable pair: ky weights the rows and kx the
        // columns.
        std::vector<double> Kd(K.begin(), K.end()), Ksep(c.n * c.n);
        for (int i = 0; i < c.n; ++i)
            for (int j = 0; j < c.n; ++j) Ksep[i * c.n + j] = double(ky[i]) * kx[j];
        // Destination rows wider than the region: the padding must stay.
        const int dstW = c.w + 3;
        Image direct(static_cast<size_t>(dstW) * c.h, -7.0f), sep = direct;
        const int step = c.w * 4, dstStep = dstW * 4;
        ASSERT_EQ(prim::filterReplicate(in.data(), step, direct.data(), dstStep, {c.w, c.h},
                                        K.data(), c.n),
                  prim::kOk);
        ASSERT_EQ(prim::filterSeparableReplicate(in.data(), step, sep.data(), dstStep, {c.w, c.h},
                                                 kx.data(), ky.data(), c.n),
                  prim::kOk);
        const std::vector<double> wantD = naiveConvolve(ind, c.w, c.h, Kd, c.n);
        const std::vector<double> wantS = naiveConvolve(ind, c.w, c.h, Ksep, c.n);
        for (int y = 0; y < c.h; ++y) {
            for (int x = 0; x < c.w; ++x) {
                ASSERT_NEAR(direct[y * dstW + x], wantD[y * c.w + x], 1e-5)
                    << c.w << "x" << c.h << " n " << c.n << " at " << x << "," << y;
                ASSERT_NEAR(sep[y * dstW + x], wantS[y * c.w + x], 1e-5)
                    << c.w << "x" << c.h << " n " << c.n << " at " << x << "," << y;
            }
            for (int x = c.w; x < dstW; ++x) ASSERT_EQ(direct[y * dstW + x], -7.0f);
        }
    }
}

TEST(PrimFilter, ImpulseResponseIsTheKernelAsStored) {
    const int n = 3, w = 5, h = 5;
    const float K[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    Image in(w * h, 0.0f), out(w * h);
    // With a single 1 at the centre, each output sample picks out one kernel weight. The products
    // and sums are small whole numbers, exact in float, so equality can be tested.
    in[2 * w + 2] = 1.0f;
    EXPECT_EQ(prim::filterReplicate(in.data(), w * 4, out.data(), w * 4, {w, h}, K, n), prim::kOk);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) EXPECT_EQ(out[(1 + i) * w + 1 + j], K[i * 3 + j]);
}

TEST(PrimFilter, BadArgumentsAreRefused) {
    float a[4] = {}, k[4] = {};
    // An even kernel size has no centre tap, so it is refused, here and in the state creation
    // below.
    EXPECT_EQ(prim::filterReplicate(a, 8, a, 8, {2, 2}, k, 2), prim::kNotSupportedModeErr);
    EXPECT_EQ(prim::filterReplicate(a, 8, a, 8, {2, 2}, nullptr, 3), prim::kNullPtrErr);
    EXPECT_EQ(prim::filterSeparableReplicate(a, 8, a, 8, {0, 2}, k, k, 1), prim::kSizeErr);
    prim::DeconvLRState* st = nullptr;
    EXPECT_EQ(prim::deconvLRInitAlloc(k, 4, {10, 10}, 0.1f, &st), prim::kNotSupportedModeErr);
    // A maximum size of 2 in one direction is smaller than the 3-tap kernel. The refused calls
    // must leave st null, so there is nothing to free.
    EXPECT_EQ(prim::deconvLRInitAlloc(k, 3, {2, 10}, 0.1f, &st), prim::kSizeErr);
    EXPECT_EQ(st, nullptr);
    EXPECT_EQ(prim::deconvLR(a, 8, a, 8, {2, 2}, 3, nullptr), prim::kNullPtrErr);
}

TEST(PrimDeconv, MatchesNaiveRichardsonLucyOnBothPaths) {
    struct Case {
        const char* what;
        int w, h, n, iterations;
        bool gaussian;
        prim::ConvPath path;
        // States which path the kernel should lead to. A Gaussian forced to Direct must report
        // false although it could be separated.
        bool wantSeparable;
        // Input lies between 0.1 and 1, so in the first iteration 1e-4 has no effect, while 0.5
        // replaces the smaller blurred values.
        float threshold;
    } cases[] = {
        {"gaussian auto", 23, 17, 7, 10, true, prim::ConvPath::Auto, true, 1e-4f},
        {"gaussian direct", 23, 17, 7, 10, true, prim::ConvPath::Direct, false, 1e-4f},
        {"asymmetric kernel", 19, 12, 5, 6, false, prim::ConvPath::Auto, false, 1e-4f},
        {"one pixel", 1, 1, 9, 5, true, prim::ConvPath::Auto, true, 1e-4f},
        {"3x3 kernel, thin strip", 40, 2, 3, 20, true, prim::ConvPath::Auto, true, 1e-4f},
        {"threshold above many blurred values", 15, 11, 5, 8, true, prim::ConvPath::Auto, true,
         0.5f},
    };
    for (const Case& c : cases) {
        const Image d = randomImage(c.w, c.h, c.w + c.n);
        std::vector<float> K = c.gaussian ? gaussian2D(1.3f, c.n) : randomImage(c.n, c.n, 4);
        // The random kernel has to be brought to sum 1 here; gaussian2D has already done this for
        // its own.
        if (!c.gaussian) {
            float s = 0;
            for (float v : K) s += v;
            for (float& v : K) v /= s;
        }
        prim::DeconvLRState* st = nullptr;
        // The size given is the region plus the kernel reach, n - 1 in each direction: a 23x17
        // region with 7 taps needs 29x23.
        ASSERT_EQ(prim::deconvLRInitAlloc(K.data(), c.n, {c.w + c.n - 1, c.h + c.n - 1},
                                          c.threshold, &st, c.path),
                  prim::kOk);
        // Without this check the automatic and forced cases could both run the same path and still
        // match the reference.
        EXPECT_EQ(prim::deconvLRSeparable(st), c.wantSeparable) << c.what;
        Image out(d.size());
        ASSERT_EQ(
            prim::deconvLR(d.data(), c.w * 4, out.data(), c.w * 4, {c.w, c.h}, c.iterations, st),
            prim::kOk);
        // The result is in the caller's own buffer, so the state can be released before the
        // comparison.
        prim::deconvLRFree(st);
        EXPECT_LT(maxRelError(out, naiveRL(d, c.w, c.h, K, c.n, c.iterations, c.threshold)), 2e-5)
            << c.what;
    }
}

TEST(PrimDeconv, SeparablePathEqualsDirectConvolutionWithinRounding) {
    const int w = 64, h = 48, n = 9;
    const Image d = randomImage(w, h, 77);
    const std::vector<float> K = gaussian2D(2.3f, n);
    Image out[2];
    const prim::ConvPath paths[2] = {prim::ConvPath::Auto, prim::ConvPath::Direct};
    for (int p = 0; p < 2; ++p) {
        prim::DeconvLRState* st = nullptr;
        // Each path gets a state of its own, since the path is fixed when the state is created.
        ASSERT_EQ(
            prim::deconvLRInitAlloc(K.data(), n, {w + n - 1, h + n - 1}, 1e-4f, &st, paths[p]),
            prim::kOk);
        out[p].resize(d.size());
        EXPECT_EQ(prim::deconvLR(d.data(), w * 4, out[p].data(), w * 4, {w, h}, 20, st), prim::kOk);
        prim::deconvLRFree(st);
    }
    // The direct result takes the reference role and is widened to double only because maxRelError
    // expects that type.
    const std::vector<double> direct(out[1].begin(), out[1].end());
    EXPECT_LT(maxRelError(out[0], direct), 1e-5);
}

TEST(PrimDeconv, ConstantImageIsAFixedPointAndZeroIterationsCopy) {
    const int w = 12, h = 9, n = 5;
    const std::vector<float> K = gaussian2D(0.8f, n);
    Image d(w * h, 0.37f), out(w * h, 0.0f);
    prim::DeconvLRState* st = nullptr;
    ASSERT_EQ(prim::deconvLRInitAlloc(K.data(), n, {w + n - 1, h + n - 1}, 1e-4f, &st), 0);
    EXPECT_EQ(prim::deconvLR(d.data(), w * 4, out.data(), w * 4, {w, h}, 15, st), prim::kOk);
    // Blurring 0.37 with weights that sum to 1 gives 0.37 again, so the ratio and the correction
    // are both 1 and the estimate does not move.
    for (float v : out) EXPECT_NEAR(v, 0.37f, 1e-6f);
    const Image r = randomImage(w, h, 2);
    // The state is used a second time with other data and another iteration count, so results of
    // the first run must not leak into this one. With no iterations the copy has to be exact.
    EXPECT_EQ(prim::deconvLR(r.data(), w * 4, out.data(), w * 4, {w, h}, 0, st), prim::kOk);
    EXPECT_EQ(out, r);
    // A region larger than the state was made for is refused.
    EXPECT_EQ(prim::deconvLR(r.data(), w * 4, out.data(), w * 4, {w + 1, h}, 1, st),
              prim::kSizeErr);
    prim::deconvLRFree(st);
}

TEST(PrimDeconv, ZeroThresholdOverZeroDataGivesNoNaN) {
    const int w = 9, h = 9, n = 3;
    const std::vector<float> K = gaussian2D(0.5f, n);
    Image d(w * h, 0.0f), out(w * h);
    // Index 40 is 4 * 9 + 4, the centre of the 9x9 image.
    d[40] = 1.0f;
    prim::DeconvLRState* st = nullptr;
    // With no floor, the blurred estimate is zero away from the impulse. An unguarded 0 / 0 there
    // would give NaN, which the next convolution would spread to its neighbours.
    ASSERT_EQ(prim::deconvLRInitAlloc(K.data(), n, {w + n - 1, h + n - 1}, 0.0f, &st), 0);
    EXPECT_EQ(prim::deconvLR(d.data(), w * 4, out.data(), w * 4, {w, h}, 30, st), prim::kOk);
    prim::deconvLRFree(st);
    for (float v : out) EXPECT_TRUE(std::isfinite(v));
    EXPECT_GT(out[40], 0.9f); // the impulse is sharpened back, not lost
}

TEST(PrimDeconv, OutOfMemoryIsReported) {
    const std::vector<float> K = gaussian2D(1.0f, 7);
    prim::DeconvLRState* st = nullptr;
    // The fault must be armed before the call so that an allocation inside it fails. The failure
    // has to come back as a status, with st left null and not pointing at a half-built state.
    zr::fault::arm(zr::fault::Site::KitVector, 1);
    EXPECT_EQ(prim::deconvLRInitAlloc(K.data(), 7, {100, 100}, 1e-4f, &st), prim::kMemAllocErr);
    EXPECT_EQ(st, nullptr);
}

} // namespace
