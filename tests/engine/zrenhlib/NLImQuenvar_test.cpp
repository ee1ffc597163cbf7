#include "NLImQuenvar.h"

#include "faultinject.h"
#include "nl_test_util.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using nltest::Plane;

constexpr int kW = 96, kH = 80;

std::vector<IMG<float, 1>*> raw(const std::vector<Plane>& v) {
    std::vector<IMG<float, 1>*> r;
    for (const Plane& p : v) r.push_back(p.get());
    return r;
}

TEST(NLImQuenvarFilter, VanishingStrengthIsTheIdentity) {
    // lambda 0 makes every threshold 0 (only zero coefficients are removed); 1e-6 nearly so.
    for (float lambda : {0.0f, 1e-6f})
        for (int nPlanes : {1, 4}) {
            SCOPED_TRACE(testing::Message() << "lambda " << lambda << ", " << nPlanes << " planes");
            CNLImQuenvar f(4, 2, 10, 32);
            for (int j = 0; j < 4; ++j) {
                f.lambda[j] = lambda;
                f.sigmaCap[j] = 0.02f;
            }
            Plane guide = nltest::noisyCopy(*nltest::texturePlane(kW, kH), 0.02f, 1);
            std::vector<Plane> src, dst;
            for (int j = 0; j < nPlanes; ++j) {
                src.push_back(nltest::noisyCopy(*nltest::texturePlane(kW, kH, j), 0.02f, 2 + j));
                dst.push_back(nltest::makePlane(kW, kH, -9.0f));
            }
            auto s = raw(src), d = raw(dst);
            ASSERT_EQ(f.filterPlanes(guide.get(), nPlanes, s.data(), d.data()), 0);
            for (int j = 0; j < nPlanes; ++j) {
                EXPECT_LT(nltest::maxAbsDiff(*dst[j], *src[j]), 2e-5) << j;
                EXPECT_TRUE(nltest::allFinite(*dst[j]));
            }
        }
}

TEST(NLImQuenvarFilter, LowersTheErrorOfEveryPlaneWithItsOwnNoise) {
    const float sigmas[4] = {0.01f, 0.02f, 0.03f, 0.015f};
    std::vector<Plane> clean, noisy, out;
    for (int j = 0; j < 4; ++j) {
        clean.push_back(nltest::texturePlane(kW, kH, j));
        noisy.push_back(nltest::noisyCopy(*clean[j], sigmas[j], 20 + j));
        out.push_back(nltest::makePlane(kW, kH));
    }
    CNLImQuenvar f(4, 2, 10, 32);
    f.distFactor = 2.5f;
    for (int j = 0; j < 4; ++j) f.sigmaCap[j] = sigmas[j];
    auto s = raw(noisy), d = raw(out);
    ASSERT_EQ(f.filterPlanes(noisy[0].get(), 4, s.data(), d.data()), 0);
    for (int j = 0; j < 4; ++j) {
        const double before = zrtest::compare(*noisy[j], *clean[j]).meanSquaredError();
        const double after = zrtest::compare(*out[j], *clean[j]).meanSquaredError();
        EXPECT_LT(after, 0.4 * before) << "plane " << j;
    }
}

TEST(NLImQuenvarFilter, FlatPlaneGetsThresholdZeroAndPassesUnchanged) {
    // A clipped flat area: the best match equals the reference, so T = 0.
    Plane flat = nltest::makePlane(kW, kH, 1.0f);
    Plane out = nltest::makePlane(kW, kH);
    CNLImQuenvar f(4, 2, 10, 32);
    IMG<float, 1>* s[1] = {flat.get()};
    IMG<float, 1>* d[1] = {out.get()};
    ASSERT_EQ(f.filterPlanes(flat.get(), 1, s, d), 0);
    EXPECT_TRUE(nltest::allFinite(*out));
    EXPECT_LT(nltest::maxAbsDiff(*out, *flat), 1e-6);
}

TEST(NLImQuenvarFilter, OneAndFourThreadsAgree) {
    Plane noisy = nltest::noisyCopy(*nltest::texturePlane(kW, kH), 0.02f, 3);
    auto run = [&](int threads) {
        nltest::ThreadCount tc(threads);
        CNLImQuenvar f(4, 2, 10, 32);
        for (float& s : f.sigmaCap) s = 0.02f;
        Plane out = nltest::makePlane(kW, kH);
        IMG<float, 1>* s[1] = {noisy.get()};
        IMG<float, 1>* d[1] = {out.get()};
        EXPECT_EQ(f.filterPlanes(noisy.get(), 1, s, d), 0);
        return out;
    };
    Plane one = run(1), four = run(4);
    EXPECT_LT(nltest::maxAbsDiff(*one, *four), 1e-5); // only the accumulation order differs
}

TEST(NLImQuenvarFilter, RefusalsLeaveEveryOutputUntouched) {
    Plane g = nltest::randomPlane(64, 64, 1), s = nltest::randomPlane(64, 64, 2);
    Plane other = nltest::randomPlane(63, 64, 3), small = nltest::randomPlane(64, 20, 4);
    Plane smallDst = nltest::makePlane(64, 20, -5.0f);
    Plane d0 = nltest::makePlane(64, 64, -3.0f), d1 = nltest::makePlane(64, 64, -4.0f);
    Plane ref0 = nltest::copyPlane(*d0), ref1 = nltest::copyPlane(*d1);
    Plane smallRef = nltest::copyPlane(*smallDst);
    IMG<float, 1>* none = nullptr;
    struct Case {
        const char* what;
        IMG<float, 1>* guide;
        int nPlanes;
        std::vector<IMG<float, 1>*> src, dst;
        int code;
    } cases[] = {
        {"5 planes", g.get(), 5, {}, {}, 4},
        {"no plane", g.get(), 0, {s.get()}, {d0.get()}, 4},
        {"null guide", none, 1, {s.get()}, {d0.get()}, 4},
        {"null destination", g.get(), 2, {s.get(), s.get()}, {d0.get(), none}, 4},
        {"source of another size", g.get(), 1, {other.get()}, {d0.get()}, 2},
        {"second destination of another size",
         g.get(),
         2,
         {s.get(), s.get()},
         {d0.get(), other.get()},
         2},
        {"lower than a block", small.get(), 1, {small.get()}, {smallDst.get()}, 4},
        {"destination is the guide", d0.get(), 1, {s.get()}, {d0.get()}, 4},
        {"destination is a source", g.get(), 2, {s.get(), d0.get()}, {d0.get(), d1.get()}, 4},
    };
    for (auto& c : cases) {
        CNLImQuenvar f(4, 2, 10, 32);
        c.src.resize(5, s.get());
        c.dst.resize(5, d1.get());
        EXPECT_EQ(f.filterPlanes(c.guide, c.nPlanes, c.src.data(), c.dst.data()), c.code) << c.what;
        EXPECT_TRUE(nltest::bitIdentical(*d0, *ref0)) << c.what;
        EXPECT_TRUE(nltest::bitIdentical(*d1, *ref1)) << c.what;
        EXPECT_TRUE(nltest::bitIdentical(*smallDst, *smallRef)) << c.what;
        EXPECT_FALSE(f.weightSum[0]) << c.what;
    }
}

TEST(NLImQuenvarGains, ShrinkGainRampAndItsLimits) {
    struct Case {
        float m, T, ramp, expected;
    } cases[] = {
        {0.5f, 1, 3, 0}, {1, 1, 3, 0},      {2, 1, 3, 0.5f}, {3, 1, 3, 1},    {5, 1, 3, 1},
        {0, 0, 3, 0},    {1e-30f, 0, 3, 1}, {0.9f, 1, 1, 0}, {1.1f, 1, 1, 1}, {INFINITY, 1, 3, 1},
    };
    for (const Case& c : cases) {
        float g = c.m;
        nlShrinkGains(&g, 1, c.T, c.ramp);
        EXPECT_FLOAT_EQ(g, c.expected) << c.m << " " << c.T << " " << c.ramp;
    }
}

// A distance image with chosen distances for candidates 1, 2, ... at positions spaced beyond the
// exclusion zone (5 x 5), everything else far.
struct GroupFixture {
    explicit GroupFixture(int groupExp) : f(groupExp, 2, 8, 32) {}
    CNLImQuenvar f;
    Plane dist = nltest::makePlane(32, 32, 1e10f);
    NLWorkBuf wb;
    void setMembers(const std::vector<float>& d) {
        for (size_t i = 0; i < d.size(); ++i)
            dist->roiRow(5 + 5 * int(i / 4))[5 + 5 * int(i % 4)] = d[i];
    }
};

TEST(NLImQuenvarGroups, GroupSizeFollowsTheAdaptiveThreshold) {
    // d1..d3 = 1 give the threshold 2 x 0.333333 x 3 (distFactor 2).
    const std::vector<float> first3 = {1, 1, 1};
    auto seq = [&](std::vector<float> rest) {
        std::vector<float> d = first3;
        d.insert(d.end(), rest.begin(), rest.end());
        return d;
    };
    struct Case {
        const char* what;
        int groupExp;
        std::vector<float> dists;
        int n;
    } cases[] = {
        {"poor first matches still make 4", 4, {50, 60, 70, 80}, 4},
        {"members 4-7 within, 8 above", 4, seq({1.5f, 1.5f, 1.5f, 1.5f, 9}), 8},
        {"member 6 above", 4, seq({1.5f, 1.5f, 9, 1.5f}), 4},
        {"all within", 4, seq(std::vector<float>(12, 1.9f)), 16},
        {"11 taken, 12 above", 4, seq({1, 1, 1, 1, 1, 1, 1, 1, 9}), 12},
        {"maxGroup 4 stops after member 3", 2, seq({1, 1, 1, 1}), 4},
        {"maxGroup 8", 3, seq(std::vector<float>(12, 1.0f)), 8},
    };
    for (const auto& c : cases) {
        GroupFixture g(c.groupExp);
        g.setMembers(c.dists);
        EXPECT_EQ(g.f.pickGroup(&g.wb, 0, 0, 0, 0, g.dist.get()), c.n) << c.what;
        EXPECT_EQ(g.wb.memberX[1], 5) << c.what;
        EXPECT_EQ(g.wb.memberY[1], 5) << c.what;
        EXPECT_EQ(g.wb.memberX[3], 15) << c.what;
    }
}

TEST(NLImQuenvarWorkBuf, AllocationFailuresRaiseTheirCodes) {
    CNLImQuenvar f;
    EXPECT_EQ(f.maxGroup, 16);
    EXPECT_EQ(f.workLen, 8 * 16 * 10);
    nltest::expectWorkBufAllocationCodes(f);
    zr::fault::arm(zr::fault::Site::Worker, 1);
    try {
        CNLImQuenvar g(3, 2, 10, 32); // the base's planning buffer
        ADD_FAILURE() << "planning buffer";
    } catch (zr::Fault code) {
        EXPECT_EQ(code, zr::Fault::FftOutOfMemory);
    }
    EXPECT_EQ(CNLImQuenvar(9, 2, 10, 32).maxGroup, 16);
    EXPECT_EQ(CNLImQuenvar(0, 2, 10, 32).maxGroup, 4);
}

} // namespace
