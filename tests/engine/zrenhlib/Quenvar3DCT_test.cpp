#include "Quenvar3DCT.h"

#include "PyramidLap16s.h"
#include "faultinject.h"
#include "image_compare.h"
#include "test_images.h"
#include "wavelet_fixtures.h"
#include "zrbase.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <memory>
#include <new>
#include <random>
#include <utility>
#include <vector>

namespace {

constexpr int kSide = 256;

std::unique_ptr<GIMG<short>> planeOf(int w, int h, short v) {
    auto p = std::make_unique<GIMG<short>>(w, h);
    EXPECT_EQ(prim::set<short>(v, p->roiData, p->step, p->roiSize()), prim::kOk);
    return p;
}

// Three planes from the synthetic scene: luma 0..32767 and two signed colour differences.
struct ScenePlanes {
    std::unique_ptr<GIMG<short>> clean[3], noisy[3];
    int w, h;
    ScenePlanes(int w_, int h_, float sigma, unsigned seed = 3) : w(w_), h(h_) {
        const std::vector<float> rgb = zrtest::syntheticScene(w, h, seed);
        std::mt19937 rng(seed * 7 + 1);
        std::normal_distribution<float> n(0.0f, sigma * 32767.0f);
        for (int c = 0; c < 3; ++c) {
            clean[c] = std::make_unique<GIMG<short>>(w, h);
            noisy[c] = std::make_unique<GIMG<short>>(w, h);
        }
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const float* p = &rgb[(size_t(y) * w + x) * 3];
                const float Y = 0.299f * p[0] + 0.587f * p[1] + 0.114f * p[2];
                const float v[3] = {Y * 32767.0f, (p[2] - Y) * 0.492f * 32767.0f,
                                    (p[0] - Y) * 0.877f * 32767.0f};
                for (int c = 0; c < 3; ++c) {
                    clean[c]->roiRow(y)[x] = static_cast<short>(v[c]);
                    const float nv = std::min(32767.0f, std::max(-32767.0f, v[c] + n(rng)));
                    noisy[c]->roiRow(y)[x] = static_cast<short>(nv);
                }
            }
    }
};

void setParams(Quenvar3DCTFilter& f, float thr, float chromaRatio = 1.0f, float lumaSmooth = 0,
               float colourClean = 0, float blend = 0.3f) {
    const float layers[4] = {thr, thr, thr, thr};
    const float ratios[4] = {1, chromaRatio, chromaRatio, 1};
    f.setParams(1, blend, layers, ratios, 0.0f, lumaSmooth, colourClean);
}

TEST(Quenvar3DCTFilter, AddPlaneRefusesSmallPlanesAndAFifth) {
    Quenvar3DCTFilter f;
    auto narrow = planeOf(255, 1000, 0);
    EXPECT_EQ(f.addPlane(narrow.get()), 4);
    EXPECT_EQ(f.planeCount, 0);
    std::unique_ptr<GIMG<short>> planes[5];
    for (int i = 0; i < 4; ++i) {
        planes[i] = planeOf(kSide, kSide, 100);
        EXPECT_EQ(f.addPlane(planes[i].get()), 0);
    }
    EXPECT_EQ(f.planeCount, 4);
    planes[4] = planeOf(kSide, kSide, 100);
    EXPECT_THROW(
        try { f.addPlane(planes[4].get()); } catch (zr::Fault c) {
            EXPECT_EQ(c, zr::Fault::PlaneCount);
            throw;
        },
        zr::Fault);
    EXPECT_EQ(f.planeCount, 4);
    // Four planes are accepted but not run: the layers work on three.
    EXPECT_THROW(f.run(), zr::Fault);
}

TEST(Quenvar3DCTFilter, RunWithoutPlanesThrowsFour) {
    Quenvar3DCTFilter f;
    try {
        f.run();
        FAIL();
    } catch (zr::Fault c) {
        EXPECT_EQ(c, zr::Fault::PlaneCount);
    }
}

TEST(Quenvar3DCTFilter, SmoothingWidthsFollowTheirStrengths) {
    struct Case {
        float luma, colour, lumaWidth, colourWidth;
    } cases[] = {{0.01f, 0.05f, 5, 18}, {0.1f, 0.2f, 10, 24}, {0, 0, 4, 8}};
    for (const Case& c : cases) {
        Quenvar3DCTFilter f;
        setParams(f, 0.01f, 1, c.luma, c.colour);
        EXPECT_FLOAT_EQ(f.lumaSmoothingWidth, c.lumaWidth);
        EXPECT_FLOAT_EQ(f.colourCleaningWidth, c.colourWidth);
    }
}

// Every band layer and the base layer, run in order, with the clean pyramid collapsed in
// lockstep: each lowers the error of its level against the clean level.
TEST(Quenvar3DCTFilter, EachLayerLowersTheErrorOfItsLevel) {
    ScenePlanes s(320, 288, 0.03f);
    Quenvar3DCTFilter f;
    setParams(f, 2.5f * 0.03f);
    for (int c = 0; c < 3; ++c) f.addPlane(s.noisy[c].get());
    std::unique_ptr<PyramidLap16s> clean[3];
    for (int c = 0; c < 3; ++c) clean[c] = std::make_unique<PyramidLap16s>(s.clean[c].get(), 3);

    struct Step {
        const char* name;
        int (Quenvar3DCTFilter::*layer)();
        int level;
        int planes; // planes the layer filters
        int frame;  // level pixels left out of the comparison
    } steps[] = {{"base", &Quenvar3DCTFilter::qvBaseLayer, 3, 3, 3},
                 {"layer 2", &Quenvar3DCTFilter::qvLayer2, 2, 3, 4},
                 {"layer 1", &Quenvar3DCTFilter::qvLayer1G, 1, 1, 6},
                 {"layer 0", &Quenvar3DCTFilter::qvLayer0G, 0, 1, 10}};
    for (const Step& st : steps) {
        double before[3];
        for (int c = 0; c < st.planes; ++c) {
            // Unfiltered error at this level, against the clean level as it will be compared.
            PyramidLap16s& cp = *clean[c];
            if (st.level == 3) {
                before[c] = zrtest::compare(*f.pyramids[c]->level[3], *cp.level[3], st.frame)
                                .meanSquaredError();
            } else {
                // The noisy band plus the already filtered coarser image, against the clean one.
                GIMG<short> noisyCollapsed(cp.level[st.level]->roiWidth,
                                           cp.level[st.level]->roiHeight);
                f.pyramids[c]->expandLevel(&noisyCollapsed, 999);
                GIMG<short> cleanCollapsed(noisyCollapsed.roiWidth, noisyCollapsed.roiHeight);
                cp.expandLevel(&cleanCollapsed, 999);
                for (int y = 0; y < noisyCollapsed.roiHeight; ++y)
                    for (int x = 0; x < noisyCollapsed.roiWidth; ++x) {
                        noisyCollapsed.roiRow(y)[x] += f.pyramids[c]->level[st.level]->roiRow(y)[x];
                        cleanCollapsed.roiRow(y)[x] += cp.level[st.level]->roiRow(y)[x];
                    }
                before[c] =
                    zrtest::compare(noisyCollapsed, cleanCollapsed, st.frame).meanSquaredError();
            }
        }
        ASSERT_EQ((f.*st.layer)(), 0) << st.name;
        for (int c = 0; c < st.planes; ++c) {
            if (st.level < 3) clean[c]->collapseLevel();
            const double after = zrtest::compare(*f.pyramids[c]->level[st.level],
                                                 *clean[c]->level[st.level], st.frame)
                                     .meanSquaredError();
            EXPECT_LT(after, before[c] * 0.7) << st.name << " plane " << c;
        }
    }
}

// Filtering with zero thresholds and no smoothing reproduces each layer's input within the
// truncation of the overlap bands (1 per layer).
TEST(Quenvar3DCTFilter, ZeroThresholdsLeaveTheLumaPlaneUnchanged) {
    ScenePlanes s(288, 272, 0.02f, 5);
    GIMG<short> original(s.w, s.h);
    EXPECT_EQ(prim::copy<short>(s.noisy[0]->roiData, s.noisy[0]->step, original.roiData,
                                original.step, original.roiSize()),
              prim::kOk);
    Quenvar3DCTFilter f;
    setParams(f, 0.0f);
    for (int c = 0; c < 3; ++c) f.addPlane(s.noisy[c].get());
    ASSERT_EQ(f.qvBaseLayer(), 0);
    ASSERT_EQ(f.qvLayer2(), 0);
    ASSERT_EQ(f.qvLayer1G(), 0);
    ASSERT_EQ(f.qvLayer0G(), 0);
    const auto r =
        zrtest::compare(s.noisy[0]->roiPixel(24, 24), s.noisy[0]->step / 2,
                        original.roiPixel(24, 24), original.step / 2, s.w - 48, s.h - 48, 1, 1);
    EXPECT_LE(r.maxError, 6) << r;
    EXPECT_LT(std::fabs(r.meanError), 0.5) << r;
}

TEST(Quenvar3DCTFilter, FlatPlanesStayFlatThroughEveryStage) {
    const short values[3] = {9000, -1200, 700};
    std::unique_ptr<GIMG<short>> planes[3];
    Quenvar3DCTFilter f;
    setParams(f, 0.05f, 1.0f, 0.01f, 0.05f);
    for (int c = 0; c < 3; ++c) {
        planes[c] = planeOf(300, 260, values[c]);
        f.addPlane(planes[c].get());
    }
    ASSERT_EQ(f.run(), 0);
    // The pyramid's zero-padded expansion makes the bands of a flat plane non-zero along the
    // plane's edges, and the coarse levels spread what the layers do there; the noise-reduction
    // call pads its planes by at least 48 pixels, so only the region inside that counts. Each
    // tiled stage may truncate its overlap bands by one level and each collapse rounds, and
    // the expansions carry a coarse level's error to full resolution: a few levels, never a
    // blotch.
    for (int c = 0; c < 3; ++c)
        for (int y = 48; y < 260 - 48; ++y)
            for (int x = 48; x < 300 - 48; ++x)
                ASSERT_NEAR(planes[c]->roiRow(y)[x], values[c], 8)
                    << "plane " << c << " at " << x << "," << y;
}

// The chroma stage needs three planes: with two it answers 0 and leaves the pyramids as the
// layers left them; with three it answers 1 and collapses the chroma pyramids into their planes.
TEST(ChromaStage, TwoPlanesAreLeftAloneThreeAreFinished) {
    for (int planes : {2, 3}) {
        SCOPED_TRACE(planes);
        ScenePlanes s(300, 260, 0.02f, 6);
        Quenvar3DCTFilter f;
        setParams(f, 0.05f, 0.5f);
        for (int c = 0; c < planes; ++c) f.addPlane(s.noisy[c].get());
        ASSERT_EQ(f.qvBaseLayer(), zr::kStageDone);
        ASSERT_EQ(f.qvLayer2(), zr::kStageDone);
        const int before = f.pyramids[1]->levelCount;
        GIMG<short> band(s.w, s.h);
        EXPECT_EQ(prim::copy<short>(s.noisy[1]->roiData, s.noisy[1]->step, band.roiData, band.step,
                                    band.roiSize()),
                  prim::kOk);
        if (planes == 2) {
            EXPECT_EQ(f.chromaStage(), zr::kWaveletNothingToDo);
            EXPECT_EQ(f.pyramids[1]->levelCount, before);
            EXPECT_TRUE(zrtest::sameBits(band, *s.noisy[1]));
            continue;
        }
        EXPECT_EQ(f.chromaStage(), zr::kWaveletDone);
        EXPECT_EQ(f.pyramids[1]->levelCount, 0);
        EXPECT_EQ(f.pyramids[2]->levelCount, 0);
    }
}

// Colour cleaning runs the bilateral stage on the chroma planes only above 1e-4: at 1e-4 its
// width makes no difference, just above it does (the stage smooths at any strength, its range
// never under 1/245).
TEST(ChromaStage, ColourCleaningRunsAboveOneTenThousandth) {
    auto chroma = [](float cleaning, float width, std::unique_ptr<GIMG<short>>* out) {
        ScenePlanes s(300, 260, 0.03f, 8);
        Quenvar3DCTFilter f;
        setParams(f, 0.05f, 1.0f, 0.0f, cleaning);
        f.colourCleaningWidth = width;
        for (int c = 0; c < 3; ++c) f.addPlane(s.noisy[c].get());
        EXPECT_EQ(f.qvBaseLayer(), zr::kStageDone);
        EXPECT_EQ(f.qvLayer2(), zr::kStageDone);
        EXPECT_EQ(f.qvLayer1G(), zr::kStageDone);
        EXPECT_EQ(f.qvLayer0G(), zr::kStageDone);
        EXPECT_EQ(f.chromaStage(), zr::kWaveletDone);
        out[0] = std::move(s.noisy[1]);
        out[1] = std::move(s.noisy[2]);
    };
    struct Case {
        const char* what;
        float cleaning;
        bool widthMatters;
    } cases[] = {{"at 1e-4: no bilateral stage", 1e-4f, false},
                 {"just above: the bilateral stage runs", 1.01e-4f, true},
                 {"0.05", 0.05f, true}};
    for (const Case& c : cases) {
        std::unique_ptr<GIMG<short>> a[2], b[2];
        chroma(c.cleaning, 8.0f, a);
        chroma(c.cleaning, 24.0f, b);
        const bool same = zrtest::sameBits(*a[0], *b[0]) && zrtest::sameBits(*a[1], *b[1]);
        EXPECT_EQ(same, !c.widthMatters) << c.what;
    }
}

struct ProgressLog {
    ProgressInfo* info = nullptr;
    std::vector<int> positions, budgets;
    int cancelAt = -1; // call index that returns 0
    static int callback(int position, int total, void* ctx) {
        auto* log = static_cast<ProgressLog*>(ctx);
        EXPECT_EQ(total, 100000);
        log->positions.push_back(position);
        log->budgets.push_back(log->info->stageBudget);
        return int(log->positions.size()) - 1 == log->cancelAt ? 0 : 1;
    }
};

TEST(Quenvar3DCTFilter, ProgressSharesTheBudgetAndNeverGoesBack) {
    ScenePlanes s(300, 300, 0.02f);
    ProgressInfo info{97000, 100000, &ProgressLog::callback, nullptr, 1002};
    ProgressLog log;
    log.info = &info;
    info.context = &log;
    Quenvar3DCTFilter f;
    f.progress = &info;
    setParams(f, 0.05f);
    for (int c = 0; c < 3; ++c) f.addPlane(s.noisy[c].get());
    ASSERT_EQ(f.run(), 0);
    ASSERT_GE(log.positions.size(), 6u);
    EXPECT_EQ(log.positions[0], 1003);
    for (size_t i = 1; i < log.positions.size(); ++i) {
        EXPECT_GE(log.positions[i], log.positions[i - 1]);
        EXPECT_LE(log.positions[i], 100000);
    }
    // The stage budgets seen, in order: B, 4B, 12B, 18B, 4B with B = 97000 / 39.
    std::vector<int> seen;
    for (size_t i = 1; i < log.budgets.size(); ++i)
        if (seen.empty() || seen.back() != log.budgets[i]) seen.push_back(log.budgets[i]);
    const std::vector<int> want = {2487, 4 * 2487, 12 * 2487, 18 * 2487, 4 * 2487};
    EXPECT_EQ(seen, want);
}

TEST(Quenvar3DCTFilter, CancelAtAnyCallbackReturnsMinusOne) {
    // Run with a callback that cancels at call cancelAt (-1: never); the result and the calls.
    auto runCancellingAt = [](int cancelAt) {
        ScenePlanes s(260, 256, 0.02f);
        ProgressLog log;
        log.cancelAt = cancelAt;
        ProgressInfo info{97000, 100000, &ProgressLog::callback, &log, 2};
        log.info = &info;
        Quenvar3DCTFilter f;
        f.progress = &info;
        setParams(f, 0.05f, 1, 0.01f, 0.05f);
        for (int c = 0; c < 3; ++c) f.addPlane(s.noisy[c].get());
        const int rc = f.run();
        return std::make_pair(rc, static_cast<int>(log.positions.size()));
    };
    // Count the callbacks of a full run, then cancel at each of them.
    const auto [rc, calls] = runCancellingAt(-1);
    ASSERT_EQ(rc, 0);
    for (int k = 0; k < calls; ++k) {
        const auto [cancelled, seen] = runCancellingAt(k);
        EXPECT_EQ(cancelled, -1) << "cancel at callback " << k;
        EXPECT_EQ(seen, k + 1) << "no callback after the cancel";
    }
}

TEST(Quenvar3DCTFilter, GuidedLayerZeroNeedsExactlyOneLevel) {
    auto plane = planeOf(kSide, kSide, 500);
    Quenvar3DCTFilter f;
    setParams(f, 0.01f);
    f.addPlane(plane.get());
    try {
        f.qvLayer0G();
        FAIL();
    } catch (zr::Fault c) {
        EXPECT_EQ(c, zr::Fault::SchedulerRefused);
    }
    EXPECT_EQ(f.pyramids[0]->levelCount, 3);
}

// Every allocation that fails during a run, inside the layers' parallel regions or outside,
// surfaces as a thrown code on the calling thread: 102 from the image containers, 1 from the
// group filter, the allocator's exception from the heap buffers.
TEST(Quenvar3DCTFilter, AllocationFailuresAnywhereSurfaceAsThrownCodes) {
    const int saved = omp_get_max_threads();
    omp_set_num_threads(4);
    struct Site {
        const char* name;
        zr::fault::Site site;
        bool heapToo;
    } sites[] = {{"image", zr::fault::Site::KitImage, true},
                 {"vector", zr::fault::Site::KitVector, false},
                 {"worker", zr::fault::Site::Worker, false}};
    for (const Site& site : sites) {
        int failures = 0;
        for (int nth = 1; nth <= 60; nth += 3) {
            ScenePlanes s(256, 256, 0.02f);
            Quenvar3DCTFilter f;
            setParams(f, 0.05f, 1, 0.01f, 0.05f);
            for (int c = 0; c < 3; ++c) f.addPlane(s.noisy[c].get());
            zr::fault::arm(site.site, nth);
            if (site.heapToo) zr::fault::arm(zr::fault::Site::Heap, 1, true);
            try {
                f.run();
            } catch (zr::Fault code) {
                EXPECT_TRUE(code == zr::Fault::ImageOutOfMemory ||
                            code == zr::Fault::BufferOutOfMemory ||
                            code == zr::Fault::VectorOutOfMemory)
                    << site.name << " " << zr::code(code);
                ++failures;
            } catch (const std::bad_alloc&) {
                ++failures;
            }
            zr::fault::disarmAll();
        }
        EXPECT_GT(failures, 0) << site.name;
    }
    omp_set_num_threads(saved);
}

TEST(BilateralStage, LumaKeepsItsBrightRangeAndChromaIsClampedToItsOwn) {
    auto luma = planeOf(300, 300, 30000);
    Quenvar3DCTFilter f;
    f.bilateralStage(luma.get(), 0.01f, 5.0f, BilateralRange::Luma);
    EXPECT_NEAR(luma->roiRow(150)[150], 30000, 2);

    auto chroma = planeOf(300, 300, 25000); // above 0.64 x 32768
    f.bilateralStage(chroma.get(), 0.01f, 10.0f);
    EXPECT_NEAR(chroma->roiRow(150)[150], 20971, 2);
    EXPECT_NE(chroma->roiRow(0)[0], -32768); // the tiles' unwritten frame keeps the plane's value
}

// End to end: a photo-like scene with Gaussian noise of sigma 20/255 comes back at least 6 dB
// closer to the clean scene, with its edges.
TEST(Quenvar3DCTFilter, RunCleansANoisySceneAndKeepsItsEdges) {
    const float sigma = 20.0f / 255.0f;
    ScenePlanes s(480, 400, sigma, 11);
    const int frame = 16;
    double before[3];
    for (int c = 0; c < 3; ++c)
        before[c] = zrtest::compare(*s.noisy[c], *s.clean[c], frame).psnr(32767.0);
    Quenvar3DCTFilter f;
    const float level = sigma;
    const float layers[4] = {2.5f * level, 2.5f * level, 2.5f * level, 2.5f * level};
    const float ratios[4] = {1, 0.6f, 0.6f, 1};
    f.setParams(1, 0.3f, layers, ratios, 0.0f, 0.0f, 0.0f);
    for (int c = 0; c < 3; ++c) f.addPlane(s.noisy[c].get());
    ASSERT_EQ(f.run(), 0);
    for (int c = 0; c < 3; ++c) {
        const double after = zrtest::compare(*s.noisy[c], *s.clean[c], frame).psnr(32767.0);
        EXPECT_GT(after, before[c] + 6.0) << "plane " << c << ": " << before[c] << " -> " << after;
    }
    // Edges: the gradient energy along the sharp bar's edges survives.
    auto edgeEnergy = [&](const IMG<short, 1>& p) {
        double e = 0;
        for (int x = frame; x < s.w - frame; ++x) {
            const int y = int(0.1f * s.h) + 1; // the bar's top edge
            e += std::fabs(double(p.roiRow(y)[x]) - p.roiRow(y - 3)[x]);
        }
        return e;
    };
    EXPECT_GT(edgeEnergy(*s.noisy[0]), 0.8 * edgeEnergy(*s.clean[0]));
    zrtest::dump("filter_luma", s.noisy[0]->roiData, s.noisy[0]->step / 2, s.w, s.h, 1, 0, 32767);
}

} // namespace
