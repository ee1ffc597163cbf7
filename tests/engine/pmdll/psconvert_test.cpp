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

// Bad calls through the boundary: each is refused with -3 before anything is read or written.
// The destination is read-only memory, so a write would crash rather than pass unseen, and its
// bytes are compared as well.
TEST(Converters, RefuseWhatTheyCannotAddressAndTouchNothing) {
    auto up = ZR_ENTRY(psC1U8toU15);
    auto down = ZR_ENTRY(psC1U15toU8);
    ASSERT_TRUE(up && down);
    constexpr size_t kBytes = 4096;
    zrtest::GuardedBytes src(kBytes), dst(kBytes);
    for (size_t i = 0; i < kBytes; ++i) {
        src.data()[i] = static_cast<uint8_t>(i * 7);
        dst.data()[i] = 0x5A;
    }
    src.protect();
    dst.protect();
    uint8_t* const s = src.data();
    uint8_t* const d = dst.data();
    enum Direction { Up, Down };
    struct Case {
        const char* what;
        Direction direction;
        const uint8_t* src;
        int srcRowBytes, width, height;
        uint8_t* dst;
        int dstRowBytes;
    } cases[] = {
        {"up: null source", Up, nullptr, 16, 16, 4, d, 32},
        {"up: null destination", Up, s, 16, 16, 4, nullptr, 32},
        {"up: width 0", Up, s, 16, 0, 4, d, 32},
        {"up: negative width", Up, s, 16, -1, 4, d, 32},
        {"up: height 0", Up, s, 16, 16, 0, d, 32},
        {"up: negative height", Up, s, 16, 16, -5, d, 32},
        {"up: source stride 0", Up, s, 0, 16, 4, d, 32},
        {"up: negative source stride", Up, s, -16, 16, 4, d, 32},
        {"up: source stride shorter than a row", Up, s, 15, 16, 4, d, 32},
        {"up: destination stride 0", Up, s, 16, 16, 4, d, 0},
        {"up: destination stride shorter than a row", Up, s, 16, 16, 4, d, 30},
        {"up: odd destination stride", Up, s, 16, 16, 4, d, 33},
        {"up: destination at an odd address", Up, s, 16, 16, 4, d + 1, 32},
        {"down: null source", Down, nullptr, 32, 16, 4, d, 16},
        {"down: null destination", Down, s, 32, 16, 4, nullptr, 16},
        {"down: width 0", Down, s, 32, 0, 4, d, 16},
        {"down: negative width", Down, s, 32, -1, 4, d, 16},
        {"down: height 0", Down, s, 32, 16, 0, d, 16},
        {"down: negative height", Down, s, 32, 16, -5, d, 16},
        {"down: source stride 0", Down, s, 0, 16, 4, d, 16},
        {"down: negative source stride", Down, s, -32, 16, 4, d, 16},
        {"down: source stride shorter than a row", Down, s, 30, 16, 4, d, 16},
        {"down: odd source stride", Down, s, 33, 16, 4, d, 16},
        {"down: source at an odd address", Down, s + 1, 32, 16, 4, d, 16},
        {"down: destination stride 0", Down, s, 32, 16, 4, d, 0},
        {"down: destination stride shorter than a row", Down, s, 32, 16, 4, d, 15},
    };
    const std::vector<uint8_t> before(d, d + kBytes);
    for (const Case& c : cases) {
        const int r = c.direction == Up
                          ? up(c.src, c.srcRowBytes, c.width, c.height,
                               reinterpret_cast<uint16_t*>(c.dst), c.dstRowBytes)
                          : down(reinterpret_cast<const uint16_t*>(c.src), c.srcRowBytes, c.width,
                                 c.height, c.dst, c.dstRowBytes);
        EXPECT_EQ(r, -3) << c.what;
        EXPECT_EQ(std::vector<uint8_t>(d, d + kBytes), before) << c.what;
    }
}

} // namespace
