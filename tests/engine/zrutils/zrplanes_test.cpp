/*
 * Checks the conversions between packed three-channel host pixels and planes of shorts, one
 * channel at a time and for whole images, then the sign-bit flip and the noise-level conversions.
 * The image tests mostly fill a Host buffer, convert it into planes, check plane samples against
 * worked values, then convert back and compare with the input. Planes come from framedPlane, whose
 * ROI sits inside a sentinel border, so a write outside the ROI can be seen after resetROI. Host
 * rows carry padding, so code that confuses row bytes with image width reads the wrong pixels.
 */
#include "zrplanes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <random>
#include <vector>

namespace {

// Negative, so it cannot be mistaken for an RGB sample, which these tests expect in 0..32767.
constexpr short kPlaneSentinel = -12345;

// A plane whose ROI starts at (2, 1) of a larger buffer filled with a sentinel.
std::unique_ptr<GIMG<short>> framedPlane(int W, int H) {
    // With the ROI at (2, 1) the extra 5 columns and 3 rows leave a border of 2 columns on the
    // left, 3 on the right, 1 row above and 2 below.
    auto p = std::make_unique<GIMG<short>>(W + 5, H + 3);
    // The fill must come before the ROI is narrowed, since it covers only roiSize(); done later it
    // would leave the border without sentinels.
    EXPECT_EQ(prim::set<short>(kPlaneSentinel, p->roiData, p->step, p->roiSize()), prim::kOk);
    p->offsetROI(2, 1);
    p->roiWidth = W;
    p->roiHeight = H;
    return p;
}

// Packed host pixels with row padding; every sample starts as a sentinel.
template <class S> struct Host {
    // The 6 padding bytes are two 8-bit pixels or one 16-bit pixel. Being even, they keep the rows
    // of 16-bit samples aligned.
    int w, h, rowBytes;
    std::vector<uint8_t> bytes;
    Host(int w_, int h_, S fill) : w(w_), h(h_), rowBytes(w_ * 3 * sizeof(S) + 6) {
        bytes.resize(static_cast<size_t>(rowBytes) * h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w * 3; ++x) at(x / 3, y, x % 3) = fill;
    }
    // The row is found in bytes and the sample within it in units of S, because rowBytes includes
    // the padding. Indices are not checked.
    S& at(int x, int y, int c) {
        return reinterpret_cast<S*>(bytes.data() + static_cast<size_t>(y) * rowBytes)[3 * x + c];
    }
};

// The one-channel calls scale 8-bit samples by 127, so 255 becomes 32385 and still fits a short.
TEST(PSChannel, EightBitRoundTripOfEveryValueWithItsScale) {
    for (int channel = 0; channel < 3; ++channel) {
        Host<uint8_t> host(256, 2, 77);
        for (int v = 0; v < 256; ++v) host.at(v, 0, channel) = host.at(v, 1, channel) = v;
        auto plane = framedPlane(256, 2);
        EXPECT_EQ(zrPSGet1Ch(0, host.bytes.data(), host.rowBytes, 256, 2, plane.get(), channel), 1);
        for (int v = 0; v < 256; ++v) ASSERT_EQ(plane->roiRow(0)[v], v * 127) << v;
        // Clearing the channel in row 0 means the ramp found there afterwards can only have come
        // from the plane.
        for (int v = 0; v < 256; ++v) host.at(v, 0, channel) = 0;
        EXPECT_EQ(zrPSSet1Ch(0, host.bytes.data(), host.rowBytes, 256, 2, plane.get(), channel), 1);
        for (int v = 0; v < 256; ++v) {
            ASSERT_EQ(host.at(v, 0, channel), v);
            for (int c = 0; c < 3; ++c) {
                if (c != channel) {
                    ASSERT_EQ(host.at(v, 0, c), 77) << "other channel written";
                }
            }
        }
    }
}

TEST(PSChannel, SetScalesClampsAndTruncates) {
    // The 8-bit result is the plane value divided by 127, truncated and limited to 0..255: 126
    // gives 0, 254 gives 2, and 32767 gives 258, cut to 255. The 16-bit result is the plane value
    // itself, with negatives raised to 0.
    struct Case {
        short plane;
        int want8, want16;
    } cases[] = {{0, 0, 0},           {126, 0, 126},       {127, 1, 127}, {254, 2, 254},
                 {32385, 255, 32385}, {32767, 255, 32767}, {-1, 0, 0},    {-32768, 0, 0}};
    const int n = sizeof cases / sizeof cases[0];
    auto plane = framedPlane(n, 1);
    for (int i = 0; i < n; ++i) plane->roiRow(0)[i] = cases[i].plane;
    // The fill of 9 is not among the expected results, so a sample that was never written fails
    // the check.
    Host<uint8_t> h8(n, 1, 9);
    Host<uint16_t> h16(n, 1, 9);
    // The first argument selects the sample size of the host: 0 for 8 bits, 1 for 16 bits.
    zrPSSet1Ch(0, h8.bytes.data(), h8.rowBytes, n, 1, plane.get(), 1);
    zrPSSet1Ch(1, h16.bytes.data(), h16.rowBytes, n, 1, plane.get(), 1);
    for (int i = 0; i < n; ++i) {
        EXPECT_EQ(h8.at(i, 0, 1), cases[i].want8) << cases[i].plane;
        EXPECT_EQ(h16.at(i, 0, 1), cases[i].want16) << cases[i].plane;
    }
}

TEST(PSChannel, SixteenBitSamplesAreCappedAt32767AndComeBack) {
    // Values above 32767 do not fit a short, so 32768 and 65535 both read as 32767 and come back
    // as that. The trip is exact only up to the cap.
    const uint16_t in[] = {0, 1, 1000, 32767, 32768, 65535};
    const short want[] = {0, 1, 1000, 32767, 32767, 32767};
    Host<uint16_t> host(6, 1, 5);
    for (int i = 0; i < 6; ++i) host.at(i, 0, 2) = in[i];
    auto plane = framedPlane(6, 1);
    zrPSGet1Ch(1, host.bytes.data(), host.rowBytes, 6, 1, plane.get(), 2);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(plane->roiRow(0)[i], want[i]) << in[i];
    zrPSSet1Ch(1, host.bytes.data(), host.rowBytes, 6, 1, plane.get(), 2);
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(host.at(i, 0, 2), static_cast<uint16_t>(want[i]));
        EXPECT_EQ(host.at(i, 0, 0), 5);
        EXPECT_EQ(host.at(i, 0, 1), 5);
    }
}

TEST(PSChannel, OutOfRangeChannelsAreClamped) {
    Host<uint8_t> host(2, 1, 0);
    // Channels 0 and 2 get different values, so the plane shows which one was read: channel -1
    // must act as 0 and give 1270, channel 5 must act as 2 and give 2540.
    host.at(0, 0, 0) = 10;
    host.at(0, 0, 2) = 20;
    auto plane = framedPlane(2, 1);
    zrPSGet1Ch(0, host.bytes.data(), host.rowBytes, 2, 1, plane.get(), -1);
    EXPECT_EQ(plane->roiRow(0)[0], 10 * 127);
    zrPSGet1Ch(0, host.bytes.data(), host.rowBytes, 2, 1, plane.get(), 5);
    EXPECT_EQ(plane->roiRow(0)[0], 20 * 127);
}

TEST(PSChannel, LargerHostImageIsCutToThePlane) {
    Host<uint16_t> host(9, 7, 100);
    auto plane = framedPlane(4, 3);
    zrPSGet1Ch(1, host.bytes.data(), host.rowBytes, 9, 7, plane.get(), 0);
    // The new plane values run from 0 to 23, all below the host's fill of 100, so each host pixel
    // shows whether it was written.
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x) plane->roiRow(y)[x] = static_cast<short>(x + 10 * y);
    zrPSSet1Ch(1, host.bytes.data(), host.rowBytes, 9, 7, plane.get(), 0);
    for (int y = 0; y < 7; ++y)
        for (int x = 0; x < 9; ++x)
            EXPECT_EQ(host.at(x, y, 0), x < 4 && y < 3 ? x + 10 * y : 100) << x << "," << y;
    // Coordinates now count from the buffer's corner, where the ROI covered columns 2..5 and rows
    // 1..3. The three probes lie directly above, right and left of it.
    plane->resetROI(); // outside the ROI the plane keeps its sentinel
    EXPECT_EQ(plane->roiRow(0)[2], kPlaneSentinel);
    EXPECT_EQ(plane->roiRow(1)[6], kPlaneSentinel);
    EXPECT_EQ(plane->roiRow(1)[1], kPlaneSentinel);
}

// --- whole-image conversions ----------------------------------------------------------------

struct Planes {
    // The conversions take an array of raw pointers; own keeps the planes alive for as long as p
    // is used.
    std::unique_ptr<GIMG<short>> own[3];
    IMG<short, 1>* p[3];
    Planes(int W, int H) {
        for (int c = 0; c < 3; ++c) {
            own[c] = framedPlane(W, H);
            p[c] = own[c].get();
        }
    }
};

TEST(PlaneConversions, EightBitYuvRoundTripIsCentredPaddedAndClose) {
    // The image is centred with integer division: (48 - 37) / 2 = 5 and (12 - 5) / 2 = 3, so it
    // covers columns 5..41 and rows 3..7.
    const int w = 37, h = 5, W = 48, H = 12; // offsets (5, 3)
    Host<uint8_t> host(w, h, 0);
    std::mt19937 rng(3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c) host.at(x, y, c) = static_cast<uint8_t>(rng());
    Planes pl(W, H);
    zrRGBToYUV(host.bytes.data(), host.rowBytes, w, h, pl.p);
    // Padding repeats the nearest image sample, corners included.
    for (int c = 0; c < 3; ++c)
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                // Clamping finds the image sample that a padding position must repeat: x = 0 maps
                // to 5 and x = 47 to 41.
                const int sx = std::min(std::max(x, 5), 5 + w - 1);
                const int sy = std::min(std::max(y, 3), 3 + h - 1);
                ASSERT_EQ(pl.p[c]->roiRow(y)[x], pl.p[c]->roiRow(sy)[sx]) << x << "," << y;
            }
    // A grey pixel has no colour difference.
    Host<uint8_t> grey(1, 1, 200);
    Planes g(1, 1);
    zrRGBToYUV(grey.bytes.data(), grey.rowBytes, 1, 1, g.p);
    // Whole-image conversions scale 8-bit samples by 128, not 127, so luma is 25600. The colour
    // planes are centred on 0, and the tolerance of 1 allows for rounding.
    EXPECT_NEAR(g.p[0]->roiRow(0)[0], 200 * 128, 1);
    EXPECT_NEAR(g.p[1]->roiRow(0)[0], 0, 1);
    EXPECT_NEAR(g.p[2]->roiRow(0)[0], 0, 1);

    Host<uint8_t> back(w, h, 0);
    // The reverse call gets only the image size, so it must derive the same centring offsets from
    // the planes.
    zrYUVToRGB(pl.p, back.bytes.data(), back.rowBytes, w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c)
                ASSERT_LE(std::abs(back.at(x, y, c) - host.at(x, y, c)), 2) << x << "," << y;
}

TEST(PlaneConversions, SixteenBitYuvRoundTripLeavesPaddingAndTakesFullScale) {
    const int w = 6, h = 4, W = 10, H = 8;
    Host<uint16_t> host(w, h, 0);
    std::mt19937 rng(5);
    // The remainder by 32769 includes 32768, the top of the host range.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c) host.at(x, y, c) = static_cast<uint16_t>(rng() % 32769);
    host.at(0, 0, 0) = host.at(0, 0, 1) = host.at(0, 0, 2) = 32768; // white of the host range
    Planes pl(W, H);
    zrRGBToYUV(reinterpret_cast<const uint16_t*>(host.bytes.data()), host.rowBytes, w, h, pl.p);
    // Unlike the 8-bit conversion, the 16-bit one does not fill the padding.
    EXPECT_EQ(pl.p[0]->roiRow(0)[0], kPlaneSentinel); // padding untouched
    EXPECT_NEAR(pl.p[0]->roiRow(2)[2], 32767, 1);     // the white pixel at offset (2, 2)
    Host<uint16_t> back(w, h, 0);
    zrYUVToRGB(pl.p, reinterpret_cast<uint16_t*>(back.bytes.data()), back.rowBytes, w, h);
    // A host value of 32768 can return as 32767 at best, so the input is capped before comparing.
    // The tolerance of 16 is an eighth of one 8-bit step of 128.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c)
                ASSERT_LE(std::abs(back.at(x, y, c) - std::min<int>(host.at(x, y, c), 32767)), 16)
                    << x << "," << y << "," << c;
}

TEST(PlaneConversions, PackedToThreePlanesAndBackIsExact) {
    const int w = 5, h = 3, W = 9, H = 6; // offsets (2, 1)
    Host<uint8_t> h8(w, h, 0);
    Host<uint16_t> h16(w, h, 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c) {
                // The largest value is 100 + 68 + 6 = 174, so nothing wraps in 8 bits.
                h8.at(x, y, c) = static_cast<uint8_t>(50 * c + 17 * x + 3 * y);
                // Only the first sample of the first pixel reaches 32768; the others go down to
                // 24768 and must survive unchanged.
                h16.at(x, y, c) = static_cast<uint16_t>(32768 - 1000 * (c + x + y));
            }
    Planes p8(W, H), p16(W, H);
    zrRGBPSToP3(0, h8.bytes.data(), h8.rowBytes, w, h, p8.p);
    zrRGBPSToP3(1, h16.bytes.data(), h16.rowBytes, w, h, p16.p);
    // Image pixel (0, 0) lands at plane position (2, 1), and its second channel, 50, becomes 6400.
    EXPECT_EQ(p8.p[1]->roiRow(1)[2], h8.at(0, 0, 1) * 128);
    EXPECT_EQ(p16.p[0]->roiRow(1)[2], 32767); // 32768 capped
    EXPECT_EQ(p8.p[0]->roiRow(0)[0], kPlaneSentinel);
    Host<uint8_t> b8(w, h, 1);
    Host<uint16_t> b16(w, h, 1);
    zrRGBP3ToPS(p8.p, 0, b8.bytes.data(), b8.rowBytes, w, h);
    zrRGBP3ToPS(p16.p, 1, b16.bytes.data(), b16.rowBytes, w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c) {
                ASSERT_EQ(b8.at(x, y, c), h8.at(x, y, c));
                ASSERT_EQ(b16.at(x, y, c), std::min<int>(h16.at(x, y, c), 32767));
            }
    // This position held 100 * 128, so a result of 0 shows that the new negative value was read
    // and clamped.
    p8.p[2]->roiRow(1)[2] = -5; // negative plane values come back as 0
    zrRGBP3ToPS(p8.p, 0, b8.bytes.data(), b8.rowBytes, w, h);
    EXPECT_EQ(b8.at(0, 0, 2), 0);
}

TEST(PlaneConversions, InPlaneYuvRoundTripIsClose) {
    Planes pl(17, 3);
    std::mt19937 rng(9);
    std::vector<short> orig[3];
    for (int c = 0; c < 3; ++c)
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 17; ++x) {
                pl.p[c]->roiRow(y)[x] = static_cast<short>(rng() % 32768);
                // Samples are appended row by row, which is why the comparison below indexes them
                // as y * 17 + x.
                orig[c].push_back(pl.p[c]->roiRow(y)[x]);
            }
    zrP3RGB2YUV(pl.p);
    zrP3YUV2RGB(pl.p);
    for (int c = 0; c < 3; ++c)
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 17; ++x)
                ASSERT_LE(std::abs(pl.p[c]->roiRow(y)[x] - orig[c][y * 17 + x]), 16);
    // The conversion works in place on the ROI, so the buffer's corner must still hold the
    // sentinel.
    pl.p[0]->resetROI();
    EXPECT_EQ(pl.p[0]->roiRow(0)[0], kPlaneSentinel);
}

TEST(PlaneConversions, SignBitFlipTableAndInvolution) {
    // Flipping the top bit adds 32768 modulo 65536: -32768 becomes 0, -1 (65535 unsigned) becomes
    // 32767, and 32767 becomes 65535. A second flip restores the input.
    short s[] = {-32768, 0, 32767, -1, 1};
    const unsigned short want[] = {0, 32768, 65535, 32767, 32769};
    // The step is in bytes, so sizeof s describes the single row of five shorts.
    zrIppi16sTo16u(s, sizeof s, {5, 1});
    for (int i = 0; i < 5; ++i) EXPECT_EQ(static_cast<unsigned short>(s[i]), want[i]);
    zrIppi16uTo16s(reinterpret_cast<unsigned short*>(s), sizeof s, {5, 1});
    const short back[] = {-32768, 0, 32767, -1, 1};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(s[i], back[i]);
    EXPECT_EQ(zrIppi16sTo16u(nullptr, 10, {5, 1}), 1); // nothing to do, nothing touched
}

TEST(NoiseLevels, RgbToYuvAndBackAgree) {
    const float grey[3] = {1, 1, 1};
    float yuv[3], rgb[3];
    rgbNoiseToYuvNoise(grey, yuv);
    // Variances of independent channels add with squared weights, so equal levels of 1 give a luma
    // level of about 0.669, not 1.
    EXPECT_NEAR(yuv[0], std::sqrt(0.299 * 0.299 + 0.587 * 0.587 + 0.114 * 0.114), 1e-6);
    const float cases[][3] = {{1, 1, 1}, {0.01f, 0.02f, 0.03f}, {0.5f, 0.1f, 0.2f}};
    for (const auto& c : cases) {
        rgbNoiseToYuvNoise(c, yuv);
        yuvNoiseToRgbNoise(yuv, rgb);
        // The tolerance grows with the levels: 0.006 for the first case but 0.00012 for the
        // second, so small levels are not passed by a loose limit.
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(rgb[i], c[i], 2e-3f * (c[0] + c[1] + c[2]));
    }
    const float onlyU[3] = {0, 1, 0}; // a negative squared red level counts as 0
    yuvNoiseToRgbNoise(onlyU, rgb);
    // The root of a negative number would be NaN, which never equals 0, so the clamp must come
    // before the root.
    EXPECT_EQ(rgb[1], 0.0f);
    EXPECT_NEAR(rgb[2], std::sqrt(5.3491f), 1e-5f);
}

} // namespace
