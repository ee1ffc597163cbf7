/*
 * Splits planes into interleaved sub-images, merges or averages them back, and compares the
 * results with the source samples. A test fills a PolyphaseSet through split or alloc, then reads
 * set.sub directly or calls merge or average on planes prefilled with kUnwritten, so that samples
 * left alone can be told from written ones. Entry (b nx + a) nPlanes + p of set.sub belongs to
 * column phase a, row phase b and plane p, and the loops over set.sub depend on that order. The
 * calls return 0 on success, 4 for refused arguments and, from merge, 7 for a phase count across
 * that it cannot rebuild.
 */
#include "PolyphaseSet.h"

#include "float_planes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <vector>

namespace {

using Plane = GIMG<float>;
using zrtest::addNoise;
using zrtest::makePlane;
using zrtest::pixels;
using zrtest::randomPlane;

// Returns a reference, so a test can also overwrite a sample. The row comes from roiRow, so x and
// y count from the region of interest; neither is range-checked here.
float& at(const IMG<float, 1>& p, int x, int y) {
    return p.roiRow(y)[x];
}

// Prefill of destination planes: a sample still equal to it after merge or average was not
// written.
constexpr float kUnwritten = -7.0f;

TEST(PolyphaseSet, SplitThenMergeReturnsThePlanes) {
    // nx = 2 rebuilds every sample; nx = 3 and 4 leave the columns from nx (W / nx) and the rows
    // from ny (H / ny) as they were. Exact: the samples are only moved.
    const int sizes[][2] = {{5, 5}, {6, 4}, {7, 9}, {12, 12}, {13, 11}, {31, 17}};
    for (const auto& s : sizes)
        for (int nx = 2; nx <= 4; ++nx)
            for (int ny = 1; ny <= 4; ++ny)
                for (int count : {1, 2}) {
                    const int W = s[0], H = s[1];
                    // Both planes exist even when count is 1; split and merge then take just the
                    // first pointer of each array.
                    std::unique_ptr<Plane> src[2] = {randomPlane(W, H, unsigned(W * nx + ny)),
                                                     randomPlane(W, H, unsigned(H * ny + nx))};
                    IMG<float, 1>* in[2] = {src[0].get(), src[1].get()};
                    PolyphaseSet set;
                    ASSERT_EQ(set.split(count, in, nx, ny), 0);
                    // Sub-image sizes round up so that phase 0 has room for a trailing partial
                    // group: 13 columns in 4 phases give (13 + 3) / 4 = 4.
                    ASSERT_EQ(set.sub[0]->width, (W + nx - 1) / nx);
                    ASSERT_EQ(set.sub[0]->height, (H + ny - 1) / ny);
                    std::unique_ptr<Plane> dst[2] = {zrtest::filledPlane(W, H, kUnwritten),
                                                     zrtest::filledPlane(W, H, kUnwritten)};
                    IMG<float, 1>* out[2] = {dst[0].get(), dst[1].get()};
                    ASSERT_EQ(set.merge(count, out), 0);
                    // First column that merge leaves alone. W = 13 with nx = 4 gives 4 * 3 = 12,
                    // so column 12 must still hold kUnwritten; with nx = 2 the limit is W itself.
                    const int wx = nx == 2 ? W : nx * (W / nx);
                    const int wy = nx == 2 ? H : ny * (H / ny);
                    for (int p = 0; p < count; ++p)
                        for (int y = 0; y < H; ++y)
                            for (int x = 0; x < W; ++x) {
                                // Checks both halves of the contract: inside the limits the source
                                // sample returns bit for bit, outside them the prefill survives.
                                const float want =
                                    x < wx && y < wy ? at(*src[p], x, y) : kUnwritten;
                                ASSERT_EQ(at(*dst[p], x, y), want)
                                    << W << "x" << H << " nx " << nx << " ny " << ny << " plane "
                                    << p << " at " << x << "," << y;
                            }
                }
}

// A phase that runs out of source samples repeats the last one. With 7 columns and nx = 4, phase a
// = 3 has two columns: the first is source column 3, the second would be column 7 and is clamped
// to 6.
TEST(PolyphaseSet, SubImagesHoldEveryNthSampleAndRepeatTheLastOne) {
    auto src = randomPlane(7, 5, 1);
    IMG<float, 1>* in[1] = {src.get()};
    for (int nx = 1; nx <= 4; ++nx)
        for (int ny = 1; ny <= 3; ++ny) {
            PolyphaseSet set;
            ASSERT_EQ(set.split(1, in, nx, ny), 0);
            for (int i = 0; i < nx * ny; ++i) {
                // Invalid start values, so an output that phaseIndex failed to set does not pass
                // for a phase.
                int a = -1, b = -1, p = -1;
                EXPECT_EQ(set.phaseIndex(i, &a, &b, &p), a);
                EXPECT_EQ(p, 0);
                const Plane& s = *set.sub[i];
                for (int y = 0; y < s.height; ++y)
                    for (int x = 0; x < s.width; ++x)
                        ASSERT_EQ(at(s, x, y),
                                  at(*src, std::min(a + nx * x, 6), std::min(b + ny * y, 4)))
                            << nx << "," << ny << " phase " << a << "," << b;
            }
        }
}

TEST(PolyphaseSet, PhaseIndexOrder) {
    PolyphaseSet set;
    int a, b, p;
    // The index is decomposed by dividing by the plane and phase counts, which are not set yet;
    // the call must return 0 regardless.
    EXPECT_EQ(set.phaseIndex(5, &a, &b, &p), 0); // no counts yet
    ASSERT_EQ(set.alloc(2, 9, 9, 3, 2), 0);
    // Entry (b nx + a) nPlanes + p.
    const int want[][3] = {{0, 0, 0}, {0, 0, 1}, {1, 0, 0}, {2, 0, 1}, {0, 1, 0}, {2, 1, 1}};
    // Index 5 with 2 planes and nx = 3: p = 5 % 2 = 1, then 5 / 2 = 2 gives a = 2 % 3 = 2 and b =
    // 2 / 3 = 0.
    const int index[] = {0, 1, 2, 5, 6, 11};
    for (int k = 0; k < 6; ++k) {
        EXPECT_EQ(set.phaseIndex(index[k], &a, &b, &p), want[k][0]);
        EXPECT_EQ(b, want[k][1]);
        EXPECT_EQ(p, want[k][2]);
    }
}

// An odd size with two phases is where the sub-images hold padding: phase 1 has source columns 1
// and 3, and its third column repeats column 4. Overwriting that padding must not affect the
// merge.
TEST(PolyphaseSet, FiveByFiveInTwoByTwoPhases) {
    auto src = randomPlane(5, 5, 3);
    IMG<float, 1>* in[1] = {src.get()};
    PolyphaseSet set;
    ASSERT_EQ(set.split(1, in, 2, 2), 0);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(set.sub[i]->width, 3);
        EXPECT_EQ(set.sub[i]->height, 3);
    }
    // The last column comes from phase 0: phase 1's repeated last sample is not used.
    for (int b = 0; b < 2; ++b)
        for (int y = 0; y < 3; ++y) at(*set.sub[b * 2 + 1], 2, y) = 123.0f;
    auto dst = zrtest::filledPlane(5, 5, kUnwritten);
    IMG<float, 1>* out[1] = {dst.get()};
    ASSERT_EQ(set.merge(1, out), 0);
    // If merge took the last column from phase 1, 123 would appear here in place of the source
    // sample.
    EXPECT_EQ(pixels(*dst), pixels(*src));
}

// The flat case can be compared exactly because 0.375 and the sum of six of them, 2.25, are both
// exact in binary.
TEST(PolyphaseSet, AverageIsTheMeanOfThePhases) {
    // Equal sub-images average to themselves.
    auto flat = zrtest::filledPlane(8, 6, 0.375f);
    IMG<float, 1>* in[1] = {flat.get()};
    PolyphaseSet set;
    ASSERT_EQ(set.split(1, in, 2, 3), 0);
    auto avg = zrtest::filledPlane(4, 2, kUnwritten);
    IMG<float, 1>* out[1] = {avg.get()};
    ASSERT_EQ(set.average(1, out), 0);
    for (float v : pixels(*avg)) EXPECT_EQ(v, 0.375f);

    // General case, two planes: each against the mean of its own phases.
    auto p0 = randomPlane(9, 7, 4), p1 = randomPlane(9, 7, 5);
    IMG<float, 1>* two[2] = {p0.get(), p1.get()};
    // 9 x 7 in 3 x 2 phases gives sub-images of 3 x 4, six per plane and twelve in total. Row
    // phase 1 has three source rows, so its fourth row is a repeat and counts in the mean too.
    ASSERT_EQ(set.split(2, two, 3, 2), 0);
    auto m0 = zrtest::filledPlane(3, 4, kUnwritten), m1 = zrtest::filledPlane(3, 4, kUnwritten);
    IMG<float, 1>* means[2] = {m0.get(), m1.get()};
    ASSERT_EQ(set.average(2, means), 0);
    for (int p = 0; p < 2; ++p)
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 3; ++x) {
                double sum = 0;
                // The planes of one phase are neighbours in set.sub, so plane p owns entries p, p
                // + 2, p + 4 and so on.
                for (int i = p; i < 12; i += 2) sum += at(*set.sub[i], x, y);
                EXPECT_NEAR(at(*means[p], x, y), sum / 6, 1e-6);
            }
}

// Refused calls are made on a set that already holds a valid split, since a refusal must leave the
// earlier contents usable.
TEST(PolyphaseSet, RefusalsChangeNothing) {
    auto a = randomPlane(9, 8, 6), b = randomPlane(9, 7, 7), tiny = randomPlane(2, 8, 8);
    PolyphaseSet set;
    IMG<float, 1>* good[2] = {a.get(), a.get()};
    ASSERT_EQ(set.split(2, good, 2, 2), 0);
    // The pointer shows that the sub-image was not reallocated, the pixel copy that it was not
    // rewritten.
    GIMG<float>* const first = set.sub[0];
    const std::vector<float> firstPixels = pixels(*first);

    IMG<float, 1>* mixed[2] = {a.get(), b.get()};
    IMG<float, 1>* holes[2] = {a.get(), nullptr};
    IMG<float, 1>* narrow[1] = {tiny.get()};
    IMG<float, 1>* many[4] = {a.get(), a.get(), a.get(), a.get()};
    EXPECT_EQ(set.split(2, mixed, 2, 2), 4);
    EXPECT_EQ(set.split(2, holes, 2, 2), 4);
    EXPECT_EQ(set.split(1, narrow, 3, 1), 4); // phase 2 would have no column
    EXPECT_EQ(set.split(4, many, 4, 4), 4);   // 64 sub-images
    EXPECT_EQ(set.split(0, good, 2, 2), 4);
    EXPECT_EQ(set.split(1, good, 0, 2), 4);
    EXPECT_EQ(set.alloc(1, 0, 5, 2, 2), 4);
    EXPECT_EQ(set.nPlanes, 2);
    EXPECT_EQ(set.sub[0], first);
    EXPECT_EQ(pixels(*first), firstPixels);

    auto dst = zrtest::filledPlane(9, 8, kUnwritten), other = zrtest::filledPlane(9, 7, kUnwritten);
    IMG<float, 1>* one[1] = {dst.get()};
    IMG<float, 1>* unequal[2] = {dst.get(), other.get()};
    // The set holds two planes, so merging or averaging one is refused, as are two outputs of
    // unequal height.
    EXPECT_EQ(set.merge(1, one), 4);
    EXPECT_EQ(set.merge(2, unequal), 4);
    EXPECT_EQ(set.average(1, one), 4);
    auto wrongSize = zrtest::filledPlane(4, 4, kUnwritten);
    IMG<float, 1>* ws[2] = {wrongSize.get(), wrongSize.get()};
    EXPECT_EQ(set.average(2, ws), 4); // the sub-images are 5 x 4
    for (float v : pixels(*dst)) ASSERT_EQ(v, kUnwritten);
    for (float v : pixels(*wrongSize)) ASSERT_EQ(v, kUnwritten);

    // Phase counts across other than 2, 3 and 4 cannot be merged.
    for (int nx : {1, 5}) {
        IMG<float, 1>* in[1] = {a.get()};
        // This split replaces the two-plane set by a one-plane set, so the count matches in the
        // merge below and the phase count is what makes it return 7.
        ASSERT_EQ(set.split(1, in, nx, 1), 0);
        EXPECT_EQ(set.merge(1, one), 7);
        for (float v : pixels(*dst)) ASSERT_EQ(v, kUnwritten);
    }
}

TEST(PolyphaseSet, MergeIntoLargerPlanesStaysInsideTheSubImages) {
    // Sub-images of a 6 x 6 split merged into 9 x 9 planes: rows and columns are limited by the
    // sub-image size (nothing is read past it), the rest keeps its value.
    auto src = randomPlane(6, 6, 12);
    IMG<float, 1>* in[1] = {src.get()};
    for (int nx = 2; nx <= 4; ++nx) {
        PolyphaseSet set;
        ASSERT_EQ(set.split(1, in, nx, 2), 0);
        auto big = zrtest::filledPlane(9, 9, kUnwritten);
        IMG<float, 1>* out[1] = {big.get()};
        ASSERT_EQ(set.merge(1, out), 0);
        const int sw = set.sub[0]->width;
        // With nx = 4 the sub-images are 2 wide and could supply 8 columns, but the source has 6,
        // hence the second limit on x.
        for (int y = 0; y < 6; ++y)
            for (int x = 0; x < nx * sw && x < 6; ++x) EXPECT_EQ(at(*big, x, y), at(*src, x, y));
        // Three sub-image rows in two phases fill rows 0 to 5, so row 7 lies past them and keeps
        // its value.
        for (int x = 0; x < 9; ++x) EXPECT_EQ(at(*big, x, 7), kUnwritten) << nx;
    }
}

TEST(PolyphaseSet, AllocMakesUnfilledSubImagesOfTheCeilingSize) {
    PolyphaseSet set;
    // Three planes in 4 x 3 phases need 36 sub-images, each (10 + 3) / 4 = 3 wide and (7 + 2) / 3
    // = 3 high.
    ASSERT_EQ(set.alloc(3, 10, 7, 4, 3), 0);
    EXPECT_EQ(set.nx, 4);
    EXPECT_EQ(set.ny, 3);
    for (int i = 0; i < 36; ++i) {
        ASSERT_NE(set.sub[i], nullptr);
        EXPECT_EQ(set.sub[i]->width, 3);
        EXPECT_EQ(set.sub[i]->height, 3);
    }
    // Entries past the last sub-image stay null.
    EXPECT_EQ(set.sub[36], nullptr);
    set.release();
    EXPECT_EQ(set.sub[0], nullptr);
    EXPECT_EQ(set.nPlanes, 0);
}

} // namespace
