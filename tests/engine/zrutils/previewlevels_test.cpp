#include "previewlevels.h"

#include "faultinject.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

std::unique_ptr<GIMG<uchar>> plane(const std::vector<int>& values) {
    auto p = std::make_unique<GIMG<uchar>>(static_cast<int>(values.size()), 1);
    for (size_t i = 0; i < values.size(); ++i) p->roiData[i] = static_cast<uchar>(values[i]);
    return p;
}
std::vector<int> valuesOf(const GIMG<uchar>& p) {
    return std::vector<int>(p.roiData, p.roiData + p.roiWidth);
}

// One-sided mean m and target T: d = min(4, T / (m + 1)), stretch when d > 1.12 with
// f = trunc(8 d): p -> min(255, max(0, p - 128 + trunc(1024 / f)) * f / 8).
TEST(PreviewLevels, OnePlaneStretch) {
    struct Case {
        std::vector<int> in;
        double target;
        std::vector<int> out;
    } cases[] = {
        {{128, 128, 128, 128}, 25, {128, 128, 128, 128}}, // m 0: f 32, fixed point
        {{128, 148}, 25, {126, 171}},                     // m 10: f 18
        {{108, 128}, 25, {81, 126}},                      // m 10 below 128
        {{128, 168}, 25, {127, 172}},                     // m 20: f 9
        {{128, 172}, 25, {128, 172}},                     // m 22: d = 25/23 < 1.12
        {{100, 160, 20, 250}, 100, {58, 208, 0, 255}},    // m 38.5: f 20, ties, clips
        {{130, 126}, 0, {130, 126}},                      // no target, no stretch
    };
    for (const Case& c : cases) {
        auto p = plane(c.in);
        stretchPlane(p.get(), c.target);
        EXPECT_EQ(valuesOf(*p), c.out) << c.in[0] << "," << c.in[1] << " target " << c.target;
    }
}

TEST(PreviewLevels, JointStretchCountsOnlyTheUpperHalvesOfBothPlanes) {
    // Plane a: mean above 128 is 10; plane b lies below 128 and does not count.
    auto a = plane({128, 148}), b = plane({48, 128});
    stretchPlanes(a.get(), b.get(), 25);
    EXPECT_EQ(valuesOf(*a), (std::vector<int>{126, 171}));
    EXPECT_EQ(valuesOf(*b), (std::vector<int>{0, 126})); // (48 - 72) -> 0
}

TEST(PreviewLevels, WorkPlanesThatCannotBeAllocatedLeaveTheBufferUnchanged) {
    std::vector<uint8_t> rgb(48 * 4);
    for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<uint8_t>(i * 13);
    const std::vector<uint8_t> before = rgb;
    for (int view = 1; view <= 4; ++view) {
        zr::fault::arm(zr::fault::Site::KitImage, 1, true);
        zr::fault::arm(zr::fault::Site::Heap, 1, true);
        try {
            planeView(PlaneFamily::YCbCr, rgb.data(), 48, 16, 4, view, 25);
            ADD_FAILURE() << "no exception for view " << view;
        } catch (zr::Fault n) {
            EXPECT_EQ(n, zr::Fault::ImageOutOfMemory);
        }
        zr::fault::disarmAll();
        EXPECT_EQ(rgb, before) << view;
    }
    // The stretch's own temporary: the three planes succeed, the fourth allocation fails.
    zr::fault::arm(zr::fault::Site::KitImage, 2, true);
    zr::fault::arm(zr::fault::Site::Heap, 1, true);
    EXPECT_THROW(planeView(PlaneFamily::GDbDr, rgb.data(), 48, 16, 4, 3, 25), zr::Fault);
    zr::fault::disarmAll();
    EXPECT_EQ(rgb, before);
}

} // namespace
