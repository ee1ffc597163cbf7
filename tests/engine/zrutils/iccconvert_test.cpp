/*
 * Checks in-place ICC conversion of pixel buffers against Little CMS called directly, for padded
 * BGRA images and for packed RGB rows of 8 or 16 bits. Profiles are built in memory and saved to
 * byte vectors, the form the converters take. Each test keeps a copy of the buffer, or computes
 * the expected one, before converting, because the call overwrites its input. Whole buffers are
 * compared, so a change to alpha or padding also shows up. Other tests cover missing and broken
 * profiles, thread counts and a failed allocation.
 */
#include "iccconvert.h"

#include "faultinject.h"
#include "zrcodes.h"

#include <gtest/gtest.h>

#include <lcms2.h>
#include <omp.h>

#include <random>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Takes ownership of the handle and closes it, so callers must not use p afterwards. The first
// save call has no buffer and only fetches the size; the second fills the vector.
Bytes saveProfile(cmsHPROFILE p) {
    cmsUInt32Number n = 0;
    EXPECT_TRUE(cmsSaveProfileToMem(p, nullptr, &n));
    Bytes out(n);
    EXPECT_TRUE(cmsSaveProfileToMem(p, out.data(), &n));
    cmsCloseProfile(p);
    return out;
}

Bytes srgbProfile() {
    return saveProfile(cmsCreate_sRGBProfile());
}

// Wide-gamut primaries with a plain 2.2 gamma: far enough from sRGB that every channel moves.
Bytes wideProfile() {
    const cmsCIExyY white = {0.3127, 0.3290, 1.0};
    const cmsCIExyYTRIPLE primaries = {
        {0.708, 0.292, 1.0}, {0.170, 0.797, 1.0}, {0.131, 0.046, 1.0}};
    cmsToneCurve* gamma = cmsBuildGamma(nullptr, 2.2);
    cmsToneCurve* curves[3] = {gamma, gamma, gamma};
    cmsHPROFILE p = cmsCreateRGBProfile(&white, &primaries, curves);
    // One curve serves all three channels. It can be freed here because the profile keeps its own
    // copy of the tone curves.
    cmsFreeToneCurve(gamma);
    return saveProfile(p);
}

// This profile is well formed but describes Lab, not RGB. It can be opened, yet no transform with
// RGB output can be made for it, which reaches a later failure than unreadable bytes do.
Bytes labProfile() {
    return saveProfile(cmsCreateLab4Profile(nullptr));
}

// A BGRA image with padding after every row; padding bytes hold a marker.
struct Bgra {
    int width, height, rowBytes;
    Bytes data;
    // A row is 4w pixel bytes plus 12 of padding, so width 37 gives 148 + 12 = 160. The random
    // fill covers alpha as well, so a conversion that overwrote alpha with a constant would be
    // noticed.
    Bgra(int w, int h, unsigned seed) : width(w), height(h), rowBytes(4 * w + 12) {
        data.assign(static_cast<size_t>(rowBytes) * std::max(h, 1), 0xA5);
        std::mt19937 rng(seed);
        for (int y = 0; y < h; ++y)
            for (int i = 0; i < 4 * w; ++i) data[size_t(y) * rowBytes + i] = uint8_t(rng());
    }
    uint8_t* at(int x, int y) { return data.data() + size_t(y) * rowBytes + 4 * x; }
    // A null argument stands for a missing profile and is passed on as a null pointer with size 0.
    // The image's own data is converted in place.
    int convert(const Bytes* src, const Bytes* dst) {
        return iccConvertQImage(src ? src->data() : nullptr, src ? int(src->size()) : 0,
                                dst ? dst->data() : nullptr, dst ? int(dst->size()) : 0,
                                data.data(), rowBytes, width, height);
    }
};

// The caller owns the returned handle and must close it.
cmsHPROFILE openOrSrgb(const Bytes* p) {
    return p ? cmsOpenProfileFromMem(p->data(), cmsUInt32Number(p->size()))
             : cmsCreate_sRGBProfile();
}

// Little CMS's own transform of every pixel's (R, G, B), written back as B, G, R; alpha and
// padding as they were. A null profile is the built-in sRGB (which differs in the last bits from
// one saved and read back).
Bytes expectedBgra(const Bgra& img, const Bytes* src, const Bytes* dst) {
    cmsHPROFILE s = openOrSrgb(src);
    cmsHPROFILE d = openOrSrgb(dst);
    cmsHTRANSFORM t =
        cmsCreateTransform(s, TYPE_RGB_8, d, TYPE_RGB_8, INTENT_RELATIVE_COLORIMETRIC, 0);
    Bytes out = img.data;
    for (int y = 0; y < img.height; ++y)
        for (int x = 0; x < img.width; ++x) {
            uint8_t* p = out.data() + size_t(y) * img.rowBytes + 4 * x;
            // The transform works on R, G, B while the image stores B, G, R, so the channels are
            // swapped on the way in and again on the way out. Byte 3, the alpha, is not touched.
            const uint8_t rgb[3] = {p[2], p[1], p[0]};
            uint8_t res[3];
            cmsDoTransform(t, rgb, res, 1);
            p[0] = res[2];
            p[1] = res[1];
            p[2] = res[0];
        }
    cmsDeleteTransform(t);
    cmsCloseProfile(s);
    cmsCloseProfile(d);
    return out;
}

TEST(IccConvertQImage, SrgbToSrgbIsIdentity) {
    const Bytes srgb = srgbProfile();
    Bgra img(64, 48, 1);
    const Bytes before = img.data;
    EXPECT_EQ(img.convert(&srgb, &srgb), 1);
    EXPECT_EQ(img.data, before);
    EXPECT_EQ(img.convert(&srgb, nullptr), 1); // the missing side is the built-in sRGB
    EXPECT_EQ(img.data, before);
}

TEST(IccConvertQImage, MatchesLittleCmsAndLeavesAlphaAndPaddingAlone) {
    const Bytes srgb = srgbProfile(), wide = wideProfile();
    struct Case {
        const char* what;
        const Bytes *src, *dst;
    } cases[] = {
        {"sRGB to wide", &srgb, &wide},
        {"missing source is the built-in sRGB", nullptr, &wide},
        {"wide to sRGB", &wide, &srgb},
        {"wide to missing destination", &wide, nullptr},
    };
    for (const Case& c : cases) {
        Bgra img(37, 23, 2);
        // This has to come before the conversion, which overwrites the pixels it reads.
        const Bytes expected = expectedBgra(img, c.src, c.dst);
        ASSERT_NE(expected, img.data) << c.what; // the conversion really moves pixels
        EXPECT_EQ(img.convert(c.src, c.dst), 1) << c.what;
        EXPECT_EQ(img.data, expected) << c.what;
    }
}

TEST(IccConvertQImage, NothingToDoOrNothingToConvert) {
    const Bytes srgb = srgbProfile(), wide = wideProfile();
    const Bytes garbage(300, 0x5A);
    // A profile counts as missing if its pointer is null, whatever its size, or if its size is
    // zero or negative. With both missing, each side is sRGB and the pixels stay as they are. An
    // empty image also returns 1, even with two different valid profiles.
    struct Case {
        const char* what;
        const uint8_t* src;
        int srcSize;
        const uint8_t* dst;
        int dstSize;
        int width, height;
    } cases[] = {
        {"both null", nullptr, 100, nullptr, 100, 20, 10},
        {"both sizes 0 (bytes not read)", garbage.data(), 0, garbage.data(), -4, 20, 10},
        {"one null, other size 0: sRGB to sRGB", nullptr, 0, wide.data(), 0, 20, 10},
        {"height 0", srgb.data(), int(srgb.size()), wide.data(), int(wide.size()), 20, 0},
        {"width 0", srgb.data(), int(srgb.size()), wide.data(), int(wide.size()), 0, 10},
    };
    for (const Case& c : cases) {
        Bgra img(20, 10, 3);
        const Bytes before = img.data;
        // Width and height come from the case while the buffer stays 20 x 10, so a write made for
        // an empty image would be seen.
        EXPECT_EQ(iccConvertQImage(c.src, c.srcSize, c.dst, c.dstSize, img.data.data(),
                                   img.rowBytes, c.width, c.height),
                  1)
            << c.what;
        EXPECT_EQ(img.data, before) << c.what;
    }
}

TEST(IccConvertQImage, BrokenProfileReturnsZeroAndLeavesBufferUnchanged) {
    const Bytes srgb = srgbProfile(), wide = wideProfile(), lab = labProfile();
    const Bytes garbage(300, 0x5A);
    // The first 200 bytes still hold the complete 128-byte ICC header but lose the tag data, so
    // this profile begins correctly, unlike the garbage.
    const Bytes truncated(wide.begin(), wide.begin() + 200);
    struct Case {
        const char* what;
        const Bytes *src, *dst;
    } cases[] = {
        {"garbage source", &garbage, &wide},
        {"garbage destination", &srgb, &garbage},
        {"truncated destination", nullptr, &truncated},
        {"no RGB transform to Lab", &srgb, &lab},
    };
    for (const Case& c : cases) {
        Bgra img(16, 8, 4);
        // Failure must be known before any pixel is written, so the buffer has to match this copy
        // in full.
        const Bytes before = img.data;
        EXPECT_EQ(img.convert(c.src, c.dst), 0) << c.what;
        EXPECT_EQ(img.data, before) << c.what;
    }
}

// The per-thread row buffers follow the team size: results are the same at 1, 8 and 48 threads
// (48 is beyond any fixed table of 32; run under the sanitizer build to see overruns).
TEST(IccConvertQImage, SameResultAtAnyThreadCount) {
    const Bytes wide = wideProfile();
    Bgra ref(53, 211, 5);
    // The thread count is a process setting that would carry over into later tests, so it is saved
    // here and restored at the end. The EXPECT checks do not leave the function, so a mismatch
    // still reaches the restore.
    const int saved = omp_get_max_threads();
    omp_set_num_threads(1);
    EXPECT_EQ(ref.convert(nullptr, &wide), 1);
    for (int threads : {8, 48}) {
        // The same seed rebuilds the input that the one-thread run started from. With 211 rows
        // there is more than one row for each of 48 threads.
        Bgra img(53, 211, 5);
        omp_set_num_threads(threads);
        EXPECT_EQ(img.convert(nullptr, &wide), 1);
        EXPECT_EQ(img.data, ref.data) << threads << " threads";
    }
    omp_set_num_threads(saved);
}

TEST(IccConvertQImage, RowBufferAllocationFailureThrowsWithBufferUnchanged) {
    const Bytes wide = wideProfile();
    Bgra img(30, 10, 6);
    const Bytes before = img.data;
    zr::fault::arm(zr::fault::Site::KitVector, 1);
    try {
        img.convert(nullptr, &wide);
        // ADD_FAILURE does not return, so the buffer comparison after the handler runs in either
        // case.
        ADD_FAILURE() << "no throw";
    } catch (zr::Fault code) {
        EXPECT_EQ(code, zr::Fault::VectorOutOfMemory);
    }
    EXPECT_EQ(img.data, before);
}

// Packed RGB rows, 8-bit and 16-bit (host 0..32768 samples, converted at double scale).
TEST(IccConvert, PackedRowsMatchLittleCms) {
    const Bytes srgb = srgbProfile(), wide = wideProfile();
    const int w = 29, h = 13;
    std::mt19937 rng(7);

    // 8-bit: rows of 3w bytes plus 5 padding bytes.
    const int rowBytes8 = 3 * w + 5;
    Bytes px8(size_t(rowBytes8) * h);
    for (auto& v : px8) v = uint8_t(rng());
    Bytes expected8 = px8;
    {
        cmsHPROFILE s = cmsOpenProfileFromMem(srgb.data(), cmsUInt32Number(srgb.size()));
        cmsHPROFILE d = cmsOpenProfileFromMem(wide.data(), cmsUInt32Number(wide.size()));
        // Intent 1 is relative colorimetric, the one that expectedBgra names in full.
        cmsHTRANSFORM t = cmsCreateTransform(s, TYPE_RGB_8, d, TYPE_RGB_8, 1, 0);
        for (int y = 0; y < h; ++y) {
            uint8_t* row = expected8.data() + size_t(y) * rowBytes8;
            cmsDoTransform(t, row, row, w);
        }
        cmsDeleteTransform(t);
        cmsCloseProfile(s);
        cmsCloseProfile(d);
    }
    EXPECT_EQ(iccConvert(srgb.data(), int(srgb.size()), wide.data(), int(wide.size()), px8.data(),
                         true, rowBytes8, w, h),
              1);
    EXPECT_EQ(px8, expected8);

    // 16-bit: rows of 3w samples plus 2 padding samples; 32768 reads as 32767.
    const int rowSamples = 3 * w + 2;
    std::vector<uint16_t> px16(size_t(rowSamples) * h);
    // The modulus is 32769, not 32768, so that the top value 32768 can occur. The assignments
    // below make sure that both ends of the range are present.
    for (auto& v : px16) v = uint16_t(rng() % 32769);
    px16[0] = 32768;
    px16[1] = 0;
    px16[2] = 32767;
    std::vector<uint16_t> expected16 = px16;
    {
        // The converter is given no source profile further down, so the reference uses the
        // built-in sRGB and not the saved bytes.
        cmsHPROFILE s = cmsCreate_sRGBProfile();
        cmsHPROFILE d = cmsOpenProfileFromMem(wide.data(), cmsUInt32Number(wide.size()));
        cmsHTRANSFORM t = cmsCreateTransform(s, TYPE_RGB_16, d, TYPE_RGB_16, 1, 0);
        for (int y = 0; y < h; ++y) {
            uint16_t* row = expected16.data() + size_t(y) * rowSamples;
            std::vector<uint16_t> in(3 * w), out(3 * w);
            // The clamp comes before the doubling: 32768 becomes 32767 and then 65534. Unclamped
            // it would double to 65536, which wraps to 0 in 16 bits and turns white into black.
            for (int i = 0; i < 3 * w; ++i) in[i] = uint16_t(std::min<int>(row[i], 32767) * 2);
            cmsDoTransform(t, in.data(), out.data(), w);
            // Halving brings the result back to the host scale. The largest output, 65535, becomes
            // 32767, so 32768 does not come out of a conversion.
            for (int i = 0; i < 3 * w; ++i) row[i] = uint16_t(out[i] >> 1);
        }
        cmsDeleteTransform(t);
        cmsCloseProfile(s);
        cmsCloseProfile(d);
    }
    // The row step is in bytes at both depths, hence 89 samples * 2 = 178.
    EXPECT_EQ(iccConvert(nullptr, 0, wide.data(), int(wide.size()), px16.data(), false,
                         rowSamples * 2, w, h),
              1);
    EXPECT_EQ(px16, expected16);
}

// Both depths report 0 when the transform cannot be made, with the pixels untouched.
TEST(IccConvert, FailureReportsZeroAtBothDepths) {
    const Bytes lab = labProfile(), garbage(100, 1);
    for (bool is8bit : {true, false}) {
        for (const Bytes* dst : {&lab, &garbage}) {
            // One buffer suits both depths: a row of 8 pixels takes all 48 bytes at 16 bits and
            // the first 24 at 8 bits. The value 32768 would reveal a clamp to 32767 applied before
            // the failure was noticed.
            std::vector<uint16_t> px(3 * 8 * 4, 32768);
            const std::vector<uint16_t> before = px;
            EXPECT_EQ(iccConvert(nullptr, 0, dst->data(), int(dst->size()), px.data(), is8bit,
                                 3 * 8 * 2, 8, 4),
                      0)
                << is8bit;
            EXPECT_EQ(px, before);
        }
        std::vector<uint16_t> px(12, 32768);
        EXPECT_EQ(iccConvert(nullptr, 0, nullptr, 0, px.data(), is8bit, 24, 4, 1), 1);
        EXPECT_EQ(px, std::vector<uint16_t>(12, 32768)); // nothing to do: not even clamped
    }
}

} // namespace
