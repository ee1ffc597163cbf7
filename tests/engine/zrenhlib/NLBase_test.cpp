/*
 * Tests the block sweep that non-local filters build on, through a subclass that records what the
 * sweep hands over. proc walks a grid of reference patches and, for each, calls TFdoABlock with
 * the patch position, its search block, the patch energy and an image of distances to the
 * candidates in that block. The recorded visits are compared with brute-force sums, an
 * independently built grid, or a run with another thread count; they arrive in no fixed order with
 * several threads, so they are sorted first where order matters. Further tests cover refusals,
 * exceptions, the candidate search, and the sizes of transforms and integral images.
 */
#include "NLBase.h"

#include "faultinject.h"
#include "prim_reduce.h"
#include "nl_test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <tuple>
#include <vector>

namespace {

using nltest::Plane;

// A sweep client that records every reference it is handed, with its distance image.
class RecordingNL : public CNLBase {
public:
    using CNLBase::CNLBase;

    // One call of TFdoABlock: the top-left corners of the reference patch (px, py) and of its
    // search block (bx, by), both in plane coordinates, plus the energy and distances received.
    struct Visit {
        int px, py, bx, by;
        float energy;
        std::vector<float> dist; // blockW x blockH, when kept
        // Orders by position alone. Clamping at the plane's edges can produce visits with the same
        // four numbers, and std::sort may leave those in either order, so index-wise comparisons
        // need such twins to carry equal data.
        bool operator<(const Visit& o) const {
            return std::tie(px, py, bx, by) < std::tie(o.px, o.py, o.bx, o.by);
        }
    };

    // Switched off where positions are enough: a 32 x 32 distance image costs 4096 bytes per
    // visit.
    bool keepDist = true;
    int throwAt = 0; // throw WorkBufferGuard on this call (1-based), 0: never
    std::atomic<int> calls{0};
    // Buffers created minus buffers released. It has to be back at 0 after proc, also when proc
    // ends with an exception; atomic because worker threads may change it together.
    std::atomic<int> liveWorkBufs{0};
    std::mutex m;
    std::vector<Visit> visits;

    NLWorkBuf* createWorkBuf() override {
        ++liveWorkBufs;
        return new NLWorkBuf;
    }
    void releaseWorkBuf(NLWorkBuf* wb) override {
        --liveWorkBufs;
        delete wb;
    }
    int TFdoABlock(NLWorkBuf*, int px, int py, int bx, int by, float energy,
                   IMG<float, 1>* dist) override {
        // The increment gives each call its own number, even across threads, so a single call
        // matches throwAt. Counting starts at 1, which is why 0 means no throw.
        if (++calls == throwAt) throw zr::Fault::WorkBufferGuard;
        Visit v{px, py, bx, by, energy, {}};
        // Rows are copied one at a time because the image may have a longer stride. In the packed
        // copy, candidate (bx + du, by + dv) is found at dv * blockW + du.
        if (keepDist)
            for (int y = 0; y < blockH; ++y)
                v.dist.insert(v.dist.end(), dist->roiRow(y), dist->roiRow(y) + blockW);
        // Taken after the distances are copied, so threads wait for one another only while
        // appending.
        std::lock_guard<std::mutex> lock(m);
        visits.push_back(std::move(v));
        return 0;
    }
    // Works on a copy and takes no lock, so call it after proc has returned.
    std::vector<Visit> sorted() {
        std::vector<Visit> v = visits;
        std::sort(v.begin(), v.end());
        return v;
    }
};

// Edge lengths of the square patch and block, and the grid step, in pixels.
struct Geometry {
    int patch, step, block;
};

// The constructor derives a step from the patch size, so the wanted step is set afterwards. The
// recorder is handed out by pointer because its mutex and atomics make it neither copyable nor
// movable.
std::unique_ptr<RecordingNL> makeRecorder(Geometry g) {
    auto r = std::make_unique<RecordingNL>(g.patch, g.block);
    r->stepX = r->stepY = g.step;
    return r;
}

// Sum of squared differences over the p x p pixels of all channels. The cast makes the subtraction
// run in double, so the reference is more exact than the float distances it judges.
double patchDistance(const std::vector<Plane>& ch, int ax, int ay, int bx, int by, int p) {
    double s = 0;
    for (const Plane& c : ch)
        for (int j = 0; j < p; ++j)
            for (int i = 0; i < p; ++i) {
                const double d = double(c->roiRow(ay + j)[ax + i]) - c->roiRow(by + j)[bx + i];
                s += d * d;
            }
    return s;
}

double patchEnergyRef(const std::vector<Plane>& ch, int x, int y, int p) {
    double s = 0;
    for (const Plane& c : ch)
        for (int j = 0; j < p; ++j)
            for (int i = 0; i < p; ++i)
                s += double(c->roiRow(y + j)[x + i]) * c->roiRow(y + j)[x + i];
    return s;
}

// The pointers are borrowed: ch has to outlive the result and keep its planes.
std::vector<IMG<float, 1>*> raw(const std::vector<Plane>& ch) {
    std::vector<IMG<float, 1>*> r;
    for (const Plane& c : ch) r.push_back(c.get());
    return r;
}

TEST(NLBaseSweep, DistancesMatchBruteForcePatchDistances) {
    const Geometry geometries[] = {{8, 3, 32}, {12, 4, 48}, {10, 5, 32}};
    nltest::ThreadCount tc(1);
    for (const Geometry g : geometries)
        for (int nChan = 1; nChan <= 3; ++nChan) {
            SCOPED_TRACE(testing::Message()
                         << "patch " << g.patch << " block " << g.block << " channels " << nChan);
            std::vector<Plane> ch;
            for (int c = 0; c < nChan; ++c) ch.push_back(nltest::randomPlane(80, 72, 10 + c));
            auto rec = makeRecorder(g);
            auto chans = raw(ch);
            ASSERT_EQ(rec->proc(chans.data(), nChan), 0);
            ASSERT_FALSE(rec->visits.empty());
            // Candidate positions per axis at which a whole patch fits in the block: 32 - 8 + 1 =
            // 25. Entries of the distance image beyond that are not checked.
            const int range = g.block - g.patch + 1;
            double worst = 0;
            // Every visit whose block touches the top or left edge (where the integral images
            // read index -1) and every third other one, all candidates each.
            const auto visits = rec->sorted();
            for (size_t i = 0; i < visits.size(); ++i) {
                const auto& v = visits[i];
                if (v.bx > 0 && v.by > 0 && i % 3 != 0) continue;
                const double e = patchEnergyRef(ch, v.px, v.py, g.patch);
                EXPECT_NEAR(v.energy, e, 1e-5 * e);
                for (int dv = 0; dv < range; ++dv)
                    for (int du = 0; du < range; ++du) {
                        const double ref =
                            patchDistance(ch, v.px, v.py, v.bx + du, v.by + dv, g.patch);
                        const double got = v.dist[size_t(dv) * g.block + du];
                        // The error is measured against the two patch energies, not against the
                        // distance, which is 0 for identical patches and would make a relative
                        // error meaningless.
                        const double scale = e + patchEnergyRef(ch, v.bx + du, v.by + dv, g.patch);
                        worst = std::max(worst, std::fabs(got - ref) / scale);
                    }
                // The reference itself is a candidate at distance 0.
                EXPECT_NEAR(v.dist[size_t(v.py - v.by) * g.block + (v.px - v.bx)], 0.0, 1e-4 * e);
            }
            EXPECT_LT(worst, 2e-6);
        }
}

TEST(NLBaseSweep, VisitsTheSpecifiedGridWithInnerColumnsTwice) {
    // Patch 8, step 3, block 32 on 80 x 72: positions x = 0, 3, .., 74 and bands y0 = 0, 6, ..,
    // 66, four references each clamped to the last patch, blocks starting 10 pixels up-left.
    const int W = 80, H = 72;
    auto rec = makeRecorder({8, 3, 32});
    rec->keepDist = false;
    Plane p = nltest::randomPlane(W, H, 3);
    IMG<float, 1>* chans[1] = {p.get()};
    ASSERT_EQ(rec->proc(chans, 1), 0);

    std::vector<RecordingNL::Visit> expected;
    // Twelve bands (y0 = 0 to 66) times 25 columns (x = 0 to 72) times four references give 1200
    // visits. Column 30, for example, is reached from x = 30 with its block at 20 and from x = 27
    // with its block at 17. At x = 72 both l values clamp to 72, so the same visit appears twice.
    for (int y0 = 0; y0 <= H - 3; y0 += 6)
        for (int x = 0; x <= W - 6; x += 3)
            for (int k = 0; k < 2; ++k)
                for (int l = 0; l < 2; ++l)
                    expected.push_back({std::min(x + 3 * l, W - 8),
                                        std::min(y0 + 3 * k, H - 8),
                                        std::min(W - 32, std::max(0, x - 10)),
                                        std::min(H - 32, std::max(0, y0 - 10)),
                                        0,
                                        {}});
    std::sort(expected.begin(), expected.end());
    const auto got = rec->sorted();
    ASSERT_EQ(got.size(), expected.size());
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].px, expected[i].px) << i;
        EXPECT_EQ(got[i].py, expected[i].py) << i;
        EXPECT_EQ(got[i].bx, expected[i].bx) << i;
        EXPECT_EQ(got[i].by, expected[i].by) << i;
    }
}

TEST(NLBaseSweep, EveryGeometryCoversTheWholePlaneUpToTheEdges) {
    // The engines' geometries (patch, step, block); the widths run through every residue of the
    // band height, which decides whether the last column or row is reached.
    const Geometry geometries[] = {{8, 3, 32},  {8, 4, 32},  {12, 7, 32}, {16, 9, 48},
                                   {12, 6, 48}, {16, 8, 48}, {8, 3, 48},  {12, 5, 64},
                                   {16, 7, 64}, {10, 5, 32}, {10, 4, 32}, {8, 8, 16}};
    nltest::ThreadCount tc(1); // the visits do not depend on it (tested below)
    // Bands are two steps high, so 2 * step consecutive widths run through all residues: for step
    // 3 and block 32 that is 32 to 37, with heights 35 to 40.
    for (const Geometry g : geometries)
        for (int W = g.block; W < g.block + 2 * g.step; ++W) {
            const int H = W + g.step; // a different residue for the rows
            SCOPED_TRACE(testing::Message() << "patch " << g.patch << " step " << g.step
                                            << " block " << g.block << " size " << W << "x" << H);
            auto rec = makeRecorder(g);
            rec->keepDist = false;
            Plane p = nltest::randomPlane(W, H, 5);
            IMG<float, 1>* chans[1] = {p.get()};
            ASSERT_EQ(rec->proc(chans, 1), 0);
            std::vector<char> covered(size_t(W) * H, 0);
            for (const auto& v : rec->visits) {
                // These have to be assertions that stop the test: the marking loop below would
                // write outside covered for a patch that sticks out of the plane.
                ASSERT_LE(v.px + g.patch, W);
                ASSERT_LE(v.py + g.patch, H);
                ASSERT_LE(v.bx + g.block, W);
                ASSERT_LE(v.by + g.block, H);
                for (int y = v.py; y < v.py + g.patch; ++y)
                    for (int x = v.px; x < v.px + g.patch; ++x) covered[size_t(y) * W + x] = 1;
            }
            // Counts the pixels no reference patch touched. A single one would be a pixel that a
            // filter built on the sweep has no estimate for from any reference.
            EXPECT_EQ(std::count(covered.begin(), covered.end(), 0), 0);
        }
}

TEST(NLBaseSweep, PlaneOfOneBlockPutsEveryBlockAtTheOrigin) {
    auto rec = makeRecorder({8, 3, 32});
    Plane p = nltest::randomPlane(32, 32, 9);
    IMG<float, 1>* chans[1] = {p.get()};
    ASSERT_EQ(rec->proc(chans, 1), 0);
    int lastX = 0, lastY = 0;
    for (const auto& v : rec->visits) {
        EXPECT_EQ(v.bx, 0);
        EXPECT_EQ(v.by, 0);
        lastX = std::max(lastX, v.px);
        lastY = std::max(lastY, v.py);
    }
    // The last patch starts at 32 - 8 = 24, so the references still reach the far edges although
    // the block cannot move.
    EXPECT_EQ(lastX, 24);
    EXPECT_EQ(lastY, 24);
}

TEST(NLBaseSweep, OneAndFourThreadsMakeTheSameVisitsAndDistances) {
    std::vector<Plane> ch;
    ch.push_back(nltest::randomPlane(96, 80, 1));
    ch.push_back(nltest::randomPlane(96, 80, 2));
    auto chans = raw(ch);
    auto run = [&](int threads) {
        nltest::ThreadCount tc(threads);
        auto rec = makeRecorder({8, 3, 32});
        EXPECT_EQ(rec->proc(chans.data(), 2), 0);
        return rec->sorted();
    };
    const auto one = run(1), four = run(4);
    ASSERT_EQ(one.size(), four.size());
    for (size_t i = 0; i < one.size(); ++i) {
        ASSERT_EQ(std::tie(one[i].px, one[i].py, one[i].bx, one[i].by),
                  std::tie(four[i].px, four[i].py, four[i].bx, four[i].by));
        // Compared exactly, without tolerance: how the work is divided among threads must not
        // change the arithmetic of a visit.
        EXPECT_EQ(one[i].energy, four[i].energy);
        EXPECT_EQ(one[i].dist, four[i].dist) << "visit " << i;
    }
}

TEST(NLBaseSweep, ExactDuplicateNearTheFarCornerOfALargePlaneMatches) {
    // 0.4 with noise of sigma 0.01 on 2048 x 2048; the last reference patch (2040, 2040) copied
    // to (2026, 2028), inside the same search block. Float integral images put an error of
    // about 2 on this distance.
    const int n = 2048;
    // Near the far corner the running sum of squares is about 2048 * 2048 * 0.16 = 671,000.
    // Adjacent floats are 0.0625 apart at that size, while the energy of one patch is only about
    // 10.24, so taking differences of such sums needs double precision.
    Plane p = nltest::makePlane(n, n);
    {
        std::mt19937 rng(17);
        std::normal_distribution<float> d(0.4f, 0.01f);
        for (int y = 0; y < n; ++y)
            for (int x = 0; x < n; ++x) p->roiRow(y)[x] = d(rng);
    }
    const int rx = n - 8, ry = n - 8, cx = rx - 14, cy = ry - 12;
    // The copy covers columns 2026 to 2033 and the source starts at 2040, so the source patch is
    // not altered.
    for (int j = 0; j < 8; ++j)
        for (int i = 0; i < 8; ++i) p->roiRow(cy + j)[cx + i] = p->roiRow(ry + j)[rx + i];

    // Drops the visits to other references before they are recorded; keeping 4096 bytes of
    // distances for each reference of a plane this large would take a great deal of memory.
    class FarCorner : public RecordingNL {
    public:
        using RecordingNL::RecordingNL;
        int TFdoABlock(NLWorkBuf* wb, int px, int py, int bx, int by, float e,
                       IMG<float, 1>* dist) override {
            if (px != patchTarget || py != patchTarget) return 0;
            return RecordingNL::TFdoABlock(wb, px, py, bx, by, e, dist);
        }
        // One number serves for x and y because the wanted patch lies on the diagonal. Set it
        // before proc.
        int patchTarget = 0;
    };
    FarCorner rec(8, 32);
    rec.stepX = rec.stepY = 8; // fewer references; the precision does not depend on the step
    rec.patchTarget = rx;
    IMG<float, 1>* chans[1] = {p.get()};
    ASSERT_EQ(rec.proc(chans, 1), 0);
    ASSERT_FALSE(rec.visits.empty());
    for (const auto& v : rec.visits) {
        // A block that holds the patch at 2040 and stays in the plane must start at 2016, so the
        // duplicate sits at u = 10, w = 12 and the reference itself at (24, 24), the last
        // candidate.
        const int u = cx - v.bx, w = cy - v.by;
        ASSERT_GE(u, 0);
        ASSERT_GE(w, 0);
        ASSERT_LE(u, 24);
        ASSERT_LE(w, 24);
        EXPECT_LT(std::fabs(v.dist[size_t(w) * 32 + u]), 1e-3);
        EXPECT_LT(std::fabs(v.dist[size_t(ry - v.by) * 32 + (rx - v.bx)]), 1e-3);
        EXPECT_NEAR(v.energy, 64 * 0.16, 0.1);
    }
}

TEST(NLBaseSweep, RefusesWhatItCannotServeWithoutVisiting) {
    Plane a = nltest::randomPlane(64, 64, 1), b = nltest::randomPlane(64, 63, 2);
    Plane small = nltest::randomPlane(31, 64, 3);
    struct Case {
        const char* what;
        std::vector<IMG<float, 1>*> chans;
        // Kept apart from the vector's length so that a count of 0 can be passed along with a
        // valid plane.
        int nChan;
        int step;
    } cases[] = {
        {"no channel", {a.get()}, 0, 3},
        {"four channels", {a.get(), a.get(), a.get(), a.get()}, 4, 3},
        {"null channel", {a.get(), nullptr}, 2, 3},
        {"channels of different sizes", {a.get(), b.get()}, 2, 3},
        {"narrower than a block", {small.get()}, 1, 3},
        {"grid step 0", {a.get()}, 1, 0},
    };
    for (auto& c : cases) {
        auto rec = makeRecorder({8, 3, 32});
        // Only the horizontal step is changed, so a zero on one axis has to be enough for a
        // refusal.
        rec->stepX = c.step;
        EXPECT_EQ(rec->proc(c.chans.data(), c.nChan), 4) << c.what;
        EXPECT_EQ(rec->calls.load(), 0) << c.what;
        // allocSSI records the channel count, so 0 here shows that the refusal came before any
        // integral image was set up.
        EXPECT_EQ(rec->nChannels, 0) << c.what;
    }
    // Block and transform size no longer agree: refused until the plans follow the block.
    RecordingNL rec(8, 48);
    rec.setDefaults();
    IMG<float, 1>* chans[1] = {a.get()};
    EXPECT_EQ(rec.proc(chans, 1), 4);
    rec.setupBlockFFT();
    EXPECT_EQ(rec.fftW, 32);
    EXPECT_EQ(rec.proc(chans, 1), 0);
    EXPECT_GT(rec.calls.load(), 0);
}

TEST(NLBaseSweep, FailuresInsideTheSweepReachTheCallerWithTheirCode) {
    Plane p = nltest::randomPlane(96, 96, 4);
    IMG<float, 1>* chans[1] = {p.get()};
    {
        auto rec = makeRecorder({8, 3, 32});
        // The fifth call may fall to any of the four threads, yet its exception has to surface in
        // the thread that called proc, with the code unchanged.
        rec->throwAt = 5;
        nltest::ThreadCount tc(4);
        try {
            rec->proc(chans, 1);
            ADD_FAILURE() << "no exception";
        } catch (zr::Fault code) {
            EXPECT_EQ(code, zr::Fault::WorkBufferGuard);
        }
        EXPECT_EQ(rec->liveWorkBufs.load(), 0);
    }
    struct Case {
        const char* what;
        zr::fault::Site site;
        int nth; // the integral image comes first from the kit
        bool withHeap;
        zr::Fault code;
    } cases[] = {
        {"share transform buffer", zr::fault::Site::Worker, 1, false, zr::Fault::ShareOutOfMemory},
        {"distance image", zr::fault::Site::KitImage, 2, true, zr::Fault::ImageOutOfMemory},
    };
    for (const Case& c : cases) {
        auto rec = makeRecorder({8, 3, 32});
        // With a single thread the allocations come in a fixed order, so the nth one is the same
        // on every run.
        nltest::ThreadCount tc(1);
        zr::fault::arm(c.site, c.nth, true);
        if (c.withHeap) zr::fault::arm(zr::fault::Site::Heap, 1, true);
        try {
            rec->proc(chans, 1);
            ADD_FAILURE() << c.what << ": no exception";
        } catch (zr::Fault code) {
            EXPECT_EQ(code, c.code) << c.what;
        }
        // Clears what this case armed, so that it cannot fail an allocation in the next one.
        zr::fault::disarmAll();
        EXPECT_EQ(rec->liveWorkBufs.load(), 0);
    }
}

TEST(NLBaseSearch, CandidateSearchPicksWhatAFullRowMajorScanPicks) {
    // Small integer distances make many ties; the reference is a full scan of the candidate range
    // after every bar.
    struct Case {
        int block, nu, nv, excl;
    } cases[] = {{32, 25, 25, 1}, {32, 25, 25, 2}, {48, 37, 37, 2}, {16, 3, 5, 1}, {32, 1, 1, 2}};
    for (const Case& c : cases)
        for (unsigned seed = 0; seed < 4; ++seed) {
            Plane a = nltest::randomPlane(c.block, c.block, seed, 0, 6);
            // Rounding down leaves a handful of distinct values for up to 37 x 37 candidates, so
            // many share the minimum and the choice among equals is tested as well.
            for (int y = 0; y < c.block; ++y)
                for (int x = 0; x < c.block; ++x) a->roiRow(y)[x] = std::floor(a->roiRow(y)[x]);
            // The search bars candidates in a itself, so the reference scan needs its own copy, on
            // which the same zones are barred.
            Plane b = nltest::copyPlane(*a);
            zr::nl::CandidateSearch search;
            search.start(a.get(), c.nu, c.nv);
            search.bar(c.nu / 2, c.nv / 2, c.excl, c.excl);
            zr::nl::barZone(*b, c.nu / 2, c.nv / 2, c.excl, c.excl);
            // Twenty picks outlast the small ranges. The 1 x 1 case has its one candidate barred
            // before the first pick, and the search still has to agree with the scan.
            for (int k = 0; k < 20; ++k) {
                int u, v, ru, rv;
                float rd;
                const float d = search.best(&u, &v);
                EXPECT_EQ(prim::minIndex(b->roiData, b->step, {c.nu, c.nv}, &rd, &ru, &rv),
                          prim::kOk);
                ASSERT_EQ(d, rd) << c.nu << " seed " << seed << " pick " << k;
                ASSERT_EQ(u, ru) << c.nu << " seed " << seed << " pick " << k;
                ASSERT_EQ(v, rv) << c.nu << " seed " << seed << " pick " << k;
                search.bar(u, v, c.excl, c.excl);
                zr::nl::barZone(*b, u, v, c.excl, c.excl);
            }
            // Compares the whole block, not just the candidate range, so barring must not touch
            // any pixel that barZone leaves alone.
            EXPECT_TRUE(nltest::bitIdentical(*a, *b));
        }
}

// The step follows the patch, not the block: patch 8 gives 3 with a block of 32 and of 17. The row
// length fits n / 2 + 1 complex values stored as float pairs: 2 * 17 = 34 for 32, and 2 * 9 = 18
// for 17.
TEST(NLBaseGeometry, ConstructorsDeriveStepAndTransformRow) {
    struct Case {
        int patch, block, step, rowLen;
    } cases[] = {{8, 32, 3, 34}, {10, 32, 3, 34}, {12, 32, 4, 34}, {16, 32, 5, 34}, {8, 17, 3, 18}};
    for (const Case& c : cases) {
        RecordingNL r(c.patch, c.block);
        EXPECT_EQ(r.stepX, c.step) << c.patch;
        EXPECT_EQ(r.stepY, c.step) << c.patch;
        EXPECT_EQ(r.fftW, c.block);
        EXPECT_EQ(r.fftRowLen, c.rowLen) << c.block;
    }
    RecordingNL d;
    EXPECT_EQ(d.patchW, 8);
    EXPECT_EQ(d.stepX, 3);
    EXPECT_EQ(d.blockW, 32);
    EXPECT_EQ(d.nChannels, 0);
}

TEST(NLBaseGeometry, IntegralImagesFollowSizeAndChannelCount) {
    RecordingNL r;
    r.allocSSI(40, 30, 2);
    ASSERT_TRUE(r.ssi[0] && r.ssi[1]);
    EXPECT_FALSE(r.ssi[2]);
    // Kept to show that a repeated call with the same size and count reuses the image. After a
    // size change the width is checked instead, as a new image could land at the old address.
    GIMG<double>* keep = r.ssi[0].get();
    r.allocSSI(40, 30, 2);
    EXPECT_EQ(r.ssi[0].get(), keep);
    r.allocSSI(41, 30, 2);
    EXPECT_EQ(r.ssi[0]->roiWidth, 41);
    r.allocSSI(41, 30, 3);
    EXPECT_TRUE(r.ssi[2]);
    // There are three slots, so a count of 4 leaves the previous size and count in force, not just
    // the images.
    r.allocSSI(10, 10, 4); // ignored
    EXPECT_EQ(r.nChannels, 3);
    EXPECT_EQ(r.imgW, 41);

    Plane p = nltest::randomPlane(41, 30, 8);
    IMG<float, 1>* chans[3] = {p.get(), p.get(), p.get()};
    // Uses the size and channel count from the last effective allocSSI, so the planes have to be
    // 41 x 30 and three in number.
    r.computeSSI(chans);
    double ref = 0;
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 41; ++x) ref += double(p->roiRow(y)[x]) * p->roiRow(y)[x];
    // An entry includes its own pixel, so the one at the last pixel (40, 29) is the sum of squares
    // over the whole plane.
    EXPECT_NEAR(r.ssi[2]->roiRow(29)[40], ref, 1e-9);
}

} // namespace
