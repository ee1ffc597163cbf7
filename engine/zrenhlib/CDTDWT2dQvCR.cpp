/*
 * Shrinks one tile's wavelet coefficients by gains drawn from a second tile and from the tile
 * itself. Both tiles are loaded and forward transformed first, because the gains need the two sets
 * of bands at once. The levels then run one after another, with the six orientations of a level
 * shared among threads, and only the target is transformed back. The target tile is written by the
 * final store alone, so an earlier error return or exception leaves it as it was.
 */
#include "CDTDWT2dQvCR.h"

#include "zromp.h"

namespace {

int loadForward(CwtTransform& t, IMG<float, 1>& tile, int copyW, int copyH) {
    if (int r = t.image->load(tile.roiData, tile.step, copyW, copyH)) return r;
    return t.forward();
}

// Gains of orientation o of level l applied to the target's coefficients. Owns its two modulus
// images (an allocation failure throws ImageOutOfMemory); touches only that orientation's target
// bands.
void shrinkOrientation(CwtTransform& target, const CwtTransform& guide, int l, int o, float tauG,
                       float tauT, float kT, float cap) {
    GIMG<float>* re = target.subband(l, o, true);
    GIMG<float>* im = target.subband(l, o, false);
    // Both moduli are taken before the loop rescales the bands, so no gain depends on an already
    // shrunk coefficient.
    GIMG<float> mT(re->roiWidth, re->roiHeight), mG(re->roiWidth, re->roiHeight);
    target.magnitude(l, o, true, mT);
    guide.magnitude(l, o, true, mG);
    for (int y = 0; y < re->roiHeight; ++y) {
        const float* t = mT.roiRow(y);
        const float* g = mG.roiRow(y);
        float* a = re->roiRow(y);
        float* b = im->roiRow(y);
        for (int x = 0; x < re->roiWidth; ++x) {
            // The offset keeps the guide's division finite where the target coefficient is zero;
            // the product is then zero whatever the gain.
            const float mt = t[x] + 1e-10f;
            const float gG = (g[x] - tauG) / mt;
            const float gT = (mt - tauT) * kT;
            // A NaN in gG fails this comparison and leaves gT in charge, while a NaN in gT is
            // passed on to the clamp.
            float G = gG > gT ? gG : gT;
            // Clamp to [0, cap]; a NaN (only from infinite levels) counts as 0.
            G = G >= 0.0f ? G : 0.0f;
            G = G > cap ? cap : G;
            a[x] *= G;
            b[x] *= G;
        }
    }
}

} // namespace

int CwtGuidedFilter::init(int w, int h, int lv) {
    if (w == width && h == height && lv == levels && target && guide) return 0;
    // The old pair is freed before the new one is built, so the two pairs never occupy memory
    // together.
    target.reset();
    guide.reset();
    width = height = levels = 0;
    try {
        target = std::make_unique<CwtTransform>(w, h, lv);
        guide = std::make_unique<CwtTransform>(w, h, lv);
    } catch (...) {
        target.reset();
        throw;
    }
    if (!target || !guide) return 9;
    width = w;
    height = h;
    levels = lv;
    return 0;
}

int CwtGuidedFilter::quenvar(IMG<float, 1>& targetTile, IMG<float, 1>& guideTile, float guideLevel,
                             float targetLevel, float curveArg) {
    if (!target || !guide || levels > kMaxCurveLevels) return 4;
    if (targetTile.roiWidth != width || targetTile.roiHeight != height) return 4;
    // The guide is read over the target's size.
    if (guideTile.roiWidth != width || guideTile.roiHeight != height) return 4;
    const int copyW = targetTile.roiWidth, copyH = targetTile.roiHeight;

    CwtTransform* transforms[2] = {target.get(), guide.get()};
    IMG<float, 1>* tiles[2] = {&targetTile, &guideTile};
    int results[2] = {0, 0};
    // An exception may not leave an OpenMP region, so it is carried out and rethrown after the
    // loop.
    zr::OmpExceptionCarrier carrier;
#pragma omp parallel for schedule(static) default(none)                                            \
    shared(transforms, tiles, results, copyW, copyH, carrier)
    for (int i = 0; i < 2; ++i)
        carrier.run([&] { results[i] = loadForward(*transforms[i], *tiles[i], copyW, copyH); });
    carrier.rethrow();
    if (results[0]) return results[0];
    if (results[1]) return results[1];

    float curve[kMaxCurveLevels];
    CwtTransform::cwtThresholdCurve(curveArg, curve);
    CwtTransform& T = *target;
    const CwtTransform& G = *guide;
    const int L = levels;
    for (int l = 0; l < L; ++l) {
        const float tauG = guideLevel * curve[l];
        const float tauT = targetLevel * curve[l];
        // With slope 2.5 and tauT 0.01, kT is about 40: the target's own gain is 0 at modulus
        // 0.01, 0.4 at 0.02 and 1 at 0.035.
        const float kT = 1.0f / (slope * tauT + 1e-8f);
        const float cap = gainCap[l];
#pragma omp parallel for schedule(static) default(none)                                            \
    shared(T, G, l, tauG, tauT, kT, cap, carrier)
        for (int o = 0; o < 6; ++o)
            carrier.run([&] { shrinkOrientation(T, G, l, o, tauG, tauT, kT, cap); });
        carrier.rethrow();
    }

    if (int r = T.inverse(false)) return r;
    return T.image->store(targetTile.roiData, targetTile.step, copyW, copyH);
}
