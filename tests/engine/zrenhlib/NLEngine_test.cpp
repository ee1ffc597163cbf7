#include "NLEngine.h"

#include "PyramidLap32f.h"

#include "faultinject.h"
#include "nl_test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace {

using nltest::Plane;

// Few distinct sizes: FFTW plans per patch and block size once per test process.
constexpr int kW = 96, kH = 80;
constexpr float kSigma = 0.02f;

// A signed chroma texture of small amplitude.
Plane chromaPlane(int w, int h, int variant) {
    Plane p = nltest::texturePlane(w, h, variant);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) p->roiRow(y)[x] = (p->roiRow(y)[x] - 0.55f) * 0.5f;
    return p;
}

// A clean luma/chroma triple and its noisy copy.
struct Triple {
    std::array<Plane, 3> clean, noisy;
    Triple(int w, int h, float sigma, unsigned seed) {
        clean[0] = nltest::texturePlane(w, h, 0);
        clean[1] = chromaPlane(w, h, 1);
        clean[2] = chromaPlane(w, h, 2);
        for (int i = 0; i < 3; ++i) noisy[i] = nltest::noisyCopy(*clean[i], sigma, seed + i);
    }
    std::array<Plane, 3> copies() const {
        return {nltest::copyPlane(*noisy[0]), nltest::copyPlane(*noisy[1]),
                nltest::copyPlane(*noisy[2])};
    }
};

std::array<IMG<float, 1>*, 3> raw(const std::array<Plane, 3>& p) {
    return {p[0].get(), p[1].get(), p[2].get()};
}

NLEngineParams measured(IMG<float, 1>& luma) {
    NLEngineParams p;
    EXPECT_EQ(estimateNLEngineParams(&luma, &p), 1);
    return p;
}

// process with the settings a caller would use for moderate noise.
struct ProcessArgs {
    float minGain = 0.11f, strength = 1.0f, blurSigma = 0.0f, rampFactor = 3.0f, noiseScale = 1.5f,
          sharpen = 0.0f, lumaSmooth = 0.0f, chromaDetail = 0.5f, cbKeep = 0.3f, crKeep = 0.3f,
          chromaSmooth = 0.3f;
    int run(NLEngine& e, IMG<float, 1>* const planes[3]) const {
        return e.process(planes, minGain, strength, blurSigma, rampFactor, noiseScale, sharpen,
                         lumaSmooth, chromaDetail, cbKeep, crKeep, 123.0f, chromaSmooth);
    }
};

struct JointArgs {
    float minGain = 0.11f, strength = 1.0f, blurSigma = 0.0f, rampFactor = 3.0f, noiseScale = 1.5f,
          chromaWeight = 1.0f, sharpen = 0.0f, sharpenIterations = 1.0f, lumaSmooth = 0.0f,
          chromaSmooth = 0.3f;
    int run(NLEngine& e, IMG<float, 1>* const planes[3]) const {
        return e.processJoint(planes, minGain, strength, blurSigma, rampFactor, noiseScale,
                              chromaWeight, sharpen, sharpenIterations, lumaSmooth, chromaSmooth);
    }
};

TEST(NLEngineInit, GeometryFollowsTheNoiseReferredToMidBrightness) {
    using G = NLEngine::Geometry;
    struct Case {
        float brightness, noise;
        bool tableSelect, pilotPass;
        G want;
    } cases[] = {
        // d = 0.05 x 0.5 / 0.4 = 0.0625.
        {0.4f, 0.05f, false, true, {12, 8, 3, 48}},
        {0.4f, 0.05f, true, false, {8, 12, 7, 32}},
        {0.4f, 0.05f, false, false, {8, 8, 4, 32}},
        {0.4f, 0.05f, true, true, {8, 8, 4, 32}},
        // Above mid brightness the level is taken as it is; each limit takes the next choice.
        {0.6f, 0.11764706f, false, false, {12, 12, 6, 48}},
        {0.6f, 0.11764705f, false, false, {8, 8, 4, 32}},
        {0.6f, 0.11764706f, false, true, {16, 12, 5, 64}},
        {0.6f, 0.17647059f, true, true, {12, 16, 8, 48}},
        {0.6f, 0.17647059f, false, true, {16, 16, 7, 64}},
        {0.6f, 0.15686275f, true, false, {12, 16, 9, 48}},
        {0.6f, 0.15686274f, true, false, {8, 12, 7, 32}},
        // At brightness 0.5 the scaling is the identity; below it, dark planes count as noisier.
        {0.5f, 0.12f, false, false, {12, 12, 6, 48}},
        {0.25f, 0.06f, false, false, {12, 12, 6, 48}},
        // No noise stays no noise at brightness 0; noise at brightness 0 is the largest.
        {0.0f, 0.0f, false, true, {12, 8, 3, 48}},
        {0.0f, 0.01f, false, true, {16, 16, 7, 64}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.brightness << " " << c.noise << " table "
                                        << c.tableSelect << " pilot " << c.pilotPass);
        NLEngineParams p;
        p[0] = c.brightness;
        p[1] = c.noise;
        const G g = NLEngine::geometryFor(p, c.tableSelect, c.pilotPass);
        EXPECT_EQ(g.maxGroup, c.want.maxGroup);
        EXPECT_EQ(g.patchSize, c.want.patchSize);
        EXPECT_EQ(g.step, c.want.step);
        EXPECT_EQ(g.blockSize, c.want.blockSize);
    }
}

TEST(NLEngineInit, MakesTheFilterForTheGeometryAndReplacesIt) {
    NLEngine e;
    EXPECT_TRUE(e.guidedFilter && e.cwt);
    EXPECT_FALSE(e.filter);
    EXPECT_EQ(e.init(nullptr, false, false), 4);
    EXPECT_FALSE(e.filter);

    NLEngineParams p;
    p[0] = 0.4f;
    p[1] = 0.01f;
    p[4] = 0.02f;
    ASSERT_EQ(e.init(&p, true, true), 0);
    ASSERT_TRUE(e.filter);
    EXPECT_EQ(e.params[4], 0.02f);
    EXPECT_TRUE(e.tableSelect);
    EXPECT_TRUE(e.pilotPass);
    EXPECT_EQ(e.filter->patchW, 8);
    EXPECT_EQ(e.filter->blockW, 32);
    EXPECT_EQ(e.filter->maxGroup, 8);
    EXPECT_EQ(e.filter->stepX, 4);
    EXPECT_EQ(e.filter->stepY, 4);
    e.filter->lambda = 99.0f; // marks the old filter
    ASSERT_EQ(e.init(&p, false, false), 0);
    EXPECT_EQ(e.filter->lambda, 1.25f);
    EXPECT_FALSE(e.pilotPass);
}

TEST(NLEngineProcess, VanishingStrengthWithoutStagesIsTheIdentity) {
    Triple t(kW, kH, kSigma, 1);
    NLEngine e;
    const NLEngineParams p = measured(*t.noisy[0]);
    ASSERT_EQ(e.init(&p, false, false), 0);
    auto planes = t.copies();
    ProcessArgs a;
    a.strength = 0.0f;
    a.chromaSmooth = 0.0f;
    ASSERT_EQ(a.run(e, raw(planes).data()), 0);
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(nltest::bitIdentical(*planes[i], *t.noisy[i])) << i;
    EXPECT_EQ(e.strength, 0.0f);

    JointArgs j;
    j.strength = 0.009f;
    j.chromaSmooth = 0.0f;
    ASSERT_EQ(j.run(e, raw(planes).data()), 0);
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(nltest::bitIdentical(*planes[i], *t.noisy[i])) << i;
}

TEST(NLEngineProcess, LowersTheErrorOfLumaAndChroma) {
    // Even and odd sizes (the detail pass matches on a padded copy of the luma then), with and
    // without the pilot pass, through process and processJoint.
    struct Case {
        int w, h;
        bool pilot, joint;
        double factor; // largest error left, as a fraction of the noisy one
    } cases[] = {{kW, kH, false, false, 0.3},
                 {kW, kH, true, false, 0.3},
                 {kW, kH, false, true, 0.4},
                 {kW + 1, kH + 1, true, false, 0.3},
                 {kW + 1, kH + 1, true, true, 0.4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.w << "x" << c.h << " pilot " << c.pilot << " joint " << c.joint);
        Triple t(c.w, c.h, kSigma, 2);
        NLEngine e;
        const NLEngineParams p = measured(*t.noisy[0]);
        ASSERT_EQ(e.init(&p, c.pilot, c.pilot), 0); // one geometry (8, 8, 4, 32) for both
        auto planes = t.copies();
        ASSERT_EQ(c.joint ? JointArgs().run(e, raw(planes).data())
                          : ProcessArgs().run(e, raw(planes).data()),
                  0);
        for (int i = 0; i < 3; ++i) {
            SCOPED_TRACE(i);
            const double before = zrtest::compare(*t.noisy[i], *t.clean[i]).meanSquaredError();
            EXPECT_LT(zrtest::compare(*planes[i], *t.clean[i]).meanSquaredError(),
                      c.factor * before);
            // Nothing undefined reaches the frame: no sample is further off than the noise.
            EXPECT_LT(nltest::maxAbsDiff(*planes[i], *t.clean[i]), 5 * kSigma);
        }
        EXPECT_EQ(e.strength, 1.0f);
    }
}

TEST(NLEngineProcess, SmallStrengthStillSmoothsAndSharpens) {
    // Below strength 0.009 only the bilateral stages and the sharpening run, with their
    // small-strength formulas.
    Triple t(kW, kH, kSigma, 3);
    NLEngine e;
    const NLEngineParams p = measured(*t.noisy[0]);
    ASSERT_EQ(e.init(&p, false, false), 0);
    struct Case {
        float lumaSmooth, chromaSmooth, sharpen;
        bool lumaChanges, chromaChanges;
    } cases[] = {{0.5f, 0.0f, 0.0f, true, false},
                 {0.0f, 0.5f, 0.0f, false, true},
                 {0.0f, 0.0f, 0.5f, true, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.lumaSmooth << " " << c.chromaSmooth << " " << c.sharpen);
        auto planes = t.copies();
        ProcessArgs a;
        a.strength = 0.0f;
        a.lumaSmooth = c.lumaSmooth;
        a.chromaSmooth = c.chromaSmooth;
        a.sharpen = c.sharpen;
        ASSERT_EQ(a.run(e, raw(planes).data()), 0);
        EXPECT_NE(nltest::bitIdentical(*planes[0], *t.noisy[0]), c.lumaChanges);
        EXPECT_NE(nltest::bitIdentical(*planes[1], *t.noisy[1]), c.chromaChanges);
        EXPECT_NE(nltest::bitIdentical(*planes[2], *t.noisy[2]), c.chromaChanges);
        for (int i = 0; i < 3; ++i) EXPECT_TRUE(nltest::allFinite(*planes[i])) << i;
    }
}

TEST(NLEngineProcess, FlatPlanesWithoutNoiseStayFlat) {
    // A zero noise level on flat planes makes the bilateral range sigma 0 (0 / 0 cells): the
    // stage must leave the planes as they are instead of writing NaN.
    NLEngine e;
    NLEngineParams zero;
    ASSERT_EQ(e.init(&zero, false, false), 0);
    std::array<Plane, 3> planes = {nltest::makePlane(kW, kH, 0.5f), nltest::makePlane(kW, kH, 0.0f),
                                   nltest::makePlane(kW, kH, -0.1f)};
    ProcessArgs a;
    a.strength = 0.0f;
    a.lumaSmooth = 1.0f;
    a.chromaSmooth = 1.0f;
    ASSERT_EQ(a.run(e, raw(planes).data()), 0);
    const float want[3] = {0.5f, 0.0f, -0.1f};
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(nltest::bitIdentical(*planes[i], *nltest::makePlane(kW, kH, want[i]))) << i;

    // With the luma filtering and wavelet stage too, flat stays flat and finite.
    a.strength = 1.0f;
    ASSERT_EQ(a.run(e, raw(planes).data()), 0);
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(nltest::allFinite(*planes[i])) << i;
        EXPECT_LT(nltest::maxAbsDiff(*planes[i], *nltest::makePlane(kW, kH, want[i])), 1e-4) << i;
    }
}

TEST(NLEngineProcess, StrongBlurCompensationAndSharpeningStayFinite) {
    // A wide blur sigma makes the compensation's spectrum ratios overflow at high frequencies.
    Triple t(kW, kH, kSigma, 9);
    for (bool pilot : {false, true}) {
        SCOPED_TRACE(pilot);
        NLEngine e;
        const NLEngineParams p = measured(*t.noisy[0]);
        ASSERT_EQ(e.init(&p, pilot, pilot), 0);
        auto planes = t.copies();
        ProcessArgs a;
        a.blurSigma = 6.0f;
        a.sharpen = 1.5f;
        a.lumaSmooth = 0.8f;
        a.chromaSmooth = 0.8f;
        ASSERT_EQ(a.run(e, raw(planes).data()), 0);
        auto joint = t.copies();
        JointArgs j;
        j.blurSigma = 6.0f;
        j.sharpen = 1.5f;
        j.sharpenIterations = 2.0f;
        ASSERT_EQ(j.run(e, raw(joint).data()), 0);
        for (int i = 0; i < 3; ++i) {
            EXPECT_TRUE(nltest::allFinite(*planes[i])) << i;
            EXPECT_TRUE(nltest::allFinite(*joint[i])) << i;
        }
    }
}

TEST(NLEngineProcess, JointBilateralOverridesSwitchTheStagesOn) {
    Triple t(kW, kH, kSigma, 4);
    NLEngine e;
    const NLEngineParams p = measured(*t.noisy[0]);
    ASSERT_EQ(e.init(&p, false, false), 0);
    JointArgs j;
    j.strength = 0.0f;
    j.chromaSmooth = 0.0f;
    const float luma[4] = {8.0f, 0.05f, -1.0f, -1.0f}, chroma[4] = {-1.0f, -1.0f, 8.0f, 0.05f};
    for (const float* ov : {luma, chroma}) {
        std::copy(ov, ov + 4, e.bilateralOverride);
        auto planes = t.copies();
        ASSERT_EQ(j.run(e, raw(planes).data()), 0);
        for (int i = 0; i < 3; ++i) {
            SCOPED_TRACE(testing::Message() << "luma override " << ov[0] << " plane " << i);
            const bool on = (i == 0) == (ov[0] > 0);
            const double before = zrtest::compare(*t.noisy[i], *t.clean[i]).meanSquaredError();
            if (on)
                EXPECT_LT(zrtest::compare(*planes[i], *t.clean[i]).meanSquaredError(),
                          0.8 * before);
            else
                EXPECT_TRUE(nltest::bitIdentical(*planes[i], *t.noisy[i]));
        }
    }
}

TEST(NLEngineProcess, RefusalsLeaveEveryPlaneUntouched) {
    NLEngineParams p;
    p[0] = 0.5f;
    p[1] = 0.02f; // geometry (8, 8, 4, 32): planes need 64 x 64
    NLEngine ready;
    ASSERT_EQ(ready.init(&p, false, false), 0);
    NLEngine fresh;
    struct Case {
        const char* what;
        NLEngine* engine;
        int w[3], h[3];
        int nullIndex; // -1: none
    } cases[] = {
        {"before init", &fresh, {kW, kW, kW}, {kH, kH, kH}, -1},
        {"31 x 100", &ready, {31, 31, 31}, {100, 100, 100}, -1},
        {"narrower than two blocks", &ready, {63, 63, 63}, {kH, kH, kH}, -1},
        {"lower than two blocks", &ready, {kW, kW, kW}, {63, 63, 63}, -1},
        {"Cb of another size", &ready, {kW, kW - 2, kW}, {kH, kH, kH}, -1},
        {"Cr of another size", &ready, {kW, kW, kW}, {kH, kH, kH + 1}, -1},
        {"null Cr", &ready, {kW, kW, kW}, {kH, kH, kH}, 2},
    };
    for (const Case& c : cases) {
        for (bool joint : {false, true}) {
            SCOPED_TRACE(testing::Message() << c.what << " joint " << joint);
            std::array<Plane, 3> planes, saved;
            for (int i = 0; i < 3; ++i) {
                planes[i] = nltest::randomPlane(c.w[i], c.h[i], 10 + i);
                saved[i] = nltest::copyPlane(*planes[i]);
            }
            auto ptrs = raw(planes);
            if (c.nullIndex >= 0) ptrs[c.nullIndex] = nullptr;
            c.engine->strength = 1.2f;
            ProcessArgs a;
            a.strength = 0.7f;
            a.lumaSmooth = a.chromaSmooth = a.sharpen = 0.5f;
            JointArgs j;
            j.strength = 0.7f;
            j.lumaSmooth = j.chromaSmooth = j.sharpen = 0.5f;
            EXPECT_EQ(joint ? j.run(*c.engine, ptrs.data()) : a.run(*c.engine, ptrs.data()), 4);
            for (int i = 0; i < 3; ++i) EXPECT_TRUE(nltest::bitIdentical(*planes[i], *saved[i]));
            EXPECT_EQ(c.engine->strength, 1.2f);
        }
    }
    EXPECT_EQ(ready.process(nullptr, 0.11f, 1, 0, 3, 1.5f, 0, 0, 0, 0, 0, 0, 0), 4);
}

TEST(NLEngineProcess, AllocationFailuresSurfaceAsTheirCodes) {
    Triple t(kW, kH, kSigma, 5);
    NLEngine e;
    const NLEngineParams p = measured(*t.noisy[0]);
    ASSERT_EQ(e.init(&p, true, true), 0);
    using zr::fault::Site;
    struct Case {
        const char* what;
        Site site;
        int nth;
        bool withHeap;
        int code;
    } cases[] = {
        {"first plane copy", Site::KitImage, 1, true, 102},
        {"a later plane", Site::KitImage, 6, true, 102},
        {"pyramid buffer", Site::KitVector, 1, false, 108},
        {"sweep share inside the parallel region", Site::Worker, 1, false, 111},
    };
    for (const Case& c : cases) {
        for (bool joint : {false, true}) {
            SCOPED_TRACE(testing::Message() << c.what << " joint " << joint);
            auto planes = t.copies();
            zr::fault::arm(c.site, c.nth, true);
            if (c.withHeap) zr::fault::arm(Site::Heap, 1, true);
            int code = 0;
            try {
                joint ? JointArgs().run(e, raw(planes).data())
                      : ProcessArgs().run(e, raw(planes).data());
            } catch (zr::Fault thrown) {
                code = zr::code(thrown);
            }
            zr::fault::disarmAll();
            EXPECT_EQ(code, c.code);
        }
    }
    // The engine still works afterwards.
    auto planes = t.copies();
    ASSERT_EQ(ProcessArgs().run(e, raw(planes).data()), 0);
    EXPECT_LT(zrtest::compare(*planes[0], *t.clean[0]).meanSquaredError(),
              0.3 * zrtest::compare(*t.noisy[0], *t.clean[0]).meanSquaredError());
}

TEST(NLEngineSlot, KeepsTheEngineWhileModeAndParametersHold) {
    struct Flags {
        int mode;
        bool tableSelect, pilotPass;
    } flags[] = {
        {0, true, false}, {1, false, false}, {2, true, true}, {3, false, true}, {-1, false, true}};
    for (const Flags& f : flags) {
        bool t = !f.tableSelect, p = !f.pilotPass;
        NLEngineSlot::modeFlags(f.mode, &t, &p);
        EXPECT_EQ(t, f.tableSelect) << f.mode;
        EXPECT_EQ(p, f.pilotPass) << f.mode;
    }

    NLEngineParams p;
    p[0] = 0.5f;
    p[1] = 0.02f; // geometry (8, 8, 4, 32) in modes 1 and 2
    NLEngineSlot slot;
    NLEngine& e = slot.engineFor(1, p);
    EXPECT_FALSE(e.tableSelect);
    EXPECT_FALSE(e.pilotPass);
    e.bilateralOverride[0] = 5.0f; // marks this engine
    struct Step {
        int mode;
        int index;
        float delta;
        bool kept;
    } steps[] = {{1, 5, 0.9e-6f, true},
                 {1, 0, -0.9e-6f, true},
                 {1, 2, 3e-6f, false},
                 {2, 0, 0.0f, false},
                 {2, 0, 0.0f, true}};
    for (const Step& st : steps) {
        SCOPED_TRACE(testing::Message() << st.mode << " " << st.index << " " << st.delta);
        NLEngineParams q = slot.params;
        q[st.index] += st.delta;
        NLEngine& now = slot.engineFor(st.mode, q);
        EXPECT_EQ(now.bilateralOverride[0] == 5.0f, st.kept);
        EXPECT_EQ(now.pilotPass, st.mode == 2);
        now.bilateralOverride[0] = 5.0f;
    }

    Triple t(kW, kH, kSigma, 8);
    auto planes = t.copies();
    NLEngine& last = slot.engineFor(2, slot.params);
    last.bilateralOverride[0] = -1.0f;
    ASSERT_EQ(slot.process(2, slot.params, raw(planes).data(), 0.11f, 1.0f, 0.0f, 0.0f, 0.0f, 0.5f,
                           0.3f, 0.3f, 0.3f),
              0);
    EXPECT_EQ(slot.engine->rampFactor, 3.0f);
    EXPECT_EQ(slot.engine->noiseScale, 1.5f);
    EXPECT_LT(zrtest::compare(*planes[0], *t.clean[0]).meanSquaredError(),
              0.3 * zrtest::compare(*t.noisy[0], *t.clean[0]).meanSquaredError());
}

TEST(NLEngine2, InitMakesTheFilterForThePhaseCountOrRefuses) {
    NLEngine2 e;
    struct Bad {
        int phases, size;
    } bad[] = {{0, 64}, {4, 64}, {-1, 64}, {2, 15}, {3, 23}, {1, 9}};
    for (const Bad& b : bad) {
        SCOPED_TRACE(testing::Message() << b.phases << " " << b.size);
        EXPECT_EQ(e.init(b.phases, b.size, false), 4);
        EXPECT_FALSE(e.lumaFilter);
        EXPECT_FALSE(e.planeFilter);
        EXPECT_EQ(e.phases, 2);
        EXPECT_EQ(e.minSize, 32);
    }
    struct Good {
        int phases, size;
        bool compact;
        int block, step, group;
    } good[] = {{1, 64, false, 64, 4, 16},
                {1, 64, true, 64, 5, 8},
                {2, 64, false, 32, 3, 12},
                {2, 64, true, 32, 4, 8}};
    for (const Good& g : good) {
        SCOPED_TRACE(testing::Message() << g.phases << " " << g.size << " " << g.compact);
        ASSERT_EQ(e.init(g.phases, g.size, g.compact), 0);
        EXPECT_EQ(e.phases, g.phases);
        EXPECT_EQ(e.minSize, g.size);
        EXPECT_EQ(e.compact, g.compact);
        if (g.phases == 1) {
            ASSERT_TRUE(e.lumaFilter);
            EXPECT_FALSE(e.planeFilter);
            EXPECT_EQ(e.lumaFilter->patchW, 10);
            EXPECT_EQ(e.lumaFilter->blockW, g.block);
            EXPECT_EQ(e.lumaFilter->stepX, g.step);
            EXPECT_EQ(e.lumaFilter->maxGroup, g.group);
        } else {
            ASSERT_TRUE(e.planeFilter);
            EXPECT_FALSE(e.lumaFilter);
            EXPECT_EQ(e.planeFilter->patchW, 8);
            EXPECT_EQ(e.planeFilter->blockW, g.block);
            EXPECT_EQ(e.planeFilter->stepY, g.step);
            EXPECT_EQ(e.planeFilter->maxGroup, g.group);
        }
    }
}

TEST(NLEngine2, LowersTheErrorOfANoisyPlane) {
    Plane clean = nltest::texturePlane(kW, kH);
    Plane noisy = nltest::noisyCopy(*clean, kSigma, 6);
    const double before = zrtest::compare(*noisy, *clean).meanSquaredError();
    for (int phases : {1, 2, 3}) {
        SCOPED_TRACE(phases);
        NLEngine2 e;
        ASSERT_EQ(e.init(phases, 64, false), 0);
        Plane plane = nltest::copyPlane(*noisy);
        float p[2] = {0.0f, 0.0f}; // measured first and written back
        ASSERT_EQ(e.process(plane.get(), p, 1.5f, 3.0f, 1.5f), 0);
        EXPECT_GT(p[0], 0.3f * kSigma);
        EXPECT_LT(p[0], 3.0f * kSigma);
        EXPECT_EQ(e.strength, 1.5f);
        EXPECT_TRUE(nltest::allFinite(*plane));
        EXPECT_LT(zrtest::compare(*plane, *clean).meanSquaredError(), 0.5 * before);

        // The measurement alone gives the same level; a given level is kept.
        float q[2] = {-1, -1};
        ASSERT_EQ(e.estimateNoise(noisy.get(), q), 1);
        EXPECT_NEAR(q[0], p[0], 1e-3f * p[0]);
        const float given[2] = {0.03f, 0.7f};
        float r[2] = {given[0], given[1]};
        plane = nltest::copyPlane(*noisy);
        ASSERT_EQ(e.process(plane.get(), r, 1.5f, 3.0f, 1.5f), 0);
        EXPECT_EQ(r[0], given[0]);
        EXPECT_EQ(r[1], given[1]);
    }
}

TEST(NLEngine2, VanishingStrengthIsCloseToTheIdentity) {
    Plane noisy = nltest::noisyCopy(*nltest::texturePlane(kW, kH), kSigma, 7);
    for (int phases : {1, 2}) {
        SCOPED_TRACE(phases);
        NLEngine2 e;
        ASSERT_EQ(e.init(phases, 64, false), 0);
        Plane plane = nltest::copyPlane(*noisy);
        float p[2] = {kSigma, 0.0f};
        ASSERT_EQ(e.process(plane.get(), p, 1e-6f, 3.0f, 1.5f), 0);
        EXPECT_LT(nltest::maxAbsDiff(*plane, *noisy), 2e-5);
    }
}

TEST(NLEngine2, RefusalsLeaveThePlaneAndRecordUntouched) {
    NLEngine2 fresh, two, one;
    ASSERT_EQ(two.init(2, 64, false), 0);
    ASSERT_EQ(one.init(1, 64, false), 0);
    NLEngine2 smallSubImages; // sub-images of a 40 x 40 plane are 20 x 20, the block 32
    ASSERT_EQ(smallSubImages.init(2, 64, false), 0);
    smallSubImages.minSize = 32;
    NLEngine2 fourPhases;
    ASSERT_EQ(fourPhases.init(2, 64, false), 0);
    fourPhases.phases = 4;
    NLEngine2 zeroPhases;
    ASSERT_EQ(zeroPhases.init(2, 64, false), 0);
    zeroPhases.phases = 0;
    struct Case {
        const char* what;
        NLEngine2* e;
        int w, h;
        bool nullPlane, nullRecord;
        bool estimateRefused; // estimateNoise has its own rules (no filter needed)
    } cases[] = {
        {"before init", &fresh, kW, kH, false, false, false},
        {"narrower than minSize", &two, 63, kH, false, false, true},
        {"lower than minSize", &one, kW, 63, false, false, true},
        {"sub-images smaller than the block", &smallSubImages, 40, 40, false, false, false},
        {"phases 4", &fourPhases, kW, kH, false, false, true},
        {"phases 0", &zeroPhases, kW, kH, false, false, true},
        {"null plane", &two, kW, kH, true, false, true},
        {"null record", &two, kW, kH, false, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Plane plane = nltest::randomPlane(c.w, c.h, 3);
        Plane saved = nltest::copyPlane(*plane);
        float p[2] = {0.0f, 0.0f};
        const float strength = c.e->strength;
        EXPECT_EQ(c.e->process(c.nullPlane ? nullptr : plane.get(), c.nullRecord ? nullptr : p,
                               0.5f, 3.0f, 1.5f),
                  4);
        EXPECT_TRUE(nltest::bitIdentical(*plane, *saved));
        EXPECT_EQ(p[0], 0.0f);
        EXPECT_EQ(p[1], 0.0f);
        EXPECT_EQ(c.e->strength, strength);
        if (c.estimateRefused) {
            float out[2] = {-1, -1};
            EXPECT_EQ(c.e->estimateNoise(c.nullPlane ? nullptr : plane.get(),
                                         c.nullRecord ? nullptr : out),
                      0);
            EXPECT_TRUE(nltest::bitIdentical(*plane, *saved));
            EXPECT_EQ(out[0], -1.0f);
        }
    }
}

// A gently graded plane at mid brightness with white noise of sigma.
Plane gradedNoise(int w, int h, float sigma, unsigned seed) {
    Plane p = nltest::makePlane(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) p->roiRow(y)[x] = 0.4f + 0.2f * x / w + 0.05f * y / h;
    return nltest::noisyCopy(*p, sigma, seed);
}

TEST(EstimateNLEngineParams, TracksTheNoiseLevel) {
    // Large enough that the estimator's two-pixel frame of unfiltered brightness (see
    // CrossMedianNoiseEstimator) does not coarsen its histogram much on the half-size level.
    const int W = 512, H = 384;
    NLEngineParams prev;
    for (float sigma : {0.01f, 0.02f, 0.04f}) {
        SCOPED_TRACE(sigma);
        Plane plane = gradedNoise(W, H, sigma, 11);
        NLEngineParams p;
        ASSERT_EQ(estimateNLEngineParams(plane.get(), &p), 1);
        PyramidLap32f pyr;
        ASSERT_EQ(pyr.build(plane.get(), 1, false), 0);
        double mean = 0;
        for (int y = 0; y < H / 2; ++y)
            for (int x = 0; x < W / 2; ++x) mean += pyr.level[1]->roiRow(y)[x];
        mean /= double(W / 2) * (H / 2);
        EXPECT_NEAR(p[0], mean, 1e-6);
        EXPECT_EQ(p[3], p[0]);
        // The fine level is 1.5 x the measured one.
        EXPECT_GT(p[1], 1.5f * 0.7f * sigma);
        EXPECT_LT(p[1], 1.5f * 1.4f * sigma);
        EXPECT_GT(p[4], 0.0f);
        if (prev[1] > 0) {
            EXPECT_GT(p[1] / prev[1], 1.7f);
            EXPECT_LT(p[1] / prev[1], 2.3f);
            EXPECT_GT(p[4] / prev[4], 1.7f);
            EXPECT_LT(p[4] / prev[4], 2.3f);
        }
        prev = p;
    }
}

TEST(EstimateNLEngineParams, RefusesAMissingPlaneOrRecord) {
    NLEngineParams p;
    p[0] = 7.0f;
    EXPECT_EQ(estimateNLEngineParams(nullptr, &p), 0);
    EXPECT_EQ(p[0], 7.0f);
    Plane plane = nltest::makePlane(8, 8, 0.5f);
    EXPECT_EQ(estimateNLEngineParams(plane.get(), nullptr), 0);
}

} // namespace
