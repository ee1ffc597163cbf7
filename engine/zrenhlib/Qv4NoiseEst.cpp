/*
 * Measures a host image's noise in two passes over one point-sampled copy. The first pass fits a
 * noise curve over brightness to the green samples. That curve sets up the normalisation tables,
 * through which the same copy is converted to Y, U and V planes for the second pass, so the steps
 * cannot change order. The curve is needed once more at the end, to derive the levels at black and
 * white from the luma level.
 */
#include "Qv4NoiseEst.h"

#include "NoiseLevelEstimator.h"
#include "NoiseNormalize.h"
#include "psformat.h"
#include "zrthreads.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <new>

namespace {

constexpr int kDecimation = 4;
constexpr int kBorder = 16;  // image rows and columns before the first sample
// With the decimation of 4, a side of 148 gives (148 - 16) / 4 - 1 = 32 and is measured; 147 gives
// 31 and is refused.
constexpr int kMinSide = 32; // smallest decimated side that is measured
constexpr float kToUnit = 1.0f / 32767.0f;
constexpr float kDefaultLevel = 1e-5f;
constexpr float kDefaultDetail = 0.3f;

struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
struct VectorFree {
    void operator()(int16_t* p) const { prim::freeVector(p); }
};

template <class S> inline int16_t decimatedSample(S v);
// The largest 8-bit sample becomes 255 x 128 = 32640, so the product fits 16 signed bits.
template <> inline int16_t decimatedSample(uint8_t v) {
    return static_cast<int16_t>(v * 128);
}
template <> inline int16_t decimatedSample(uint16_t v) {
    return static_cast<int16_t>(std::min<int>(v, 32767));
}

template <class S>
void decimate(const PSImage* img, int f, int16_t* out, int outRowBytes, int dw, int dh) {
    const bool par = zr::worthThreads(static_cast<long long>(dw) * dh);
#pragma omp parallel for schedule(static) if (par) default(none)                                   \
    shared(img, f, out, outRowBytes, dw, dh)
    for (int i = 0; i < dh; ++i) {
        // The last row read is 16 + f (dh - 1). As dh is one less than the quotient, that is at
        // most height - 2 f, inside the image; columns follow the same rule.
        const S* src = reinterpret_cast<const S*>(
            img->pixels + static_cast<ptrdiff_t>(kBorder + f * i) * img->rowBytes);
        int16_t* dst = prim::rowAt(out, outRowBytes, i);
        for (int j = 0; j < dw; ++j) {
            const S* p = src + 3 * static_cast<ptrdiff_t>(kBorder + f * j);
            dst[3 * j] = decimatedSample<S>(p[0]);
            dst[3 * j + 1] = decimatedSample<S>(p[1]);
            dst[3 * j + 2] = decimatedSample<S>(p[2]);
        }
    }
}

struct Band {
    float level, rootMean;
    int count;
};

} // namespace

int qv4DecPSImage(const PSImage* img, int f, int16_t** pixels, int* rowBytes, int* width,
                  int* height) {
    const int dw = (img->width - kBorder) / f - 1;
    const int dh = (img->height - kBorder) / f - 1;
    if (dw < kMinSide || dh < kMinSide) return 0;
    // A row needs 6 dw bytes. The step is the next multiple of 16 above that, even when 6 dw is
    // one already: dw = 32 needs 192 and gets 208.
    const int step = 16 * (6 * dw / 16) + 16;
    int16_t* out =
        static_cast<int16_t*>(std::malloc(static_cast<size_t>(step) * static_cast<size_t>(dh)));
    if (!out) throw std::bad_alloc();
    if (img->format == 1)
        decimate<uint8_t>(img, f, out, step, dw, dh);
    else
        decimate<uint16_t>(img, f, out, step, dw, dh);
    *pixels = out;
    *rowBytes = step;
    *width = dw;
    *height = dh;
    return 1;
}

int estimateNoiseCurve(const IMG<float, 1>* green, float levels[3]) {
    // The four bands of one plane share their maps: whole, mid-tones, shadows, highlights.
    const float bands[4][2] = {{0.1f, 0.9f}, {0.3f, 0.7f}, {0.1f, 0.4f}, {0.6f, 0.9f}};
    float level[4], rootMean[4], count[4];
    NoiseLevelEstimator(0.15f, 0.0f, 1.0f).estimateBands(green, bands, 4, level, rootMean, count);
    const auto band = [&](int i) {
        return Band{level[i], rootMean[i], static_cast<int>(count[i])};
    };
    const Band whole = band(0);
    // With under 30 samples the whole-plane level is not used and a fixed 0.005 replaces it.
    const float fallback = whole.count < 30 ? 0.005f : whole.level;
    const Band mid = band(1);
    const float m = mid.level;
    // Too few mid-tones leave no point to draw the two lines through, so the curve is flat.
    if (mid.count < 100) {
        levels[0] = levels[1] = levels[2] = fallback;
        return 1;
    }
    levels[1] = m;

    // Level against sqrt(intensity) is taken as linear: the shadow band's line through the
    // mid-tone point gives the level at 0, the highlight band's at 1.
    const Band lo = band(2);
    levels[0] = m;
    // The shadow band needs over 50 samples and over a third of the mid-tone count: beside 300
    // mid-tone samples, 101 are enough and 100 are not. Otherwise the level at black stays m.
    if (lo.count > 50 && 3 * lo.count > mid.count) {
        // The line's value at 0: level 0.005 at root mean 0.5 and m = 0.006 at 0.7 give (0.0035 -
        // 0.003) / 0.2 = 0.0025. The 1e-6 keeps the division finite when both root means are
        // equal.
        const float v = (lo.level * mid.rootMean - m * lo.rootMean) /
                        (std::fabs(mid.rootMean - lo.rootMean) + 1e-6f);
        // A steep line can reach 0 at a negative or very large level, so the result is held
        // between 0.1 m and 8 m.
        levels[0] = std::min(std::max(v, 0.1f * m), 8.0f * m);
    }
    const Band hi = band(3);
    levels[2] = m;
    if (hi.count > 50 && 3 * hi.count > mid.count) {
        const float d = std::fabs(hi.rootMean - mid.rootMean) + 1e-6f;
        // Slope plus intercept, the line's value at 1: m = 0.006 at 0.7 and 0.007 at 0.9 give
        // 0.005 + 0.0025 = 0.0075.
        const float v = (hi.level - m) / d + (m * hi.rootMean - hi.level * mid.rootMean) / d;
        levels[2] = std::min(std::max(v, 0.1f * m), 8.0f * m);
    }
    return 1;
}

int qv4NoiseEstimate(const PSImage* hostImage, NoiseParams* out) {
    out->lumaLevel = out->blueLevel = out->redLevel = kDefaultLevel;
    out->shadowLevel = out->highlightLevel = kDefaultLevel;
    out->detail = kDefaultDetail;

    int16_t* raw = nullptr;
    int step = 0, dw = 0, dh = 0;
    if (!qv4DecPSImage(hostImage, kDecimation, &raw, &step, &dw, &dh)) return 0;
    // Takes over the malloc block before the allocations below can throw.
    const std::unique_ptr<int16_t, FreeDeleter> copy(raw);
    const bool par = zr::worthThreads(static_cast<long long>(dw) * dh);

    // Green on 0..1; its plane is reused for the luma later.
    auto green = std::make_unique<GIMG<float>>(dw, dh);
#pragma omp parallel for schedule(static) if (par) default(none) shared(raw, step, green, dw, dh)
    for (int i = 0; i < dh; ++i) {
        const int16_t* src = prim::rowAt(raw, step, i);
        float* dst = green->roiRow(i);
        for (int j = 0; j < dw; ++j) dst[j] = static_cast<float>(src[3 * j + 1]) * kToUnit;
    }
    float curve[3];
    estimateNoiseCurve(green.get(), curve);
    const float lo = curve[0], mid = curve[1], hi = curve[2];

    NoiseNormTables tables;
    // The tables hold plain pointers to these two vectors, which must therefore live until the
    // conversion has run.
    const std::unique_ptr<int16_t, VectorFree> fwd(prim::mallocVector<int16_t>(kNoiseTableSize));
    const std::unique_ptr<int16_t, VectorFree> inv(prim::mallocVector<int16_t>(kNoiseTableSize));
    if (!fwd || !inv) throw std::bad_alloc();
    tables.forward = fwd.get();
    tables.inverse = inv.get();
    const float s = tables.setup(lo, mid, hi, 0.95f);
    const float q = s / (1e-9f + mid);

    // Normalised Y, U, V on the unit scale.
    std::unique_ptr<GIMG<float>> unit[3];
    {
        // The 16-bit planes live only in this block, so their memory is released before the second
        // measurement.
        GIMG<short> y(dw, dh), u(dw, dh), v(dw, dh);
        IMG<short, 1>* yuv[3] = {&y, &u, &v};
        NoiseNormTables* t[3] = {&tables, &tables, &tables};
        // The copy holds only values from 0 to 32767, so reading them as unsigned changes none.
        zrRGBToYUV(reinterpret_cast<const uint16_t*>(raw), step, dw, dh, yuv, t);
        unit[0] = std::move(green);
        unit[1] = std::make_unique<GIMG<float>>(dw, dh);
        unit[2] = std::make_unique<GIMG<float>>(dw, dh);
        for (int k = 0; k < 3; ++k) {
            GIMG<float>& f = *unit[k];
            // This call's own planes, at least the measured size.
            prim::dropStatus(
                prim::convertToFloat(yuv[k]->roiData, yuv[k]->step, f.roiData, f.step, {dw, dh}));
            prim::dropStatus(prim::mulC(kToUnit, f.roiData, f.step, {dw, dh}));
        }
    }

    NoiseLevelEstimator est(0.1f, 0.15f, 0.85f);
    const IMG<float, 1>* planes[3] = {unit[0].get(), unit[1].get(), unit[2].get()};
    float e[3];
    est.estimate(planes, e);

    const float j = 1.0f / (1e-11f + q);
    out->lumaLevel = e[0] / j;
    out->blueLevel = e[1] / j;
    out->redLevel = e[2] / j;
    // The first pass supplies only the ratios: if lo is half of mid, the level at black is half
    // the luma level. The 1e-7 keeps the division finite when mid is 0.
    out->shadowLevel = lo * out->lumaLevel / (1e-7f + mid);
    out->highlightLevel = hi * out->lumaLevel / (1e-7f + mid);
    return 1;
}
