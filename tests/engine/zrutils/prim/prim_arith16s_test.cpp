/*
 * Checks 16-bit addition and subtraction with a scale factor, where the destination is also the
 * left operand: d becomes (d op a) / 2^s, rounded and saturated. Random planes are compared sample
 * by sample with a reference computed in double. Fixed examples then cover saturation and refused
 * arguments.
 */
#include "prim_arith16s.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace {

// (a op b) / 2^s in double, ties to even, saturated.
int16_t reference(int a, int b, bool add, int s) {
    // A sum or difference of two 16-bit values fits easily in int and double, so nothing is lost
    // before rounding. A negative s multiplies: s = -3 scales by 8.
    const double v = std::ldexp(static_cast<double>(add ? a + b : a - b), -s);
    // In the default rounding mode ties go to the even neighbour, so 1.5 and 2.5 both become 2.
    const double r = std::nearbyint(v);
    return static_cast<int16_t>(std::min(32767.0, std::max(-32768.0, r)));
}

struct Plane {
    int width, height, stride; // stride in samples, with padding after each row
    std::vector<int16_t> data;
    // data is sized from stride, so stride must be declared first. The step is in bytes, twice the
    // stride.
    Plane(int w, int h, int pad) : width(w), height(h), stride(w + pad), data(stride * h) {}
    int step() const { return stride * 2; }
};

TEST(PrimArith16s, AddAndSubMatchReferenceForSizesAndScaleFactors) {
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> any(-32768, 32767);
    const int sizes[][2] = {{1, 1}, {7, 3}, {16, 2}, {33, 5}, {64, 1}};
    // The range goes past the point where results vanish: at 16 only -1, 0 and 1 remain, and at 17
    // even -65536 gives -0.5, which rounds to 0.
    const int scales[] = {-3, -1, 0, 1, 2, 5, 15, 16, 17};
    for (const auto& wh : sizes)
        for (int s : scales)
            for (bool add : {true, false}) {
                // The paddings differ so that using one plane's step for the other shows up from
                // the second row on.
                Plane a(wh[0], wh[1], 3), d(wh[0], wh[1], 5);
                for (auto& v : a.data) v = static_cast<int16_t>(any(rng));
                for (auto& v : d.data) v = static_cast<int16_t>(any(rng));
                // Exact ties and extremes in the first samples.
                a.data[0] = 3;
                d.data[0] = add ? 3 : 9; // 6 / 4 = 1.5 -> 2 at s = 2
                // The call overwrites d, so this copy supplies both the left operand and the
                // expected padding.
                const std::vector<int16_t> before = d.data;
                const prim::Status st = add ? prim::addSfs(a.data.data(), a.step(), d.data.data(),
                                                           d.step(), {wh[0], wh[1]}, s)
                                            : prim::subSfs(a.data.data(), a.step(), d.data.data(),
                                                           d.step(), {wh[0], wh[1]}, s);
                ASSERT_EQ(st, prim::kOk);
                for (int y = 0; y < wh[1]; ++y)
                    for (int x = 0; x < d.stride; ++x) {
                        const size_t i = static_cast<size_t>(y) * d.stride + x;
                        const size_t ia = static_cast<size_t>(y) * a.stride + x;
                        if (x >= wh[0]) { // padding untouched
                            ASSERT_EQ(d.data[i], before[i]);
                            continue;
                        }
                        ASSERT_EQ(d.data[i], reference(before[i], a.data[ia], add, s))
                            << (add ? "add" : "sub") << " s=" << s << " at " << x << "," << y;
                    }
            }
}

TEST(PrimArith16s, SaturatesAtBothEnds) {
    int16_t a[4] = {32767, -32768, 1, -1};
    int16_t d[4] = {32767, -32768, 32767, -32768};
    ASSERT_EQ(prim::addSfs(a, 8, d, 8, {4, 1}, 0), prim::kOk);
    EXPECT_EQ(d[0], 32767);
    EXPECT_EQ(d[1], -32768);
    // 32767 + 1 = 32768 is one too large and saturates, so the limit is tested just past its edge
    // as well as far beyond it.
    EXPECT_EQ(d[2], 32767);
    EXPECT_EQ(d[3], -32768);
    int16_t e[2] = {-32768, 32767};
    int16_t f[2] = {32767, -32768};
    // The first argument is subtracted from the second: -32768 - 32767 = -65535, held at -32768.
    ASSERT_EQ(prim::subSfs(f, 4, e, 4, {2, 1}, 0), prim::kOk);
    EXPECT_EQ(e[0], -32768);
    EXPECT_EQ(e[1], 32767);
}

TEST(PrimArith16s, BadArgumentsAreRefusedWithoutWriting) {
    int16_t a[4] = {1, 2, 3, 4}, d[4] = {5, 6, 7, 8};
    // A step of 4 bytes is exactly two samples, so each call has just one bad argument: a null
    // pointer, a zero width, or a zero or negative step.
    EXPECT_EQ(prim::addSfs(nullptr, 4, d, 4, {2, 2}, 0), prim::kNullPtrErr);
    EXPECT_EQ(prim::subSfs(a, 4, nullptr, 4, {2, 2}, 0), prim::kNullPtrErr);
    EXPECT_EQ(prim::addSfs(a, 4, d, 4, {0, 2}, 0), prim::kSizeErr);
    EXPECT_EQ(prim::subSfs(a, 0, d, 4, {2, 2}, 0), prim::kStepErr);
    EXPECT_EQ(prim::addSfs(a, 4, d, -4, {2, 2}, 0), prim::kStepErr);
    EXPECT_EQ(d[0], 5);
    EXPECT_EQ(d[3], 8);
}

} // namespace
