#include "engine_lib.h"

#include <cmath>

namespace {

constexpr uint8_t kSentinel = 0xC3;

// A packed RGB buffer with the program's row size, (3 w / 16 + 1) * 16 bytes.
struct Rgb {
    int w, h, rowBytes;
    std::vector<uint8_t> bytes;
    template <class F> Rgb(int w, int h, F f) : w(w), h(h), rowBytes((w * 3 / 16 + 1) * 16) {
        bytes.assign(static_cast<size_t>(rowBytes) * h, kSentinel);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                for (int c = 0; c < 3; ++c) at(x, y, c) = static_cast<uint8_t>(f(x, y, c));
    }
    uint8_t& at(int x, int y, int c) {
        return bytes[static_cast<size_t>(y) * rowBytes + 3 * x + c];
    }
    uint8_t get(int x, int y, int c) const {
        return bytes[static_cast<size_t>(y) * rowBytes + 3 * x + c];
    }
    bool paddingUntouched() const {
        for (int y = 0; y < h; ++y)
            for (int k = 3 * w; k < rowBytes; ++k)
                if (bytes[static_cast<size_t>(y) * rowBytes + k] != kSentinel) return false;
        return true;
    }
};

using ViewFn = int (*)(uint8_t*, int, int, int, int, int);

struct Entry {
    const char* name;
    ViewFn fn;
};

// The automatic level through every export that runs it (views 0 of the plane families and of
// the RGB views, and the float-target export).
TEST(PreviewExport, AutomaticLevelReferenceValues) {
    auto level = ZR_ENTRY(zrPreviewAutoLevel);
    const Entry entries[] = {{"RGB", ZR_ENTRY(zrRGBAutoLevel)},
                             {"YCbCr", ZR_ENTRY(zrRGB2YCbCrAutoLevel)},
                             {"GDbDr", ZR_ENTRY(zrRGB2GDbDrAutoLevel)}};
    ASSERT_TRUE(level);
    struct Case {
        const char* what;
        int (*in)(int x, int c);
        int (*out)(int x, int c);
    } cases[] = {
        // Means 0: g = 10^6, add 42, mul 32.
        {"black", [](int, int) { return 0; }, [](int, int) { return 42; }},
        // Red mean 20: g = 4.99998, x4 then +10, saturating.
        {"mean 20",
         [](int x, int c) { return c == 0 ? (x % 2 ? 30 : 10) : (c == 1 ? 5 : 15 + 3 * (x % 2)); },
         [](int x, int c) {
             return c == 0 ? (x % 2 ? 130 : 50) : (c == 1 ? 30 : 70 + 12 * (x % 2));
         }},
        // Green mean 20; red 100 saturates before the addition.
        {"mean 20 saturating",
         [](int x, int c) { return c == 0 ? (x == 0 ? 100 : 0) : (c == 1 ? 20 : 5); },
         [](int x, int c) { return c == 0 ? (x == 0 ? 255 : 10) : (c == 1 ? 90 : 30); }},
        // Mean 50: g = 100 / 50.0001, mul 15: x15/8 with ties to even (44 -> 82.5 -> 82).
        {"mean 50", [](int x, int c) { return c == 0 ? (x % 2 ? 56 : 44) : (c == 1 ? 4 : 12); },
         [](int x, int c) { return c == 0 ? (x % 2 ? 105 : 82) : (c == 1 ? 8 : 22); }},
        // Mean 100: g just below 1, nothing changes.
        {"mean 100", [](int x, int c) { return c == 2 ? 100 : 30 + x % 3; },
         [](int x, int c) { return c == 2 ? 100 : 30 + x % 3; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Rgb in(6, 4, [&](int x, int, int ch) { return c.in(x, ch); });
        auto check = [&](const Rgb& r, const char* who) {
            for (int y = 0; y < r.h; ++y)
                for (int x = 0; x < r.w; ++x)
                    for (int ch = 0; ch < 3; ++ch)
                        ASSERT_EQ(r.get(x, y, ch), c.out(x, ch)) << who << " " << x << "," << ch;
            EXPECT_TRUE(r.paddingUntouched()) << who;
        };
        Rgb a = in;
        EXPECT_EQ(level(a.bytes.data(), a.rowBytes, a.w, a.h, 100.0f), 1);
        check(a, "level");
        for (const Entry& e : entries) {
            Rgb b = in;
            EXPECT_EQ(e.fn(b.bytes.data(), b.rowBytes, b.w, b.h, 0, 100), 1);
            check(b, e.name);
        }
        // Targets below 2 do not level.
        for (const Entry& e : entries) {
            Rgb b = in;
            EXPECT_EQ(e.fn(b.bytes.data(), b.rowBytes, b.w, b.h, 0, 1), 1);
            EXPECT_EQ(b.bytes, in.bytes) << e.name;
        }
    }
}

TEST(PreviewExport, ChannelViewsInGrey) {
    auto rgbView = ZR_ENTRY(zrRGBAutoLevel);
    auto ycc = ZR_ENTRY(zrRGB2YCbCrAutoLevel);
    auto gdd = ZR_ENTRY(zrRGB2GDbDrAutoLevel);
    ASSERT_TRUE(rgbView && ycc && gdd);
    auto colour = [](int x, int y, int c) { return (x * 41 + y * 13 + c * 87) % 256; };
    const Rgb in(19, 5, colour);
    for (int view = 1; view <= 3; ++view) {
        Rgb r = in;
        ASSERT_EQ(rgbView(r.bytes.data(), r.rowBytes, r.w, r.h, view, 0), 1);
        for (int y = 0; y < r.h; ++y)
            for (int x = 0; x < r.w; ++x)
                for (int c = 0; c < 3; ++c) ASSERT_EQ(r.get(x, y, c), colour(x, y, view - 1));
        EXPECT_TRUE(r.paddingUntouched());
    }
    // BT.601 studio-range planes (within a level of the exact value), and the green differences
    // with their halves truncated toward zero.
    auto yOf = [](double r, double g, double b) { return 16 + 0.257 * r + 0.504 * g + 0.098 * b; };
    auto cbOf = [](double r, double g, double b) {
        return 128 - 0.148 * r - 0.291 * g + 0.439 * b;
    };
    auto crOf = [](double r, double g, double b) {
        return 128 + 0.439 * r - 0.368 * g - 0.071 * b;
    };
    for (int view = 1; view <= 4; ++view) {
        if (view == 2) continue;
        Rgb a = in, b = in;
        ASSERT_EQ(ycc(a.bytes.data(), a.rowBytes, a.w, a.h, view, 1), 1);
        ASSERT_EQ(gdd(b.bytes.data(), b.rowBytes, b.w, b.h, view, 0), 1);
        for (int y = 0; y < in.h; ++y)
            for (int x = 0; x < in.w; ++x) {
                const int R = in.get(x, y, 0), G = in.get(x, y, 1), B = in.get(x, y, 2);
                const double e = view == 1   ? yOf(R, G, B)
                                 : view == 3 ? cbOf(R, G, B)
                                             : crOf(R, G, B);
                const int g = view == 1 ? G : view == 3 ? (B - G) / 2 + 128 : (R - G) / 2 + 128;
                for (int c = 0; c < 3; ++c) {
                    ASSERT_LE(std::abs(a.get(x, y, c) - e), 1.0) << view << " " << x << "," << y;
                    ASSERT_EQ(b.get(x, y, c), g) << view << " " << x << "," << y;
                }
            }
        EXPECT_TRUE(a.paddingUntouched() && b.paddingUntouched());
    }
}

TEST(PreviewExport, GreenDifferencesOfPureColours) {
    auto gdd = ZR_ENTRY(zrRGB2GDbDrAutoLevel);
    ASSERT_TRUE(gdd);
    struct Case {
        int r, g, b, db, dr;
    } cases[] = {{255, 0, 0, 128, 255},
                 {0, 255, 0, 1, 1},
                 {0, 0, 255, 255, 128},
                 {77, 77, 77, 128, 128},
                 {0, 1, 0, 128, 128}};
    for (const Case& c : cases) {
        for (int view : {3, 4}) {
            Rgb p(2, 1, [&](int, int, int ch) { return ch == 0 ? c.r : ch == 1 ? c.g : c.b; });
            ASSERT_EQ(gdd(p.bytes.data(), p.rowBytes, 2, 1, view, 0), 1);
            EXPECT_EQ(p.get(1, 0, 1), view == 3 ? c.db : c.dr) << c.r << "," << c.g << "," << c.b;
        }
    }
}

// Stretches with target 25: a plane of 128 stays 128 (d = 4, f = 32); one-sided mean 10 gives
// d = 25/11, f = 18, and 128 -> (128 - 72) * 18 / 8 = 126, 148 -> 171.
TEST(PreviewExport, ChromaStretchReferenceValues) {
    auto ycc = ZR_ENTRY(zrRGB2YCbCrAutoLevel);
    auto gdd = ZR_ENTRY(zrRGB2GDbDrAutoLevel);
    ASSERT_TRUE(ycc && gdd);
    const Rgb grey(8, 3, [](int x, int y, int) { return 20 + 25 * x + y; });
    for (int view : {3, 4}) {
        Rgb p = grey;
        ASSERT_EQ(ycc(p.bytes.data(), p.rowBytes, p.w, p.h, view, 25), 1);
        for (uint8_t* b = p.bytes.data(); b < p.bytes.data() + 3 * p.w; ++b) ASSERT_EQ(*b, 128);
    }
    // Db = 128 on even columns, 148 on odd ones: the mean above 128 is 10.
    const Rgb half(8, 2, [](int x, int, int c) { return c == 2 && x % 2 ? 140 : 100; });
    Rgb p = half;
    ASSERT_EQ(gdd(p.bytes.data(), p.rowBytes, p.w, p.h, 3, 25), 1);
    for (int x = 0; x < 8; ++x)
        for (int c = 0; c < 3; ++c) EXPECT_EQ(p.get(x, 1, c), x % 2 ? 171 : 126) << x;
    // The mean below 128 counts the same for one plane: Db = 108 on odd columns.
    const Rgb low(8, 2, [](int x, int, int c) { return c == 2 && x % 2 ? 60 : 100; });
    p = low;
    ASSERT_EQ(gdd(p.bytes.data(), p.rowBytes, p.w, p.h, 3, 25), 1);
    for (int x = 0; x < 8; ++x) EXPECT_EQ(p.get(x, 0, 0), x % 2 ? 81 : 126) << x;
    // View 2: the joint stretch (mean above 128 of Db is 10, Dr stays 128 -> 126) and the
    // conversion back with the first plane at 128.
    p = half;
    ASSERT_EQ(gdd(p.bytes.data(), p.rowBytes, p.w, p.h, 2, 25), 1);
    for (int x = 0; x < 8; ++x) {
        const int expected[2][3] = {{127, 133, 126}, {127, 115, 217}};
        for (int c = 0; c < 3; ++c) EXPECT_EQ(p.get(x, 0, c), expected[x % 2][c]) << x << "," << c;
    }
    // View 2 without a target: Y = 128 and neutral chroma give 1.164 * 112 = 130.
    p = grey;
    ASSERT_EQ(ycc(p.bytes.data(), p.rowBytes, p.w, p.h, 2, 0), 1);
    for (int x = 0; x < 8; ++x)
        for (int c = 0; c < 3; ++c) EXPECT_EQ(p.get(x, 2, c), 130);
    EXPECT_TRUE(p.paddingUntouched());
}

TEST(PreviewExport, ViewsOutOfRangeAndBadBuffersAreRefused) {
    auto rgbView = ZR_ENTRY(zrRGBAutoLevel);
    auto ycc = ZR_ENTRY(zrRGB2YCbCrAutoLevel);
    auto gdd = ZR_ENTRY(zrRGB2GDbDrAutoLevel);
    auto level = ZR_ENTRY(zrPreviewAutoLevel);
    ASSERT_TRUE(rgbView && ycc && gdd && level);
    const Rgb in(5, 4, [](int x, int y, int c) { return x + y + c; });
    struct Case {
        ViewFn fn;
        int view;
    } cases[] = {{rgbView, 4}, {rgbView, -1}, {ycc, 5}, {ycc, -1}, {gdd, 5}, {gdd, -1}};
    for (const Case& c : cases) {
        Rgb p = in;
        EXPECT_EQ(c.fn(p.bytes.data(), p.rowBytes, p.w, p.h, c.view, 100), 0) << c.view;
        EXPECT_EQ(p.bytes, in.bytes);
    }
    for (ViewFn fn : {rgbView, ycc, gdd}) {
        Rgb p = in;
        EXPECT_EQ(fn(nullptr, p.rowBytes, 5, 4, 1, 100), -3);
        EXPECT_EQ(fn(p.bytes.data(), 14, 5, 4, 1, 100), -3);
        EXPECT_EQ(fn(p.bytes.data(), p.rowBytes, 0, 4, 1, 100), -3);
        EXPECT_EQ(fn(p.bytes.data(), p.rowBytes, 5, -1, 1, 100), -3);
        EXPECT_EQ(p.bytes, in.bytes);
    }
    Rgb p = in;
    EXPECT_EQ(level(p.bytes.data(), p.rowBytes, 0, 4, 100.0f), -3);
    EXPECT_EQ(level(p.bytes.data(), p.rowBytes, 5, 4, std::nanf("")), 1);
    EXPECT_EQ(level(p.bytes.data(), p.rowBytes, 5, 4, -50.0f), 1);
    EXPECT_EQ(p.bytes, in.bytes);
}

} // namespace
