/*
 * Compares the two-channel split and merge filters, along rows and along columns, with their
 * formulas evaluated one sample at a time, and does the same for the in-place sum/difference and
 * the magnitude. Most comparisons are exact, so the references must round in single precision in
 * the same order as the primitives; a reordered addition can fail here even if it is just as
 * accurate. Each source is a random plane with enough border for the taps that reach before sample
 * 0. The filters read that border directly, so its contents affect the expected values.
 */
#include "prim_filterbank.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>
#include <vector>

namespace {

// A float plane with a border of b samples on every side; at(x, y) addresses from the
// interior's origin, so negative coordinates reach the border.
struct Plane {
    // The stride is counted in floats and is 3 wider than the bordered row, so code that confuses
    // width with step reads the wrong samples. It must stay declared before v, because members are
    // initialised in declaration order and v's size uses it.
    int w, h, b, stride;
    std::vector<float> v;
    Plane(int w_, int h_, int b_, unsigned seed)
        : w(w_), h(h_), b(b_), stride(w_ + 2 * b_ + 3), v(size_t(stride) * (h_ + 2 * b_)) {
        // Border and padding get random values too, so a read at the wrong position changes the
        // result instead of picking up a zero.
        std::mt19937 rng(seed);
        std::uniform_real_distribution<float> u(-1.0f, 1.0f);
        for (float& s : v) s = u(rng);
    }
    // The border is added before the cast to size_t, so y may go down to -b; anything lower would
    // wrap to a huge offset.
    float* at(int x, int y) { return v.data() + size_t(y + b) * stride + (x + b); }
    int step() const { return stride * int(sizeof(float)); }
};

// Callers give the two channels different seeds, so swapping the low and high taps or outputs
// changes the result.
std::vector<float> randomTaps(int n, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    std::vector<float> t(n);
    for (float& s : t) s = u(rng);
    return t;
}

// The formulas as written, one sample at a time, in the same single-precision order.
float naiveSplit(const std::vector<float>& h, int n, const std::function<float(int)>& x) {
    // A causal convolution that keeps every second output: with 3 taps, output 0 reads samples 0,
    // -1 and -2, and output 1 reads 2, 1 and 0. Reads therefore run past the start of the line but
    // never past its end.
    float a = 0.0f;
    for (size_t k = 0; k < h.size(); ++k) a += h[k] * x(2 * n - int(k));
    return a;
}
float naiveMerge(const std::vector<float>& g0, const std::vector<float>& g1, int q,
                 const std::function<float(int)>& lo, const std::function<float(int)>& hi) {
    float a = 0.0f, b = 0.0f;
    // Merging acts as if zeros stood between the samples, so only taps with the parity of q
    // contribute. For q = 5 and 10 taps, k = 1, 3, 5, 7, 9 reads samples 2, 1, 0, -1, -2. q - k is
    // always even, so the division is exact for negative values too. A single tap gives 0 at odd
    // q, since the loop does not run.
    for (int k = q & 1; k < int(g0.size()); k += 2) {
        a += g0[k] * lo((q - k) / 2);
        b += g1[k] * hi((q - k) / 2);
    }
    // The channels are summed separately and added once at the end; interleaving them in one
    // accumulator would round differently and break the exact comparisons.
    return a + b;
}

// Output sizes around the vector widths and the row kernels' 256-sample blocks; tap counts of
// the fixed path (10) and the general one.
const prim::Size kSizes[] = {{1, 1}, {3, 2}, {7, 5}, {8, 3}, {9, 4}, {17, 3}, {255, 2}, {257, 3}};
const int kTapCounts[] = {1, 2, 3, 7, 10, 16};

TEST(FilterBank, SplitRowsAndColumnsMatchTheFormula) {
    for (int taps : kTapCounts)
        for (prim::Size s : kSizes) {
            const auto h0 = randomTaps(taps, 1), h1 = randomTaps(taps, 2);
            const int b = taps; // enough border before sample 0 along both axes
            {
                // The size passed to the call is that of one output, so the source is twice as
                // wide. The last output, n = width - 1, reads no further than sample 2 * width -
                // 2.
                Plane src(2 * s.width, s.height, b, 3), lo(s.width, s.height, 0, 4),
                    hi(s.width, s.height, 0, 5);
                ASSERT_EQ(prim::firSplitRows(src.at(0, 0), src.step(), lo.at(0, 0), lo.step(),
                                             hi.at(0, 0), hi.step(), s, h0.data(), h1.data(), taps),
                          prim::kOk);
                for (int y = 0; y < s.height; ++y)
                    for (int n = 0; n < s.width; ++n) {
                        auto x = [&](int i) { return *src.at(i, y); };
                        ASSERT_EQ(*lo.at(n, y), naiveSplit(h0, n, x)) << taps << " " << n;
                        ASSERT_EQ(*hi.at(n, y), naiveSplit(h1, n, x)) << taps << " " << n;
                    }
            }
            {
                // For the column pass the height doubles instead, and the lambda below fixes x and
                // walks down the rows, so the same reference formula serves both directions.
                Plane src(s.width, 2 * s.height, b, 6), lo(s.width, s.height, 0, 7),
                    hi(s.width, s.height, 0, 8);
                ASSERT_EQ(prim::firSplitColumns(src.at(0, 0), src.step(), lo.at(0, 0), lo.step(),
                                                hi.at(0, 0), hi.step(), s, h0.data(), h1.data(),
                                                taps),
                          prim::kOk);
                for (int n = 0; n < s.height; ++n)
                    for (int x = 0; x < s.width; ++x) {
                        auto col = [&](int i) { return *src.at(x, i); };
                        ASSERT_EQ(*lo.at(x, n), naiveSplit(h0, n, col)) << taps << " " << n;
                        ASSERT_EQ(*hi.at(x, n), naiveSplit(h1, n, col)) << taps << " " << n;
                    }
            }
        }
}

TEST(FilterBank, MergeRowsAndColumnsMatchTheFormula) {
    for (int taps : kTapCounts)
        for (prim::Size s : kSizes) {
            const auto g0 = randomTaps(taps, 11), g1 = randomTaps(taps, 12);
            // The furthest read before sample 0 is (taps - 1) / 2 samples, for example 4 with 10
            // taps, so this border is sufficient. The latest read is the last sample itself.
            const int b = taps / 2 + 1;
            {
                // Here the size describes one input channel, and the destination is twice as wide.
                Plane lo(s.width, s.height, b, 13), hi(s.width, s.height, b, 14),
                    dst(2 * s.width, s.height, 0, 15);
                ASSERT_EQ(prim::firMergeRows(lo.at(0, 0), lo.step(), hi.at(0, 0), hi.step(),
                                             dst.at(0, 0), dst.step(), s, g0.data(), g1.data(),
                                             taps),
                          prim::kOk);
                for (int y = 0; y < s.height; ++y)
                    for (int q = 0; q < 2 * s.width; ++q) {
                        auto l = [&](int i) { return *lo.at(i, y); };
                        auto h = [&](int i) { return *hi.at(i, y); };
                        ASSERT_EQ(*dst.at(q, y), naiveMerge(g0, g1, q, l, h)) << taps << " " << q;
                    }
            }
            {
                // The row count doubles this time: output row q combines rows (q - k) / 2 of both
                // channels.
                Plane lo(s.width, s.height, b, 16), hi(s.width, s.height, b, 17),
                    dst(s.width, 2 * s.height, 0, 18);
                ASSERT_EQ(prim::firMergeColumns(lo.at(0, 0), lo.step(), hi.at(0, 0), hi.step(),
                                                dst.at(0, 0), dst.step(), s, g0.data(), g1.data(),
                                                taps),
                          prim::kOk);
                for (int q = 0; q < 2 * s.height; ++q)
                    for (int x = 0; x < s.width; ++x) {
                        auto l = [&](int i) { return *lo.at(x, i); };
                        auto h = [&](int i) { return *hi.at(x, i); };
                        ASSERT_EQ(*dst.at(x, q), naiveMerge(g0, g1, q, l, h)) << taps << " " << q;
                    }
            }
        }
}

TEST(FilterBank, BadArgumentsAreRefused) {
    float buf[64] = {};
    const float taps[10] = {};
    // Each case's pointer and step go to a different plane in each call: the source of the row
    // split, the low output of the column split, the destination of the row merge and the high
    // input of the column merge. The size and tap count go to all four.
    struct Case {
        const char* what;
        float* p;
        int step;
        prim::Size size;
        int taps;
        prim::Status expected;
    } cases[] = {
        {"null", nullptr, 16, {2, 2}, 10, prim::kNullPtrErr},
        {"empty", buf + 16, 16, {0, 2}, 10, prim::kSizeErr},
        {"step", buf + 16, 0, {2, 2}, 10, prim::kStepErr},
        {"no taps", buf + 16, 16, {2, 2}, 0, prim::kSizeErr},
        {"too many taps", buf + 16, 16, {2, 2}, prim::kFirMaxTaps + 1, prim::kSizeErr},
    };
    // The oversized tap count exceeds the 10-element taps array, so the count must be refused
    // before any tap is read.
    for (const Case& c : cases) {
        EXPECT_EQ(prim::firSplitRows(c.p, c.step, buf, 16, buf, 16, c.size, taps, taps, c.taps),
                  c.expected)
            << c.what;
        EXPECT_EQ(prim::firSplitColumns(buf, 16, c.p, c.step, buf, 16, c.size, taps, taps, c.taps),
                  c.expected)
            << c.what;
        EXPECT_EQ(prim::firMergeRows(buf, 16, buf, 16, c.p, c.step, c.size, taps, taps, c.taps),
                  c.expected)
            << c.what;
        EXPECT_EQ(prim::firMergeColumns(buf, 16, c.p, c.step, buf, 16, c.size, taps, taps, c.taps),
                  c.expected)
            << c.what;
    }
    EXPECT_EQ(prim::firSplitRows(buf, 16, buf, 16, buf, 16, {1, 1}, nullptr, taps, 10),
              prim::kNullPtrErr);
}

TEST(FilterBank, SumDiffScaleAndMagnitudeMatchTheFormula) {
    // A width of 13 is no multiple of 4 or 8, so a vector loop of either width leaves samples over
    // at the end of each row.
    const prim::Size s{13, 3};
    Plane p(s.width, s.height, 0, 21), q(s.width, s.height, 0, 22), m(s.width, s.height, 0, 23);
    // The operation overwrites both planes, so the inputs are copied first to compute the expected
    // values.
    const Plane p0 = p, q0 = q;
    // This is 1 / sqrt(2) in single precision. A second pass gives ((a + b) * r + (a - b) * r) * r
    // = 2 * a * r * r, which is a up to rounding.
    const float r = 0.70710677f;
    ASSERT_EQ(prim::sumDiffScale(p.at(0, 0), p.step(), q.at(0, 0), q.step(), s, r), prim::kOk);
    for (int y = 0; y < s.height; ++y)
        for (int x = 0; x < s.width; ++x) {
            // at() is not const and cannot be called on the copies. With no border, the plain row
            // and column index addresses the same sample.
            const float a = p0.v[size_t(y) * p0.stride + x], b = q0.v[size_t(y) * q0.stride + x];
            ASSERT_EQ(*p.at(x, y), (a + b) * r);
            ASSERT_EQ(*q.at(x, y), (a - b) * r);
        }
    // Applied twice it gives the pair back up to rounding.
    EXPECT_EQ(prim::sumDiffScale(p.at(0, 0), p.step(), q.at(0, 0), q.step(), s, r), prim::kOk);
    // Walking the whole vector includes the 3 padding samples of each row, which should come
    // through the calls unchanged.
    for (size_t i = 0; i < p.v.size(); ++i) {
        EXPECT_NEAR(p.v[i], p0.v[i], 3e-7f);
        EXPECT_NEAR(q.v[i], q0.v[i], 3e-7f);
    }
    for (float gain : {1.0f, 1.6085f}) {
        ASSERT_EQ(prim::magnitude(p.at(0, 0), p.step(), q.at(0, 0), q.step(), m.at(0, 0), m.step(),
                                  s, gain),
                  prim::kOk);
        for (int y = 0; y < s.height; ++y)
            for (int x = 0; x < s.width; ++x) {
                const float a = *p.at(x, y), b = *q.at(x, y);
                // The root is taken first and the gain applied after it; moving the gain under the
                // root could change the last bit and fail the exact check.
                const float mod = std::sqrt(a * a + b * b);
                ASSERT_EQ(*m.at(x, y), gain == 1.0f ? mod : mod * gain);
            }
    }
    // The gain is left out here, so this call also relies on the parameter having a default.
    EXPECT_EQ(prim::magnitude(nullptr, 4, q.at(0, 0), q.step(), m.at(0, 0), m.step(), s),
              prim::kNullPtrErr);
    EXPECT_EQ(prim::sumDiffScale(p.at(0, 0), p.step(), q.at(0, 0), q.step(), {0, 1}, r),
              prim::kSizeErr);
}

} // namespace
