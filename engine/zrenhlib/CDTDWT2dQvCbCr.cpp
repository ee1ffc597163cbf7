#include "CDTDWT2dQvCbCr.h"

#include "zrthreads.h"

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

constexpr int kCurveLevels = 6;
constexpr int kOrientations = 6;
// Rows of one band that one task of the gain passes covers.
constexpr int kGainRows = 64;

enum class Mode { LumaOnly, ChromaOnly, Max };

Mode levelMode(const DualTreeCwt& d, bool guided, int l) {
    if (guided) return l == 0 ? Mode::LumaOnly : Mode::Max;
    if (d.useLumaGain[l] && !d.useChromaGain[l]) return Mode::LumaOnly;
    if (!d.useLumaGain[l] && d.useChromaGain[l]) return Mode::ChromaOnly;
    return Mode::Max; // both flags, and also neither
}

// Loads a tile into a transform's input over the copy size and runs the forward transform.
int loadForward(CwtTransform& t, IMG<float, 1>& tile, int copyW, int copyH) {
    if (int r = t.image->load(tile.roiData, tile.step, copyW, copyH)) return r;
    return t.forward();
}

// Runs band(l, o, y0, rows) over strips of rows of every orientation of the levels that
// `wanted` picks, shared out on the team; strips write disjoint rows.
template <class Wanted, class Band>
void forBandStrips(const CwtTransform& t, const Wanted& wanted, const Band& band) {
    struct Strip {
        int l, o, y0, rows;
    };
    std::vector<Strip> strips;
    long long samples = 0;
    for (int l = 0; l < t.levels; ++l) {
        if (!wanted(l)) continue;
        const GIMG<float>* re = t.subband(l, 0, true);
        for (int o = 0; o < kOrientations; ++o)
            for (int y0 = 0; y0 < re->roiHeight; y0 += kGainRows)
                strips.push_back({l, o, y0, std::min(kGainRows, re->roiHeight - y0)});
        samples += static_cast<long long>(kOrientations) * re->roiWidth * re->roiHeight;
    }
    const int count = static_cast<int>(strips.size());
    const bool team = zr::worthThreads(samples) && !omp_in_parallel();
#pragma omp parallel for if (team) schedule(dynamic) default(none) shared(strips, count, band)
    for (int i = 0; i < count; ++i) {
        const Strip& s = strips[static_cast<size_t>(i)];
        band(s.l, s.o, s.y0, s.rows);
    }
}

// The luma gain of orientation o of level l, rows y0 .. y0 + rows - 1, from the luma modulus m:
// (m - tau) / (slope tau + 1e-15), or with a guide (m - tau) / (mG + 1e-15). Unclamped.
void lumaGainRows(const CwtTransform& luma, const CwtTransform* guide, int l, int o, int y0,
                  int rows, float tau, float slope, GIMG<float>& gain) {
    const GIMG<float>* re = luma.subband(l, o, true);
    const GIMG<float>* im = luma.subband(l, o, false);
    const float k = 1.0f / (slope * tau + 1e-15f);
    for (int y = y0; y < y0 + rows; ++y) {
        const float* a = re->roiRow(y);
        const float* b = im->roiRow(y);
        float* g = gain.roiRow(y);
        for (int x = 0; x < re->roiWidth; ++x) g[x] = std::sqrt(a[x] * a[x] + b[x] * b[x]);
        if (!guide) {
            for (int x = 0; x < re->roiWidth; ++x) g[x] = (g[x] - tau) * k;
            continue;
        }
        const float* ga = guide->subband(l, o, true)->roiRow(y);
        const float* gb = guide->subband(l, o, false)->roiRow(y);
        for (int x = 0; x < re->roiWidth; ++x) {
            const float mg = std::sqrt(ga[x] * ga[x] + gb[x] * gb[x]);
            g[x] = (g[x] - tau) / (mg + 1e-15f);
        }
    }
}

// Scales both parts of orientation o of level l of a chroma transform, rows y0 .. y0 + rows - 1,
// by min(max(g, 0), cap): g the luma gain gl (LumaOnly), the chroma gain
// gc = (m - tau) / (slope tau + 1e-15) of the coefficient's own modulus m (ChromaOnly), or the
// larger of the two (Max).
void shrinkRows(CwtTransform& t, int l, int o, int y0, int rows, Mode mode, const GIMG<float>* gl,
                float tau, float slope, float cap) {
    GIMG<float>* re = t.subband(l, o, true);
    GIMG<float>* im = t.subband(l, o, false);
    const float k = 1.0f / (slope * tau + 1e-15f);
    for (int y = y0; y < y0 + rows; ++y) {
        float* a = re->roiRow(y);
        float* b = im->roiRow(y);
        const float* lg = gl ? gl->roiRow(y) : nullptr;
        for (int x = 0; x < re->roiWidth; ++x) {
            float g;
            if (mode == Mode::LumaOnly) {
                g = lg[x];
            } else {
                g = (std::sqrt(a[x] * a[x] + b[x] * b[x]) - tau) * k;
                if (mode == Mode::Max && lg[x] > g) g = lg[x];
            }
            const float G = std::min(std::max(g, 0.0f), cap);
            a[x] *= G;
            b[x] *= G;
        }
    }
}

// One transform serves the three tiles in turn: the luma tile (and the guide) leave only the luma
// gains of the levels that use them; then each chroma tile is transformed, shrunk, transformed back
// and stored before the next one is loaded.
int shrink(DualTreeCwt& d, IMG<float, 1>* guide, IMG<float, 1>& luma, IMG<float, 1>& cb,
           IMG<float, 1>& cr, float cbLevel, float crLevel, float chromaCurveArg, float lumaLevel,
           float lumaCurveArg) {
    if (luma.roiWidth != d.width || luma.roiHeight != d.height) return 4;
    if (guide && (!d.guide || guide->roiWidth != d.width || guide->roiHeight != d.height)) return 4;
    if (!d.luma || d.levels > kCurveLevels) return 4;
    const int copyW = cb.roiWidth, copyH = cb.roiHeight;
    CwtTransform& work = *d.luma;
    const int levels = work.levels;

    float curveL[kCurveLevels], curveC[kCurveLevels];
    CwtTransform::cwtThresholdCurve(lumaCurveArg, curveL);
    CwtTransform::cwtThresholdCurve(chromaCurveArg, curveC);
    auto usesLuma = [&](int l) { return levelMode(d, guide, l) != Mode::ChromaOnly; };

    if (guide)
        if (int r = loadForward(*d.guide, *guide, copyW, copyH)) return r;
    if (int r = loadForward(work, luma, copyW, copyH)) return r;
    for (int l = 0; l < levels; ++l) {
        auto& maps = d.lumaGains[l];
        if (!usesLuma(l)) continue;
        const GIMG<float>* band = work.subband(l, 0, true);
        for (auto& m : maps)
            if (!m || m->roiWidth != band->roiWidth || m->roiHeight != band->roiHeight)
                m = std::make_unique<GIMG<float>>(band->roiWidth, band->roiHeight);
    }
    forBandStrips(work, usesLuma, [&](int l, int o, int y0, int rows) {
        lumaGainRows(work, guide ? d.guide.get() : nullptr, l, o, y0, rows,
                     lumaLevel / cwtLevelGain[l] * curveL[l], d.lumaSlope, *d.lumaGains[l][o]);
    });

    IMG<float, 1>* tiles[2] = {&cb, &cr};
    const float planeLevels[2] = {cbLevel, crLevel};
    for (int c = 0; c < 2; ++c) {
        if (int r = loadForward(work, *tiles[c], copyW, copyH)) return r;
        forBandStrips(
            work, [](int) { return true; },
            [&](int l, int o, int y0, int rows) {
                const Mode mode = levelMode(d, guide, l);
                const GIMG<float>* gl =
                    mode == Mode::ChromaOnly ? nullptr : d.lumaGains[l][o].get();
                shrinkRows(work, l, o, y0, rows, mode, gl,
                           planeLevels[c] / cwtLevelGain[l] * curveC[l], d.chromaSlope,
                           d.gainCap[l]);
            });
        if (int r = work.inverse(false)) return r;
        work.image->store(tiles[c]->roiData, tiles[c]->step, copyW, copyH);
    }
    return 0;
}

} // namespace

int quenvarC(DualTreeCwt& dtcwt, IMG<float, 1>& luma, IMG<float, 1>& cb, IMG<float, 1>& cr,
             float cbLevel, float crLevel, float chromaCurveArg, float lumaLevel,
             float lumaCurveArg) {
    return shrink(dtcwt, nullptr, luma, cb, cr, cbLevel, crLevel, chromaCurveArg, lumaLevel,
                  lumaCurveArg);
}

int quenvarC(DualTreeCwt& dtcwt, IMG<float, 1>& guide, IMG<float, 1>& luma, IMG<float, 1>& cb,
             IMG<float, 1>& cr, float cbLevel, float crLevel, float chromaCurveArg, float lumaLevel,
             float lumaCurveArg) {
    return shrink(dtcwt, &guide, luma, cb, cr, cbLevel, crLevel, chromaCurveArg, lumaLevel,
                  lumaCurveArg);
}
