/*
 * Checks a patch-group denoiser through whole-plane runs and through its separate steps. A run
 * takes match planes to find similar patches, a guide or pilot to derive the gains, and up to
 * several source planes that are filtered with those gains into separate destinations. setParams
 * has to come before filterPlanes, and its distance threshold also depends on whether the previous
 * filterPlanes call had a pilot, so most tests build a new filter for each case. The later tests
 * call the gain functions, pickGroup and the work buffer directly, with inputs small enough to
 * work out by hand.
 */
#include "NLImQvCn.h"

#include "faultinject.h"
#include "nl_test_util.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

using nltest::Plane;

// Width and height differ so that mixing them up changes the result. Both exceed the block size of
// 32 used in these tests; a plane narrower than a block is refused.
constexpr int kW = 96, kH = 80;
constexpr float kSigma = 0.02f;

// The engine's coarse-pass settings: gain floor 0.11, threshold factor lambda, ramp 3, noise
// level sigma, distance scale 1.5 and floor 0.03, noise scale 1.5, exclusion 1, no blur.
void setTypical(CNLImQvCn& f, float lambda, float sigma = kSigma, float blurSigma = 0.0f) {
    f.setParams(0.11f, lambda, 3.0f, sigma, 1.5f, 0.03f, 1.5f, 1, blurSigma);
}

// The returned pointers are borrowed: v has to keep owning its planes for as long as the result is
// in use.
std::vector<IMG<float, 1>*> raw(const std::vector<Plane>& v) {
    std::vector<IMG<float, 1>*> r;
    for (const Plane& p : v) r.push_back(p.get());
    return r;
}

// With lambda at 1e-6 the threshold is almost zero, so gains are close to 1 and the output must
// equal the source whatever patches were grouped. That isolates the transforms, window and overlap
// weighting from the shrinkage: an error in their normalisation appears here as a plain
// difference.
TEST(NLImQvCnFilter, VanishingStrengthIsTheIdentity) {
    struct Case {
        int nPlanes;
        bool withPilot;
    } cases[] = {{1, false}, {3, false}, {1, true}, {3, true}};
    Plane clean = nltest::texturePlane(kW, kH);
    Plane noisy = nltest::noisyCopy(*clean, kSigma, 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.nPlanes << " planes, pilot " << c.withPilot);
        CNLImQvCn f(12, 1, 8, 32);
        setTypical(f, 1e-6f);
        std::vector<Plane> src, dst;
        for (int i = 0; i < c.nPlanes; ++i) {
            // Each source has its own texture and noise seed, and none is the guide, so writing a
            // plane to the wrong destination or returning the guide fails the comparison.
            src.push_back(nltest::noisyCopy(*nltest::texturePlane(kW, kH, i), kSigma, 10 + i));
            // The fill of -7 exposes pixels that the filter never writes, as they would still hold
            // it.
            dst.push_back(nltest::makePlane(kW, kH, -7.0f));
        }
        IMG<float, 1>* match[1] = {noisy.get()};
        auto s = raw(src), d = raw(dst);
        ASSERT_EQ(f.filterPlanes(1, match, noisy.get(), c.withPilot ? clean.get() : nullptr,
                                 c.nPlanes, s.data(), d.data()),
                  0);
        for (int i = 0; i < c.nPlanes; ++i) EXPECT_LT(nltest::maxAbsDiff(*dst[i], *src[i]), 2e-5);
    }
}

TEST(NLImQvCnFilter, LowersTheErrorOfANoisyTexture) {
    Plane clean = nltest::texturePlane(kW, kH);
    Plane noisy = nltest::noisyCopy(*clean, kSigma, 2);
    const double before = zrtest::compare(*noisy, *clean).meanSquaredError();

    CNLImQvCn f(12, 1, 8, 32);
    setTypical(f, 1.75f);
    Plane first = nltest::makePlane(kW, kH);
    IMG<float, 1>* match[1] = {noisy.get()};
    IMG<float, 1>* src[1] = {noisy.get()};
    IMG<float, 1>* dst[1] = {first.get()};
    ASSERT_EQ(f.filterPlanes(1, match, noisy.get(), nullptr, 1, src, dst), 0);
    const double afterRamp = zrtest::compare(*first, *clean).meanSquaredError();
    // Noise of sigma 0.02 has a mean squared error near 0.0004, so the bound asks for less than
    // about 0.00012. Blurring away the texture would add error of its own and count against the
    // filter.
    EXPECT_LT(afterRamp, 0.3 * before) << before;

    // Second pass with the first result as pilot (Wiener gains), as the engine's pilot pass.
    Plane second = nltest::makePlane(kW, kH);
    // The strength is set again between the passes, after the first call and before the second,
    // because setParams takes the previous call into account.
    setTypical(f, 1.0f);
    // Only the matching and the gains use the cleaned first result. The source is still the noisy
    // plane, so detail lost in the first pass can come back. The output needs a new plane, since a
    // destination that is also an input is refused.
    IMG<float, 1>* match2[1] = {first.get()};
    dst[0] = second.get();
    ASSERT_EQ(f.filterPlanes(1, match2, noisy.get(), first.get(), 1, src, dst), 0);
    const double afterWiener = zrtest::compare(*second, *clean).meanSquaredError();
    EXPECT_LT(afterWiener, 0.3 * before) << before;
    EXPECT_TRUE(nltest::allFinite(*second));
}

TEST(NLImQvCnFilter, GainsComeFromTheGuideSoPlanesFilterLinearly) {
    // Filtering {A, 2A, B} gives {f(A), 2 f(A), f(B)}: a plane mix-up or a gain taken from the
    // filtered plane breaks it.
    Plane guide = nltest::noisyCopy(*nltest::texturePlane(kW, kH), kSigma, 3);
    Plane a = nltest::noisyCopy(*nltest::texturePlane(kW, kH, 1), kSigma, 4);
    Plane a2 = nltest::copyPlane(*a);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) a2->roiRow(y)[x] *= 2.0f;
    Plane b = nltest::noisyCopy(*nltest::texturePlane(kW, kH, 2), kSigma, 5);
    std::vector<Plane> out;
    for (int i = 0; i < 4; ++i) out.push_back(nltest::makePlane(kW, kH));

    CNLImQvCn f(12, 1, 8, 32);
    setTypical(f, 1.75f);
    IMG<float, 1>* match[1] = {guide.get()};
    IMG<float, 1>* src[3] = {a.get(), a2.get(), b.get()};
    IMG<float, 1>* dst[3] = {out[0].get(), out[1].get(), out[2].get()};
    ASSERT_EQ(f.filterPlanes(1, match, guide.get(), nullptr, 3, src, dst), 0);
    IMG<float, 1>* srcB[1] = {b.get()};
    IMG<float, 1>* dstB[1] = {out[3].get()};
    // B is filtered alone by the same filter object, so this also shows that the three-plane call
    // leaves nothing behind that alters the next one.
    ASSERT_EQ(f.filterPlanes(1, match, guide.get(), nullptr, 1, srcB, dstB), 0);

    double worst = 0, worstB = 0;
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            // Multiplying by the double 2.0 makes the subtraction run in double precision, so the
            // bound measures the filter's rounding and not the test's.
            worst = std::max(worst, std::fabs(2.0 * out[0]->roiRow(y)[x] - out[1]->roiRow(y)[x]));
            worstB =
                std::max(worstB, std::fabs(double(out[2]->roiRow(y)[x]) - out[3]->roiRow(y)[x]));
        }
    EXPECT_LT(worst, 1e-5);
    EXPECT_LT(worstB, 1e-5);
    EXPECT_GT(nltest::maxAbsDiff(*out[0], *a), 1e-3); // and it did filter
}

// Each patch holds the same value, so the weighted sum of overlapping patches divided by its
// weights must return 0.5, including at the borders where fewer patches overlap. The plane serves
// as match, guide and source at once, which is allowed because only destinations must be distinct.
TEST(NLImQvCnFilter, FlatNoiselessPlaneStaysFlat) {
    Plane flat = nltest::makePlane(kW, kH, 0.5f);
    Plane out = nltest::makePlane(kW, kH);
    CNLImQvCn f(12, 1, 8, 32);
    setTypical(f, 1.75f);
    IMG<float, 1>* m[1] = {flat.get()};
    IMG<float, 1>* d[1] = {out.get()};
    ASSERT_EQ(f.filterPlanes(1, m, flat.get(), nullptr, 1, m, d), 0);
    EXPECT_LT(nltest::maxAbsDiff(*out, *flat), 1e-6);
}

TEST(NLImQvCnFilter, DegenerateStrengthsAndBlurCompensationGiveNoNaN) {
    // Threshold 0 (lambda or sigma cap 0) leaves the ramp and Wiener gains without width, and a
    // very wide blur makes compensation factors infinite; the gains take their limits.
    Plane clean = nltest::texturePlane(kW, kH);
    Plane noisy = nltest::noisyCopy(*clean, kSigma, 6);
    struct Case {
        const char* what;
        float lambda, sigma, blur;
        bool pilot;
    } cases[] = {
        {"lambda 0", 0.0f, kSigma, 0.0f, false},
        {"lambda 0, pilot", 0.0f, kSigma, 0.0f, true},
        {"sigma cap 0", 1.5f, 0.0f, 0.0f, false},
        {"sigma cap 0, pilot", 1.5f, 0.0f, 0.0f, true},
        {"blur 1000", 1.5f, kSigma, 1000.0f, false},
        {"blur 1000, pilot", 1.5f, kSigma, 1000.0f, true},
    };
    for (const Case& c : cases) {
        CNLImQvCn f(12, 1, 8, 32);
        setTypical(f, c.lambda, c.sigma, c.blur);
        if (c.blur > 100) {
            bool anyInf = false;
            // The table has one factor per complex spectrum value, hence patchLen / 2 entries: a
            // patch of 8 has rows of 10 floats, so 80 floats and 40 factors.
            for (int k = 0; k < f.patchLen / 2; ++k) anyInf |= std::isinf(f.blurComp[k]);
            EXPECT_TRUE(anyInf) << c.what; // the case this row is meant to reach
        }
        Plane out = nltest::makePlane(kW, kH);
        IMG<float, 1>* m[1] = {noisy.get()};
        IMG<float, 1>* d[1] = {out.get()};
        ASSERT_EQ(f.filterPlanes(1, m, noisy.get(), c.pilot ? clean.get() : nullptr, 1, m, d), 0);
        EXPECT_TRUE(nltest::allFinite(*out)) << c.what;
        // Without a pilot, a zero coefficient stays zero under any finite gain, so the gain floor
        // costs nothing and the plane comes back unchanged within rounding.
        if (c.lambda == 0 || c.sigma == 0) { // every non-zero coefficient passes
            EXPECT_LT(nltest::maxAbsDiff(*out, *noisy), 2e-5) << c.what;
        }
    }
}

TEST(NLImQvCnFilter, OneAndFourThreadsAgree) {
    Plane noisy = nltest::noisyCopy(*nltest::texturePlane(kW, kH), kSigma, 7);
    auto run = [&](int threads) {
        nltest::ThreadCount tc(threads);
        CNLImQvCn f(12, 1, 8, 32);
        setTypical(f, 1.75f);
        Plane out = nltest::makePlane(kW, kH);
        IMG<float, 1>* m[1] = {noisy.get()};
        IMG<float, 1>* d[1] = {out.get()};
        // EXPECT is needed here: the ASSERT macros return without a value on failure, which does
        // not compile in a lambda that returns a Plane.
        EXPECT_EQ(f.filterPlanes(1, m, noisy.get(), nullptr, 1, m, d), 0);
        return out;
    };
    Plane one = run(1), four = run(4);
    EXPECT_LT(nltest::maxAbsDiff(*one, *four), 1e-5); // only the accumulation order differs
}

TEST(NLImQvCnFilter, RefusalsLeaveEveryOutputUntouched) {
    Plane g = nltest::randomPlane(64, 64, 1), s = nltest::randomPlane(64, 64, 2);
    // These sizes miss by the least possible amount: other is one row short with the right width,
    // and small is one column narrower than the block of 32.
    Plane other = nltest::randomPlane(64, 63, 3), small = nltest::randomPlane(31, 64, 4);
    Plane smallDst = nltest::makePlane(31, 64, -3.0f);
    Plane d0 = nltest::makePlane(64, 64, -3.0f), d1 = nltest::makePlane(64, 64, -4.0f);
    Plane ref0 = nltest::copyPlane(*d0), ref1 = nltest::copyPlane(*d1);
    IMG<float, 1>* none = nullptr;
    // Each row breaks one rule and names the code expected. In this table 2 stands for planes
    // whose sizes disagree, and 4 for bad counts, null planes, a plane smaller than a block and
    // destinations that overlap an input or each other.
    struct Case {
        const char* what;
        int nMatch;
        std::vector<IMG<float, 1>*> match;
        IMG<float, 1>* guide;
        IMG<float, 1>* pilot;
        int nPlanes;
        std::vector<IMG<float, 1>*> src, dst;
        int code;
    } cases[] = {
        {"13 planes", 1, {g.get()}, g.get(), none, 13, {}, {}, 4},
        {"no plane", 1, {g.get()}, g.get(), none, 0, {s.get()}, {d0.get()}, 4},
        {"4 match channels",
         4,
         {g.get(), g.get(), g.get(), g.get()},
         g.get(),
         none,
         1,
         {s.get()},
         {d0.get()},
         4},
        {"no match channel", 0, {g.get()}, g.get(), none, 1, {s.get()}, {d0.get()}, 4},
        {"null guide", 1, {g.get()}, none, none, 1, {s.get()}, {d0.get()}, 4},
        {"null source", 1, {g.get()}, g.get(), none, 2, {s.get(), none}, {d0.get(), d1.get()}, 4},
        {"guide of another size", 1, {g.get()}, other.get(), none, 1, {s.get()}, {d0.get()}, 2},
        {"pilot of another size", 1, {g.get()}, g.get(), other.get(), 1, {s.get()}, {d0.get()}, 2},
        {"second match channel of another size",
         2,
         {g.get(), other.get()},
         g.get(),
         none,
         1,
         {s.get()},
         {d0.get()},
         2},
        {"second source of another size",
         1,
         {g.get()},
         g.get(),
         none,
         2,
         {s.get(), other.get()},
         {d0.get(), d1.get()},
         2},
        {"second destination of another size",
         1,
         {g.get()},
         g.get(),
         none,
         2,
         {s.get(), s.get()},
         {d0.get(), other.get()},
         2},
        {"narrower than a block",
         1,
         {small.get()},
         small.get(),
         none,
         1,
         {small.get()},
         {smallDst.get()},
         4},
        {"destination is the source",
         1,
         {g.get()},
         g.get(),
         none,
         2,
         {s.get(), d1.get()},
         {d0.get(), d1.get()},
         4},
        {"destination is the guide", 1, {g.get()}, d0.get(), none, 1, {s.get()}, {d0.get()}, 4},
        {"one destination twice",
         1,
         {g.get()},
         g.get(),
         none,
         2,
         {s.get(), s.get()},
         {d0.get(), d0.get()},
         4},
    };
    Plane smallRef = nltest::copyPlane(*smallDst);
    for (auto& c : cases) {
        CNLImQvCn f(12, 1, 8, 32);
        setTypical(f, 1.5f);
        // Padding to 13 entries gives the row with 13 planes real pointers to pass. Entries
        // already listed keep their place, so the null source stays at index 1, and in the other
        // rows the padding lies beyond nPlanes.
        c.src.resize(13, s.get());
        c.dst.resize(13, d0.get());
        EXPECT_EQ(f.filterPlanes(c.nMatch, c.match.data(), c.guide, c.pilot, c.nPlanes,
                                 c.src.data(), c.dst.data()),
                  c.code)
            << c.what;
        EXPECT_TRUE(nltest::bitIdentical(*d0, *ref0)) << c.what;
        EXPECT_TRUE(nltest::bitIdentical(*d1, *ref1)) << c.what;
        EXPECT_TRUE(nltest::bitIdentical(*smallDst, *smallRef)) << c.what;
        // The filter is new for each case, so an unset weightSum shows that the refused call left
        // no accumulator behind.
        EXPECT_FALSE(f.weightSum) << c.what;
    }
}

// The gain functions work in place, reading a magnitude and overwriting it with its gain. Here
// that happens in the by-value parameter, so the caller's number is untouched.
float rampGain(float m, float T, float ramp, float minGain) {
    nlRampGains(&m, 1, T, ramp, minGain);
    return m;
}
float wienerGain(float m, float T, float minGain) {
    nlWienerGains(&m, 1, T, minGain);
    return m;
}

TEST(NLImQvCnGains, RampAndWienerGainsWithTheirLimits) {
    // Ramp: minGain 0.125, T 1, ramp 3.
    float g[5] = {0.5f, 1.0f, 2.0f, 3.0f, 4.0f};
    // The gain rises linearly from 0 at T to 1 at ramp * T, and is then held at minGain or above.
    // For magnitude 2 it is (2 - 1) / (3 - 1) = 0.5; at magnitude 1 the line gives 0, which the
    // floor lifts to 0.125.
    const float ramp[5] = {0.125f, 0.125f, 0.5f, 1.0f, 1.0f};
    nlRampGains(g, 5, 1.0f, 3.0f, 0.125f);
    for (int i = 0; i < 5; ++i) EXPECT_FLOAT_EQ(g[i], ramp[i]) << i;
    struct Case {
        const char* what;
        float got, expected;
    } cases[] = {
        {"ramp, T 0, zero coefficient", rampGain(0.0f, 0.0f, 3.0f, 0.125f), 0.125f},
        {"ramp, T 0, non-zero coefficient", rampGain(1e-30f, 0.0f, 3.0f, 0.125f), 1.0f},
        {"ramp of no width, below", rampGain(0.5f, 1.0f, 1.0f, 0.125f), 0.125f},
        {"ramp of no width, above", rampGain(1.5f, 1.0f, 1.0f, 0.125f), 1.0f},
        {"ramp, infinite magnitude", rampGain(INFINITY, 1.0f, 3.0f, 0.125f), 1.0f},
        {"Wiener", wienerGain(2.0f, 1.0f, 0.125f), 0.8f},
        {"Wiener floor", wienerGain(0.1f, 1.0f, 0.125f), 0.125f},
        {"Wiener, T 0, zero coefficient", wienerGain(0.0f, 0.0f, 0.0f), 0.0f},
        {"Wiener, T 0, non-zero coefficient", wienerGain(1e-3f, 0.0f, 0.0f), 1.0f},
        {"Wiener, infinite magnitude", wienerGain(INFINITY, 1.0f, 0.0f), 1.0f},
        {"Wiener, overflowing square", wienerGain(1e30f, 1.0f, 0.0f), 1.0f},
    };
    // The Wiener gain is m² / (m² + T²): 4 / 5 = 0.8 for magnitude 2, and 0.01 / 1.01 for 0.1,
    // which the floor replaces. The square of 1e30 exceeds the float range, where the plain
    // quotient would be infinity over infinity. A NaN fails these checks, as it equals nothing.
    for (const Case& c : cases) EXPECT_FLOAT_EQ(c.got, c.expected) << c.what;
}

TEST(NLImQvCnGains, BlurCompensationIsBuiltAboveItsThreshold) {
    CNLImQvCn f;
    f.setParams(0.125f, 1.25f, 3.0f, 0.02f, 1.5f, 0.03f, 1.5f, 1, 0.1f);
    ASSERT_TRUE(f.blurComp);
    // The first factor belongs to the zero frequency and stays exactly 1, so compensation does not
    // change the patch mean.
    EXPECT_EQ(f.blurComp[0], 1.0f);
    // A blur of one pixel: high frequencies are boosted, more at the highest.
    f.setParams(0.125f, 1.25f, 3.0f, 0.02f, 1.5f, 0.03f, 1.5f, 1, 1.0f);
    const int half = f.patchW / 2 + 1; // complex values per spectrum row
    EXPECT_EQ(f.blurComp[0], 1.0f);
    EXPECT_GT(f.blurComp[1], 1.0f);
    EXPECT_GT(f.blurComp[half - 1], f.blurComp[1]);
    // With a patch of 8, half is 5 and this index is 4 * 5 + 4 = 24, the highest frequency in both
    // directions. It must exceed entry 4, which is highest in x only.
    EXPECT_GT(f.blurComp[(f.patchH / 2) * half + half - 1], f.blurComp[half - 1]);
    // A table exists from the call before, so this also checks that setParams drops it when the
    // blur falls below the limit.
    f.setParams(0.125f, 1.25f, 3.0f, 0.02f, 1.5f, 0.03f, 1.5f, 1, 0.09f);
    EXPECT_FALSE(f.blurComp);
}

TEST(NLImQvCnGains, DistanceThresholdDependsOnThePreviousPilot) {
    CNLImQvCn f;
    f.setParams(0.125f, 1.25f, 3.0f, 0.02f, 1.5f, 0.03f, 1.5f, 1, 0);
    // The squared parameters appear here: 1.5² = 2.25, 0.02² = 0.0004 and 0.03² = 0.0009. The
    // threshold is 64 * (0.001296 + 0.0009), about 0.1405.
    EXPECT_FLOAT_EQ(f.distThresh, 64 * (1.44f * 2.25f * 0.0004f + 0.0009f));
    Plane p = nltest::randomPlane(40, 40, 1), out = nltest::makePlane(40, 40);
    IMG<float, 1>* m[1] = {p.get()};
    IMG<float, 1>* d[1] = {out.get()};
    ASSERT_EQ(f.filterPlanes(1, m, p.get(), p.get(), 1, m, d), 0);
    // The arguments are the same as before; the pilot passed to the call in between is what lowers
    // the result. The noise term halves and the floor term falls to a quarter, giving 64 *
    // (0.000648 + 0.000225), about 0.0559.
    f.setParams(0.125f, 1.25f, 3.0f, 0.02f, 1.5f, 0.03f, 1.5f, 1, 0);
    EXPECT_FLOAT_EQ(f.distThresh, 64 * (0.72f * 2.25f * 0.0004f + 0.25f * 0.0009f));
}

// A distance image of one block with chosen distances at candidate positions spaced beyond the
// exclusion zone, everything else far.
struct GroupFixture {
    CNLImQvCn f{12, 1, 8, 32};
    Plane dist = nltest::makePlane(32, 32, 1e10f);
    NLWorkBuf wb;
    // Candidate i sits on a grid five wide with a step of 4, starting at (4, 4), so a larger i
    // comes later in row-major order. Candidate 7 lands at x = 12, y = 8. Indices up to 24 stay
    // within 4 to 20, where a patch of 8 still fits the block of 32.
    void place(int i, float d) { dist->roiRow(4 + 4 * (i / 5))[4 + 4 * (i % 5)] = d; }
};

TEST(NLImQvCnGroups, GroupsStopAtTheThresholdAndAreCutToATransformDepth) {
    // The reference patch counts as a member, so the count is within + 1, limited to the filter's
    // maximum of 12. The depth is the largest transform size that the members fill: 6 candidates
    // give 7 members but a depth of 4, and a seventh raises it to 8.
    struct Case {
        int within; // candidates within distThresh
        int members, depth;
    } cases[] = {{0, 1, 1}, {1, 2, 2}, {2, 3, 2}, {4, 5, 4}, {6, 7, 4}, {7, 8, 8}, {20, 12, 12}};
    for (const Case& c : cases) {
        GroupFixture g;
        g.f.distThresh = 1.0f;
        // Accepted distances run from 0.5 to at most 0.69 and rejected ones start at 2, well clear
        // of the threshold of 1. They grow with i, so candidate 0 at (4, 4) is the closest in each
        // case.
        for (int i = 0; i < 24; ++i) g.place(i, i < c.within ? 0.5f + 0.01f * i : 2.0f + i);
        const int j = g.f.pickGroup(&g.wb, 0, 0, 0, 0, g.dist.get());
        EXPECT_EQ(j, c.members) << c.within;
        EXPECT_EQ(kNLGroupDepth[j], c.depth) << c.within;
        // Member 1 is the closest candidate even when it was rejected.
        EXPECT_EQ(g.wb.memberX[1], 4);
        EXPECT_EQ(g.wb.memberY[1], 4);
    }
}

TEST(NLImQvCnGroups, TiesGoToTheFirstCandidateInRowMajorOrder) {
    GroupFixture g;
    g.f.distThresh = 1.0f;
    g.place(7, 0.25f);
    g.place(3, 0.25f);
    g.place(12, 0.25f);
    g.f.pickGroup(&g.wb, 0, 0, 0, 0, g.dist.get());
    // Among the equal distances, candidate 3 at (16, 4) comes first and candidate 7 at (12, 8)
    // second; candidate 12 lies in a lower row.
    EXPECT_EQ(g.wb.memberX[1], 4 + 4 * 3);
    EXPECT_EQ(g.wb.memberY[1], 4);
    EXPECT_EQ(g.wb.memberX[2], 4 + 4 * 2);
    EXPECT_EQ(g.wb.memberY[2], 8);
}

TEST(NLImQvCnWorkBuf, AllocationFailuresAndABrokenGuardRaiseTheirCodes) {
    CNLImQvCn f;
    nltest::expectWorkBufAllocationCodes(f);
    NLWorkBuf* wb = f.createWorkBuf();
    // One gain per complex value takes workLen / 2 entries. At the default sizes that is 8 * 12 *
    // 10 / 2 = 480, so element 482 lies past them. The write itself goes unnoticed until
    // releaseWorkBuf checks the guard.
    wb->gains[wb->workLen / 2 + 2] = 0.0f; // an overrun of the gain buffer
    try {
        f.releaseWorkBuf(wb);
        ADD_FAILURE() << "guard";
    } catch (zr::Fault code) {
        EXPECT_EQ(code, zr::Fault::WorkBufferGuard);
    }
    // The same failure inside the sweep reaches filterPlanes's caller.
    Plane p = nltest::randomPlane(64, 64, 1), out = nltest::makePlane(64, 64);
    IMG<float, 1>* m[1] = {p.get()};
    IMG<float, 1>* d[1] = {out.get()};
    // The fault is armed only after the planes exist, directly before the call, so that it strikes
    // inside filterPlanes and not in the test's own preparation.
    zr::fault::arm(zr::fault::Site::KitVector, 1);
    try {
        f.filterPlanes(1, m, p.get(), nullptr, 1, m, d);
        ADD_FAILURE() << "sweep";
    } catch (zr::Fault code) {
        EXPECT_EQ(code, zr::Fault::VectorOutOfMemory);
    }
}

TEST(NLImQvCnSetup, ConstructorTablesAndWindow) {
    CNLImQvCn f(17, 2, 12, 32);
    EXPECT_EQ(f.groupLimit, 17);
    // A row of 12 real values has 12 / 2 + 1 = 7 complex ones in its spectrum, which take 14
    // floats. A patch is therefore 168 floats, and 17 of them fill the work length of 2856.
    EXPECT_EQ(f.patchRowLen, 14);
    EXPECT_EQ(f.patchLen, 12 * 14);
    EXPECT_EQ(f.workLen, 12 * 17 * 14);
    EXPECT_EQ(f.exclX, 2);
    // The plan tables are indexed by member count, not by depth. A single patch uses the 2-D plan,
    // and 5 members use the plan for depth 4, the size to which such a group is cut.
    EXPECT_EQ(f.fwdPlanBySize[1], f.plan2dFwd.get());
    EXPECT_EQ(f.fwdPlanBySize[17], f.plan3dFwd[4].get());
    EXPECT_EQ(f.invPlanBySize[5], f.plan3dInv[1].get());
    EXPECT_FLOAT_EQ(f.shrinkScale[3], 0.625f);
    EXPECT_FLOAT_EQ(f.shrinkScale[12], 1.0f);
    // Hamming: 0.08 at the ends, symmetric, h(x) h(y).
    const float h0 = 0.08f, h3 = float(0.54 - 0.46 * std::cos(2 * M_PI * 3 / 11));
    EXPECT_NEAR(f.window->roiRow(0)[0], h0 * h0, 1e-7);
    // Column 11 is the last of 12, so its factor is the end value 0.08, and the product is about
    // 0.6055 * 0.08 = 0.048.
    EXPECT_NEAR(f.window->roiRow(3)[11], h3 * h0, 1e-7);
    EXPECT_EQ(f.window->roiRow(3)[11], f.window->roiRow(11)[3]);
    // Group sizes outside 2 to 17 are clamped to the nearer end rather than refused.
    EXPECT_EQ(CNLImQvCn(1, 1, 8, 32).groupLimit, 2);
    EXPECT_EQ(CNLImQvCn(40, 1, 8, 32).groupLimit, 17);
    // The default constructor gives the group, patch and block sizes that the other tests pass
    // explicitly as 12, 8 and 32.
    CNLImQvCn d;
    EXPECT_EQ(d.maxGroup, 12);
    EXPECT_EQ(d.patchW, 8);
    EXPECT_EQ(d.blockW, 32);
}

} // namespace
