#include "CDTDWT2dQvCbCr.h"

#include "zromp.h"

#include <algorithm>
#include <memory>

namespace {

constexpr int kCurveLevels = 6;

// Loads a tile into a transform's input over the copy size and runs the forward transform.
int loadForward(CwtTransform& t, IMG<float, 1>& tile, int copyW, int copyH) {
    if (int r = t.image->load(tile.roiData, tile.step, copyW, copyH)) return r;
    return t.forward();
}

// The gain map g = (m - tau) / (slope tau + 1e-15), in place on m.
void gainMap(GIMG<float>& m, float tau, float slope) {
    const float k = 1.0f / (slope * tau + 1e-15f);
    // In place on the transform's own band.
    prim::dropStatus(prim::mapRegionInPlace<1>(m.roiData, m.step, m.roiSize(),
                                               [tau, k](float v) { return (v - tau) * k; }));
}

// Luma gain normalised by the guide's modulus: (m - tau) / (mG + 1e-15), in place on m.
void guidedGainMap(GIMG<float>& m, const GIMG<float>& mg, float tau) {
    for (int y = 0; y < m.roiHeight; ++y) {
        float* a = m.roiRow(y);
        const float* g = mg.roiRow(y);
        for (int x = 0; x < m.roiWidth; ++x) a[x] = (a[x] - tau) / (g[x] + 1e-15f);
    }
}

// Multiplies the real and imaginary band of orientation o of level l by min(max(g, 0), cap).
void applyGain(CwtTransform& t, int l, int o, const GIMG<float>& g, float cap) {
    GIMG<float>* re = t.subband(l, o, true);
    GIMG<float>* im = t.subband(l, o, false);
    for (int y = 0; y < g.roiHeight; ++y) {
        const float* gr = g.roiRow(y);
        float* a = re->roiRow(y);
        float* b = im->roiRow(y);
        for (int x = 0; x < g.roiWidth; ++x) {
            const float G = std::min(std::max(gr[x], 0.0f), cap);
            a[x] *= G;
            b[x] *= G;
        }
    }
}

// max(gL, gc) into gc.
void maxInto(GIMG<float>& gc, const GIMG<float>& gl) {
    for (int y = 0; y < gc.roiHeight; ++y) {
        float* c = gc.roiRow(y);
        const float* l = gl.roiRow(y);
        for (int x = 0; x < gc.roiWidth; ++x)
            if (l[x] > c[x]) c[x] = l[x];
    }
}

std::unique_ptr<GIMG<float>> magnitudeOf(const CwtTransform& t, int l, int o) {
    const GIMG<float>* band = t.subband(l, o, true);
    auto m = std::make_unique<GIMG<float>>(band->roiWidth, band->roiHeight);
    t.magnitude(l, o, false, *m);
    return m;
}

enum class Mode { LumaOnly, ChromaOnly, Max };

int shrink(DualTreeCwt& d, IMG<float, 1>* guide, IMG<float, 1>& luma, IMG<float, 1>& cb,
           IMG<float, 1>& cr, float cbLevel, float crLevel, float chromaCurveArg, float lumaLevel,
           float lumaCurveArg) {
    if (luma.roiWidth != d.width || luma.roiHeight != d.height) return 4;
    if (guide && (!d.guide || guide->roiWidth != d.width || guide->roiHeight != d.height)) return 4;
    if (!d.luma || !d.cb || !d.cr || d.levels > kCurveLevels) return 4;
    const int copyW = cb.roiWidth, copyH = cb.roiHeight;

    CwtTransform* transforms[4] = {d.luma.get(), d.cb.get(), d.cr.get(), d.guide.get()};
    IMG<float, 1>* tiles[4] = {&luma, &cb, &cr, guide};
    const int count = guide ? 4 : 3;
    int results[4] = {0, 0, 0, 0};
    zr::OmpExceptionCarrier carrier;
#pragma omp parallel for schedule(static) default(none)                                            \
    shared(transforms, tiles, count, results, copyW, copyH, carrier)
    for (int i = 0; i < count; ++i)
        carrier.run([&] { results[i] = loadForward(*transforms[i], *tiles[i], copyW, copyH); });
    carrier.rethrow();
    for (int i = 0; i < count; ++i)
        if (results[i]) return results[i];

    float curveL[kCurveLevels], curveC[kCurveLevels];
    CwtTransform::cwtThresholdCurve(lumaCurveArg, curveL);
    CwtTransform::cwtThresholdCurve(chromaCurveArg, curveC);

    CwtTransform& L = *d.luma;
    CwtTransform* chroma[2] = {d.cb.get(), d.cr.get()};
    const int levels = d.cb->levels;
    for (int l = 0; l < levels; ++l) {
        const float tauL = lumaLevel / cwtLevelGain[l] * curveL[l];
        const float tauC[2] = {cbLevel / cwtLevelGain[l] * curveC[l],
                               crLevel / cwtLevelGain[l] * curveC[l]};
        const float cap = d.gainCap[l];
        Mode mode;
        if (guide)
            mode = l == 0 ? Mode::LumaOnly : Mode::Max;
        else if (d.useLumaGain[l] && !d.useChromaGain[l])
            mode = Mode::LumaOnly;
        else if (!d.useLumaGain[l] && d.useChromaGain[l])
            mode = Mode::ChromaOnly;
        else
            mode = Mode::Max;
#pragma omp parallel for schedule(static) default(none)                                            \
    shared(d, L, chroma, l, tauL, tauC, cap, mode, guide, carrier)
        for (int o = 0; o < 6; ++o) {
            carrier.run([&] {
                std::unique_ptr<GIMG<float>> gl;
                if (mode != Mode::ChromaOnly) {
                    gl = magnitudeOf(L, l, o);
                    if (guide)
                        guidedGainMap(*gl, *magnitudeOf(*d.guide, l, o), tauL);
                    else
                        gainMap(*gl, tauL, d.lumaSlope);
                }
                for (int c = 0; c < 2; ++c) {
                    if (mode == Mode::LumaOnly) {
                        applyGain(*chroma[c], l, o, *gl, cap);
                        continue;
                    }
                    auto gc = magnitudeOf(*chroma[c], l, o);
                    gainMap(*gc, tauC[c], d.chromaSlope);
                    if (mode == Mode::Max) maxInto(*gc, *gl);
                    applyGain(*chroma[c], l, o, *gc, cap);
                }
            });
        }
        carrier.rethrow();
    }

    int inv[2] = {0, 0};
#pragma omp parallel for schedule(static) default(none) shared(chroma, inv, carrier)
    for (int c = 0; c < 2; ++c) carrier.run([&] { inv[c] = chroma[c]->inverse(false); });
    carrier.rethrow();
    if (inv[0]) return inv[0];
    if (inv[1]) return inv[1];
    d.cb->image->store(cb.roiData, cb.step, copyW, copyH);
    d.cr->image->store(cr.roiData, cr.step, copyW, copyH);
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
