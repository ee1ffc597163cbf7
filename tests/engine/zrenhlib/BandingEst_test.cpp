#include "BandingEst.h"

#include "callframe.h"
#include "faultinject.h"
#include "plain_banding.h"
#include "synthetic_banding.h"
#include "test_images.h"

#include <gtest/gtest.h>

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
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

constexpr double kLevel = 128.5; // one 8-bit level in the program's 16-bit samples

// The row and the column table of packed 16-bit samples at banding width 20 (the program's
// default, and the preset "Banding Cleanup"'s).
struct Tables {
    std::vector<int32_t> rows, columns;
};
Tables estimateTables(std::vector<uint16_t>& samples, int w, int h) {
    PSImage img{3, reinterpret_cast<uint8_t*>(samples.data()), w * 6, w, h, 1};
    Tables t{std::vector<int32_t>(3 * size_t(h), 99), std::vector<int32_t>(3 * size_t(w), 99)};
    ProgressInfo info{0, 0, nullptr, nullptr, 0};
    EXPECT_EQ(bandingEstimate(&info, &img, false, 20, t.rows.data()), 1);
    EXPECT_EQ(bandingEstimate(&info, &img, true, 20, t.columns.data()), 1);
    return t;
}

// The plain median's tables of the same samples: the reference the estimate is measured by.
Tables plainTables(std::vector<uint16_t>& samples, int w, int h) {
    const PSImage img{3, reinterpret_cast<uint8_t*>(samples.data()), w * 6, w, h, 1};
    return {zrref::plainBandingTable(img, false, 20), zrref::plainBandingTable(img, true, 20)};
}

// A noisy photo without banding (the astronaut with noise of sigma 10). The plain median calls a
// column that runs through several dark or bright objects (the gap at x = 448-455, the shadow at
// x = 436-444) banding, as it is darker or brighter than its neighbours in just over half of its
// rows, and shifts the whole column by up to 22 levels; the estimate moves those columns by at
// most 2 levels, and no line by more than 4 (the processed photo holds every whole line within
// 3 levels: BandingExport's test).
TEST(BandingEst, NoisyPhotoWithoutBandingGetsNoStreaks) {
    const zrtest::Rgb8 photo = zrtest::loadPhoto("astronaut.png");
    std::vector<uint16_t> samples = zrtest::noisyWorkingSamples(photo, 10.0f, 10);
    const Tables plain = plainTables(samples, photo.width, photo.height);
    const Tables t = estimateTables(samples, photo.width, photo.height);
    int worstPlain = 0;
    for (int x = 436; x <= 455; ++x)
        for (int c = 0; c < 3; ++c) {
            worstPlain = std::max(worstPlain, std::abs(plain.columns[3 * x + c]));
            EXPECT_LE(std::abs(t.columns[3 * x + c]), 2 * kLevel) << "column " << x;
        }
    EXPECT_GT(worstPlain, 15 * kLevel);
    for (const std::vector<int32_t>* table : {&t.rows, &t.columns})
        for (size_t i = 0; i < table->size(); ++i)
            EXPECT_LE(std::abs((*table)[i]), 4 * kLevel)
                << (table == &t.rows ? "row " : "column ") << i / 3 << " channel " << i % 3;
}

// The table takes a line's three channels together: a channel that alone would be judged
// otherwise follows the other two.
TEST(BandingEst, TableTakesTheChannelsOfALineTogether) {
    std::vector<uint16_t> samples = zrtest::channelsDisagreeSamples();
    const int w = zrtest::kChannelsDisagreeWidth, h = zrtest::kChannelsDisagreeHeight;
    const PSImage img{3, reinterpret_cast<uint8_t*>(samples.data()), w * 6, w, h, 1};
    std::vector<int32_t> rows(3 * size_t(h), 99);
    ProgressInfo info{0, 0, nullptr, nullptr, 0};
    ASSERT_EQ(bandingEstimate(&info, &img, false, 20, rows.data()), 1);
    zrtest::expectChannelsDecidedTogether(rows);
}

// On one thread and on four the same tables.
TEST(BandingEst, NoisyPhotoSameTablesOnOneAndFourThreads) {
    const zrtest::Rgb8 photo = zrtest::loadPhoto("astronaut.png");
    std::vector<uint16_t> samples = zrtest::noisyWorkingSamples(photo, 10.0f, 3);
    const int before = omp_get_max_threads();
    omp_set_num_threads(1);
    const Tables one = estimateTables(samples, photo.width, photo.height);
    omp_set_num_threads(4);
    const Tables four = estimateTables(samples, photo.width, photo.height);
    omp_set_num_threads(before);
    EXPECT_EQ(one.rows, four.rows);
    EXPECT_EQ(one.columns, four.columns);
}

// Squared banding left after subtracting the tables, in 8-bit levels, summed over all lines
// and over the banded ones.
struct Residual {
    double all = 0, banded = 0;
    long lines = 0, bandedLines = 0;
    void add(const Tables& t, const std::vector<int>& rowBands,
             const std::vector<int>& columnBands) {
        for (int d = 0; d < 2; ++d) {
            const std::vector<int32_t>& table = d ? t.columns : t.rows;
            const std::vector<int>& truth = d ? columnBands : rowBands;
            for (size_t i = 0; i < table.size(); ++i) {
                const double e = table[i] / kLevel - truth[i];
                all += e * e;
                ++lines;
                if (truth[i] == 0) continue;
                banded += e * e;
                ++bandedLines;
            }
        }
    }
    double rmsAll() const { return std::sqrt(all / lines); }
    double rmsBanded() const { return std::sqrt(banded / bandedLines); }
};

// Synthetic banding of rows and columns, `draws` draws pooled, left after subtracting the
// estimate's tables and the plain median's.
struct Left {
    Residual estimate, plain;
};
Left bandingLeft(const zrtest::Rgb8& photo, float sigma, int draws,
                 const zrtest::BandingDraw& banding) {
    Left left;
    for (int draw = 0; draw < draws; ++draw) {
        const unsigned seed = 20 + 2 * static_cast<unsigned>(draw);
        const std::vector<int> rows = zrtest::syntheticBanding(photo.height, seed, banding);
        const std::vector<int> columns = zrtest::syntheticBanding(photo.width, seed + 1, banding);
        std::vector<uint16_t> samples =
            zrtest::noisyWorkingSamples(photo, sigma, 7 + draw, &rows, &columns);
        left.estimate.add(estimateTables(samples, photo.width, photo.height), rows, columns);
        left.plain.add(plainTables(samples, photo.width, photo.height), rows, columns);
    }
    return left;
}

// Synthetic banding of rows and columns on the noisy photos (sigma 10): runs of 2 to 20 lines,
// 1 to 8 levels of either sign drawn for each channel, between clean gaps of 20 to 60 lines, four
// draws pooled. Over the whole photo the estimate leaves clearly less than the plain median,
// which also shifts lines that have no banding, and on the banded lines no more (within 5 %).
TEST(BandingEst, SyntheticBandingOnANoisyPhotoIsStillRemoved) {
    for (const char* name : {"rocket.jpg", "astronaut.png"}) {
        const Left left =
            bandingLeft(zrtest::loadPhoto(name), 10.0f, 4, {20, 41, 2, 19, 1, 8, 20, 41});
        EXPECT_LE(left.estimate.rmsAll(), left.plain.rmsAll() * 0.9) << name;
        EXPECT_LE(left.estimate.rmsBanded(), left.plain.rmsBanded() * 1.05) << name;
    }
}

// A textured picture (like grass, whose rows the content alone makes lighter or darker along
// their whole length by several levels) with noise of sigma 5 and synthetic banding: runs of 1 to
// 20 lines, 2 to 8 levels of either sign per channel, about 15 % of the lines, three draws
// pooled. On the banded lines the estimate leaves at most 3 % more than the plain median, which
// removes the banding with the texture's offsets added; a rule that leaves such lines alone
// whenever their segments scatter leaves more.
TEST(BandingEst, TexturedPictureBandedLinesRemovedAsWellAsByThePlainMedian) {
    const Left left = bandingLeft(zrtest::texturedPicture(640, 480, 80.0f, 5), 5.0f, 3,
                                  {0, 60, 1, 20, 2, 7, 10, 101});
    EXPECT_LE(left.estimate.rmsBanded(), left.plain.rmsBanded() * 1.03);
}

// The same kind of picture without banding: the plain median shifts whole lines by the texture's
// offsets, many by more than 3 levels; the estimate moves none by more than 3.
TEST(BandingEst, TexturedPictureWithoutBandingGetsNoStreaks) {
    const zrtest::Rgb8 photo = zrtest::texturedPicture(640, 480, 80.0f, 5);
    std::vector<uint16_t> samples = zrtest::noisyWorkingSamples(photo, 5.0f, 3);
    const Tables plain = plainTables(samples, photo.width, photo.height);
    const Tables t = estimateTables(samples, photo.width, photo.height);
    int plainStreaks = 0;
    for (const std::vector<int32_t>* table : {&plain.rows, &plain.columns})
        for (int32_t v : *table) plainStreaks += std::abs(v) > 3 * kLevel;
    EXPECT_GT(plainStreaks, 100);
    for (const std::vector<int32_t>* table : {&t.rows, &t.columns})
        for (size_t i = 0; i < table->size(); ++i)
            EXPECT_LE(std::abs((*table)[i]), 3 * kLevel)
                << (table == &t.rows ? "row " : "column ") << i / 3 << " channel " << i % 3;
}

} // namespace
