/*
 * Exercises the noise estimate through its resolved entry point, on photos and on generated
 * images. Three outcomes are told apart by the return value: 1 with measured levels, 0 with fixed
 * defaults, and -3 with the output left alone. Where a test must see whether the output was
 * written, it fills the record with 9 first.
 */
#include "engine_lib.h"

#include "test_images.h"

#include <random>

namespace {

using zrtest::HostImage;

// Scales 8-bit samples by 128, so 255 becomes 32640, and adds noise whose sigma is in 16-bit
// units: 400 is about 3 steps of an 8-bit sample. Clamping to 0..32768 comes before rounding, so
// the stored value always fits 16 bits.
HostImage photo16(const zrtest::Rgb8& p, float sigma, unsigned seed) {
    HostImage img(3, p.width, p.height, 10);
    std::mt19937 rng(seed);
    std::normal_distribution<float> n(0.0f, sigma);
    img.fill([&](int x, int y, int c) {
        const float v = p.pixels[(static_cast<size_t>(y) * p.width + x) * 3 + c] * 128.0f + n(rng);
        return static_cast<int>(std::lround(std::clamp(v, 0.0f, 32768.0f)));
    });
    return img;
}

// Compares bits, not values: 0.0 and -0.0 count as different, and a NaN matches an identical NaN.
bool sameParams(const NoiseParams& a, const NoiseParams& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

TEST(NoiseEstimateExport, GrowsWithTheNoiseAddedToAPhoto) {
    auto est = ZR_ENTRY(zrQv4NoiseEst);
    ASSERT_TRUE(est);
    const zrtest::Rgb8 p = zrtest::loadPhoto("rocket.jpg");
    // Starting from zeros makes the first round, with no added noise, already require levels above
    // 0; later rounds must exceed the one before.
    NoiseParams last{};
    for (float sigma : {0.0f, 100.0f, 200.0f, 400.0f, 800.0f}) {
        SCOPED_TRACE(sigma);
        // The fixed seed restarts the generator for each sigma, so the rounds differ in noise
        // strength and not in the choice of seed.
        HostImage img = photo16(p, sigma, 7);
        NoiseParams np{};
        ASSERT_EQ(est(&img.image, &np), 1);
        EXPECT_EQ(np.detail, 0.3f);
        EXPECT_GT(np.lumaLevel, last.lumaLevel);
        EXPECT_GT(np.blueLevel, last.blueLevel);
        EXPECT_GT(np.redLevel, last.redLevel);
        EXPECT_GT(np.shadowLevel, 0.0f);
        EXPECT_GT(np.highlightLevel, 0.0f);
        last = np;
    }
}

TEST(NoiseEstimateExport, ImagesUnder148PixelsGetTheDefaults) {
    auto est = ZR_ENTRY(zrQv4NoiseEst);
    ASSERT_TRUE(est);
    const NoiseParams defaults{1e-5f, 1e-5f, 1e-5f, 1e-5f, 1e-5f, 0.3f};
    struct Case {
        // Both sides of the limit are tried in each dimension: 147 fails even beside 1000, while
        // 148x148 is just enough.
        int w, h, result;
    } cases[] = {{147, 1000, 0}, {1000, 147, 0}, {20, 20, 0}, {148, 148, 1}, {151, 300, 1}};
    for (const Case& c : cases) {
        HostImage img(1, c.w, c.h);
        uint32_t s = 1;
        // A linear congruential generator that wraps at 32 bits; the top byte is used because the
        // low bits repeat quickly. From s = 1 the first two samples are 0 and 28.
        img.fill([&](int, int, int) { return static_cast<int>((s = s * 69069u + 1) >> 24); });
        // The nines prove that a result of 0 still writes the defaults.
        NoiseParams np{9, 9, 9, 9, 9, 9};
        EXPECT_EQ(est(&img.image, &np), c.result) << c.w << "x" << c.h;
        if (c.result == 0)
            EXPECT_TRUE(sameParams(np, defaults)) << c.w << "x" << c.h;
        else
            EXPECT_EQ(np.detail, 0.3f);
    }
}

TEST(NoiseEstimateExport, RefusesFormatsOtherThanOneAndThreeTouchingNothing) {
    auto est = ZR_ENTRY(zrQv4NoiseEst);
    ASSERT_TRUE(est);
    // Large enough to be estimated, so a refusal below comes from the changed field and not from
    // the size.
    HostImage img(1, 200, 200);
    const NoiseParams untouched{9, 9, 9, 9, 9, 9};
    std::vector<PSImage> bad;
    for (int f : {0, 2, 4, 5, 6, 7, 8, 9, -1}) {
        PSImage i = img.image;
        i.format = f;
        bad.push_back(i);
    }
    // The unary plus turns each lambda into a function pointer, giving the list one element type.
    // A row needs 200 * 3 = 600 bytes, so 599 is one short.
    for (auto change :
         {+[](PSImage& i) { i.width = 0; }, +[](PSImage& i) { i.height = -2; },
          +[](PSImage& i) { i.rowBytes = 599; }, +[](PSImage& i) { i.pixels = nullptr; },
          +[](PSImage& i) { i.format = 3; }}) { // 16-bit rows are twice as long
        PSImage i = img.image;
        change(i);
        bad.push_back(i);
    }
    for (const PSImage& i : bad) {
        NoiseParams np = untouched;
        EXPECT_EQ(est(&i, &np), -3) << i.format << " " << i.width << "x" << i.height;
        EXPECT_TRUE(sameParams(np, untouched));
    }
    NoiseParams np = untouched;
    EXPECT_EQ(est(nullptr, &np), -3);
    EXPECT_TRUE(sameParams(np, untouched));
    EXPECT_EQ(est(&img.image, nullptr), -3);
}

// The same photo as 8-bit samples and as 16-bit samples v * 128 gives the same estimate; the
// read-only padded buffers (ending at an inaccessible page) are never written or overrun, and
// only every fourth pixel from (16, 16) on is read.
TEST(NoiseEstimateExport, ReadsOnlyTheSampledPixelsOfEitherDepth) {
    auto est = ZR_ENTRY(zrQv4NoiseEst);
    ASSERT_TRUE(est);
    const zrtest::Rgb8 p = zrtest::loadPhoto("astronaut.png");
    auto src = [&](int x, int y, int c) {
        return int{p.pixels[(static_cast<size_t>(y) * p.width + x) * 3 + c]};
    };
    HostImage img8(1, p.width, p.height, 7, 0xFF);
    img8.fill(src);
    HostImage img16(3, p.width, p.height, 6, 0xFF);
    img16.fill([&](int x, int y, int c) { return src(x, y, c) * 128; });
    std::unique_ptr<zrtest::GuardedBytes> g8, g16;
    // The returned records only point into memory owned by g8 and g16, which must outlive both
    // calls.
    const PSImage ro8 = img8.readOnlyCopy(&g8), ro16 = img16.readOnlyCopy(&g16);
    NoiseParams a{}, b{};
    ASSERT_EQ(est(&ro8, &a), 1);
    ASSERT_EQ(est(&ro16, &b), 1);
    EXPECT_TRUE(sameParams(a, b)) << a.lumaLevel << " " << b.lumaLevel;

    // Garbage everywhere but the sampled positions changes nothing.
    HostImage noisy(1, p.width, p.height);
    noisy.fill([&](int x, int y, int c) {
        // Keeps columns and rows 16, 20, 24 and so on. At (18, 16) channel 0 gets (666 + 176) %
        // 256 = 74 instead of the photo's value.
        const bool sampled = x >= 16 && y >= 16 && (x - 16) % 4 == 0 && (y - 16) % 4 == 0;
        return sampled ? src(x, y, c) : (x * 37 + y * 11 + c * 101) % 256;
    });
    NoiseParams n{};
    ASSERT_EQ(est(&noisy.image, &n), 1);
    EXPECT_TRUE(sameParams(a, n));
}

} // namespace
