/*
 * Tests CwtGuidedFilter, which shrinks the wavelet coefficients of a target tile by gains drawn
 * from both the target and a guide tile. The expected tiles come from referenceGuided, which runs
 * its own two transforms and evaluates the gain in double precision. Params carries one set of
 * settings to both sides: setUp copies the slope and caps into the filter, while the two levels
 * and the curve argument go to quenvar with each call. A filter needs init for the tile's geometry
 * before quenvar will accept it. The other tests cover reuse, refusals, failed allocations and the
 * thread count.
 */
#include "CDTDWT2dQvCR.h"

#include "faultinject.h"
#include "wavelet_fixtures.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

namespace {

using zrtest::cloneTile;
using zrtest::maxAbsDiff;
using zrtest::sameBits;

// Three-value initialisers such as {0.05f, 0.03f, 0.13f} keep the default slope and caps, which
// are the values a newly constructed filter must have.
struct Params {
    float guideLevel, targetLevel, curveArg;
    float slope = 2.5f;
    // Upper bound of the gain, one per decomposition level; referenceGuided reads just the first
    // `levels` entries.
    float caps[8] = {1, 1, 1, 1, 1, 1, 1, 1};
};

// The target after the guided gain written out from its formula, in double precision; with
// targetOnly the guide's term is left out.
std::unique_ptr<GIMG<float>> referenceGuided(const IMG<float, 1>& target,
                                             const IMG<float, 1>& guide, int levels,
                                             const Params& p, bool targetOnly = false) {
    const int w = target.roiWidth, h = target.roiHeight;
    CwtTransform t(w, h, levels), g(w, h, levels);
    EXPECT_EQ(t.image->load(target.roiData, target.step, w, h), 0);
    EXPECT_EQ(g.image->load(guide.roiData, guide.step, w, h), 0);
    EXPECT_EQ(t.forward(), 0);
    EXPECT_EQ(g.forward(), 0);
    // One threshold factor per level, so this reference works for at most 6 levels.
    float curve[6];
    CwtTransform::cwtThresholdCurve(p.curveArg, curve);
    for (int l = 0; l < levels; ++l) {
        const double tauG = double(p.guideLevel) * curve[l];
        const double tauT = double(p.targetLevel) * curve[l];
        for (int o = 0; o < 6; ++o) {
            GIMG<float>* re = t.subband(l, o, true);
            GIMG<float>* im = t.subband(l, o, false);
            const GIMG<float>* gre = g.subband(l, o, true);
            const GIMG<float>* gim = g.subband(l, o, false);
            for (int y = 0; y < re->roiHeight; ++y)
                for (int x = 0; x < re->roiWidth; ++x) {
                    float& a = re->roiRow(y)[x];
                    float& b = im->roiRow(y)[x];
                    // The moduli are scaled by the level's gain before they meet the thresholds. G
                    // is a plain ratio, so it can be applied to the unscaled a and b below.
                    const double mT = std::hypot(double(a), double(b)) * cwtLevelGain[l];
                    const double mG =
                        std::hypot(double(gre->roiRow(y)[x]), double(gim->roiRow(y)[x])) *
                        cwtLevelGain[l];
                    // A ramp from 0 at tauT to 1 at (1 + slope) * tauT. With tauT 0.03 and slope
                    // 2.5, a modulus of 0.03 gives about 0 and 0.105 gives 0.075 / 0.075 = 1. The
                    // 1e-8 keeps the division finite when tauT is 0.
                    const double gT = (mT + 1e-10 - tauT) / (p.slope * tauT + 1e-8);
                    // Brings the target's modulus to the guide's modulus less its threshold: mG
                    // 0.08, tauG 0.05 and mT 0.06 give 0.03 / 0.06 = 0.5. The 1e-10 avoids
                    // dividing by a zero mT.
                    const double gG = (mG - tauG) / (mT + 1e-10);
                    // The larger gain wins, so detail found in either tile is enough to keep a
                    // coefficient. A cap above 1 lets the coefficient grow.
                    const double G =
                        std::clamp(targetOnly ? gT : std::max(gG, gT), 0.0, double(p.caps[l]));
                    a = float(a * G);
                    b = float(b * G);
                }
        }
    }
    EXPECT_EQ(t.inverse(false), 0);
    auto out = cloneTile(target);
    t.image->store(out->roiData, out->step, w, h);
    return out;
}

void setUp(CwtGuidedFilter& f, const Params& p) {
    f.slope = p.slope;
    std::copy(p.caps, p.caps + 8, f.gainCap);
}

TEST(CwtGuidedFilter, ConstructionAndInit) {
    CwtGuidedFilter f;
    EXPECT_EQ(f.width, 0);
    EXPECT_EQ(f.levels, 0);
    EXPECT_EQ(f.target, nullptr);
    EXPECT_EQ(f.guide, nullptr);
    EXPECT_EQ(f.slope, 2.5f);
    for (float c : f.gainCap) EXPECT_EQ(c, 1.0f);

    ASSERT_EQ(f.init(90, 70, 3), 0);
    ASSERT_NE(f.target, nullptr);
    ASSERT_NE(f.guide, nullptr);
    // With 3 levels both padded sizes are multiples of 16: 90 becomes 96 and 70 becomes 80.
    EXPECT_EQ(f.guide->paddedWidth(), 96);
    EXPECT_EQ(f.target->paddedHeight(), 80);
    const CwtTransform* t = f.target.get();
    const CwtTransform* g = f.guide.get();
    ASSERT_EQ(f.init(90, 70, 3), 0);
    EXPECT_EQ(f.target.get(), t);
    EXPECT_EQ(f.guide.get(), g);
    // A height of 72 fits the same 80 padded rows as 70 did, yet the filter must record the new
    // tile height.
    ASSERT_EQ(f.init(90, 72, 3), 0);
    EXPECT_EQ(f.height, 72);

    // Out of memory in the second transform: nothing half made is kept.
    zr::fault::arm(zr::fault::Site::KitImage, 60, true);
    zr::fault::arm(zr::fault::Site::Heap, 1, true);
    EXPECT_THROW(f.init(200, 200, 3), zr::Fault);
    zr::fault::disarmAll();
    EXPECT_EQ(f.target, nullptr);
    EXPECT_EQ(f.guide, nullptr);
    EXPECT_EQ(f.width, 0);
    // The failed init left width at 0, so the same geometry is built afresh here and not mistaken
    // for one already held.
    ASSERT_EQ(f.init(200, 200, 3), 0);
}

TEST(CwtGuidedFilter, GainsFollowTheirFormula) {
    struct Case {
        const char* name;
        int guide; // 0 zeros, 1 the clean texture, 2 another noisy texture
        Params p;
        bool targetOnly;
    };
    // With slope 1 the target's own gain is (m - tau) / tau, which passes 1 at 2 tau and meets the
    // first level's cap of 1.3 at 2.3 tau, so this case exercises gains above 1.
    Params capped{0.05f, 0.04f, 0.9f, 1.0f, {1.3f, 1.1f, 1.05f, 1.02f, 1.0f, 1.0f, 1, 1}};
    const Case cases[] = {
        // No guide detail: gG is negative everywhere and only the target's own gain is left.
        {"zero guide", 0, {0.05f, 0.03f, 0.13f}, true},
        {"clean guide", 1, {0.04f, 0.03f, 0.5f}, false},
        {"caps and slope", 2, capped, false},
    };
    for (auto [w, h, levels] : {std::tuple{96, 80, 3}, std::tuple{120, 100, 6}}) {
        const auto clean = zrtest::sceneLuma(w, h);
        const auto noisy = zrtest::withNoise(*clean, 0.02f, 21);
        auto zeros = cloneTile(*clean);
        for (int y = 0; y < h; ++y) std::fill(zeros->roiRow(y), zeros->roiRow(y) + w, 0.0f);
        const auto other = zrtest::withNoise(*clean, 0.02f, 22);
        const IMG<float, 1>* guides[3] = {zeros.get(), clean.get(), other.get()};
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.name << " " << w << "x" << h);
            CwtGuidedFilter f;
            ASSERT_EQ(f.init(w, h, levels), 0);
            setUp(f, c.p);
            auto tile = cloneTile(*noisy);
            auto guide = cloneTile(*guides[c.guide]);
            ASSERT_EQ(f.quenvar(*tile, *guide, c.p.guideLevel, c.p.targetLevel, c.p.curveArg), 0);
            const auto expected = referenceGuided(*noisy, *guide, levels, c.p, c.targetOnly);
            EXPECT_LT(maxAbsDiff(*tile, *expected), 2e-6);
            // Guards against a filter that does nothing: the tile must also differ visibly from
            // its input.
            EXPECT_GT(maxAbsDiff(*tile, *noisy), 1e-3);
            EXPECT_TRUE(sameBits(*guide, *guides[c.guide])) << "the guide is read only";
        }
    }
}

TEST(CwtGuidedFilter, ZeroLevelsAreTheIdentity) {
    const auto noisy = zrtest::withNoise(*zrtest::sceneLuma(75, 61), 0.02f, 23);
    const auto guide = zrtest::withNoise(*zrtest::sceneLuma(75, 61, 7), 0.05f, 24);
    for (int levels : {0, 1, 3}) {
        SCOPED_TRACE(levels);
        CwtGuidedFilter f;
        ASSERT_EQ(f.init(75, 61, levels), 0);
        auto tile = cloneTile(*noisy);
        // With tauT 0 the target's gain is about mT / 1e-8, which reaches the cap of 1 once mT is
        // near 1e-8; smaller coefficients are too weak to matter. The unrelated guide therefore
        // cannot alter the result. With 0 levels there are no bands to scale at all.
        ASSERT_EQ(f.quenvar(*tile, *cloneTile(*guide), 0.0f, 0.0f, 0.13f), 0);
        EXPECT_LT(maxAbsDiff(*tile, *noisy), 5e-6);
    }
}

// Infinite levels make the target's own gain inf x 0; the gain is then 0 and no NaN reaches
// the tile: only the low-pass image is left.
TEST(CwtGuidedFilter, InfiniteLevelsRemoveAllDetailWithoutNaN) {
    const float inf = std::numeric_limits<float>::infinity();
    const auto noisy = zrtest::withNoise(*zrtest::sceneLuma(72, 56), 0.02f, 31);
    Params none{0, 0, 0.13f};
    // Three caps suffice because the reference runs with 3 levels. Infinite levels can't be given
    // to it directly, as its formula would yield -inf / inf, a NaN.
    none.caps[0] = none.caps[1] = none.caps[2] = 0.0f; // the reference's gain 0 everywhere
    const auto lowPass = referenceGuided(*noisy, *noisy, 3, none);
    CwtGuidedFilter f;
    ASSERT_EQ(f.init(72, 56, 3), 0);
    auto tile = cloneTile(*noisy);
    ASSERT_EQ(f.quenvar(*tile, *cloneTile(*noisy), inf, inf, 0.13f), 0);
    EXPECT_LT(maxAbsDiff(*tile, *lowPass), 2e-6); // false for NaN too
}

TEST(CwtGuidedFilter, LowersTheErrorOfANoisyTexture) {
    const float sigma = 0.02f;
    const auto clean = zrtest::sceneLuma(160, 128);
    const auto noisy = zrtest::withNoise(*clean, sigma, 25);
    const double before = zrtest::compare(*noisy, *clean).meanSquaredError();
    CwtGuidedFilter f;
    ASSERT_EQ(f.init(160, 128, 3), 0);
    // Guided by itself, and by the clean texture.
    auto self = cloneTile(*noisy);
    // When a tile guides itself, mG equals mT. At a threshold of 0.06, a modulus of 0.12 gets 0.5
    // from the guide term and 0.06 / 0.15 = 0.4 from its own, so 0.5 is used; from 0.21 upwards
    // the gain is 1.
    ASSERT_EQ(f.quenvar(*self, *cloneTile(*noisy), 3 * sigma, 3 * sigma, 0.13f), 0);
    auto byClean = cloneTile(*noisy);
    ASSERT_EQ(f.quenvar(*byClean, *cloneTile(*clean), 3 * sigma, 3 * sigma, 0.13f), 0);
    EXPECT_LT(zrtest::compare(*self, *clean).meanSquaredError(), 0.6 * before);
    EXPECT_LT(zrtest::compare(*byClean, *clean).meanSquaredError(), 0.6 * before);
}

TEST(CwtGuidedFilter, RefusalsLeaveBothTilesUntouched) {
    const auto src = zrtest::withNoise(*zrtest::sceneLuma(80, 80), 0.02f, 26);
    const auto gsrc = zrtest::withNoise(*zrtest::sceneLuma(80, 80, 5), 0.02f, 27);
    struct Case {
        const char* name;
        int levels; // -1: no init
        int targetW, targetH, guideW, guideH;
    };
    // The filter is set up for 64x64, and one ROI side at a time is made a pixel short. Seven
    // levels pass init but are refused by quenvar, with the same code 4.
    const Case cases[] = {
        {"narrow target", 2, 63, 64, 64, 64},    {"low target", 2, 64, 63, 64, 64},
        {"narrow guide", 2, 64, 64, 63, 64},     {"low guide", 2, 64, 64, 64, 63},
        {"not initialised", -1, 64, 64, 64, 64}, {"7 levels", 7, 64, 64, 64, 64},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CwtGuidedFilter f;
        if (c.levels >= 0) {
            ASSERT_EQ(f.init(64, 64, c.levels), 0);
        }
        auto target = cloneTile(*src), guide = cloneTile(*gsrc);
        target->roiWidth = c.targetW;
        target->roiHeight = c.targetH;
        guide->roiWidth = c.guideW;
        guide->roiHeight = c.guideH;
        EXPECT_EQ(f.quenvar(*target, *guide, 0.05f, 0.05f, 0.13f), 4);
        // The full 80x80 ROI is restored so that the comparison also covers the pixels outside the
        // refused area.
        target->resetROI();
        guide->resetROI();
        EXPECT_TRUE(sameBits(*target, *src));
        EXPECT_TRUE(sameBits(*guide, *gsrc));
    }
}

// Out of memory in the parallel transform loop (the transforms' first temporaries) and in the
// orientation loop (the modulus images): the code comes out of the region, the target is kept,
// and the filter works again afterwards.
TEST(CwtGuidedFilter, AllocationFailuresInsideParallelLoopsThrowAndRecover) {
    using zr::fault::Site;
    const auto clean = zrtest::sceneLuma(96, 96);
    const auto noisy = zrtest::withNoise(*clean, 0.02f, 28);
    CwtGuidedFilter f;
    ASSERT_EQ(f.init(96, 96, 3), 0);
    // The order of the rounds matters: the first meets a filter without temporaries, the second
    // one that a successful run has already filled. The strings serve only as trace labels.
    for (const char* where : {"transforms", "orientations"}) {
        SCOPED_TRACE(where);
        auto tile = cloneTile(*noisy);
        zr::fault::arm(Site::KitImage, 1, true);
        zr::fault::arm(Site::Heap, 1, true);
        try {
            // OpenMP doesn't let an exception leave a parallel region, so reaching the catch below
            // means that it was caught inside and thrown again after the loop.
            f.quenvar(*tile, *cloneTile(*noisy), 0.06f, 0.06f, 0.13f);
            ADD_FAILURE() << "no exception";
        } catch (zr::Fault code) {
            EXPECT_EQ(code, zr::Fault::ImageOutOfMemory);
        }
        // The failures must be disarmed before the recovery run, which has to allocate again.
        zr::fault::disarmAll();
        EXPECT_TRUE(sameBits(*tile, *noisy));
        // Makes the transforms' temporaries, so the next round fails in the orientation loop.
        ASSERT_EQ(f.quenvar(*tile, *cloneTile(*noisy), 0.06f, 0.06f, 0.13f), 0);
        EXPECT_LT(zrtest::compare(*tile, *clean).meanSquaredError(),
                  zrtest::compare(*noisy, *clean).meanSquaredError());
    }
}

TEST(CwtGuidedFilter, OneThreadEqualsFour) {
    const auto noisy = zrtest::withNoise(*zrtest::sceneLuma(128, 96), 0.02f, 29);
    const auto guide = zrtest::withNoise(*zrtest::sceneLuma(128, 96), 0.01f, 30);
    std::unique_ptr<GIMG<float>> out[2];
    const int saved = omp_get_max_threads();
    for (int i = 0; i < 2; ++i) {
        // Set before init, so that both the setup and the filtering run with this thread count.
        omp_set_num_threads(i == 0 ? 1 : 4);
        CwtGuidedFilter f;
        ASSERT_EQ(f.init(128, 96, 4), 0);
        out[i] = cloneTile(*noisy);
        ASSERT_EQ(f.quenvar(*out[i], *cloneTile(*guide), 0.05f, 0.04f, 0.3f), 0);
    }
    // The setting outlives the test, so the earlier thread count is put back for those that
    // follow.
    omp_set_num_threads(saved);
    // Bit equality and no tolerance: the way the loops are shared among threads must not influence
    // the result.
    EXPECT_TRUE(sameBits(*out[0], *out[1]));
}

} // namespace
