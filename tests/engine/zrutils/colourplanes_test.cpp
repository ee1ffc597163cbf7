/*
 * Checks colour conversions that work on three separate float planes: weighted luma, the fixed
 * matrix twists between RGB and YUV, and RGB to HLS and back. Each test fills a small set of
 * planes, runs a conversion and compares the result with arithmetic written out in the test or
 * with values worked out by hand. The twists and the HLS conversions overwrite their input, so the
 * original is rebuilt in a second set of planes from the same seed. The final test makes an
 * allocation fail and checks the exception and the input.
 */
#include "colourplanes.h"

#include "faultinject.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>

namespace {

// Three planes of W x H filled from (r, g, b) or with random values.
struct Planes {
    GIMG<float> r, g, b;
    // These pointers aim at the r, g and b of this same object, so a memberwise copy would still
    // refer to the planes of its source. Each test constructs its instances separately.
    IMG<float, 1>* p[3];
    Planes(int W, int H) : r(W, H), g(W, H), b(W, H), p{&r, &g, &b} {}
    void fill(float vr, float vg, float vb) {
        const float v[3] = {vr, vg, vb};
        for (int c = 0; c < 3; ++c)
            EXPECT_EQ(prim::set<float>(v[c], p[c]->data, p[c]->step, p[c]->roiSize()), prim::kOk);
    }
    // The generator is local and the planes are visited in a fixed order, so the same seed and
    // size give the same values. The tests rely on this to recreate an input that a conversion has
    // overwritten.
    void fillRandom(unsigned seed) {
        std::mt19937 rng(seed);
        std::uniform_real_distribution<float> d(0, 1);
        for (auto* q : p)
            for (int y = 0; y < q->height; ++y)
                for (int x = 0; x < q->width; ++x) q->dataRow(y)[x] = d(rng);
    }
    float at(int c, int x, int y) const { return p[c]->dataRow(y)[x]; }
};

TEST(LumaFromRGBPlanes, WeightsSumInOrder) {
    Planes in(7, 3);
    in.fillRandom(1);
    GIMG<float> out(7, 3), out2(7, 3);
    lumaFromRGBPlanes(in.r, in.g, in.b, &out);
    PlaneTriple{&in.r, &in.g, &in.b}.lumaFromRGBPlanes(&out2);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 7; ++x) {
            // The comparison below is exact, and float addition is not associative, so the sum
            // must be built in this order: red, then green, then blue.
            float want = in.at(0, x, y) * 0.299f;
            want += in.at(1, x, y) * 0.587f;
            want += in.at(2, x, y) * 0.114f;
            EXPECT_EQ(out.dataRow(y)[x], want);
            EXPECT_EQ(out2.dataRow(y)[x], want);
        }
    in.fill(1, 1, 1);
    lumaFromRGBPlanes(in.r, in.g, in.b, &out);
    EXPECT_NEAR(out.dataRow(0)[0], 1.0f, 1e-6);
    // With green and blue at zero the sum is the red weight itself, so this check can be exact,
    // whereas the white one above needs a tolerance for the rounded sum of three weights.
    in.fill(1, 0, 0);
    lumaFromRGBPlanes(in.r, in.g, in.b, &out);
    EXPECT_EQ(out.dataRow(2)[6], 0.299f);
}

TEST(ColorTwist, AppliesTheFixedTables) {
    // Tables as listed: rows are output channels, the last column the offset.
    const float toYuvPlain[3][4] = {{0.299f, 0.587f, 0.114f, 0},
                                    {-0.1306f, -0.2564f, 0.3871f, 0},
                                    {0.3729f, -0.3122f, -0.0606f, 0}};
    const float toYuvOffset[3][4] = {{0.299f, 0.587f, 0.114f, 0},
                                     {-0.13062f, -0.25644f, 0.38706f, 0.61176f},
                                     {0.37288f, -0.31224f, -0.060639f, 0.53725f}};
    const float toRgbPlain[3][4] = {
        {1, 0, 1.88f, 0}, {1, -0.4446f, -0.9576f, 0}, {1, 2.289f, 0, 0}};
    const float toRgbOffset[3][4] = {{1, 0, 1.88f, -1.0100299f},
                                     {1, -0.4446f, -0.9576f, 0.7864285f},
                                     {1, 2.289f, 0, -1.4003187f}};
    struct Case {
        bool forward, plain;
        const float (*t)[4];
    } cases[] = {{true, true, toYuvPlain},
                 {true, false, toYuvOffset},
                 {false, true, toRgbPlain},
                 {false, false, toRgbOffset}};
    for (const Case& c : cases) {
        Planes p(5, 4);
        // The seed is 3, 2, 1 and 0 for the four cases, so each runs on different pixels.
        p.fillRandom(c.forward * 2 + c.plain);
        Planes orig(5, 4);
        orig.fillRandom(c.forward * 2 + c.plain);
        EXPECT_EQ(c.forward ? colorTwistRGBToYUV(p.p, c.plain) : colorTwistYUVToRGB(p.p, c.plain),
                  1);
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 5; ++x)
                for (int r = 0; r < 3; ++r) {
                    // All three inputs come from the untouched copy, because the first output
                    // channel has already replaced the first input channel in p. The offset is
                    // added last, which matters for an exact float comparison.
                    const float want = c.t[r][0] * orig.at(0, x, y) + c.t[r][1] * orig.at(1, x, y) +
                                       c.t[r][2] * orig.at(2, x, y) + c.t[r][3];
                    EXPECT_EQ(p.at(r, x, y), want) << c.forward << c.plain << " channel " << r;
                }
    }
}

TEST(ColorTwist, GreyPixelsAndRoundTrips) {
    Planes p(3, 2);
    p.fill(0.6f, 0.6f, 0.6f);
    colorTwistRGBToYUV(p.p, true);
    EXPECT_NEAR(p.at(0, 0, 0), 0.6f, 1e-6);
    // The plain chroma rows do not sum to zero: -0.1306 - 0.2564 + 0.3871 = 0.0001, and the other
    // row gives the same. A grey of 0.6 therefore leaves 0.00006 in both channels.
    EXPECT_NEAR(p.at(1, 0, 0), 0.0001f * 0.6f, 1e-7);
    EXPECT_NEAR(p.at(2, 0, 0), 0.0001f * 0.6f, 1e-7);
    p.fill(0.6f, 0.6f, 0.6f);
    colorTwistRGBToYUV(p.p, false);
    // The offset tables have chroma rows that sum to zero within about 1e-6, so grey lands on the
    // offsets themselves.
    EXPECT_NEAR(p.at(1, 1, 1), 0.61176f, 1e-6);
    EXPECT_NEAR(p.at(2, 1, 1), 0.53725f, 1e-6);

    // The tabulated weights are rounded, so the inverse undoes the forward only approximately.
    for (bool plain : {true, false}) {
        Planes q(16, 16), orig(16, 16);
        q.fillRandom(7);
        orig.fillRandom(7);
        colorTwistRGBToYUV(q.p, plain);
        colorTwistYUVToRGB(q.p, plain);
        for (int c = 0; c < 3; ++c)
            for (int y = 0; y < 16; ++y)
                for (int x = 0; x < 16; ++x)
                    ASSERT_NEAR(q.at(c, x, y), orig.at(c, x, y), plain ? 3e-4 : 1e-4);
    }
}

TEST(HlsPlanes, PrimariesClampAndRoundTrip) {
    // Hue is a fraction of a full turn, so blue at 240 degrees is 2/3. A grey has no hue or
    // saturation, and both are expected as 0. For the inverse, in holds hue, lightness and
    // saturation.
    struct Case {
        float in[3], out[3];
        bool toHls;
    } cases[] = {{{1, 0, 0}, {0, 0.5f, 1}, true},
                 {{0, 0, 1}, {2 / 3.f, 0.5f, 1}, true},
                 {{0.3f, 0.3f, 0.3f}, {0, 0.3f, 0}, true},
                 {{0.5f, 1.2f, -0.3f}, {1, 1, 1}, false}, // L clamped to 1, S to 0: white
                 {{1.5f, 0.5f, 1}, {1, 0, 0}, false}};    // hue clamped to 1, a full turn
    for (const Case& c : cases) {
        Planes p(2, 2);
        p.fill(c.in[0], c.in[1], c.in[2]);
        EXPECT_EQ(c.toHls ? rgbPlanesToHLS(p.p) : hlsPlanesToRGB(p.p), 1);
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(p.at(k, 1, 1), c.out[k], 1e-6) << k;
    }
    Planes q(9, 5), orig(9, 5);
    q.fillRandom(3);
    orig.fillRandom(3);
    rgbPlanesToHLS(q.p);
    hlsPlanesToRGB(q.p);
    for (int c = 0; c < 3; ++c)
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 9; ++x) ASSERT_NEAR(q.at(c, x, y), orig.at(c, x, y), 2e-6);
}

TEST(HlsPlanes, WorkImageFailureThrows102) {
    Planes p(4, 4);
    p.fill(0.2f, 0.4f, 0.6f);
    zr::fault::arm(zr::fault::Site::KitImage, 2);
    zr::fault::arm(zr::fault::Site::Heap, 1);
    try {
        rgbPlanesToHLS(p.p);
        FAIL() << "no exception";
    } catch (zr::Fault code) {
        EXPECT_EQ(code, zr::Fault::ImageOutOfMemory);
    }
    // The exception has to leave before results are written back. A finished conversion would have
    // put the saturation here, (0.6 - 0.2) / (0.6 + 0.2) = 0.5, instead of the blue value.
    EXPECT_EQ(p.at(2, 3, 3), 0.6f);
}

} // namespace
