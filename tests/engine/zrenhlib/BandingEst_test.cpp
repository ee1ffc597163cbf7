#include "BandingEst.h"

#include "callframe.h"
#include "faultinject.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

TEST(BandingEst, SettingsForEveryWidth) {
    struct Case {
        int s, row, col, limit;
    } cases[] = {{5, 10, 5, 1270},     {4, 8, 4, 1270},       {6, 12, 6, 1397}, {35, 70, 35, 5080},
                 {80, 160, 80, 10795}, {100, 160, 80, 13335}, {0, 0, 0, 1270},  {-3, 0, 0, 1270}};
    for (const Case& c : cases) {
        const BandingParams p = bandingParams(c.s);
        EXPECT_EQ(p.rowHalfWidth, c.row) << c.s;
        EXPECT_EQ(p.colHalfWidth, c.col) << c.s;
        EXPECT_EQ(p.limit, c.limit) << c.s;
        EXPECT_EQ(p.brightLimit, 31877);
        EXPECT_EQ(p.darkLimit, 508);
    }
}

struct Image {
    std::vector<uint8_t> bytes;
    PSImage image;
    Image(int format, int w, int h, int pad) {
        const int bps = format == 1 ? 1 : 2;
        bytes.assign(static_cast<size_t>(w * 3 * bps + pad) * h, 0xA5);
        image = {format, bytes.data(), w * 3 * bps + pad, w, h, 0};
    }
    int get(int x, int y, int c) const {
        const uint8_t* p = bytes.data() + static_cast<size_t>(y) * image.rowBytes;
        if (image.format == 1) return p[3 * x + c];
        uint16_t v;
        std::memcpy(&v, p + 2 * (3 * x + c), 2);
        return v;
    }
    void set(int x, int y, int c, int v) {
        uint8_t* p = bytes.data() + static_cast<size_t>(y) * image.rowBytes;
        if (image.format == 1) {
            p[3 * x + c] = static_cast<uint8_t>(v);
        } else {
            const uint16_t s = static_cast<uint16_t>(v);
            std::memcpy(p + 2 * (3 * x + c), &s, 2);
        }
    }
};

// Subtraction clamps at both ends of each depth, and a row table and a column table reach the
// pixels of their own line only.
TEST(BandingEst, SubtractionClampsToTheSampleRange) {
    struct Case {
        int format, sample, offset, result;
    } cases[] = {{1, 100, 200, 0},       {1, 250, -10, 255},       {1, 7, 3, 4},
                 {3, 32760, -20, 32768}, {3, 40000, 0, 32768},     {3, 65535, 1, 32768},
                 {3, 100, 200, 0},       {3, 20000, -12000, 32000}};
    for (const Case& c : cases)
        for (int rows : {1, 0}) {
            Image img(c.format, 3, 2, 6);
            for (int y = 0; y < 2; ++y)
                for (int x = 0; x < 3; ++x)
                    for (int ch = 0; ch < 3; ++ch) img.set(x, y, ch, c.sample);
            // Only line 1's green entry is set.
            std::vector<int32_t> table(rows ? 6 : 9, 0);
            table[3 + 1] = c.offset;
            ASSERT_EQ(zrBandingSub(&img.image, rows, table.data()), 1);
            for (int y = 0; y < 2; ++y)
                for (int x = 0; x < 3; ++x)
                    for (int ch = 0; ch < 3; ++ch) {
                        const bool hit = ch == 1 && (rows ? y : x) == 1;
                        const int expected =
                            hit ? c.result : std::min(c.sample, c.format == 1 ? 255 : 32768);
                        ASSERT_EQ(img.get(x, y, ch), expected)
                            << c.format << " " << c.sample << "-" << c.offset << " rows " << rows;
                    }
            for (int y = 0; y < 2; ++y)
                for (int k = img.image.rowBytes - 6; k < img.image.rowBytes; ++k)
                    ASSERT_EQ(img.bytes[y * img.image.rowBytes + k], 0xA5);
        }
}

TEST(BandingEst, SubtractionRefusesWhatItCannotAddress) {
    Image img(1, 4, 4, 0);
    const std::vector<uint8_t> before = img.bytes;
    std::vector<int32_t> table(12, 5);
    for (int f : {0, 2, 5, 6, 7, 8}) {
        PSImage i = img.image;
        i.format = f;
        EXPECT_EQ(zrBandingSub(&i, 1, table.data()), -3) << f;
    }
    EXPECT_EQ(zrBandingSub(&img.image, 1, nullptr), -3);
    EXPECT_EQ(zrBandingSub(nullptr, 1, table.data()), -3);
    EXPECT_EQ(img.bytes, before);
}

struct Log {
    std::vector<int> positions;
    static int callback(int position, int, void* context) {
        static_cast<Log*>(context)->positions.push_back(position);
        return 1;
    }
};

// Allocation failures at each place become result codes through the call frame; the call still
// ends with the step to 100000, clears the busy flag and leaves the table alone.
TEST(BandingEst, OutOfMemoryBecomesAResultCode) {
    Image img(1, 500, 120, 0);
    for (int y = 0; y < 120; ++y)
        for (int x = 0; x < 500; ++x)
            for (int c = 0; c < 3; ++c) img.set(x, y, c, 60 + (x + y) % 50);
    using zr::fault::Site;
    struct Case {
        const char* what;
        std::vector<std::pair<Site, int>> arm;
        int result;
    } cases[] = {
        {"plane (102)", {{Site::KitImage, 1}, {Site::Heap, 1}}, -898},
        {"line buffer (bad_alloc)", {{Site::KitVector, 1}}, -1000},
        {"estimator buffers (108)", {{Site::KitVector, 2}}, -892},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const auto& [site, nth] : c.arm) zr::fault::arm(site, nth, true);
        Log log;
        ProgressInfo info{0, 0, &Log::callback, &log, 0};
        std::vector<int32_t> table(3 * 120, 99);
        EXPECT_EQ(zr::runEngineCall(
                      &info, false,
                      [&] { return bandingEstimate(&info, &img.image, false, 5, table.data()); }),
                  c.result);
        zr::fault::disarmAll();
        EXPECT_EQ(log.positions, (std::vector<int>{2, 100000}));
        EXPECT_FALSE(zr::engineBusy.load());
        for (int32_t v : table) ASSERT_EQ(v, 99);
    }
    // Afterwards the next call runs normally.
    std::vector<int32_t> table(3 * 120, 99);
    ProgressInfo info{0, 0, nullptr, nullptr, 0};
    EXPECT_EQ(bandingEstimate(&info, &img.image, false, 5, table.data()), 1);
}

} // namespace
