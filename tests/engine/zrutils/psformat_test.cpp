/*
 * Checks the sample layout reported for image format codes, the test for a usable packed RGB
 * image, and the narrowing of 16-bit samples to 8 bits. The codes tried outside 1, 3 and 5 to 8
 * report 0 channels and 1 byte per sample. The narrowing needs a temporary plane, which the heap
 * can supply when the image allocator fails, so both must fail before it throws.
 */
#include "psformat.h"
#include "zrcodes.h"

#include "faultinject.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(PsFormat, ChannelsAndBytesPerSampleOfEveryCode) {
    struct Case {
        int format, channels, bytes;
    } cases[] = {{1, 3, 1}, {3, 3, 2}, {5, 3, 1}, {6, 3, 2}, {7, 1, 1},  {8, 1, 2},
                 {0, 0, 1}, {2, 0, 1}, {4, 0, 1}, {9, 0, 1}, {-1, 0, 1}, {-3, 0, 1}};
    for (const Case& c : cases) {
        EXPECT_EQ(psChannels(c.format), c.channels) << c.format;
        EXPECT_EQ(psBytesPerChannel(c.format), c.bytes) << c.format;
    }
}

TEST(PsFormat, PackedRgbCheck) {
    alignas(16) uint8_t px[64] = {};
    // A row of 10 RGB pixels needs 30 bytes at 8 bits and 60 at 16 bits. The 16-bit format also
    // refuses an odd row step or data address. The last width times 3 exceeds a 32-bit int, so a
    // product wrapped to a negative number would let the short row pass.
    struct Case {
        PSImage image;
        bool ok;
    } cases[] = {
        {{1, px, 30, 10, 2, 0}, true},          {{3, px, 60, 10, 2, 0}, true},
        {{1, px, 31, 10, 2, 0}, true},          {{1, px, 29, 10, 2, 0}, false},
        {{3, px, 59, 10, 2, 0}, false},         {{3, px, 30, 10, 2, 0}, false},
        {{5, px, 40, 10, 2, 0}, false},         {{6, px, 80, 10, 2, 0}, false},
        {{7, px, 30, 10, 2, 0}, false},         {{0, px, 30, 10, 2, 0}, false},
        {{1, px, 30, 0, 2, 0}, false},          {{1, px, 30, 10, 0, 0}, false},
        {{1, px, 30, -10, 2, 0}, false},        {{1, nullptr, 30, 10, 2, 0}, false},
        {{3, px, -60, 10, 2, 0}, false},        {{3, px, 61, 10, 2, 0}, false},
        {{3, px + 1, 60, 10, 2, 0}, false},     {{1, px + 1, 31, 10, 2, 0}, true},
        {{1, px, 30, 0x40000000, 2, 0}, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(psIsPackedRgb(&c.image), c.ok)
            << c.image.format << " " << c.image.rowBytes << " " << c.image.width;
    EXPECT_FALSE(psIsPackedRgb(nullptr));
}

TEST(PsFormat, NarrowingThrowsWhenItsTemporaryPlaneCannotBeAllocated) {
    const uint16_t src[4] = {128, 256, 32768, 0};
    uint8_t dst[4] = {9, 9, 9, 9};
    zr::fault::arm(zr::fault::Site::KitImage, 1);
    zr::fault::arm(zr::fault::Site::Heap, 1);
    try {
        c1U15toU8(src, 8, 4, 1, dst, 4);
        ADD_FAILURE() << "no exception";
    } catch (zr::Fault n) {
        EXPECT_EQ(n, zr::Fault::ImageOutOfMemory);
    }
    for (uint8_t v : dst) EXPECT_EQ(v, 9);
    // Only the kit failing: the heap serves.
    zr::fault::arm(zr::fault::Site::KitImage, 1);
    EXPECT_EQ(c1U15toU8(src, 8, 4, 1, dst, 4), 1);
    // The values match v * 255 / 32768 cut toward zero: 128 gives 0.996 and so 0, 256 gives 1.99
    // and so 1.
    EXPECT_EQ(std::vector<int>(dst, dst + 4), (std::vector<int>{0, 1, 255, 0}));
}

} // namespace
