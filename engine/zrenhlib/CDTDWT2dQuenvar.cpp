#include "CDTDWT2dQuenvar.h"

namespace {

// Multiplies both parts of every coefficient of orientation o of level l by gain(|c|^2). Reads
// and writes only that orientation's two bands and allocates nothing, so the orientations of a
// level can run on different threads.
template <class Gain> void scaleOrientation(const CwtTransform& t, int l, int o, const Gain& gain) {
    GIMG<float>* re = t.subband(l, o, true);
    GIMG<float>* im = t.subband(l, o, false);
    for (int y = 0; y < re->roiHeight; ++y) {
        float* a = re->roiRow(y);
        float* b = im->roiRow(y);
        for (int x = 0; x < re->roiWidth; ++x) {
            const float g = gain(a[x] * a[x] + b[x] * b[x]);
            a[x] *= g;
            b[x] *= g;
        }
    }
}

// Forward transform of the tile, the gain on every level (its six orientations on the team),
// inverse transform and store. The tile is written only after both transforms succeeded.
template <class Gain> int shrinkTile(CwtPlaneFilter& f, IMG<float, 1>& tile, const Gain& gain) {
    if (!f.transform || tile.roiWidth != f.width || tile.roiHeight != f.height) return 4;
    CwtTransform& t = *f.transform;
    if (int r = t.image->load(tile.roiData, tile.step, tile.roiWidth, tile.roiHeight)) return r;
    if (int r = t.forward()) return r;
    const int levels = t.levels;
    for (int l = 0; l < levels; ++l) {
#pragma omp parallel for schedule(static) default(none) shared(t, l, gain)
        for (int o = 0; o < 6; ++o) scaleOrientation(t, l, o, gain);
    }
    if (int r = t.inverse(false)) return r;
    return t.image->store(tile.roiData, tile.step, tile.roiWidth, tile.roiHeight);
}

} // namespace

int CwtPlaneFilter::init(int w, int h, int lv) {
    if (w == width && h == height && lv == levels && transform) return 0;
    transform.reset();
    width = height = levels = 0;
    transform = std::make_unique<CwtTransform>(w, h, lv);
    if (!transform) return 9;
    width = w;
    height = h;
    levels = lv;
    return 0;
}

int CwtPlaneFilter::Smooth(IMG<float, 1>& tile, float noise) {
    const float noiseSq = noise * noise;
    return shrinkTile(*this, tile, [noiseSq](float p) {
        const float d = p + 1e-14f;
        float q = p - noiseSq;
        q = q < 0.0f ? 0.0f : q;
        return q / d;
    });
}

int CwtPlaneFilter::quenvar(IMG<float, 1>& tile, float low, float high) {
    const float knee = low > high ? low + 1e-7f : high;
    const float lowSq = low * low;
    // Levels so large that 1e-7 and 1e-10 vanish in the sum make k infinite; the gain is then a
    // step at low, and 0 * inf at |c| = low is taken as its limit 0 (the NaN test below).
    const float k = 1.0f / (knee * knee + 1e-10f - lowSq);
    return shrinkTile(*this, tile, [lowSq, k](float p) {
        float g = (p - lowSq) * k;
        g = g >= 0.0f ? g : 0.0f; // NaN -> 0
        return g > 1.0f ? 1.0f : g;
    });
}
