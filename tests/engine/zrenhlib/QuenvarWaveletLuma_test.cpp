#include "Quenvar3DCT.h"

#include "wavelet_fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <vector>

namespace {

using zrtest::sameBits;

constexpr int kFrame = 16; // the tiles' margin: at the plane's corners no tile writes it
constexpr short kOutside = 31111;

// A plane as the ROI of a larger buffer whose frame of `pad` samples holds kOutside.
struct PaddedPlane {
    GIMG<short> buffer;
    std::unique_ptr<GIMG<short>> plane; // view of the ROI
    PaddedPlane(int w, int h, int pad) : buffer(w + 2 * pad, h + 2 * pad) {
        EXPECT_EQ(prim::set<short>(kOutside, buffer.roiData, buffer.step, buffer.roiSize()),
                  prim::kOk);
        plane = std::make_unique<GIMG<short>>(w, h, buffer.roiPixel(pad, pad), buffer.step);
    }
};

// Clean and noisy 16-bit luma of the synthetic scene.
void scenePlanes(int w, int h, float sigma, GIMG<short>& clean, GIMG<short>& noisy) {
    const auto luma = zrtest::sceneLuma(w, h);
    std::mt19937 rng(41);
    std::normal_distribution<float> n(0.0f, sigma * 32768.0f);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const float v = luma->roiRow(y)[x] * 32768.0f;
            clean.roiRow(y)[x] = static_cast<short>(std::clamp(v, 0.0f, 32767.0f));
            noisy.roiRow(y)[x] = static_cast<short>(std::clamp(v + n(rng), 0.0f, 32767.0f));
        }
}

std::unique_ptr<GIMG<short>> copyOf(const IMG<short, 1>& p) {
    auto c = std::make_unique<GIMG<short>>(p.roiWidth, p.roiHeight);
    EXPECT_EQ(prim::copy<short>(p.roiData, p.step, c->roiData, c->step, p.roiSize()), prim::kOk);
    return c;
}

struct ProgressLog {
    std::vector<int> positions;
    int cancelAt = -1; // 1-based call that returns 0
    static int callback(int position, int, void* ctx) {
        auto* log = static_cast<ProgressLog*>(ctx);
        log->positions.push_back(position);
        return int(log->positions.size()) == log->cancelAt ? 0 : 1;
    }
};

// Without a progress record: the inner region loses most of its noise, what no tile wrote and
// everything outside the ROI keep their values, and no unwritten-pixel marker reaches the plane.
TEST(WaveletLumaStage, LowersTheErrorInsideAPaddedPlane) {
    const int w = 600, h = 520; // two tiles each way
    const float sigma = 0.02f;
    GIMG<short> clean(w, h);
    PaddedPlane padded(w, h, 8);
    scenePlanes(w, h, sigma, clean, *padded.plane);
    const auto before = copyOf(*padded.plane);

    Quenvar3DCTFilter f;
    ASSERT_EQ(f.progress, nullptr);
    ASSERT_EQ(f.waveletLumaStage(*padded.plane, 1.5f * sigma, 3.0f * sigma), zr::kWaveletDone);

    EXPECT_LT(zrtest::compare(*padded.plane, clean, kFrame).meanSquaredError(),
              0.5 * zrtest::compare(*before, clean, kFrame).meanSquaredError());
    // The frame's corners lie in no tile's blend band; with the marker copied they would be
    // -32768.
    for (int y = 0; y < kFrame; ++y)
        for (int x = 0; x < kFrame; ++x)
            ASSERT_EQ(padded.plane->roiRow(h - 1 - y)[w - 1 - x],
                      before->roiRow(h - 1 - y)[w - 1 - x]);
    short lowest = 32767;
    for (int y = 0; y < padded.buffer.roiHeight; ++y)
        for (int x = 0; x < padded.buffer.roiWidth; ++x) {
            const short v = padded.buffer.roiRow(y)[x];
            lowest = std::min(lowest, v);
            const bool outside = x < 8 || y < 8 || x >= w + 8 || y >= h + 8;
            if (outside) {
                ASSERT_EQ(v, kOutside) << x << "," << y;
            }
        }
    EXPECT_GE(lowest, 0);
}

TEST(WaveletLumaStage, ProgressStepsPerTile) {
    GIMG<short> clean(600, 520), plane(600, 520);
    scenePlanes(600, 520, 0.02f, clean, plane);
    ProgressLog log;
    ProgressInfo info{10000, 100000, &ProgressLog::callback, &log, 500};
    Quenvar3DCTFilter f;
    f.progress = &info;
    ASSERT_EQ(f.waveletLumaStage(plane, 0.03f, 0.06f), zr::kWaveletDone);
    const int step = static_cast<int>(10000 * 0.47f / 4); // 4 tiles
    ASSERT_EQ(log.positions.size(), 4u);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(log.positions[i], 500 + (i + 1) * step);

    // Without a context the position still moves, but the callback (which would dereference
    // the null context) is never called.
    ProgressInfo quiet{10000, 100000, &ProgressLog::callback, nullptr, 99000};
    f.progress = &quiet;
    ASSERT_EQ(f.waveletLumaStage(plane, 0.03f, 0.06f), zr::kWaveletDone);
    EXPECT_EQ(quiet.position, 100000) << "never beyond total";
}

TEST(WaveletLumaStage, CancelLeavesThePlaneUnchanged) {
    GIMG<short> clean(600, 520), plane(600, 520);
    scenePlanes(600, 520, 0.02f, clean, plane);
    const auto before = copyOf(plane);
    for (int cancelAt : {1, 4}) {
        SCOPED_TRACE(cancelAt);
        ProgressLog log;
        log.cancelAt = cancelAt;
        ProgressInfo info{10000, 100000, &ProgressLog::callback, &log, 0};
        Quenvar3DCTFilter f;
        f.progress = &info;
        EXPECT_EQ(f.waveletLumaStage(plane, 0.03f, 0.06f), zr::kWaveletLumaCancelled);
        EXPECT_EQ(int(log.positions.size()), cancelAt);
        EXPECT_TRUE(sameBits(plane, *before));
    }
}

// Flat planes stay flat inside; planes no tile can write into (all frame) or empty ones come
// back as they were.
TEST(WaveletLumaStage, FlatTinyAndEmptyPlanes) {
    struct Case {
        int w, h;
    };
    for (const Case c : {Case{450, 430}, Case{40, 33}, Case{3, 3}, Case{0, 0}}) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
        GIMG<short> plane(c.w, c.h);
        if (c.w > 0) {
            EXPECT_EQ(prim::set<short>(12000, plane.roiData, plane.step, plane.roiSize()),
                      prim::kOk);
        }
        Quenvar3DCTFilter f;
        ASSERT_EQ(f.waveletLumaStage(plane, 0.05f, 0.1f), zr::kWaveletDone);
        for (int y = 0; y < c.h; ++y)
            for (int x = 0; x < c.w; ++x) ASSERT_NEAR(plane.roiRow(y)[x], 12000, 1);
    }
}

} // namespace
