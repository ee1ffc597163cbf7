/*
 * Checks that cropping a window from an interleaved 8- or 16-bit RGB image gives the same scaled
 * floats in a three-channel block and in three separate planes. A host image with padded rows is
 * filled at random, both crop functions run on the same windows, and each output sample is
 * compared exactly with a reference computed one pixel at a time. Other formats must return 0 and
 * leave the output alone, and a failed temporary image must surface as a fault.
 */
#include "psimage.h"

#include "faultinject.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

namespace {

// A packed host image of W x H RGB pixels with rows padded to rowBytes.
template <class S> struct HostImage {
    // Each row holds 3 * W samples plus 5 spare ones, so for W = 13 and 16-bit samples rowBytes is
    // (39 + 5) * 2 = 88. rowBytes must stay declared before bytes, whose initial size uses it,
    // since members are initialised in declaration order.
    int W, H, rowBytes;
    std::vector<uint8_t> bytes;
    HostImage(int w, int h, unsigned seed, int maxValue)
        : W(w), H(h), rowBytes((w * 3 + 5) * int(sizeof(S))), bytes(size_t(rowBytes) * h, 0xEE) {
        std::mt19937 rng(seed);
        for (int y = 0; y < H; ++y)
            for (int i = 0; i < 3 * W; ++i) set(i % 3, i / 3, y, S(rng() % (maxValue + 1)));
    }
    S at(int c, int x, int y) const {
        S v;
        std::memcpy(&v, bytes.data() + size_t(y) * rowBytes + (3 * x + c) * sizeof(S), sizeof v);
        return v;
    }
    void set(int c, int x, int y, S v) {
        std::memcpy(bytes.data() + size_t(y) * rowBytes + (3 * x + c) * sizeof(S), &v, sizeof v);
    }
};

// Expected crop value of channel c at block pixel (bx, by): the clipped, edge-repeated sample,
// then v * m + 0.49 * m in float.
template <class S>
float expectedCrop(const HostImage<S>& img, int c, int x0, int y0, int bx, int by, float m) {
    // Window corner (10, 7) with block pixel (4, 3) asks for (14, 10), which in the 13 x 9 image
    // is held at (12, 8).
    const int x = std::min(x0 + bx, img.W - 1), y = std::min(y0 + by, img.H - 1);
    // Both values of m used are powers of two, so the scaling is exact and only the addition
    // rounds, which lets the tests compare with exact equality.
    const float v = float(img.at(c, x, y)) * m;
    return v + 0.49f * m;
}

template <class S> void checkCrops(int format, int maxValue, float m) {
    const HostImage<S> img(13, 9, 17, maxValue);
    // Windows inside, crossing the right edge, the bottom edge, and both.
    const int corners[][2] = {{0, 0}, {2, 1}, {9, 0}, {0, 6}, {10, 7}, {12, 8}};
    for (const auto& xy : corners) {
        const int bw = 5, bh = 4;
        IMG<float, 3> block(bw, bh);
        GIMG<float> p0(bw, bh), p1(bw, bh), p2(bw, bh);
        IMG<float, 1>* planes[3] = {&p0, &p1, &p2};
        ASSERT_EQ(cropPSToFloatC3(format, img.bytes.data(), img.rowBytes, img.W, img.H, xy[0],
                                  xy[1], &block),
                  1);
        ASSERT_EQ(cropPSToFloatPlanes(format, img.bytes.data(), img.rowBytes, img.W, img.H, xy[0],
                                      xy[1], planes),
                  1);
        for (int by = 0; by < bh; ++by)
            for (int bx = 0; bx < bw; ++bx)
                for (int c = 0; c < 3; ++c) {
                    const float want = expectedCrop(img, c, xy[0], xy[1], bx, by, m);
                    ASSERT_EQ(block.roiRow(by)[3 * bx + c], want)
                        << "C3 at " << xy[0] << "," << xy[1] << " pixel " << bx << "," << by;
                    ASSERT_EQ(planes[c]->roiRow(by)[bx], want)
                        << "P3 at " << xy[0] << "," << xy[1] << " pixel " << bx << "," << by;
                }
    }
}

TEST(PsCrop, EightBitWindowsAreScaledExactlyAndRepeatTheEdges) {
    checkCrops<uint8_t>(1, 255, 1.0f / 256);
}

TEST(PsCrop, SixteenBitWindowsAreScaledExactlyAndRepeatTheEdges) {
    checkCrops<uint16_t>(3, 32768, 1.0f / 32768);
}

TEST(PsCrop, OtherFormatsDoNothing) {
    const HostImage<uint8_t> img(4, 4, 1, 255);
    for (int format : {0, 2, 5, 6, 7, 8}) {
        IMG<float, 3> block(2, 2);
        GIMG<float> p0(2, 2), p1(2, 2), p2(2, 2);
        IMG<float, 1>* planes[3] = {&p0, &p1, &p2};
        // -5 cannot come from a crop, whose results are positive, so it shows whether a refused
        // format wrote to the first sample.
        block.roiRow(0)[0] = p0.roiRow(0)[0] = -5.0f;
        EXPECT_EQ(cropPSToFloatC3(format, img.bytes.data(), img.rowBytes, 4, 4, 0, 0, &block), 0);
        EXPECT_EQ(cropPSToFloatPlanes(format, img.bytes.data(), img.rowBytes, 4, 4, 0, 0, planes),
                  0);
        EXPECT_EQ(block.roiRow(0)[0], -5.0f);
        EXPECT_EQ(p0.roiRow(0)[0], -5.0f);
    }
}

TEST(PsCrop, PlanesThrow102WhenTheChannelImageCannotBeMade) {
    const HostImage<uint8_t> img(4, 4, 1, 255);
    GIMG<float> p0(2, 2), p1(2, 2), p2(2, 2);
    IMG<float, 1>* planes[3] = {&p0, &p1, &p2};
    // Both allocation sources are armed, as the heap could otherwise supply the temporary image.
    zr::fault::arm(zr::fault::Site::KitImage, 1);
    zr::fault::arm(zr::fault::Site::Heap, 1);
    try {
        cropPSToFloatPlanes(1, img.bytes.data(), img.rowBytes, 4, 4, 0, 0, planes);
        FAIL() << "no exception";
    } catch (zr::Fault code) {
        EXPECT_EQ(code, zr::Fault::ImageOutOfMemory);
    }
}

} // namespace
