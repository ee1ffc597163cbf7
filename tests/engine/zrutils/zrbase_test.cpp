/*
 * Checks border replication, border copying and the carrier that takes exceptions out of OpenMP
 * regions. Replication overwrites the bands around an inner rectangle with its nearest pixels; the
 * member form and the raw-pointer form are both compared with a naive reference working on packed
 * copies. Their arguments differ in order: the member takes left, top, right, bottom, and the raw
 * form top, bottom, left, right. The carrier wraps the body of the parallel code in run(), and
 * rethrow() is called after the region, on the calling thread.
 */
#include "zrbase.h"
#include "zrimage.h"
#include "zromp.h"

#include <gtest/gtest.h>

#include <omp.h>

#include <random>
#include <stdexcept>
#include <vector>

namespace {

// Naive replicate: every pixel takes the value of the nearest pixel of the inner rectangle.
template <class T>
std::vector<T> naiveReplicate(const std::vector<T>& in, int W, int H, int l, int t, int r, int b) {
    std::vector<T> out(in.size());
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            // The inner columns are l to W - r - 1. With W = 6, l = 2 and r = 2 that is 2 to 3, so
            // x = 0 reads column 2 and x = 5 reads column 3.
            const int sx = std::min(std::max(x, l), W - r - 1);
            const int sy = std::min(std::max(y, t), H - b - 1);
            out[y * W + x] = in[sy * W + sx];
        }
    return out;
}

template <class T> void fillRandom(IMG<T, 1>& img, std::vector<T>& mirror, unsigned seed) {
    std::mt19937 rng(seed);
    mirror.resize(static_cast<size_t>(img.roiWidth) * img.roiHeight);
    for (int y = 0; y < img.roiHeight; ++y)
        for (int x = 0; x < img.roiWidth; ++x)
            mirror[y * img.roiWidth + x] = img.roiRow(y)[x] = static_cast<T>(rng() % 1000);
}

TEST(ReplicateBorder, MatchesNaiveReferenceOnATableOfBands) {
    struct Case {
        int W, H, l, t, r, b;
    } cases[] = {{6, 6, 2, 2, 2, 2},          {6, 6, 0, 0, 0, 0},  {6, 6, 0, 0, 1, 1},
                 {1, 1, 0, 0, 0, 0},          {17, 5, 3, 1, 0, 2}, {33, 9, 0, 4, 7, 0},
                 {256, 256, 78, 103, 78, 103}};
    for (const Case& c : cases) {
        GIMG<short> img(c.W + 3, c.H + 2); // ROI inside a larger buffer
        // The buffer is 3 columns and 2 rows larger than the region. After the shift by (1, 1) the
        // region's size is set by hand, and this must come before the fill, which reads roiWidth
        // and roiHeight.
        img.offsetROI(1, 1);
        img.roiWidth = c.W;
        img.roiHeight = c.H;
        std::vector<short> in;
        fillRandom(img, in, c.W * 31 + c.H);
        const std::vector<short> want = naiveReplicate(in, c.W, c.H, c.l, c.t, c.r, c.b);
        img.replicateBorder(c.l, c.t, c.r, c.b);
        for (int y = 0; y < c.H; ++y)
            for (int x = 0; x < c.W; ++x)
                ASSERT_EQ(img.roiRow(y)[x], want[y * c.W + x])
                    << c.W << "x" << c.H << " at " << x << "," << y;
    }
}

TEST(ReplicateBorder, SpecExampleTwoByTwoCore) {
    GIMG<short> img(6, 6);
    EXPECT_EQ(prim::set<short>(0, img.roiData, img.step, img.roiSize()), prim::kOk);
    img.roiRow(2)[2] = 1;
    img.roiRow(2)[3] = 2;
    img.roiRow(3)[2] = 3;
    img.roiRow(3)[3] = 4;
    img.replicateBorder(2, 2, 2, 2);
    // The core fills rows and columns 2 and 3, so the 6 x 6 result splits into four 3 x 3 blocks,
    // each holding one core value.
    const short top[] = {1, 1, 1, 2, 2, 2}, bottom[] = {3, 3, 3, 4, 4, 4};
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 6; ++x) EXPECT_EQ(img.roiRow(y)[x], y < 3 ? top[x] : bottom[x]);
}

TEST(ReplicateBorder, ThreeChannelPixelsAreCopiedWhole) {
    IMG3<float> img(4, 3);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 12; ++x) img.roiRow(y)[x] = static_cast<float>(y * 100 + x);
    img.replicateBorder(0, 0, 1, 1); // last column and last row
    for (int c = 0; c < 3; ++c) {
        EXPECT_EQ(img.roiRow(0)[9 + c], img.roiRow(0)[6 + c]);
        EXPECT_EQ(img.roiRow(2)[9 + c], 100 + 6 + c); // corner from pixel (W-2, H-2)
    }
}

TEST(ReplicateBorder, BandsReachingTheOppositeEdgeStayInside) {
    GIMG<uchar> img(4, 4);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) img.roiRow(y)[x] = static_cast<uchar>(y * 4 + x);
    img.replicateBorder(9, 9, 0, 0); // clamped to 3: everything takes pixel (3, 3)
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) EXPECT_EQ(img.roiRow(y)[x], 15);
}

TEST(ReplicateBorderRaw, MatchesNaiveReferenceFor32BitSamples) {
    const int W = 13, H = 7, step = 16 * sizeof(int);
    std::vector<int> buf(16 * H, -1);
    std::vector<int> in(W * H);
    for (int i = 0; i < W * H; ++i) in[i] = i * 7 % 101;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) buf[y * 16 + x] = in[y * W + x];
    replicateBorderRaw(buf.data(), step, {W, H}, 2, 1, 3, 2); // top, bottom, left, right
    const std::vector<int> want = naiveReplicate(in, W, H, 3, 2, 2, 1);
    for (int y = 0; y < H; ++y) {
        for (int x = 0; x < W; ++x) EXPECT_EQ(buf[y * 16 + x], want[y * W + x]);
        for (int x = W; x < 16; ++x) EXPECT_EQ(buf[y * 16 + x], -1); // row padding untouched
    }
}

TEST(ReplicateBorderRaw, PackedThreeBytePixelsFillBands) {
    std::vector<Pixel3u8> row(5);
    for (int x = 0; x < 5; ++x) row[x] = {{uchar(x), uchar(10 + x), uchar(20 + x)}};
    replicateBorderRaw(row.data(), 5 * 3, {5, 1}, 0, 0, 2, 0);
    for (int x = 0; x < 2; ++x) {
        // Source pixel 2 is {2, 12, 22}; the different offsets per channel would show a pixel
        // copied with its bytes shifted.
        EXPECT_EQ(row[x].v[0], 2);
        EXPECT_EQ(row[x].v[1], 12);
        EXPECT_EQ(row[x].v[2], 22);
    }
}

TEST(CopyBorder, CopiesOnlyTheBands) {
    struct Case {
        int t, b, l, r;
    } cases[] = {{0, 1, 0, 1}, {4, 4, 4, 4}, {0, 0, 0, 0}, {2, 0, 5, 0}};
    const int W = 24, H = 20;
    for (const Case& c : cases) {
        GIMG<float> src(W, H), dst(W, H);
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                src.roiRow(y)[x] = static_cast<float>(y * W + x);
                dst.roiRow(y)[x] = -1.0f;
            }
        src.copyBorder(&dst, c.t, c.b, c.l, c.r);
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                // A pixel is copied when it lies in at least one band. Bands of {0, 1, 0, 1} cover
                // just the last row and the last column; elsewhere the destination keeps -1.
                const bool band = y < c.t || y >= H - c.b || x < c.l || x >= W - c.r;
                EXPECT_EQ(dst.roiRow(y)[x], band ? src.roiRow(y)[x] : -1.0f) << x << "," << y;
            }
    }
}

TEST(OmpExceptionCarrier, FirstExceptionLeavesTheRegionOnTheCallingThread) {
    // An exception must not leave an OpenMP parallel region, so the carrier holds it until the
    // threads have joined.
    zr::OmpExceptionCarrier carrier;
    int done = 0;
#pragma omp parallel for num_threads(4) reduction(+ : done)
    for (int i = 0; i < 1000; ++i)
        carrier.run([&] {
            // The two throwing iterations may run on different threads, and either may come first,
            // so both faults are accepted below. Neither reaches ++done, so done is at most 998.
            if (i == 10 || i == 900)
                throw i == 10 ? zr::Fault::ImageOutOfMemory : zr::Fault::VectorOutOfMemory;
            ++done;
        });
    EXPECT_LT(done, 1000);
    try {
        carrier.rethrow();
        FAIL() << "nothing rethrown";
    } catch (zr::Fault code) {
        EXPECT_TRUE(code == zr::Fault::ImageOutOfMemory || code == zr::Fault::VectorOutOfMemory);
    }
    EXPECT_NO_THROW(carrier.rethrow()); // rethrown once only
}

TEST(OmpExceptionCarrier, CarriesStandardExceptions) {
    zr::OmpExceptionCarrier carrier;
#pragma omp parallel num_threads(3)
    // The body throws on whichever threads run it, and the exception must come out with its type
    // kept.
    carrier.run([] { throw std::bad_alloc(); });
    EXPECT_THROW(carrier.rethrow(), std::bad_alloc);
}

} // namespace
