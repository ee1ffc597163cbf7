/*
 * Checks the two display exports, one plain and one with ICC profiles, that turn an 8- or 16-bit
 * picture into rows of blue, green, red, alpha bytes. Tests with pictures of their own usually
 * fill one with known values, pass it with a sentinel-filled buffer to an export, then compare the
 * return code and the bytes. A result of 1 means shown, -3 means refused with nothing written, and
 * 0 means shown but without the colour conversion. Profile tests take the plain export's output,
 * convert it with Little CMS and expect the ICC export to match it byte for byte.
 */
#include "engine_lib.h"

#include <lcms2.h>

#include <cmath>
#include <limits>

namespace {

using zrtest::HostImage;

// Differs from the opaque alpha 255, so a pixel the export skipped can be told by its fourth byte.
constexpr uint8_t kSentinel = 0x5A;

// A display buffer of w x h pixels with `pad` spare bytes per row, all at the sentinel.
struct Display {
    // rowBytes must stay declared before bytes: members are initialised in declaration order and
    // the buffer size is computed from it.
    int w, h, rowBytes;
    std::vector<uint8_t> bytes;
    // The default padding makes the row distance differ from 4 * w, so an export that ignores
    // rowBytes misplaces every row after the first. With w = 23 a row takes 92 + 12 = 104 bytes.
    Display(int w, int h, int pad = 12)
        : w(w), h(h), rowBytes(4 * w + pad), bytes(static_cast<size_t>(rowBytes) * h, kSentinel) {}
    const uint8_t* px(int x, int y) const { return bytes.data() + y * rowBytes + 4 * x; }
    // Covers pixels and padding alike, for calls that must write nothing at all.
    bool untouched() const {
        for (uint8_t b : bytes)
            if (b != kSentinel) return false;
        return true;
    }
    // Looks only at bytes 4 * w up to rowBytes of each row, for calls that do write pixels.
    bool paddingUntouched() const {
        for (int y = 0; y < h; ++y)
            for (int k = 4 * w; k < rowBytes; ++k)
                if (bytes[y * rowBytes + k] != kSentinel) return false;
        return true;
    }
};

// An asymmetric colour pattern, so that a swap of red and blue shows.
HostImage pattern(int format, int w, int h) {
    // The 16-bit padding has to be even, because an odd row distance is refused; the 8-bit padding
    // is odd on purpose, giving 23 * 3 + 5 = 74 bytes for 23 pixels.
    HostImage img(format, w, h, format == 3 ? 6 : 5);
    // 16-bit samples are the 8-bit value times 128, at most 255 * 128 = 32640, so dividing by 128
    // gives back the exact value.
    const int scale = format == 3 ? 128 : 1;
    img.fill([&](int x, int y, int c) {
        // Adding 256 keeps the third operand positive for the heights used here, since % would
        // give a negative result otherwise. Pixel (0, 0) becomes red 0, green 40, blue 200.
        const int v[3] = {(x * 7 + y * 3) % 256, (x * 2 + y * 11 + 40) % 256,
                          (200 + x - y + 256) % 256};
        return v[c] * scale;
    });
    return img;
}

using ToDisplay = decltype(&PSImage2QImage);
using ToDisplayIcc = decltype(&PSImageICC2QImage);

// Scales close to 1 must copy samples without resampling, and the buffer may be larger or smaller
// than the picture.
TEST(DisplayExport, CopyPathShowsTheTopLeftCornerInBlueGreenRedAlphaOrder) {
    auto conv = ZR_ENTRY(PSImage2QImage);
    ASSERT_TRUE(conv);
    for (int format : {1, 3}) {
        HostImage img = pattern(format, 23, 17);
        const int div = format == 3 ? 128 : 1;
        // The scales 0.99 to 1.01 and NaN all take the copy path, while the resize test below uses
        // 0.98 and 1.0101, just outside it. The 30 x 20 buffer leaves an uncovered margin; the 10
        // x 9 one crops.
        struct Case {
            int dw, dh;
            float scale;
        } cases[] = {{23, 17, 1.0f},   {23, 17, 0.99f},
                     {23, 17, 0.995f}, {23, 17, 1.01f},
                     {30, 20, 1.0f},   {10, 9, std::numeric_limits<float>::quiet_NaN()}};
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message()
                         << format << " " << c.dw << "x" << c.dh << " " << c.scale);
            Display d(c.dw, c.dh);
            ASSERT_EQ(conv(&img.image, d.bytes.data(), d.rowBytes, d.w, d.h, c.scale), 1);
            for (int y = 0; y < d.h; ++y)
                for (int x = 0; x < d.w; ++x) {
                    const uint8_t* p = d.px(x, y);
                    if (x < 23 && y < 17) {
                        ASSERT_EQ(p[0], img.get(x, y, 2) / div);
                        ASSERT_EQ(p[1], img.get(x, y, 1) / div);
                        ASSERT_EQ(p[2], img.get(x, y, 0) / div);
                        ASSERT_EQ(p[3], 255);
                    } else {
                        // Copying leaves pixels beyond the source alone, alpha included, whereas
                        // resizing fills them by repeating its last column and row.
                        for (int k = 0; k < 4; ++k) ASSERT_EQ(p[k], kSentinel) << x << "," << y;
                    }
                }
            EXPECT_TRUE(d.paddingUntouched());
        }
    }
}

// The expected value is the sample shifted right by 7 and capped at 255: 32639 gives 254, 32640
// gives 255, and 40000 would give 312 without the cap.
TEST(DisplayExport, SixteenBitSamplesShowAsTheirTopBits) {
    auto conv = ZR_ENTRY(PSImage2QImage);
    ASSERT_TRUE(conv);
    const int in[] = {0, 127, 128, 32639, 32640, 32768, 40000, 65535};
    const int out[] = {0, 0, 1, 254, 255, 255, 255, 255};
    HostImage img(3, 8, 1);
    img.fill([&](int x, int, int) { return in[x]; });
    for (float scale : {1.0f, 2.0f}) {
        Display d(8 * static_cast<int>(scale), 1);
        ASSERT_EQ(conv(&img.image, d.bytes.data(), d.rowBytes, d.w, d.h, scale), 1);
        for (int x = 0; x < 8; ++x) {
            // At scale 2 the resize lands on source pixels only at both ends.
            if (scale == 2.0f && x != 0 && x != 7) continue;
            // The sampling step is (8 - 1) / (16 - 1) = 7/15, so column 15 falls exactly on source
            // column 7 and the columns between fall between samples.
            const int dx = scale == 2.0f ? (x == 0 ? 0 : 15) : x;
            EXPECT_EQ(d.px(dx, 0)[1], out[x]) << in[x];
        }
    }
}

// The step is (2 - 1) / (4 - 1) = 1/3 of a source pixel, so a ramp from 0 to 255 must show 0, 85,
// 170, 255. Red varies only across and green only down, which also exposes swapped axes.
TEST(DisplayExport, TwoByTwoDoubledInterpolatesBetweenExactCorners) {
    auto conv = ZR_ENTRY(PSImage2QImage);
    ASSERT_TRUE(conv);
    HostImage img(1, 2, 2);
    img.fill([](int x, int y, int c) { return c == 0 ? 255 * x : (c == 1 ? 255 * y : 90); });
    Display d(4, 4);
    ASSERT_EQ(conv(&img.image, d.bytes.data(), d.rowBytes, 4, 4, 2.0f), 1);
    const int ramp[4] = {0, 85, 170, 255};
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) {
            EXPECT_EQ(d.px(x, y)[2], ramp[x]) << x << "," << y;
            EXPECT_EQ(d.px(x, y)[1], ramp[y]) << x << "," << y;
            EXPECT_EQ(d.px(x, y)[0], 90);
            EXPECT_EQ(d.px(x, y)[3], 255);
        }
    EXPECT_TRUE(d.paddingUntouched());
}

// The program's preview case: a 333 x 200 sample at scale 3 in a 1000 x 600 view computes 999
// columns; the last column repeats the one before, so no pixel is left unwritten. Likewise a
// small downscale.
TEST(DisplayExport, ResizeWritesEveryDestinationPixelWithOpaqueAlpha) {
    auto conv = ZR_ENTRY(PSImage2QImage);
    ASSERT_TRUE(conv);
    // The computed size is the scaled size with its fraction dropped, not rounded: 99 * 1.0101 =
    // 99.9999 gives 99 rows. The remaining rows and columns of the buffer are filled by
    // repetition.
    struct Case {
        int sw, sh, dw, dh;
        float scale;
        int cw, ch;    // computed part
        bool exactEnd; // W * scale and H * scale whole: the last computed pixel is the source's
    } cases[] = {{333, 200, 1000, 600, 3.0f, 999, 600, true},
                 {100, 80, 100, 80, 0.98f, 98, 78, false},
                 {101, 99, 103, 101, 1.0101f, 102, 99, false},
                 {40, 30, 13, 11, 0.3f, 12, 9, true}};
    for (int format : {1, 3}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message()
                         << format << " " << c.sw << "x" << c.sh << " " << c.scale);
            HostImage img = pattern(format, c.sw, c.sh);
            Display d(c.dw, c.dh);
            ASSERT_EQ(conv(&img.image, d.bytes.data(), d.rowBytes, d.w, d.h, c.scale), 1);
            for (int y = 0; y < d.h; ++y)
                for (int x = 0; x < d.w; ++x) {
                    const uint8_t* p = d.px(x, y);
                    ASSERT_EQ(p[3], 255) << x << "," << y;
                    // Clamping maps each pixel past the computed part to the one it must repeat:
                    // in the first case column 999 is compared with column 998. Inside the
                    // computed part the pixel is compared with itself.
                    const uint8_t* q = d.px(std::min(x, c.cw - 1), std::min(y, c.ch - 1));
                    ASSERT_EQ(std::memcmp(p, q, 3), 0) << x << "," << y;
                }
            // The first computed pixel is the source's first; the last is its last when the
            // scaled size is whole (the sampling step is (W - 1) / (W scale - 1)).
            EXPECT_EQ(d.px(0, 0)[2], img.get(0, 0, 0) / (format == 3 ? 128 : 1));
            // With a fractional size the last pixel stops short of the source's end: 80 rows at
            // 0.98 give 78.4, and row 77 samples at 77 * 79 / 77.4, about 78.6, not 79.
            if (c.exactEnd) {
                EXPECT_EQ(d.px(c.cw - 1, c.ch - 1)[0],
                          img.get(c.sw - 1, c.sh - 1, 2) / (format == 3 ? 128 : 1));
            }
            EXPECT_TRUE(d.paddingUntouched());
        }
    }
}

TEST(DisplayExport, RefusesWhatItCannotShowWithoutWriting) {
    auto conv = ZR_ENTRY(PSImage2QImage);
    auto icc = ZR_ENTRY(PSImageICC2QImage);
    ASSERT_TRUE(conv && icc);
    HostImage img = pattern(1, 20, 10);
    // Four bytes cannot form a profile, yet the ICC export must answer -3 here and not the 0 of a
    // damaged profile: a bad picture or scale decides the result first.
    const uint8_t fake[4] = {1, 2, 3, 4};
    const IccProfiles profiles{fake, 4, nullptr, 0};
    // Both exports get the same buffer in turn, so the final check proves that neither wrote to
    // it.
    auto refused = [&](const PSImage* src, float scale, const char* what) {
        Display d(20, 10);
        EXPECT_EQ(conv(src, d.bytes.data(), d.rowBytes, d.w, d.h, scale), -3) << what;
        EXPECT_EQ(icc(&profiles, src, d.bytes.data(), d.rowBytes, d.w, d.h, scale), -3) << what;
        EXPECT_TRUE(d.untouched()) << what;
    };
    // Leaves out 1, 3, 5 and 6, the formats other tests show successfully. Each is tried at scale
    // 1 and 2 to cover both the copy and the resize path.
    for (int f : {0, 2, 4, 7, 8, 9, -1}) {
        PSImage i = img.image;
        i.format = f;
        refused(&i, 1.0f, "format");
        refused(&i, 2.0f, "format");
    }
    // Zero of either sign, negative and infinite scales are refused, unlike NaN, which is copied
    // as if the scale were 1.
    for (float s : {0.0f, -1.0f, -0.0f, std::numeric_limits<float>::infinity(),
                    -std::numeric_limits<float>::infinity()})
        refused(&img.image, s, "scale");
    PSImage shortRows = img.image;
    // One byte less than the 20 * 3 = 60 that a row of 8-bit pixels needs.
    shortRows.rowBytes = 59;
    refused(&shortRows, 1.0f, "short rows");
    HostImage deep = pattern(3, 20, 10);
    PSImage odd = deep.image;
    odd.rowBytes = 121; // 16-bit samples at odd addresses
    refused(&odd, 1.0f, "odd 16-bit rows");
    odd = deep.image;
    odd.pixels += 1;
    refused(&odd, 2.0f, "odd 16-bit pixels");
    PSImage empty = img.image;
    empty.height = 0;
    refused(&empty, 1.0f, "empty");
    refused(nullptr, 1.0f, "null source");
    // Faults on the destination side: no buffer, rows one byte short of 20 * 4 = 80, and no width.
    // The last call lacks the profile record itself, which is refused, while a record with empty
    // entries is accepted.
    Display d(20, 10);
    EXPECT_EQ(conv(&img.image, nullptr, 80, 20, 10, 1.0f), -3);
    EXPECT_EQ(conv(&img.image, d.bytes.data(), 79, 20, 10, 1.0f), -3);
    EXPECT_EQ(conv(&img.image, d.bytes.data(), d.rowBytes, 0, 10, 1.0f), -3);
    EXPECT_EQ(icc(nullptr, &img.image, d.bytes.data(), d.rowBytes, 20, 10, 1.0f), -3);
    EXPECT_TRUE(d.untouched());
}

// Formats 5 and 6 carry a colourless sample before R, G, B.
TEST(DisplayExport, FourSamplePixelsSkipTheirFirstSample) {
    auto conv = ZR_ENTRY(PSImage2QImage);
    ASSERT_TRUE(conv);
    for (int format : {5, 6}) {
        const int bps = format == 6 ? 2 : 1, w = 5;
        std::vector<uint8_t> bytes(static_cast<size_t>(w) * 4 * bps, 0);
        for (int x = 0; x < w; ++x)
            for (int s = 0; s < 4; ++s) {
                // The skipped sample, 250, is above every expected colour (the largest is 40 + 180
                // = 220), so an export that reads it as a colour fails.
                const int v = s == 0 ? 250 : 10 * x + 60 * s; // R = 10x + 60, G + 60, B + 60
                if (bps == 1) {
                    bytes[4 * x + s] = static_cast<uint8_t>(v);
                } else {
                    const uint16_t v16 = static_cast<uint16_t>(v * 128);
                    std::memcpy(&bytes[2 * (4 * x + s)], &v16, 2);
                }
            }
        const PSImage img{format, bytes.data(), w * 4 * bps, w, 1, 0};
        Display d(w, 1);
        ASSERT_EQ(conv(&img, d.bytes.data(), d.rowBytes, w, 1, 1.0f), 1);
        for (int x = 0; x < w; ++x) {
            EXPECT_EQ(d.px(x, 0)[2], 10 * x + 60) << format;
            EXPECT_EQ(d.px(x, 0)[1], 10 * x + 120) << format;
            EXPECT_EQ(d.px(x, 0)[0], 10 * x + 180) << format;
        }
    }
}

// Profiles made here with Little CMS; the expected colours come from a direct transform.
std::vector<uint8_t> profileBytes(cmsHPROFILE p) {
    // The first save, without a buffer, only reports the size needed; the second fills the buffer.
    // The function takes over the handle and closes it, so callers must not use it again.
    cmsUInt32Number n = 0;
    cmsSaveProfileToMem(p, nullptr, &n);
    std::vector<uint8_t> bytes(n);
    cmsSaveProfileToMem(p, bytes.data(), &n);
    cmsCloseProfile(p);
    return bytes;
}
std::vector<uint8_t> wideGamutProfile() {
    cmsCIExyY white;
    cmsWhitePointFromTemp(&white, 6504);
    const cmsCIExyYTRIPLE primaries{{0.708, 0.292, 1}, {0.170, 0.797, 1}, {0.131, 0.046, 1}};
    cmsToneCurve* g = cmsBuildGamma(nullptr, 2.2);
    // One curve serves all three channels and is therefore freed once, after the profile has been
    // written out to bytes.
    cmsToneCurve* curves[3] = {g, g, g};
    std::vector<uint8_t> b = profileBytes(cmsCreateRGBProfile(&white, &primaries, curves));
    cmsFreeToneCurve(g);
    return b;
}

// Converts the B, G, R bytes of the display as the engine is expected to.
void oracle(Display* d, const std::vector<uint8_t>* from, const std::vector<uint8_t>* to) {
    // A null pointer stands for sRGB, matching how the ICC export treats an absent profile when
    // the other one is given.
    auto open = [](const std::vector<uint8_t>* p) {
        return p ? cmsOpenProfileFromMem(p->data(), static_cast<cmsUInt32Number>(p->size()))
                 : cmsCreate_sRGBProfile();
    };
    cmsHPROFILE a = open(from), b = open(to);
    cmsHTRANSFORM t = cmsCreateTransform(a, TYPE_RGB_8, b, TYPE_RGB_8, INTENT_RELATIVE_COLORIMETRIC,
                                         cmsFLAGS_NOCACHE);
    for (int y = 0; y < d->h; ++y)
        for (int x = 0; x < d->w; ++x) {
            uint8_t* p = d->bytes.data() + y * d->rowBytes + 4 * x;
            // Little CMS is told RGB order while the buffer holds blue first, so the bytes are
            // swapped on the way in and back out. Alpha at p[3] is left as it was.
            uint8_t in[3] = {p[2], p[1], p[0]}, out[3];
            cmsDoTransform(t, in, out, 1);
            p[2] = out[0];
            p[1] = out[1];
            p[0] = out[2];
        }
    cmsDeleteTransform(t);
    cmsCloseProfile(a);
    cmsCloseProfile(b);
}

// Conversion is expected to act on the finished 8-bit display pixels, after any resize, since the
// reference converts the plain export's output.
TEST(DisplayExport, ProfilesConvertTheWholeRegionAndKeepAlpha) {
    auto conv = ZR_ENTRY(PSImage2QImage);
    auto icc = ZR_ENTRY(PSImageICC2QImage);
    ASSERT_TRUE(conv && icc);
    const std::vector<uint8_t> wide = wideGamutProfile();
    std::vector<uint8_t> damaged(64);
    for (size_t i = 0; i < damaged.size(); ++i) damaged[i] = static_cast<uint8_t>(i * 37 + 11);
    HostImage img = pattern(3, 41, 29);
    // from and to are the profiles given to the reference conversion, and matter only where
    // converted is set. Entries of size 0 are ignored even when their pointers are valid. A
    // damaged profile yields 0, but the unconverted picture must still be there.
    struct Case {
        const char* what;
        IccProfiles profiles;
        int result;
        const std::vector<uint8_t>*from, *to;
        bool converted;
    } cases[] = {
        {"none", {nullptr, 0, nullptr, 0}, 1, nullptr, nullptr, false},
        {"sizes 0", {wide.data(), 0, wide.data(), 0}, 1, nullptr, nullptr, false},
        {"sRGB to wide", {nullptr, 0, wide.data(), int(wide.size())}, 1, nullptr, &wide, true},
        {"wide to sRGB", {wide.data(), int(wide.size()), nullptr, 0}, 1, &wide, nullptr, true},
        {"damaged", {nullptr, 0, damaged.data(), int(damaged.size())}, 0, nullptr, nullptr, false},
    };
    for (float scale : {1.0f, 1.5f}) {
        // Dropped fractions again: 41 * 1.5 = 61.5 gives 61 and 29 * 1.5 = 43.5 gives 43, so the
        // buffer has exactly the computed size.
        const int dw = scale == 1.0f ? 41 : 61, dh = scale == 1.0f ? 29 : 43;
        Display plain(dw, dh);
        ASSERT_EQ(conv(&img.image, plain.bytes.data(), plain.rowBytes, dw, dh, scale), 1);
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.what << " at " << scale);
            Display d(dw, dh);
            ASSERT_EQ(icc(&c.profiles, &img.image, d.bytes.data(), d.rowBytes, dw, dh, scale),
                      c.result);
            Display expected = plain;
            if (c.converted) oracle(&expected, c.from, c.to);
            EXPECT_EQ(d.bytes, expected.bytes);
            // Without this, a conversion that changes nothing in both the export and the reference
            // would pass unnoticed.
            if (c.converted) {
                EXPECT_NE(d.bytes, plain.bytes);
            }
            for (int y = 0; y < dh; ++y)
                for (int x = 0; x < dw; ++x) ASSERT_EQ(d.px(x, y)[3], 255);
        }
    }
}

// Many threads (more than any fixed per-thread table would hold) and two callers at once.
TEST(DisplayExport, ManyThreadsAndConcurrentCallersGiveTheSerialResult) {
    auto icc = ZR_ENTRY(PSImageICC2QImage);
    ASSERT_TRUE(icc);
    const std::vector<uint8_t> wide = wideGamutProfile();
    const IccProfiles profiles{nullptr, 0, wide.data(), int(wide.size())};
    HostImage img = pattern(1, 300, 200);
    // The reference comes from one call on its own, at whatever thread count is in force when the
    // test starts.
    Display serial(450, 300);
    ASSERT_EQ(icc(&profiles, &img.image, serial.bytes.data(), serial.rowBytes, 450, 300, 1.5f), 1);
    const int before = omp_get_max_threads();
    omp_set_num_threads(40);
    Display many(450, 300);
    // EXPECT rather than ASSERT, because an early return would skip the next line and leave 40
    // threads set for later tests.
    EXPECT_EQ(icc(&profiles, &img.image, many.bytes.data(), many.rowBytes, 450, 300, 1.5f), 1);
    omp_set_num_threads(before);
    EXPECT_EQ(many.bytes, serial.bytes);
    Display a(450, 300), b(450, 300);
    int ra = 0, rb = 0;
    // Both callers share the picture and the profiles but have their own buffer and result, which
    // are read only after the joins.
    std::thread t1(
        [&] { ra = icc(&profiles, &img.image, a.bytes.data(), a.rowBytes, 450, 300, 1.5f); });
    std::thread t2(
        [&] { rb = icc(&profiles, &img.image, b.bytes.data(), b.rowBytes, 450, 300, 1.5f); });
    t1.join();
    t2.join();
    EXPECT_EQ(ra, 1);
    EXPECT_EQ(rb, 1);
    EXPECT_EQ(a.bytes, serial.bytes);
    EXPECT_EQ(b.bytes, serial.bytes);
}

} // namespace
