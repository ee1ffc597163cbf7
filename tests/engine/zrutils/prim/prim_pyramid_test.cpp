/*
 * Checks the Gaussian pyramid steps and nearest downsampling on float images whose rows are wider
 * than their contents. Random sources go through the primitives and through double-precision
 * references that apply the kernel directly with clamped coordinates. For the pyramid calls, the
 * work buffer is sized first by a query that takes the source width. Refused calls are checked by
 * filling the destination with a known value and looking for it afterwards.
 */
#include "prim_pyramid.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace {

// A float image with three spare columns per row. The coordinates are not checked, so callers
// clamp them first; the references do this with clampi.
struct Img {
    int w, h, stride; // stride in floats, wider than w so steps differ from widths
    std::vector<float> v;
    // The vector is sized from stride, which works because stride is declared, and so initialised,
    // before v. The fill covers the spare columns too, which lets a test see writes beyond the
    // width.
    Img(int w_, int h_, float fill = 0.0f)
        : w(w_), h(h_), stride(w_ + 3), v(size_t(stride) * h_, fill) {}
    float& at(int x, int y) { return v[size_t(y) * stride + x]; }
    float at(int x, int y) const { return v[size_t(y) * stride + x]; }
    float* data() { return v.data(); }
    // The primitives take steps in bytes, four to a float.
    int step() const { return stride * 4; }
    prim::Size size() const { return {w, h}; }
};

Img randomImg(int w, int h, unsigned seed) {
    Img img(w, h);
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    // The padding is randomised as well, so a read beyond the row width would bring in values the
    // reference does not use.
    for (float& x : img.v) x = u(rng);
    return img;
}

// Clamps to 0 through hi - 1, so hi is a count and must be at least 1.
int clampi(int v, int hi) {
    return std::min(std::max(v, 0), hi - 1);
}

// Straight from the definitions, in double: the 5x5 kernel on the replicate-extended source,
// every second sample; and zero insertion into the replicate-extended source, the same kernel
// times 4.
double refDown(const Img& s, int x, int y) {
    const double k[5] = {1, 4, 6, 4, 1};
    double acc = 0;
    for (int j = -2; j <= 2; ++j)
        for (int i = -2; i <= 2; ++i)
            acc += k[i + 2] * k[j + 2] * s.at(clampi(2 * x + i, s.w), clampi(2 * y + j, s.h));
    // The weights 1, 4, 6, 4, 1 sum to 16 per axis, and so to 256 over both.
    return acc / 256;
}

double refUp(const Img& s, int x, int y) {
    const double k[5] = {1, 4, 6, 4, 1};
    double acc = 0;
    // Source sample i sits at output position 2i; i may lie beyond the source (replicated).
    for (int j = (y - 2 + 1) / 2 - 1; j <= (y + 2) / 2 + 1; ++j)
        for (int i = (x - 2 + 1) / 2 - 1; i <= (x + 2) / 2 + 1; ++i) {
            const int dx = x - 2 * i, dy = y - 2 * j;
            // The loop bounds are wider than the kernel, and this drops what lies outside it. For
            // y = 0, j runs from -1 to 2, giving dy of 2, 0, -2 and -4; the last is skipped.
            if (std::abs(dx) > 2 || std::abs(dy) > 2) continue;
            acc += k[dx + 2] * k[dy + 2] * s.at(clampi(i, s.w), clampi(j, s.h));
        }
    // Zero insertion leaves only part of the kernel on real samples. An even position uses 1 + 6 +
    // 1 and an odd one 4 + 4, so each axis sums to 8 and both to 64; the factor 4 brings that back
    // to 256.
    return acc * 4 / 256;
}

// Asks the given query for the byte count and allocates that plus 64 bytes. The check is an EXPECT
// because googletest's ASSERT macros need a function returning void.
std::vector<uint8_t> buffer(prim::Status (*sizeOf)(int, int*), int w) {
    int bytes = 0;
    EXPECT_EQ(sizeOf(w, &bytes), prim::kOk);
    return std::vector<uint8_t>(size_t(bytes) + 64);
}

struct Case {
    int w, h;
};
// Odd and even sides, with several shorter than the five-tap kernel, so that one window can run
// past both edges of the source at once.
const Case kSizes[] = {{1, 1}, {2, 1}, {1, 3},  {3, 2},   {5, 5},  {7, 4},
                       {8, 8}, {9, 6}, {15, 3}, {16, 17}, {17, 9}, {33, 12}};

TEST(PrimPyramid, DownMatchesTheKernelOnTheReplicatedSource) {
    for (const Case& c : kSizes) {
        const Img src = randomImg(c.w, c.h, unsigned(c.w * 100 + c.h));
        // Halving rounds up, so a width of 7 gives 4. The smaller variant below gives 3, and max
        // keeps a side of 1 from becoming 0.
        const int dw = (c.w + 1) / 2, dh = (c.h + 1) / 2;
        // The full size and one smaller (what integer halving of an odd size gives).
        for (const prim::Size d :
             {prim::Size{dw, dh}, prim::Size{std::max(1, c.w / 2), std::max(1, c.h / 2)}}) {
            Img dst(d.width, d.height, 99.0f);
            // The buffer depends on the source width, not on the destination size.
            auto buf = buffer(prim::pyrDownGauss5x5BufferSize, c.w);
            ASSERT_EQ(prim::pyrDownGauss5x5(src.v.data(), src.step(), src.size(), dst.data(),
                                            dst.step(), d, buf.data()),
                      prim::kOk);
            for (int y = 0; y < d.height; ++y)
                for (int x = 0; x < d.width; ++x)
                    ASSERT_NEAR(dst.at(x, y), refDown(src, x, y), 2e-6)
                        << c.w << "x" << c.h << " at " << x << "," << y;
            for (int y = 0; y < d.height; ++y) // the padding beyond the region is not written
                for (int x = d.width; x < dst.stride; ++x) ASSERT_EQ(dst.at(x, y), 99.0f);
        }
    }
}

TEST(PrimPyramid, UpMatchesZeroInsertionOnTheReplicatedSource) {
    for (const Case& c : kSizes) {
        const Img src = randomImg(c.w, c.h, unsigned(c.w * 7 + c.h));
        // Doubling may be off by one either way, so a width of 5 is enlarged to 10, 11 and 9.
        // These are the sizes that arise when the finer level had an odd side.
        for (int extra : {0, 1, -1}) {
            const prim::Size d = {std::max(1, 2 * c.w + extra), std::max(1, 2 * c.h + extra)};
            Img dst(d.width, d.height, 99.0f);
            auto buf = buffer(prim::pyrUpGauss5x5BufferSize, c.w);
            ASSERT_EQ(prim::pyrUpGauss5x5(src.v.data(), src.step(), src.size(), dst.data(),
                                          dst.step(), d, buf.data()),
                      prim::kOk);
            for (int y = 0; y < d.height; ++y)
                for (int x = 0; x < d.width; ++x)
                    ASSERT_NEAR(dst.at(x, y), refUp(src, x, y), 2e-6)
                        << c.w << "x" << c.h << " at " << x << "," << y;
        }
    }
}

TEST(PrimPyramid, FlatStaysFlat) {
    Img src(11, 7, 0.3f);
    // Both destinations start at 0, so finding 0.3 shows they were written. The equality is exact:
    // the normalised weights must not disturb a constant even in the last bit.
    Img down(6, 4), up(22, 14);
    auto bd = buffer(prim::pyrDownGauss5x5BufferSize, 11);
    auto bu = buffer(prim::pyrUpGauss5x5BufferSize, 11);
    ASSERT_EQ(prim::pyrDownGauss5x5(src.data(), src.step(), src.size(), down.data(), down.step(),
                                    down.size(), bd.data()),
              0);
    ASSERT_EQ(prim::pyrUpGauss5x5(src.data(), src.step(), src.size(), up.data(), up.step(),
                                  up.size(), bu.data()),
              0);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 6; ++x) EXPECT_EQ(down.at(x, y), 0.3f);
    for (int y = 0; y < 14; ++y)
        for (int x = 0; x < 22; ++x) EXPECT_EQ(up.at(x, y), 0.3f);
}

TEST(PrimPyramid, RefusalsLeaveTheDestinationUntouched) {
    Img src(8, 8, 1.0f);
    // Large enough to hold 17 x 17, the biggest result allowed when enlarging 8 x 8, with a value
    // the source does not contain.
    Img dst(17, 17, 5.0f);
    auto buf = buffer(prim::pyrUpGauss5x5BufferSize, 8);
    // Each entry gives the requested destination size, the work buffer and the expected status.
    // From an 8 x 8 source the limits are 4 per side going down and 17 going up, so 5 and 18 are
    // the first sizes refused.
    struct Bad {
        prim::Size d;
        uint8_t* b;
        prim::Status want;
    } downCases[] = {{{5, 4}, buf.data(), prim::kSizeErr},
                     {{4, 5}, buf.data(), prim::kSizeErr},
                     {{0, 4}, buf.data(), prim::kSizeErr},
                     {{4, 4}, nullptr, prim::kNullPtrErr}},
      upCases[] = {{{18, 16}, buf.data(), prim::kSizeErr},
                   {{16, 18}, buf.data(), prim::kSizeErr},
                   {{16, 16}, nullptr, prim::kNullPtrErr}};
    for (const Bad& c : downCases)
        EXPECT_EQ(prim::pyrDownGauss5x5(src.data(), src.step(), src.size(), dst.data(), dst.step(),
                                        c.d, c.b),
                  c.want);
    for (const Bad& c : upCases)
        EXPECT_EQ(prim::pyrUpGauss5x5(src.data(), src.step(), src.size(), dst.data(), dst.step(),
                                      c.d, c.b),
                  c.want);
    // A source step of zero has a status of its own, separate from the size errors.
    EXPECT_EQ(prim::pyrDownGauss5x5(src.data(), 0, src.size(), dst.data(), dst.step(), {4, 4},
                                    buf.data()),
              prim::kStepErr);
    for (float v : dst.v) ASSERT_EQ(v, 5.0f);
    int bytes = -1;
    EXPECT_EQ(prim::pyrDownGauss5x5BufferSize(0, &bytes), prim::kSizeErr);
    EXPECT_EQ(prim::pyrUpGauss5x5BufferSize(4, nullptr), prim::kNullPtrErr);
    // The refused query for width 0 must not store a result, so the initial -1 remains.
    EXPECT_EQ(bytes, -1);
}

TEST(PrimPyramid, NearestDownsamplingPicksEveryNthSampleAndRepeatsTheEdge) {
    const Img src = randomImg(7, 5, 3);
    for (int fx = 1; fx <= 4; ++fx)
        for (int fy = 1; fy <= 3; ++fy) {
            // One column and row more than the source can fill.
            const prim::Size d = {(7 - 1) / fx + 2, (5 - 1) / fy + 2};
            // With fx = 4 the seven columns give d.width = 3, and the picked columns are 0, 4 and
            // 8. The last lies past the edge, so column 6 is repeated.
            Img dst(d.width, d.height, 99.0f);
            ASSERT_EQ(prim::downsampleNearest(src.v.data(), src.step(), src.size(), dst.data(),
                                              dst.step(), d, fx, fy),
                      prim::kOk);
            for (int y = 0; y < d.height; ++y)
                for (int x = 0; x < d.width; ++x)
                    ASSERT_EQ(dst.at(x, y), src.at(std::min(x * fx, 6), std::min(y * fy, 4)))
                        << fx << "," << fy << " at " << x << "," << y;
        }
    Img dst(2, 2, 9.0f);
    // A zero factor is refused even though the sizes and pointers are valid.
    EXPECT_EQ(prim::downsampleNearest(src.v.data(), src.step(), src.size(), dst.data(), dst.step(),
                                      {2, 2}, 0, 1),
              prim::kSizeErr);
    EXPECT_EQ(prim::downsampleNearest(nullptr, src.step(), src.size(), dst.data(), dst.step(),
                                      {2, 2}, 1, 1),
              prim::kNullPtrErr);
    for (float v : dst.v) EXPECT_EQ(v, 9.0f);
}

} // namespace
