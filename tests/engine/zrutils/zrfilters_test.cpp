/*
 * Checks the Gaussian kernels and masks, the in-place blur, separable filtering with borders, the
 * contrast toggle and the five-frame temporal filter. Filtered images are compared, on seeded
 * random data, with slow references written here from the definition, while kernels and masks are
 * compared with worked values. The blur, the toggle and the temporal filter overwrite their input,
 * so their tests copy the pixels first and feed the reference from unfiltered data. Failure tests
 * arm an allocation fault just before the call and expect a fault or an error code.
 */
#include "zrfilters.h"

#include "faultinject.h"
#include "prim_filter16s.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <type_traits>
#include <random>
#include <vector>

namespace {

// The fault f raises, or 0 when it returns.
template <class F> int thrownCode(F f) {
    try {
        f();
    } catch (zr::Fault code) {
        return zr::code(code);
    }
    return 0;
}

void fillRandom(IMG<float, 1>& img, unsigned seed, float lo = 0, float hi = 1) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> d(lo, hi);
    for (int y = 0; y < img.height; ++y)
        for (int x = 0; x < img.width; ++x) img.dataRow(y)[x] = d(rng);
}

// Packs the full buffer row by row without its row padding, so two snapshots can be compared with
// ==.
std::vector<float> pixels(const IMG<float, 1>& img) {
    std::vector<float> v;
    for (int y = 0; y < img.height; ++y)
        v.insert(v.end(), img.dataRow(y), img.dataRow(y) + img.width);
    return v;
}

// --- kernels and masks ------------------------------------------------------------------------

TEST(GaussianKernel, OddAndEvenLengthsAreNormalisedGaussians) {
    float k5[5];
    gaussianKernel(k5, 5, 1.0f);
    float sum = 0;
    for (float v : k5) sum += v;
    EXPECT_NEAR(sum, 1.0f, 1e-6);
    EXPECT_EQ(k5[0], k5[4]);
    EXPECT_EQ(k5[1], k5[3]);
    // With sigma 1 a tap at distance d is exp(-d * d / 2) times the centre tap, so distance 2
    // gives exp(-2) and distance 1 gives exp(-0.5).
    EXPECT_NEAR(k5[0] / k5[2], std::exp(-2.0), 1e-6);
    EXPECT_NEAR(k5[1] / k5[2], std::exp(-0.5), 1e-6);

    // Even length: offsets -2, -1, 0, 1, one more tap left of the centre.
    float k4[4];
    gaussianKernel(k4, 4, 1.0f);
    // For 4 taps the centre is index 2, so indexes 1 and 3 are both one step away and index 0, two
    // steps away, has no partner.
    EXPECT_EQ(k4[1], k4[3]);
    EXPECT_NEAR(k4[0] / k4[2], std::exp(-2.0), 1e-6);
    EXPECT_GT(k4[2], k4[1]);

    float untouched[1] = {-1};
    gaussianKernel(untouched, 0, 1.0f);
    EXPECT_EQ(untouched[0], -1);
}

TEST(GaussianKernel, IntegerTapsAreTruncatedAndSummed) {
    int16_t k[5];
    // 100 * exp(-0.5) is 60.65 and is cut to 60, so the returned sum is 60 + 100 + 60 = 220. The
    // sum is taken over the cut taps; the exact ones would add up to 221.3.
    EXPECT_EQ(gaussianKernel16s(k, 3, 1.0f, 100), 220);
    EXPECT_EQ(k[0], 60);
    EXPECT_EQ(k[1], 100);
    EXPECT_EQ(k[2], 60);
    EXPECT_EQ(gaussianKernel16s(k, 5, 1.0f, -100), -60 - 60 - 100 - 13 - 13); // toward zero
    EXPECT_EQ(k[0], -13);
    EXPECT_EQ(gaussianKernel16s(k, 0, 1.0f, 100), 0);
}

TEST(GaussianMask, EightBitAndInvertedThirtyTwoBitMasks) {
    uint8_t* m8 = gaussianMask8u(1.0f, 3);
    // An edge neighbour gives 255 * exp(-0.5) = 154.7 and a corner 255 * exp(-1) = 93.8, both cut
    // down; the centre is the full 255.
    const uint8_t want8[9] = {93, 154, 93, 154, 255, 154, 93, 154, 93};
    for (int i = 0; i < 9; ++i) EXPECT_EQ(m8[i], want8[i]) << i;
    prim::freeVector(m8);

    int32_t* m32 = gaussianMask32s(1.0f, 3, 1000);
    // Each entry is 1000 * (g - 1) cut toward zero: a corner has g = 0.3679 and gives -632.1, so
    // -632. Cutting 367.9 first and then subtracting would give -633.
    const int32_t want32[9] = {-632, -393, -632, -393, 0, -393, -632, -393, -632};
    for (int i = 0; i < 9; ++i) EXPECT_EQ(m32[i], want32[i]) << i;
    prim::freeVector(m32);

    // Even size: the centre lies between pixels, the mask is symmetric both ways.
    uint8_t* m4 = gaussianMask8u(2.0f, 4);
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) {
            EXPECT_EQ(m4[r * 4 + c], m4[c * 4 + r]);
            EXPECT_EQ(m4[r * 4 + c], m4[(3 - r) * 4 + c]);
        }
    // Index 5 is row 1, column 1, half a pixel from the centre on each axis, so its squared
    // distance is 0.25 + 0.25 = 0.5. The first argument, 2.0, divides that value without being
    // squared itself.
    EXPECT_EQ(m4[5], static_cast<uint8_t>(std::exp(-0.5f * 0.5f / 2.0f) * 255.0f));
    prim::freeVector(m4);
}

TEST(GaussianMask, FailedAllocationThrows108) {
    EXPECT_EQ(thrownCode([] { gaussianMask8u(1.0f, 0); }), zr::code(zr::Fault::VectorOutOfMemory));
    // A size of -2 must be caught before it is squared, since (-2) * (-2) = 4 would be a valid
    // element count.
    EXPECT_EQ(thrownCode([] { gaussianMask32s(1.0f, -2, 10); }),
              zr::code(zr::Fault::VectorOutOfMemory));
    zr::fault::arm(zr::fault::Site::KitVector, 1);
    EXPECT_EQ(thrownCode([] { gaussianMask32s(1.0f, 5, 10); }),
              zr::code(zr::Fault::VectorOutOfMemory));
}

// --- Gaussian blur ----------------------------------------------------------------------------

TEST(GaussianBlur, RadiusFollowsTheLengthRulesAtTheirThresholds) {
    // These are the largest floats below 0.4 and 1.5; they show that each threshold itself already
    // belongs to the longer kernel.
    const float below04 = std::nextafter(0.4f, 0.0f), below15 = std::nextafter(1.5f, 0.0f);
    // The two directions have separate length rules: sigma 1.0 gives radius 2 across and 3 down.
    // The radius stops at 8, a 17-tap kernel, even for a sigma of 1e20.
    struct Case {
        float sx, sy;
        int radius;
    } cases[] = {
        {0.3f, 0.3f, 0}, {below04, below04, 0}, {0.4f, 0.0f, 2}, {0.0f, 0.4f, 2},
        {1.0f, 0.0f, 2}, {0.0f, 1.0f, 3},       {below15, 0, 2}, {1.5f, 0, 3},
        {0, below15, 3}, {0, 1.5f, 4},          {3.75f, 0, 7},   {4.0f, 0, 8},
        {0, 3.25f, 7},   {0, 3.5f, 8},          {10, 10, 8},     {1e20f, 0, 8},
    };
    for (const Case& c : cases) {
        GIMG<float> img(40, 40);
        fillRandom(img, 1);
        const std::vector<float> before = pixels(img);
        EXPECT_EQ(gaussianBlur(img, c.sx, c.sy), c.radius) << c.sx << " " << c.sy;
        if (c.radius == 0) {
            EXPECT_EQ(pixels(img), before);
        }
    }
}

// Normalised taps of a blur kernel of length L, in double like the code, normalised in float.
std::vector<float> blurTaps(double sigma, int L) {
    std::vector<float> k(L);
    float sum = 0;
    for (int i = 0; i < L; ++i) {
        const double d = i - L / 2;
        k[i] = float(std::exp(-0.5 * d * d / (sigma * sigma)));
        sum += k[i];
    }
    for (float& v : k) v /= sum;
    return k;
}

// One direction of the blur: samples within the radius of the edges keep their value.
std::vector<float> naiveBlur1D(const std::vector<float>& in, int W, int H,
                               const std::vector<float>& k, bool vertical) {
    // Starting from a copy keeps the edge samples. With 17 taps r is 8, so on a 40-sample line
    // positions 8 to 31 are filtered; a line shorter than 2 * r + 1 is left as it is.
    std::vector<float> out(in);
    const int r = int(k.size()) / 2;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const int pos = vertical ? y : x, n = vertical ? H : W;
            if (pos < r || pos >= n - r) continue;
            double s = 0;
            for (int i = 0; i < int(k.size()); ++i)
                s += k[i] * (vertical ? in[(y - r + i) * W + x] : in[y * W + x - r + i]);
            out[y * W + x] = float(s);
        }
    return out;
}

TEST(GaussianBlur, MatchesTheNaiveSeparableBlurAndSparesTheEdges) {
    struct Case {
        float sx, sy;
        int W, H, Lx, Ly;
    } cases[] = {{1.0f, 0.0f, 23, 11, 5, 0},
                 {0.0f, 1.0f, 9, 17, 0, 7},
                 {1.0f, 1.0f, 20, 20, 5, 7},
                 {2.2f, 0.7f, 31, 12, 9, 5},
                 {10.f, 10.f, 40, 35, 17, 17}};
    for (const Case& c : cases) {
        GIMG<float> img(c.W, c.H);
        fillRandom(img, c.W + c.H);
        std::vector<float> want = pixels(img);
        // The order of the two passes affects only rounding, as each one filters and skips along
        // its own axis alone. A length of 0 means no pass.
        if (c.Ly) want = naiveBlur1D(want, c.W, c.H, blurTaps(c.sy, c.Ly), true);
        if (c.Lx) want = naiveBlur1D(want, c.W, c.H, blurTaps(c.sx, c.Lx), false);
        const std::vector<float> before = pixels(img);
        gaussianBlur(img, c.sx, c.sy);
        const std::vector<float> got = pixels(img);
        for (int y = 0; y < c.H; ++y)
            for (int x = 0; x < c.W; ++x) {
                const int i = y * c.W + x;
                ASSERT_NEAR(got[i], want[i], 1e-5)
                    << c.sx << "," << c.sy << " at " << x << "," << y;
                // A direction without a pass counts as edge everywhere. A sample that is edge in
                // both directions was filtered by neither pass, so it must equal the old value
                // exactly.
                const bool xEdge = c.Lx == 0 || x < c.Lx / 2 || x >= c.W - c.Lx / 2;
                const bool yEdge = c.Ly == 0 || y < c.Ly / 2 || y >= c.H - c.Ly / 2;
                if (xEdge && yEdge) {
                    ASSERT_EQ(got[i], before[i]) << x << "," << y;
                }
            }
    }
}

TEST(GaussianBlur, WorkImageFailureThrows102AndLeavesTheImage) {
    GIMG<float> img(8, 8);
    fillRandom(img, 2);
    const std::vector<float> before = pixels(img);
    zr::fault::arm(zr::fault::Site::KitImage, 1);
    zr::fault::arm(zr::fault::Site::Heap, 1);
    EXPECT_EQ(thrownCode([&] { gaussianBlur(img, 1.0f, 1.0f); }),
              zr::code(zr::Fault::ImageOutOfMemory));
    EXPECT_EQ(pixels(img), before);
}

// --- separable filtering with borders ---------------------------------------------------------

int anchorOf(int L) {
    // For an even length the anchor is the left of the two middle taps: 4 gives 1 and 6 gives 2.
    // gaussianKernel differs, with its centre at index 2 for 4 taps.
    return L % 2 ? L / 2 : L / 2 - 1;
}

// Index of position p in 0..n-1 under modes 1..3 (replicate, mirror with edge repeated, wrap).
int borderPos(int p, int n, BorderMode mode) {
    // Kernels can be longer than the image, so a position may need several reflections: with n =
    // 1, -2 becomes 1 and then 0. Wrap takes the remainder twice because % keeps the sign: with n
    // = 5, -1 stays -1, and adding 5 gives 4.
    if (mode == kBorderModeReplicate) return std::clamp(p, 0, n - 1);
    if (mode == kBorderModeWrap) return ((p % n) + n) % n;
    while (p < 0 || p >= n) p = p < 0 ? -p - 1 : 2 * n - 1 - p;
    return p;
}

// Plain 2-D correlation of the image extended by the border mode.
std::vector<double> naiveSeparable2D(const std::vector<float>& src, int W, int H,
                                     const std::vector<float>& ky, const std::vector<float>& kx,
                                     BorderMode mode, float borderValue) {
    const int ax = anchorOf(int(kx.size())), ay = anchorOf(int(ky.size()));
    std::vector<double> out(size_t(W) * H);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            double s = 0;
            for (int j = 0; j < int(ky.size()); ++j)
                for (int i = 0; i < int(kx.size()); ++i) {
                    const int px = x - ax + i, py = y - ay + j;
                    double v;
                    // Constant mode must be settled before borderPos, which would treat an outside
                    // position as mirrored. Inside the image borderPos returns the position
                    // unchanged.
                    if (mode == kBorderModeConstant && (px < 0 || px >= W || py < 0 || py >= H))
                        v = borderValue;
                    else
                        v = src[borderPos(py, H, mode) * W + borderPos(px, W, mode)];
                    s += ky[j] * kx[i] * v;
                }
            out[size_t(y) * W + x] = s;
        }
    return out;
}

TEST(FilterSeparableBorder, FloatFormMatchesNaive2DCorrelationInEveryMode) {
    const BorderMode modes[] = {kBorderModeConstant, kBorderModeReplicate, kBorderModeMirror,
                                kBorderModeWrap};
    const int sizes[][2] = {{7, 5}, {1, 6}, {16, 3}, {3, 2}};
    const int lengths[][2] = {{5, 3}, {4, 4}, {1, 6}, {7, 2}}; // (lengthY, lengthX)
    std::mt19937 rng(9);
    std::uniform_real_distribution<float> d(0.05f, 1.0f);
    for (BorderMode mode : modes)
        for (const auto& wh : sizes)
            for (const auto& len : lengths) {
                const int W = wh[0], H = wh[1];
                // Asymmetric kernels pin the orientation; the row kernel is normalised so that
                // constant border rows stand for their own row-filtered value.
                std::vector<float> ky(len[0]), kx(len[1]);
                // The column kernel may have negative taps and has no fixed sum; only the row
                // kernel has to sum to 1.
                for (float& v : ky) v = d(rng) - 0.3f;
                float sx = 0;
                for (float& v : kx) sx += v = d(rng);
                for (float& v : kx) v /= sx;
                const int stride = W + 3;
                std::vector<float> src(size_t(stride) * H), dst(size_t(stride) * H, -7.0f);
                for (float& v : src) v = d(rng);
                std::vector<float> packed(size_t(W) * H);
                for (int y = 0; y < H; ++y)
                    for (int x = 0; x < W; ++x) packed[y * W + x] = src[y * stride + x];
                ASSERT_EQ(filterSeparableBorder(src.data(), stride * 4, dst.data(), stride * 4,
                                                {W, H}, ky.data(), len[0], kx.data(), len[1], mode,
                                                0.6f),
                          0);
                const std::vector<double> want = naiveSeparable2D(packed, W, H, ky, kx, mode, 0.6f);
                for (int y = 0; y < H; ++y) {
                    for (int x = 0; x < W; ++x)
                        ASSERT_NEAR(dst[y * stride + x], want[y * W + x], 1e-5)
                            << "mode " << mode << " " << W << "x" << H << " L " << len[0] << ","
                            << len[1] << " at " << x << "," << y;
                    for (int x = W; x < stride; ++x) ASSERT_EQ(dst[y * stride + x], -7.0f);
                }
            }
}

// The 16-bit form rounds after each pass: a separable reference with that rounding.
int16_t roundDiv(int64_t s, int div) {
    const double q = std::nearbyint(double(s) / div); // ties to even in the default mode
    return int16_t(std::clamp(q, -32768.0, 32767.0));
}

TEST(FilterSeparableBorder, SixteenBitFormRoundsEachPassInEveryMode) {
    const int W = 9, H = 6;
    // kx sums to div = 8, so a border row filled with -300 filters to 8 * -300 / 8 = -300. ky sums
    // to 9, and the largest possible sample, 27999, grows to at most 31499, inside the 16-bit
    // range.
    const int16_t ky[4] = {1, 3, 3, 2}, kx[3] = {2, 5, 1};
    const int div = 8;
    std::mt19937 rng(4);
    std::vector<int16_t> src(W * H);
    for (auto& v : src) v = int16_t(rng() % 30000 - 2000);
    for (BorderMode mode :
         {kBorderModeConstant, kBorderModeReplicate, kBorderModeMirror, kBorderModeWrap}) {
        std::vector<int16_t> dst(W * H);
        ASSERT_EQ(filterSeparableBorder(src.data(), W * 2, dst.data(), W * 2, {W, H}, ky, 4, kx, 3,
                                        mode, int16_t(-300), int16_t(div)),
                  0);
        const int ax = 1, ay = 1;
        // Gives source row r at column x after the row pass, already rounded to 16 bits. The
        // column sum below is built from these rounded values; a single rounding at the end could
        // give other results.
        auto rowPass = [&](int r, int x) -> int16_t {
            if (mode == kBorderModeConstant && (r < 0 || r >= H)) return -300;
            const int sr = mode == kBorderModeConstant ? r : borderPos(r, H, mode);
            int64_t s = 0;
            for (int i = 0; i < 3; ++i) {
                const int px = x - ax + i;
                const int16_t v =
                    mode == kBorderModeConstant && (px < 0 || px >= W)
                        ? int16_t(-300)
                        : src[sr * W + (mode == kBorderModeConstant ? px : borderPos(px, W, mode))];
                s += int64_t(kx[i]) * v;
            }
            return roundDiv(s, div);
        };
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                int64_t s = 0;
                for (int j = 0; j < 4; ++j) s += int64_t(ky[j]) * rowPass(y - ay + j, x);
                ASSERT_EQ(dst[y * W + x], roundDiv(s, div))
                    << "mode " << mode << " " << x << "," << y;
            }
    }
}

TEST(FilterSeparableBorder, ConstantImageKeepsItsValueExceptAgainstAZeroBorder) {
    const int W = 12, H = 10;
    float k[5];
    gaussianKernel(k, 5, 1.0f);
    std::vector<float> src(W * H, 0.5f);
    for (BorderMode mode :
         {kBorderModeConstant, kBorderModeReplicate, kBorderModeMirror, kBorderModeWrap}) {
        std::vector<float> dst(W * H);
        ASSERT_EQ(filterSeparableBorder(src.data(), W * 4, dst.data(), W * 4, {W, H}, k, 5, k, 5,
                                        mode, 0.0f),
                  0);
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                // The 5-tap kernel reaches 2 samples out. One step inside the edge it loses just
                // the outermost tap, 0.0545, giving 0.5 * 0.9455 = 0.473, still below the 0.49
                // limit.
                const bool nearEdge = x < 2 || y < 2 || x >= W - 2 || y >= H - 2;
                if (mode == kBorderModeConstant && nearEdge)
                    EXPECT_LT(dst[y * W + x], 0.49f) << x << "," << y;
                else
                    EXPECT_NEAR(dst[y * W + x], 0.5f, 1e-6) << mode << " " << x << "," << y;
            }
    }
}

TEST(FilterSeparableBorder, RefusalsAndAllocationFailures) {
    const int W = 6, H = 4;
    std::vector<float> src(W * H, 1.0f), dst(W * H, -1.0f);
    const float k[3] = {0.25f, 0.5f, 0.25f};
    auto run = [&](BorderMode mode) {
        return filterSeparableBorder(src.data(), W * 4, dst.data(), W * 4, {W, H}, k, 3, k, 3, mode,
                                     0.0f);
    };
    EXPECT_EQ(run(BorderMode(4)), -121);
    EXPECT_EQ(run(BorderMode(-1)), -121);
    EXPECT_EQ(dst[0], -1.0f);

    // The work image, each pointer array and each pipeline buffer in turn.
    zr::fault::arm(zr::fault::Site::KitImage, 1);
    EXPECT_EQ(run(kBorderModeMirror), -9);
    for (int nth = 1; nth <= 4; ++nth) {
        // nth picks which vector allocation of the call fails. Disarming afterwards keeps a fault
        // that did not fire out of the next round.
        zr::fault::arm(zr::fault::Site::KitVector, nth);
        EXPECT_EQ(run(kBorderModeMirror), -9) << nth;
        zr::fault::disarmAll();
    }
    EXPECT_EQ(dst[0], -1.0f);

    // An empty image gives -9, the code of a failed allocation, whereas an empty kernel gives
    // kSizeErr.
    EXPECT_EQ(filterSeparableBorder(src.data(), W * 4, dst.data(), W * 4, {0, H}, k, 3, k, 3,
                                    kBorderModeMirror, 0.0f),
              -9);
    EXPECT_EQ(filterSeparableBorder(src.data(), W * 4, dst.data(), W * 4, {W, H}, k, 0, k, 3,
                                    kBorderModeMirror, 0.0f),
              prim::kSizeErr);
    EXPECT_EQ(filterSeparableBorder(nullptr, W * 4, dst.data(), W * 4, {W, H}, k, 3, k, 3,
                                    kBorderModeMirror, 0.0f),
              prim::kNullPtrErr);
    const int16_t s16[4] = {}, k16[1] = {1};
    int16_t d16[4];
    EXPECT_EQ(filterSeparableBorder(s16, 4, d16, 4, {2, 2}, k16, 1, k16, 1, kBorderModeWrap, 0, 0),
              prim::kBadDivisorErr);
    EXPECT_EQ(run(kBorderModeWrap), 0); // nothing left armed or leaked
}

// --- contrast toggle --------------------------------------------------------------------------

// Max and min over the (2n+1)-square clipped to the image, taken at the nearest non-frame pixel.
std::vector<float> naiveToggle(const std::vector<float>& x, int W, int H, int n) {
    std::vector<float> out(x.size());
    for (int y = 0; y < H; ++y)
        for (int xx = 0; xx < W; ++xx) {
            // Frame pixels borrow the window of their inner neighbour: (0, 0) uses the one centred
            // on (1, 1). The clamp needs W and H of at least 2; the smallest size tested is 3.
            const int cx = std::clamp(xx, 1, W - 2), cy = std::clamp(y, 1, H - 2);
            float mx = -1e30f, mn = 1e30f;
            for (int v = std::max(cy - n, 0); v <= std::min(cy + n, H - 1); ++v)
                for (int u = std::max(cx - n, 0); u <= std::min(cx + n, W - 1); ++u) {
                    mx = std::max(mx, x[v * W + u]);
                    mn = std::min(mn, x[v * W + u]);
                }
            const float s = x[y * W + xx];
            // The strict comparison sends a sample midway between the extremes to the maximum.
            out[y * W + xx] = (mx - s > s - mn) ? mn : mx;
        }
    return out;
}

TEST(ToggleContrast, MovesEverySampleToTheNearerLocalExtreme) {
    const int sizes[][2] = {{3, 3}, {9, 7}, {20, 13}};
    for (const auto& wh : sizes)
        for (int n : {1, 2, 3, 40}) {
            GIMG<float> img(wh[0], wh[1]);
            fillRandom(img, wh[0] * 10 + n, 0.0f, 100.0f);
            // The reference caps the radius at 32. No image here is wider than 20, so that already
            // covers the whole image.
            const std::vector<float> want = naiveToggle(pixels(img), wh[0], wh[1], std::min(n, 32));
            EXPECT_EQ(toggleContrast(img, n), 1);
            EXPECT_EQ(pixels(img), want) << wh[0] << "x" << wh[1] << " n " << n;
        }
}

TEST(ToggleContrast, RampStepsUpAndStepEdgeStays) {
    const int W = 10, H = 5;
    GIMG<float> ramp(W, H), step(W, H);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            ramp.dataRow(y)[x] = float(x);
            step.dataRow(y)[x] = x < 5 ? 10.0f : 20.0f;
        }
    const std::vector<float> stepBefore = pixels(step);
    toggleContrast(ramp, 1);
    toggleContrast(step, 1);
    // On the ramp the window around x holds x - 1 to x + 1, a tie that goes to the maximum, so x
    // moves to x + 1. The outer columns already hold an extreme of their window and are left out.
    for (int y = 0; y < H; ++y)
        for (int x = 1; x < W - 1; ++x) EXPECT_EQ(ramp.dataRow(y)[x], float(x + 1)) << x;
    EXPECT_EQ(pixels(step), stepBefore);

    const std::vector<float> rampBefore = pixels(ramp);
    EXPECT_EQ(toggleContrast(ramp, 0), 1);
    EXPECT_EQ(toggleContrast(ramp, -3), 1);
    EXPECT_EQ(pixels(ramp), rampBefore);
}

// --- temporal filter --------------------------------------------------------------------------

template <int C> void checkTemporal(int count) {
    using Frame = std::conditional_t<C == 1, GIMG<float>, IMG3<float>>;
    const int W = 6, H = 4;
    std::vector<std::unique_ptr<Frame>> owned;
    std::vector<Frame*> frames;
    std::vector<std::vector<float>> orig;
    std::mt19937 rng(count * 3 + C);
    std::uniform_real_distribution<float> d(0, 1);
    for (int i = 0; i < count; ++i) {
        owned.emplace_back(new Frame(W, H));
        frames.push_back(owned.back().get());
        std::vector<float> v;
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W * C; ++x) v.push_back(frames[i]->dataRow(y)[x] = d(rng));
        orig.push_back(v);
    }
    const TemporalWeights w = {{0.1f, -0.2f, 0.55f, 0.3f, 0.25f}};
    EXPECT_EQ(temporalFilter5(frames.data(), count, &w), 0);
    for (int i = 0; i < count; ++i) {
        size_t k = 0;
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W * C; ++x, ++k) {
                float want = orig[i][k];
                // The first two and last two frames lack a full set of neighbours and keep their
                // values. With 5 frames just frame 2 is filtered, and with 4 or fewer none is.
                if (i >= 2 && i <= count - 3) {
                    // The comparison is exact, so the terms are added in this fixed order, centre
                    // first; another order could round differently.
                    want = w.w[2] * orig[i][k];
                    want += w.w[0] * orig[i - 2][k];
                    want += w.w[1] * orig[i - 1][k];
                    want += w.w[3] * orig[i + 1][k];
                    want += w.w[4] * orig[i + 2][k];
                }
                ASSERT_EQ(frames[i]->dataRow(y)[x], want) << "frame " << i << " of " << count;
            }
    }
}

TEST(TemporalFilter5, FiltersFromTheUnfilteredNeighbours) {
    for (int count : {1, 3, 4, 5, 6, 9}) {
        checkTemporal<1>(count);
        checkTemporal<3>(count);
    }
}

TEST(TemporalFilter5, CentreWeightOneIsTheIdentity) {
    std::vector<std::unique_ptr<GIMG<float>>> owned;
    std::vector<GIMG<float>*> frames;
    for (int i = 0; i < 6; ++i) {
        owned.emplace_back(new GIMG<float>(5, 3));
        fillRandom(*owned.back(), i);
        frames.push_back(owned.back().get());
    }
    std::vector<std::vector<float>> before;
    for (auto* f : frames) before.push_back(pixels(*f));
    // Index 2 is the weight of the frame itself. The zero weights add exact zeros, so the result
    // must equal the input with no tolerance.
    const TemporalWeights w = {{0, 0, 1, 0, 0}};
    temporalFilter5(frames.data(), 6, &w);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(pixels(*frames[i]), before[i]) << i;
}

} // namespace
