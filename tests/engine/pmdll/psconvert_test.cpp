#include "engine_lib.h"

namespace {

TEST(Converters, KnownValuesBothWays) {
    auto up = ZR_ENTRY(psC1U8toU15);
    auto down = ZR_ENTRY(psC1U15toU8);
    ASSERT_TRUE(up && down);
    struct {
        uint8_t in;
        uint16_t out;
    } upCases[] = {{0, 128}, {1, 256}, {254, 32640}, {255, 32768}};
    for (const auto& c : upCases) {
        uint16_t d = 0;
        EXPECT_EQ(up(&c.in, 1, 1, 1, &d, 2), 1);
        EXPECT_EQ(d, c.out) << int{c.in};
    }
    // 64/128 and 192/128 are ties: to the even 0 and 2.
    struct {
        uint16_t in;
        uint8_t out;
    } downCases[] = {{0, 0},       {191, 0},     {192, 0},     {193, 1},    {320, 2},
                     {32640, 254}, {32768, 255}, {40000, 255}, {65535, 255}};
    for (const auto& c : downCases) {
        uint8_t d = 77;
        EXPECT_EQ(down(&c.in, 2, 1, 1, &d, 1), 1);
        EXPECT_EQ(d, c.out) << c.in;
    }
}

// Every 8-bit value, in a plane with padded rows on both sides: the round trip gives it back,
// the source is only read and no padding byte is written.
TEST(Converters, RoundTripOfAllValuesKeepsPaddingAndSource) {
    auto up = ZR_ENTRY(psC1U8toU15);
    auto down = ZR_ENTRY(psC1U15toU8);
    ASSERT_TRUE(up && down);
    const int w = 37, h = 7; // 259 samples: every value at least once
    const int srcStep = w + 5, midStep = 2 * w + 6, dstStep = w + 3;
    zrtest::GuardedBytes src(static_cast<size_t>(srcStep) * h);
    for (int i = 0; i < srcStep * h; ++i) {
        const int y = i / srcStep, x = i % srcStep;
        src.data()[i] = static_cast<uint8_t>(x < w ? (y * w + x) % 256 : 0xEE);
    }
    src.protect();
    std::vector<uint8_t> mid(static_cast<size_t>(midStep) * h, 0xA5);
    std::vector<uint8_t> dst(static_cast<size_t>(dstStep) * h, 0x5A);
    ASSERT_EQ(up(src.data(), srcStep, w, h, reinterpret_cast<uint16_t*>(mid.data()), midStep), 1);
    {
        zrtest::GuardedBytes midRo(mid.size());
        std::memcpy(midRo.data(), mid.data(), mid.size());
        midRo.protect();
        ASSERT_EQ(down(reinterpret_cast<const uint16_t*>(midRo.data()), midStep, w, h, dst.data(),
                       dstStep),
                  1);
    }
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            ASSERT_EQ(dst[y * dstStep + x], (y * w + x) % 256) << x << "," << y;
            uint16_t v;
            std::memcpy(&v, &mid[y * midStep + 2 * x], 2);
            ASSERT_EQ(v, ((y * w + x) % 256 + 1) * 128);
        }
        for (int k = 2 * w; k < midStep; ++k) ASSERT_EQ(mid[y * midStep + k], 0xA5);
        for (int k = w; k < dstStep; ++k) ASSERT_EQ(dst[y * dstStep + k], 0x5A);
    }
}

TEST(Converters, EmptyRegionsWriteNothingAndStillReturnOne) {
    auto up = ZR_ENTRY(psC1U8toU15);
    auto down = ZR_ENTRY(psC1U15toU8);
    ASSERT_TRUE(up && down);
    const uint8_t s8[4] = {1, 2, 3, 4};
    const uint16_t s16[4] = {1000, 2000, 3000, 4000};
    for (auto [w, h] : {std::pair{0, 2}, {2, 0}, {-1, 2}, {2, -5}}) {
        uint16_t d16[4] = {7, 7, 7, 7};
        uint8_t d8[4] = {7, 7, 7, 7};
        EXPECT_EQ(up(s8, 2, w, h, d16, 4), 1);
        EXPECT_EQ(down(s16, 4, w, h, d8, 2), 1);
        for (int i = 0; i < 4; ++i) EXPECT_TRUE(d16[i] == 7 && d8[i] == 7) << w << "x" << h;
    }
}

} // namespace
