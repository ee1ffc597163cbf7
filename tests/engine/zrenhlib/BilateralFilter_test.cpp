/*
 * Tests the smoothing of float planes by BilateralGrid, which averages nearby pixels of similar
 * value and keeps large steps. A grid is first sized with init, from the plane's size, its value
 * range and the two cell sizes; filter then needs a source and a destination of exactly that size,
 * which may be the same plane. Both report a refusal as a nonzero code, while a failed allocation
 * and a damaged guard word arrive as zr::Fault exceptions.
 */
#include "BilateralFilter.h"

#include "faultinject.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include <omp.h>

namespace {

// Turns a strength into the cell size along the value axis, with a lower bound that caps the
// number of cells. Strength 0.01 gives 0.0078125, which is 1/128 of the range 0..1; strength
// 0.0052 would give 0.0040625 and is raised to the bound.
float sigmaRangeFor(float strength) {
    return std::max(0.78125f * strength, 0.0040816325f);
}

// The expected counts are the extent divided by the cell size, rounded up, plus 4. For size 37 and
// cell 2 that is 18.5, so 19 + 4 = 23; for strength 0.1 it is 1 / 0.078125 = 12.8, so 13 + 4 = 17.
TEST(BilateralGrid, CellCountsFollowSizeAndStrength) {
    struct Case {
        int size, cell;
        float strength;
        int cellsXY, cellsZ;
    } cases[] = {
        {400, 4, 0.001f, 104, 250}, {400, 4, 0.0052f, 104, 250}, {400, 10, 0.1f, 44, 17},
        {400, 4, 0.01f, 104, 132},  {37, 2, 0.05f, 23, 30},
    };
    for (const Case& c : cases) {
        BilateralGrid g;
        ASSERT_EQ(g.init(c.size, c.size, 0.0f, 1.0f, c.cell, sigmaRangeFor(c.strength), 0), 0);
        EXPECT_EQ(g.cellsX, c.cellsXY) << c.size << "/" << c.cell;
        EXPECT_EQ(g.cellsY, c.cellsXY);
        EXPECT_EQ(g.cellsZ, c.cellsZ) << c.strength;
    }
}

TEST(BilateralGrid, RefusesCellsBelowTwoAndMismatchedImages) {
    BilateralGrid g;
    EXPECT_EQ(g.init(64, 64, 0, 1, 1, 0.1f, 0), 5);
    EXPECT_EQ(g.init(64, 64, 0, 1, 4, 0.0f, 0), 5);
    EXPECT_EQ(g.init(64, 64, 0, 1, 4, std::nanf(""), 0), 5);
    // A refused init leaves the grid unsized, which is why the filter call below returns 2 even
    // for a matching pair of images.
    EXPECT_EQ(g.cellsX, 0);
    GIMG<float> img(64, 64), other(32, 64);
    EXPECT_EQ(g.filter(&img, &img, 0), 2); // never sized
    ASSERT_EQ(g.init(64, 64, 0, 1, 4, 0.1f, 0), 0);
    EXPECT_EQ(g.filter(&other, &other, 0), 2);
    EXPECT_EQ(g.filter(&img, &other, 0), 2);
}

// f is a plain function pointer, so only lambdas without captures fit; tests whose pixel value
// varies write their own loop.
void fill(GIMG<float>& img, float (*f)(int, int)) {
    for (int y = 0; y < img.roiHeight; ++y)
        for (int x = 0; x < img.roiWidth; ++x) img.roiRow(y)[x] = f(x, y);
}

TEST(BilateralGrid, ConstantTileComesBackUnchanged) {
    for (float v : {0.0f, 0.3f, 0.77f, 1.0f}) {
        BilateralGrid g;
        GIMG<float> img(90, 70);
        for (int y = 0; y < 70; ++y)
            for (int x = 0; x < 90; ++x) img.roiRow(y)[x] = v;
        ASSERT_EQ(g.init(90, 70, 0, 1, 4, sigmaRangeFor(0.01f), 0), 0);
        ASSERT_EQ(g.filter(&img, &img, 0), 0);
        for (int y = 0; y < 70; ++y)
            for (int x = 0; x < 90; ++x)
                ASSERT_NEAR(img.roiRow(y)[x], v, 1e-5f) << v << " at " << x << "," << y;
    }
}

// An empty range (rangeMin == rangeMax) still has one inner cell: a flat plane at that value
// comes back as it was instead of 0.
TEST(BilateralGrid, EmptyRangeKeepsAFlatPlane) {
    BilateralGrid g;
    GIMG<float> img(40, 30);
    fill(img, [](int, int) { return 0.5f; });
    ASSERT_EQ(g.init(40, 30, 0.5f, 0.5f, 4, 0.01f, 0), 0);
    g.filter(&img, &img, 0);
    EXPECT_NEAR(img.roiRow(15)[20], 0.5f, 1e-5f);
}

// A value exactly at the top of the range used to land in a margin cell and come back near 0.
TEST(BilateralGrid, TopOfRangeStaysAtTheTop) {
    for (float strength : {0.01f, 0.001f}) { // a whole number of cells, and the 250-cell cap
        BilateralGrid g;
        GIMG<float> img(40, 40);
        fill(img, [](int, int) { return 1.0f; });
        ASSERT_EQ(g.init(40, 40, 0, 1, 4, sigmaRangeFor(strength), 0), 0);
        g.filter(&img, &img, 0);
        EXPECT_NEAR(img.roiRow(20)[20], 1.0f, 1e-5f) << strength;
    }
}

TEST(BilateralGrid, KeepsLargeStepsAndSmoothsSmallOnes) {
    // Filters a vertical edge at x = 48 and counts, on a middle row, the pixels more than a tenth
    // of the step away from both levels. A step of 0.6 at strength 0.01 spans about 77 range
    // cells; one of 0.001 at strength 0.1 covers about 1/78 of a cell.
    auto stepWidth = [](float lo, float hi, float strength) {
        GIMG<float> img(96, 16);
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 96; ++x) img.roiRow(y)[x] = x < 48 ? lo : hi;
        BilateralGrid g;
        g.init(96, 16, 0, 1, 4, sigmaRangeFor(strength), 0);
        g.filter(&img, &img, 0);
        int spread = 0; // pixels that are neither level any more
        for (int x = 0; x < 96; ++x) {
            const float v = img.roiRow(8)[x];
            if (std::fabs(v - lo) > 0.1f * (hi - lo) && std::fabs(v - hi) > 0.1f * (hi - lo))
                ++spread;
        }
        return spread;
    };
    EXPECT_EQ(stepWidth(0.2f, 0.8f, 0.01f), 0);  // far more than the range cell: kept sharp
    EXPECT_GE(stepWidth(0.5f, 0.501f, 0.1f), 6); // well below it: spread over cells
}

TEST(BilateralGrid, SmoothsNoiseInFlatRegions) {
    GIMG<float> img(128, 128);
    std::mt19937 rng(5);
    std::normal_distribution<float> n(0.0f, 0.01f);
    double before = 0, after = 0;
    for (int y = 0; y < 128; ++y)
        for (int x = 0; x < 128; ++x) {
            img.roiRow(y)[x] = 0.4f + n(rng);
            before += std::pow(img.roiRow(y)[x] - 0.4, 2);
        }
    BilateralGrid g;
    g.init(128, 128, 0, 1, 6, sigmaRangeFor(0.05f), 0);
    g.filter(&img, &img, 0);
    for (int y = 0; y < 128; ++y)
        for (int x = 0; x < 128; ++x) after += std::pow(img.roiRow(y)[x] - 0.4, 2);
    EXPECT_LT(after, before / 10);
}

TEST(BilateralGrid, AllocationFailureThrowsOneAndLeavesNothingBehind) {
    BilateralGrid g;
    // Failing the second buffer lets the first one succeed, so the check covers a half-built grid:
    // neither pointer may survive the exception.
    zr::fault::arm(zr::fault::Site::KitVector, 2);
    try {
        g.init(64, 64, 0, 1, 4, 0.05f, 0);
        FAIL() << "no throw";
    } catch (zr::Fault code) {
        EXPECT_EQ(code, zr::Fault::BufferOutOfMemory);
    }
    EXPECT_EQ(g.weightGrid, nullptr);
    EXPECT_EQ(g.valueGrid, nullptr);
}

TEST(BilateralGrid, BrokenGuardWordIsReportedOnRelease) {
    BilateralGrid g;
    g.init(64, 64, 0, 1, 4, 0.05f, 0);
    g.valueGrid[g.cellCount()] = 0.0f; // overwrite the guard
    // The inner handler checks the code and throws it again, so that EXPECT_THROW still sees the
    // exception.
    EXPECT_THROW(
        try { g.release(); } catch (zr::Fault code) {
            EXPECT_EQ(code, zr::Fault::GuardBroken);
            throw;
        },
        zr::Fault);
    EXPECT_EQ(g.valueGrid, nullptr); // freed all the same
}

// Both planes hold the same random values and must match exactly, so the way the work is split
// among threads must not alter the float sums.
TEST(BilateralGrid, SameResultAtOneAndFourThreads) {
    GIMG<float> a(100, 80), b(100, 80);
    std::mt19937 rng(9);
    std::uniform_real_distribution<float> u(0, 1);
    for (int y = 0; y < 80; ++y)
        for (int x = 0; x < 100; ++x) a.roiRow(y)[x] = b.roiRow(y)[x] = u(rng);
    BilateralGrid g1, g4;
    g1.init(100, 80, 0, 1, 4, 0.05f, 0);
    g4.init(100, 80, 0, 1, 4, 0.05f, 0);
    omp_set_num_threads(1);
    g1.filter(&a, &a, 0);
    omp_set_num_threads(4);
    g4.filter(&b, &b, 0);
    for (int y = 0; y < 80; ++y)
        for (int x = 0; x < 100; ++x) ASSERT_EQ(a.roiRow(y)[x], b.roiRow(y)[x]);
}

} // namespace
