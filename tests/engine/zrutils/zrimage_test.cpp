/*
 * Pins how an image container lays out rows, moves its region of interest and owns memory. An
 * owned image asks the kit for memory first, then the heap, and its constructor throws zr::Fault
 * when both fail. A view keeps the step it is given and leaves the buffer alone when it is
 * destroyed. Faults are armed just before an image is built, because construction is where the
 * allocation takes place.
 */
#include "zrimage.h"

#include "faultinject.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(ImageContainer, OwnedImageGetsPaddedAlignedRows) {
    GIMG<short> a(10, 3);
    // Ten shorts take 20 bytes, padded up to the next multiple of 32.
    EXPECT_EQ(a.step, 32);
    EXPECT_EQ(a.kitAllocated, 1);
    EXPECT_EQ(a.borrowed, 0);
    EXPECT_EQ(a.status, 1);
    EXPECT_EQ(a.roiData, a.data);
    EXPECT_EQ(a.roiWidth, 10);
    EXPECT_EQ(a.roiHeight, 3);

    IMG3<float> b(1, 4); // 12 bytes a row
    EXPECT_EQ(b.step, 32);
}

TEST(ImageContainer, OffsetAndResetRoi) {
    IMG<float, 1> img(100, 50);
    ASSERT_EQ(img.step, 416);
    img.offsetROI(4, 2);
    // Two rows of 416 bytes plus four floats of 4 bytes: 832 + 16 = 848.
    EXPECT_EQ(reinterpret_cast<char*>(img.roiData) - reinterpret_cast<char*>(img.data), 848);
    EXPECT_EQ(img.roiWidth, 96);
    EXPECT_EQ(img.roiHeight, 48);
    img.offsetROI(1, 1);
    img.offsetROI(-1, -1);
    EXPECT_EQ(reinterpret_cast<char*>(img.roiData) - reinterpret_cast<char*>(img.data), 848);
    EXPECT_EQ(img.roiWidth, 96);
    img.resetROI();
    EXPECT_EQ(img.roiData, img.data);
    EXPECT_EQ(img.roiWidth, 100);
    EXPECT_EQ(img.roiHeight, 50);
}

TEST(ImageContainer, ThreeChannelOffsetMovesWholePixels) {
    IMG3<short> img(8, 8);
    img.offsetROI(2, 0);
    // The pointers count shorts, so two pixels of three channels are 6 elements.
    EXPECT_EQ(img.roiData - img.data, 6);
}

TEST(ImageContainer, ViewNeverFreesItsBuffer) {
    std::vector<short> buf(64, 5);
    {
        auto* view = new GIMG<short>(8, 8, buf.data(), 16);
        EXPECT_EQ(view->borrowed, 1);
        EXPECT_EQ(view->kitAllocated, 0);
        EXPECT_EQ(view->step, 16);
        // Row 7, column 7 at eight shorts a row is buf[63], read back once the view is gone.
        view->roiRow(7)[7] = 9;
        delete view; // through the virtual destructor
    }
    EXPECT_EQ(buf[63], 9);
    buf[0] = 1; // still ours and usable
    EXPECT_EQ(buf[0], 1);
}

TEST(ImageContainer, HeapFallbackWhenTheKitHasNoMemory) {
    zr::fault::arm(zr::fault::Site::KitImage, 1);
    GIMG<short> img(100, 4); // 200 bytes a row; the kit would round to 224
    EXPECT_EQ(img.kitAllocated, 0);
    EXPECT_EQ(img.borrowed, 0);
    EXPECT_EQ(img.step, 240);
    img.roiRow(3)[99] = 1; // the heap block holds height * step bytes
}

TEST(ImageContainer, ThrowsOutOfMemoryWhenHeapFailsToo) {
    zr::fault::arm(zr::fault::Site::KitImage, 1);
    zr::fault::arm(zr::fault::Site::Heap, 1);
    try {
        GIMG<float> img(100, 4);
        FAIL() << "no exception";
    } catch (zr::Fault code) {
        EXPECT_EQ(code, zr::Fault::ImageOutOfMemory);
    }
}

TEST(ImageContainer, EmptyImageIsNotAnAllocationFailure) {
    GIMG<short> a(0, 10);
    GIMG<short> b(10, 0);
    EXPECT_EQ(b.roiWidth, 10);
    EXPECT_EQ(b.roiHeight, 0);
}

TEST(ImageContainer, RowAddressingDoesNotOverflowOnTallImages) {
    // A view with a step whose y * step product exceeds 32 bits: only the address arithmetic is
    // checked, no memory is touched.
    short dummy = 0;
    GIMG<short> view(16, 70000, &dummy, 40000);
    const char* row = reinterpret_cast<const char*>(view.roiRow(69999));
    // The product is 2,799,960,000, past the signed 32-bit maximum of 2,147,483,647, so the LL
    // suffixes are needed here as well.
    EXPECT_EQ(row - reinterpret_cast<const char*>(&dummy), 69999LL * 40000LL);
}

} // namespace
