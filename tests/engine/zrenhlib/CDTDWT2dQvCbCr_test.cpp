#include "CDTDWT2dQvCbCr.h"

#include "wavelet_fixtures.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>

namespace {

using zrtest::cloneTile;
using zrtest::maxAbsDiff;
using zrtest::sameBits;

constexpr int kSide = 256; // a multiple of 32: four levels need no padding
constexpr int kLevels = 4;

struct Levels {
    float cb, cr, chromaCurve, luma, lumaCurve;
};

// A chroma tile after the shrinkage written out from its rules, in double precision: per level,
// the luma gain alone (level 0), the larger of the luma and the tile's own gain (level 1), the
// tile's own gain alone (levels 2 and 3), each (m - tau) / (2.5 tau + 1e-15) with
// tau = level / cwtLevelGain[l] x curve[l], clamped to [0, cap] with the caps 1.3, 1.1, 1.05, 1.
std::unique_ptr<GIMG<float>> referenceChroma(const IMG<float, 1>& luma, const IMG<float, 1>& chroma,
                                             float level, const Levels& p) {
    const int w = chroma.roiWidth, h = chroma.roiHeight;
    CwtTransform lt(w, h, kLevels), ct(w, h, kLevels);
    EXPECT_EQ(lt.image->load(luma.roiData, luma.step, w, h), 0);
    EXPECT_EQ(ct.image->load(chroma.roiData, chroma.step, w, h), 0);
    EXPECT_EQ(lt.forward(), 0);
    EXPECT_EQ(ct.forward(), 0);
    float curveL[6], curveC[6];
    CwtTransform::cwtThresholdCurve(p.lumaCurve, curveL);
    CwtTransform::cwtThresholdCurve(p.chromaCurve, curveC);
    const double caps[kLevels] = {1.3, 1.1, 1.05, 1.0};
    for (int l = 0; l < kLevels; ++l) {
        const double tauL = double(p.luma) / cwtLevelGain[l] * curveL[l];
        const double tauC = double(level) / cwtLevelGain[l] * curveC[l];
        for (int o = 0; o < 6; ++o) {
            GIMG<float>* re = ct.subband(l, o, true);
            GIMG<float>* im = ct.subband(l, o, false);
            const GIMG<float>* lre = lt.subband(l, o, true);
            const GIMG<float>* lim = lt.subband(l, o, false);
            for (int y = 0; y < re->roiHeight; ++y)
                for (int x = 0; x < re->roiWidth; ++x) {
                    float& a = re->roiRow(y)[x];
                    float& b = im->roiRow(y)[x];
                    const double mL = std::hypot(double(lre->roiRow(y)[x]), lim->roiRow(y)[x]);
                    const double mC = std::hypot(double(a), double(b));
                    const double gL = (mL - tauL) / (2.5 * tauL + 1e-15);
                    const double gC = (mC - tauC) / (2.5 * tauC + 1e-15);
                    const double g = l == 0 ? gL : l == 1 ? std::max(gL, gC) : gC;
                    const double G = std::clamp(g, 0.0, caps[l]);
                    a = float(a * G);
                    b = float(b * G);
                }
        }
    }
    EXPECT_EQ(ct.inverse(false), 0);
    auto out = std::make_unique<GIMG<float>>(w, h);
    ct.image->store(out->roiData, out->step, w, h);
    return out;
}

// Colour differences of a scene with edges where the luma has them, plus noise of sigma.
struct Tiles {
    std::unique_ptr<GIMG<float>> luma, cb, cr;
    Tiles(float sigma, unsigned seed) {
        const std::vector<float> rgb = zrtest::syntheticScene(kSide, kSide, seed);
        luma = std::make_unique<GIMG<float>>(kSide, kSide);
        cb = std::make_unique<GIMG<float>>(kSide, kSide);
        cr = std::make_unique<GIMG<float>>(kSide, kSide);
        std::mt19937 rng(seed);
        std::normal_distribution<float> n(0.0f, sigma);
        for (int y = 0; y < kSide; ++y)
            for (int x = 0; x < kSide; ++x) {
                const float* p = &rgb[(size_t(y) * kSide + x) * 3];
                const float Y = 0.299f * p[0] + 0.587f * p[1] + 0.114f * p[2];
                luma->roiRow(y)[x] = Y + n(rng);
                cb->roiRow(y)[x] = 0.49f * (p[2] - Y) + n(rng);
                cr->roiRow(y)[x] = 0.88f * (p[0] - Y) + n(rng);
            }
    }
};

// Both chroma tiles against the rules written out, with the live flags, caps and slopes: at the
// levels the program passes, with levels so low that every gain is capped, so high that only
// the luma-steered coefficients survive, and with a luma tile that is flat, whose level-0 gain
// removes every level-0 chroma coefficient. One transform for all tiles or the full set of
// three gives the same.
TEST(QuenvarC, EachLevelFollowsItsRuleAndCap) {
    struct Case {
        const char* what;
        Levels p;
        bool flatLuma;
    } cases[] = {
        {"program's levels", {0.01f, 0.012f, 0.13f, 0.052f, 0.13f}, false},
        {"tiny levels: every gain at its cap", {1e-6f, 1e-6f, 0.13f, 1e-6f, 0.13f}, false},
        {"huge chroma levels: luma-steered only", {50.0f, 50.0f, 0.13f, 0.02f, 0.13f}, false},
        {"curve arguments from other rows", {0.01f, 0.01f, 0.9f, 0.05f, 1.98f}, false},
        {"flat luma", {0.01f, 0.01f, 0.13f, 0.052f, 0.13f}, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Tiles t(0.02f, 11);
        if (c.flatLuma) {
            EXPECT_EQ(prim::set(0.4f, t.luma->roiData, t.luma->step, t.luma->roiSize()), prim::kOk);
        }
        const auto wantCb = referenceChroma(*t.luma, *t.cb, c.p.cb, c.p);
        const auto wantCr = referenceChroma(*t.luma, *t.cr, c.p.cr, c.p);
        for (bool lumaOnly : {true, false}) {
            DualTreeCwt d;
            ASSERT_EQ(d.init(kSide, kSide, kLevels, false, lumaOnly), 0);
            EXPECT_EQ(d.cb == nullptr, lumaOnly);
            auto cb = cloneTile(*t.cb), cr = cloneTile(*t.cr);
            const auto luma = cloneTile(*t.luma);
            ASSERT_EQ(quenvarC(d, *t.luma, *cb, *cr, c.p.cb, c.p.cr, c.p.chromaCurve, c.p.luma,
                               c.p.lumaCurve),
                      0);
            EXPECT_TRUE(sameBits(*luma, *t.luma)); // read only
            EXPECT_LT(maxAbsDiff(*cb, *wantCb), 2e-6) << "cb, one transform " << lumaOnly;
            EXPECT_LT(maxAbsDiff(*cr, *wantCr), 2e-6) << "cr, one transform " << lumaOnly;
        }
    }
}

// Tiles are filtered in place; every refusal leaves both chroma tiles as they were.
TEST(QuenvarC, RefusalsLeaveTheTilesUntouched) {
    Tiles t(0.02f, 4);
    const Levels p{0.01f, 0.01f, 0.13f, 0.05f, 0.13f};
    auto run = [&](DualTreeCwt& d, IMG<float, 1>& luma) {
        auto cb = cloneTile(*t.cb), cr = cloneTile(*t.cr);
        const int r = quenvarC(d, luma, *cb, *cr, p.cb, p.cr, p.chromaCurve, p.luma, p.lumaCurve);
        EXPECT_TRUE(sameBits(*cb, *t.cb));
        EXPECT_TRUE(sameBits(*cr, *t.cr));
        return r;
    };
    DualTreeCwt none; // never initialised: no transform
    EXPECT_EQ(run(none, *t.luma), 4);
    DualTreeCwt other;
    ASSERT_EQ(other.init(kSide + 32, kSide, kLevels, false, true), 0);
    EXPECT_EQ(run(other, *t.luma), 4);
    DualTreeCwt tooDeep; // the threshold curves have six levels
    ASSERT_EQ(tooDeep.init(kSide, kSide, 7, false, true), 0);
    EXPECT_EQ(run(tooDeep, *t.luma), 4);
}

// The same bits at one thread and at four: the transforms and the gain passes share their work
// out in strips that never show in the result.
TEST(QuenvarC, OneThreadAndFourGiveTheSameBits) {
    Tiles t(0.03f, 9);
    const Levels p{0.01f, 0.015f, 0.13f, 0.06f, 0.13f};
    const int threads = omp_get_max_threads();
    std::unique_ptr<GIMG<float>> out[2][2];
    for (int run = 0; run < 2; ++run) {
        omp_set_num_threads(run == 0 ? 1 : 4);
        DualTreeCwt d;
        ASSERT_EQ(d.init(kSide, kSide, kLevels, false, true), 0);
        out[run][0] = cloneTile(*t.cb);
        out[run][1] = cloneTile(*t.cr);
        EXPECT_EQ(quenvarC(d, *t.luma, *out[run][0], *out[run][1], p.cb, p.cr, p.chromaCurve,
                           p.luma, p.lumaCurve),
                  0);
    }
    omp_set_num_threads(threads);
    EXPECT_TRUE(sameBits(*out[0][0], *out[1][0]));
    EXPECT_TRUE(sameBits(*out[0][1], *out[1][1]));
}

} // namespace
