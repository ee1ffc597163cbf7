/*
 * Checks the routines that copy or fill only the edge bands of an image, and one that copies an
 * image into another size by repeating its last column and row. The band tests fill the target
 * with a marker value first, then compare every pixel with a band condition written out in the
 * test, so a missed band and a write outside it both fail.
 */
#include "bordersym.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Gives each sample its own number so that one fetched from the wrong place shows. With base 1, a
// 10x10 image holds 1 to 100, which fits 8 bits and leaves 0 free as the untouched marker.
template <class T> void numbered(IMG<T, 1>& img, int base) {
    for (int y = 0; y < img.height; ++y)
        for (int x = 0; x < img.width; ++x) img.dataRow(y)[x] = T(base + y * img.width + x);
}

template <class T> void checkCopyBorderSym() {
    struct Case {
        // A negative width counts as none. Bands of 5 meet in the middle of the 10 pixels, and a
        // side of 12 exceeds the image; both copy everything.
        int side, topBottom;
    } cases[] = {{2, 1}, {0, 0}, {-1, 3}, {5, 5}, {0, 2}, {12, 1}};
    for (const Case& c : cases) {
        GIMG<T> src(10, 10), dst(10, 10);
        numbered(src, 1);
        EXPECT_EQ(prim::set<T>(T(0), dst.data, dst.step, {10, 10}), prim::kOk);
        copyBorderSym<T>(src, &dst, c.side, c.topBottom);
        for (int y = 0; y < 10; ++y)
            for (int x = 0; x < 10; ++x) {
                const bool band =
                    y < c.topBottom || y >= 10 - c.topBottom || x < c.side || x >= 10 - c.side;
                ASSERT_EQ(dst.dataRow(y)[x], band ? src.dataRow(y)[x] : T(0))
                    << c.side << "," << c.topBottom << " at " << x << "," << y;
            }
    }
}

TEST(CopyBorderSym, CopiesOnlyTheBandsForEachSampleType) {
    checkCopyBorderSym<int16_t>();
    checkCopyBorderSym<uint16_t>();
    checkCopyBorderSym<uint8_t>();
}

TEST(CopyBorderSym, RawPlanesUseTheirOwnSteps) {
    const int W = 7, H = 5, ss = 9, ds = 11;
    std::vector<int16_t> src(ss * H), dst(ds * H, -1);
    for (size_t i = 0; i < src.size(); ++i) src[i] = int16_t(i);
    // Steps are in bytes, hence the factor 2. Rows 0, 1, 3 and 4 are copied whole, row 2 only at
    // columns 0 and 6, and the padding columns 7 to 10 keep -1.
    copyBorderSymRaw(src.data(), ss * 2, dst.data(), ds * 2, {W, H}, 1, 2);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < ds; ++x) {
            const bool band = x < W && (y < 2 || y >= H - 2 || x < 1 || x >= W - 1);
            EXPECT_EQ(dst[y * ds + x], band ? src[y * ss + x] : -1) << x << "," << y;
        }
}

TEST(SetBorder, FillsTheBandsOnly) {
    struct Case {
        int side, topBottom;
    } cases[] = {{0, 0}, {1, 2}, {3, 0}, {-2, 1}};
    for (const Case& c : cases) {
        GIMG<uchar> img(8, 6);
        EXPECT_EQ(prim::set<uchar>(7, img.data, img.step, {8, 6}), prim::kOk);
        setBorder(img, 200, c.side, c.topBottom);
        for (int y = 0; y < 6; ++y)
            for (int x = 0; x < 8; ++x) {
                const bool band =
                    y < c.topBottom || y >= 6 - c.topBottom || x < c.side || x >= 8 - c.side;
                ASSERT_EQ(img.dataRow(y)[x], band ? 200 : 7) << x << "," << y;
            }
    }
}

TEST(CopyPadReplicate, PadsRightThenBottomFromTheLastPixels) {
    struct Case {
        // The last case is narrower but taller than its source: columns are cut at 4 while rows 5
        // and 6 repeat row 4.
        int w, h, W, H;
    } cases[] = {{3, 2, 5, 4}, {3, 2, 3, 2}, {4, 4, 4, 7},
                 {4, 4, 6, 4}, {1, 1, 3, 3}, {6, 5, 4, 7}};
    for (const Case& c : cases) {
        GIMG<float> src(c.w, c.h), dst(c.W, c.H);
        numbered(src, 0);
        EXPECT_EQ(copyPadReplicate(src, &dst), 1);
        for (int y = 0; y < c.H; ++y)
            for (int x = 0; x < c.W; ++x) {
                // For 3x2 into 5x4, target (4, 3) reads source (2, 1), whose number is 5.
                const float want = src.dataRow(std::min(y, c.h - 1))[std::min(x, c.w - 1)];
                ASSERT_EQ(dst.dataRow(y)[x], want)
                    << c.w << "x" << c.h << " -> " << c.W << "x" << c.H << " at " << x << "," << y;
            }
    }
}

} // namespace
