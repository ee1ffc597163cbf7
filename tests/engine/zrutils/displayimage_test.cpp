/*
 * Checks the codes returned when memory runs out while an image is turned into display pixels:
 * -1001 from the resize, -500 from the colour step, and 1 on success. Faults are armed before a
 * call and cleared with disarmAll before the setup changes.
 */
#include "displayimage.h"

#include "faultinject.h"

#include <gtest/gtest.h>

#include <lcms2.h>

#include <vector>

namespace {

struct Fixture {
    std::vector<uint8_t> px;
    PSImage src;
    std::vector<uint8_t> dst;
    Fixture(int w, int h, int dw, int dh) : px(static_cast<size_t>(w) * h * 3) {
        for (size_t i = 0; i < px.size(); ++i) px[i] = static_cast<uint8_t>(i * 7);
        src = {1, px.data(), 3 * w, w, h, 0};
        dst.assign(static_cast<size_t>(dw) * dh * 4, 0x5A);
    }
};

TEST(DisplayImage, OutOfMemoryInTheResizeGivesMinus1001) {
    Fixture f(30, 20, 60, 40);
    zr::fault::arm(zr::fault::Site::KitImage, 2, true); // the second plane
    zr::fault::arm(zr::fault::Site::Heap, 1, true);
    // Scale 2 takes 30 x 20 to 60 x 40, with 240 = 60 * 4 bytes per output row. The armed faults
    // must outlast this call, since the next one is expected to fail as well.
    EXPECT_EQ(psImageToDisplay(&f.src, f.dst.data(), 240, 60, 40, 2.0f), -1001);
    const IccProfiles none{nullptr, 0, nullptr, 0};
    EXPECT_EQ(psImageToDisplayICC(&none, &f.src, f.dst.data(), 240, 60, 40, 2.0f), -1001);
    zr::fault::disarmAll();
    // The copy path allocates nothing.
    zr::fault::arm(zr::fault::Site::KitImage, 1, true);
    zr::fault::arm(zr::fault::Site::Heap, 1, true);
    EXPECT_EQ(psImageToDisplay(&f.src, f.dst.data(), 240, 60, 40, 1.0f), 1);
}

TEST(DisplayImage, OutOfMemoryInTheColourStepGivesMinus500) {
    Fixture f(30, 20, 30, 20);
    cmsHPROFILE p = cmsCreate_sRGBProfile();
    cmsUInt32Number n = 0;
    // With a null buffer Little CMS only reports the size needed; the second call writes the
    // bytes.
    cmsSaveProfileToMem(p, nullptr, &n);
    std::vector<uint8_t> bytes(n);
    cmsSaveProfileToMem(p, bytes.data(), &n);
    cmsCloseProfile(p);
    const IccProfiles profiles{bytes.data(), static_cast<int32_t>(n), nullptr, 0};
    zr::fault::arm(zr::fault::Site::KitVector, 1, true);
    EXPECT_EQ(psImageToDisplayICC(&profiles, &f.src, f.dst.data(), 120, 30, 20, 1.0f), -500);
    zr::fault::disarmAll();
    EXPECT_EQ(psImageToDisplayICC(&profiles, &f.src, f.dst.data(), 120, 30, 20, 1.0f), 1);
}

} // namespace
