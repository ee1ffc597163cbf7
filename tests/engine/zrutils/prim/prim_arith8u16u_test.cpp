/*
 * Checks scaled, saturating arithmetic with a constant on 8-bit and 16-bit planes, the depth
 * conversions between the two, and per-channel means. A table of operations runs through one
 * template for both sample types, and each result is compared with a value computed in double from
 * the exact integer result. Random input comes from a fixed seed, so a failure repeats. Smaller
 * tests use hand-picked values for rounding ties, saturation limits, row padding and error codes.
 */
#include "prim_arith8u16u.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>
#include <vector>

namespace {

// v / 2^s in double, ties to even, saturated to [0, hi].
int reference(long long v, int s, int hi) {
    // A negative s scales up: v = 3 with s = -1 gives 6. The largest product, 65535 * 65535, is
    // far below 2^53, so the conversion and ldexp are exact and nearbyint is the only step that
    // rounds. Ties go to even under the default rounding mode.
    const double r = std::nearbyint(std::ldexp(static_cast<double>(v), -s));
    return static_cast<int>(std::min<double>(hi, std::max(0.0, r)));
}

template <class T> struct Plane {
    int width, height, channels, stride; // stride in samples; padding after each row
    std::vector<T> data;
    // Members are initialised in declaration order, so data can use stride for its size. A width
    // of 5 with one channel and a pad of 3 gives stride 8.
    Plane(int w, int h, int c, int pad)
        : width(w), height(h), channels(c), stride(w * c + pad), data(stride * h) {}
    // The primitives take row steps in bytes, while stride counts samples.
    int step() const { return stride * static_cast<int>(sizeof(T)); }
    // The index i counts samples, not pixels: channel c of pixel x is at channels * x + c. Values
    // from the row width up to stride - 1 reach the padding.
    T& at(int i, int y) { return data[static_cast<size_t>(y) * stride + i]; }
};

// Every constant operation against its reference over sizes, channel counts, constants and
// scale factors; padding samples stay as they were.
template <class T> void checkConstantOps(int hi) {
    std::mt19937 rng(3);
    std::uniform_int_distribution<int> any(0, hi);
    // Width 16 splits evenly into blocks of 8 or 16 samples, while 33 leaves one over, so block
    // and remainder handling both get input.
    const int sizes[][2] = {{1, 1}, {5, 3}, {16, 2}, {33, 4}};
    struct Op {
        const char* name;
        std::function<prim::Status(Plane<T>&, Plane<T>&, T, prim::Size, int)> run;
        // The result is long long because 65535 * 65535 = 4294836225 does not fit a 32-bit int.
        std::function<long long(int, int)> exact; // (sample, constant)
        // Selects the operand for the reference: true means the operation reads the old content of
        // the destination and ignores the first plane.
        bool inPlace;
    };
    const Op ops[] = {
        {"addC",
         [](Plane<T>&, Plane<T>& d, T c, prim::Size r, int s) {
             return prim::addCSfs<1, T>(c, d.data.data(), d.step(), r, s);
         },
         [](int v, int c) { return static_cast<long long>(v) + c; }, true},
        {"subC",
         [](Plane<T>& a, Plane<T>& d, T c, prim::Size r, int s) {
             return prim::subCSfs<1, T>(a.data.data(), a.step(), c, d.data.data(), d.step(), r, s);
         },
         [](int v, int c) { return static_cast<long long>(v) - c; }, false},
        {"subCRev",
         [](Plane<T>& a, Plane<T>& d, T c, prim::Size r, int s) {
             return prim::subCRevSfs<1, T>(a.data.data(), a.step(), c, d.data.data(), d.step(), r,
                                           s);
         },
         [](int v, int c) { return static_cast<long long>(c) - v; }, false},
        {"mulC",
         [](Plane<T>&, Plane<T>& d, T c, prim::Size r, int s) {
             return prim::mulCSfs<1, T>(c, d.data.data(), d.step(), r, s);
         },
         [](int v, int c) { return static_cast<long long>(v) * c; }, true},
    };
    for (const Op& op : ops)
        for (const auto& wh : sizes)
            for (int s : {-7, -1, 0, 1, 3, 7, 9})
                for (int c : {0, 1, 3, 128, hi}) {
                    // The paddings differ so that swapped source and destination steps would show:
                    // width 5 gives strides of 8 and 10.
                    Plane<T> a(wh[0], wh[1], 1, 3), d(wh[0], wh[1], 1, 5);
                    for (T& v : a.data) v = static_cast<T>(any(rng));
                    for (T& v : d.data) v = static_cast<T>(any(rng));
                    // The in-place operations overwrite their input, so the old samples are kept
                    // both as operands and as the expected padding.
                    const std::vector<T> before = d.data;
                    ASSERT_EQ(op.run(a, d, static_cast<T>(c), {wh[0], wh[1]}, s), prim::kOk);
                    for (int y = 0; y < wh[1]; ++y)
                        for (int x = 0; x < d.stride; ++x) {
                            const int old = before[static_cast<size_t>(y) * d.stride + x];
                            if (x >= wh[0]) {
                                ASSERT_EQ(d.at(x, y), old);
                                continue;
                            }
                            const int in = op.inPlace ? old : a.at(x, y);
                            ASSERT_EQ(d.at(x, y), reference(op.exact(in, c), s, hi))
                                << op.name << " s=" << s << " c=" << c << " v=" << in;
                        }
                }
}

TEST(PrimArith8u16u, ConstantOperationsMatchTheReference) {
    // A failed ASSERT leaves only the helper, so the 16-bit run still takes place after an 8-bit
    // failure.
    checkConstantOps<uint8_t>(255);
    checkConstantOps<uint16_t>(65535);
}

TEST(PrimArith8u16u, RoundingTiesGoToEven) {
    // 1.5 -> 2, 2.5 -> 2, 0.5 -> 0, 3.5 -> 4 at s = 1 (values 3, 5, 1, 7).
    uint16_t v[4] = {3, 5, 1, 7};
    // Adding 0 isolates the scaling step. The extra parentheses keep the comma between the
    // template arguments from splitting the macro argument.
    ASSERT_EQ((prim::addCSfs<1, uint16_t>(0, v, 8, {4, 1}, 1)), prim::kOk);
    EXPECT_EQ(v[0], 2);
    EXPECT_EQ(v[1], 2);
    EXPECT_EQ(v[2], 0);
    EXPECT_EQ(v[3], 4);
}

TEST(PrimArith8u16u, DepthConversionsWidenAndSaturate) {
    std::vector<uint8_t> in(256);
    for (int i = 0; i < 256; ++i) in[i] = static_cast<uint8_t>(i);
    std::vector<uint16_t> wide(256, 7);
    ASSERT_EQ(prim::convert8u16u(in.data(), 16, wide.data(), 32, {16, 16}), prim::kOk);
    for (int i = 0; i < 256; ++i) EXPECT_EQ(wide[i], i);
    // 256 is the first value that must saturate, since a bare cast would turn it into 0. 40000 has
    // its top bit set, so a signed 16-bit comparison would take it for negative.
    const uint16_t big[5] = {0, 255, 256, 40000, 65535};
    uint8_t out[5];
    ASSERT_EQ(prim::convert16u8u(big, 10, out, 5, {5, 1}), prim::kOk);
    EXPECT_EQ(std::vector<int>(out, out + 5), (std::vector<int>{0, 255, 255, 255, 255}));
}

TEST(PrimArith8u16u, MeansPerChannelAndArgumentChecks) {
    Plane<uint8_t> p(7, 3, 3, 4);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 7; ++x)
            for (int c = 0; c < 3; ++c)
                p.at(3 * x + c, y) = static_cast<uint8_t>(x + 10 * y + 100 * c);
    // Each row has 7 * 3 = 21 real samples, so 21 is the first padding index of the middle row.
    for (int k = 21; k < p.stride; ++k) p.at(k, 1) = 255; // padding is not counted
    double m[3];
    ASSERT_EQ(prim::mean<3>(p.data.data(), p.step(), {7, 3}, m), prim::kOk);
    // x averages 3 over 0..6 and 10 * y averages 10 over three rows; each channel then adds its
    // own 100 * c.
    EXPECT_DOUBLE_EQ(m[0], 3 + 10);
    EXPECT_DOUBLE_EQ(m[1], 103 + 10);
    EXPECT_DOUBLE_EQ(m[2], 203 + 10);
    EXPECT_EQ(prim::mean<3>(p.data.data(), p.step(), {0, 3}, m), prim::kSizeErr);
    EXPECT_EQ(prim::mean<1>(static_cast<const uint8_t*>(nullptr), 8, {1, 1}, m), prim::kNullPtrErr);
    uint8_t x = 9;
    // Pointer and size are valid here, so the zero step alone causes the refusal, and x must not
    // become 18.
    EXPECT_EQ((prim::mulCSfs<1, uint8_t>(2, &x, 0, {1, 1}, 0)), prim::kStepErr);
    EXPECT_EQ(x, 9);
}

} // namespace
