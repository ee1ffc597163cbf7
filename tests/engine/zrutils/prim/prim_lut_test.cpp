/*
 * Builds 65536-entry tables for 16-bit samples from knots and compares each entry with a direct
 * segment search, then applies a table in place to part of a small image. Entry v + 32768 holds
 * the result for sample v, in the builder and in the lookup alike.
 */
#include "prim_lut.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace {

// Naive lookup of one sample: the first growing segment that holds it, else itself.
short naiveLookup(int v, const std::vector<int>& values, const std::vector<int>& levels) {
    // A segment includes its lower level but not its upper one, and flat or falling segments are
    // skipped. A sample equal to the last level thus keeps its own value, which is why full-range
    // cases end at 32768, not 32767.
    for (size_t j = 0; j + 1 < levels.size(); ++j) {
        const int l0 = levels[j], l1 = levels[j + 1];
        if (l1 > l0 && v >= l0 && v < l1) {
            // With levels -100 and 50 and values 0 and 1000, v = -25 gives 75 * 1000 / 150 = 500.
            const double r = values[j] + double(v - l0) * (values[j + 1] - values[j]) / (l1 - l0);
            // Truncation goes towards zero, so 2.7 becomes 3 but -2.7 becomes -2; the table must
            // match this for negative values too.
            const double t = std::trunc(r + 0.5);
            return static_cast<short>(t > 32767 ? 32767 : t < -32768 ? -32768 : t);
        }
    }
    return static_cast<short>(v);
}

TEST(PrimLut, TableMatchesNaiveLookupForEveryKnotLayout) {
    struct Case {
        const char* what;
        std::vector<int> levels, values;
    } cases[] = {
        {"full range, negative values",
         {-32768, 0, 11, 14, 2500, 32768},
         {-32768, -1999, -1899, -1799, 2500, 32768}},
        {"repeated levels",
         {-32768, 0, 0, 0, 1, 1, 2, 3, 32768},
         {-32768, -1, -1, 0, 0, 1, 1, 3, 32768}},
        {"partial range leaves the rest", {-100, 50, 300}, {0, 1000, -1000}},
        {"saturating values", {-40000, 0, 40000}, {-90000, 0, 90000}},
        {"overlapping segments: the first wins", {0, 100, 50, 200}, {0, 100, -50, 500}},
        {"decreasing only", {10, 5, 0}, {1, 2, 3}},
    };
    std::vector<short> table(prim::kLut16Entries);
    for (const Case& c : cases) {
        ASSERT_EQ(prim::lutLinearTable(c.values.data(), c.levels.data(),
                                       static_cast<int>(c.levels.size()), table.data()),
                  prim::kOk);
        // The counter is an int because a short could never exceed 32767 and end the loop.
        for (int v = -32768; v <= 32767; ++v)
            ASSERT_EQ(table[v + 32768], naiveLookup(v, c.values, c.levels))
                << c.what << ", sample " << v;
    }
}

TEST(PrimLut, AppliesToTheRegionOnlyAndRefusesBadArguments) {
    std::vector<short> table(prim::kLut16Entries);
    for (int v = -32768; v <= 32767; ++v) table[v + 32768] = static_cast<short>(-v / 2);
    short img[3][5] = {{1, 2, 3, 4, 5}, {-6, 7, 8, 9, 10}, {11, 12, 13, 14, 15}};
    // The region starts at column 1 and spans 3 columns and 2 rows, with a step of 10 bytes for 5
    // shorts. Columns 0 and 4 and the last row must stay as they were. Inside, -v / 2 truncates
    // towards zero, so 3 becomes -1.
    ASSERT_EQ(prim::lut16s(&img[0][1], 10, {3, 2}, table.data()), prim::kOk);
    const short want[3][5] = {{1, -1, -1, -2, 5}, {-6, -3, -4, -4, 10}, {11, 12, 13, 14, 15}};
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x) EXPECT_EQ(img[y][x], want[y][x]) << x << "," << y;
    const int lv[2] = {0, 1}, vl[2] = {0, 1};
    // One knot forms no segment, so at least two are required.
    EXPECT_EQ(prim::lutLinearTable(vl, lv, 1, table.data()), prim::kNotSupportedModeErr);
    EXPECT_EQ(prim::lutLinearTable(vl, nullptr, 2, table.data()), prim::kNullPtrErr);
    EXPECT_EQ(prim::lut16s(&img[0][0], 10, {0, 2}, table.data()), prim::kSizeErr);
    EXPECT_EQ(prim::lut16s(&img[0][0], 10, {2, 2}, nullptr), prim::kNullPtrErr);
}

} // namespace
