/*
 * Denoises a host image in place by way of padded, noise-normalised Y, U and V planes. Banding is
 * subtracted from the host pixels first, then the planes are filled, filtered, deblurred and given
 * grain, and only then written back through the same tables. The tone curve works on the finished
 * host pixels and reuses the Y plane as scratch, so it has to come last. Progress is reported
 * between stages, and a refusal ends the call at that point with whatever the image holds by then.
 */
#include "Qv4NoiseReduce.h"

#include "BandingEst.h"
#include "BlockProcPmPnT.h"
#include "DRRecover.h"
#include "LucyRichardsonSharpen.h"
#include "NoiseNormalize.h"
#include "Quenvar3DCT.h"
#include "callframe.h"
#include "zrbase.h"
#include "zrmedian.h"
#include "zromp.h"
#include "zrplanes.h"

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <vector>

namespace {

// Progress units handed to the filter, whose stages divide them: the wavelet luma stage would
// spread 0.47 of them over its tiles, 455 each for 100 tiles.
constexpr int kFilterBudget = 97000;

// Gaussian grain of standard deviation d (16-bit units) added to every sample of the plane,
// saturating. One generator per row, seeded from a fixed seed and the row, so rows run in
// parallel and the same image comes out the same every time.
void addGrain(IMG<short, 1>& plane, int d) {
    const uint32_t seed = 0x5EEDu;
    const int h = plane.roiHeight, w = plane.roiWidth;
#pragma omp parallel for schedule(static) default(none) shared(plane, d, seed, h, w)
    for (int y = 0; y < h; ++y) {
        // The multiplier spreads neighbouring row numbers over the whole 32-bit range, so adjacent
        // rows do not start from nearly equal seeds.
        std::minstd_rand rng(seed ^ (static_cast<uint32_t>(y) * 2654435761u));
        std::normal_distribution<float> n(0.0f, static_cast<float>(d));
        short* row = plane.roiRow(y);
        for (int x = 0; x < w; ++x) {
            const long v = std::lround(static_cast<float>(row[x]) + n(rng));
            row[x] = static_cast<short>(std::min(32767L, std::max(-32768L, v)));
        }
    }
}

// Richardson-Lucy on the luma plane in overlapping 240 x 240 tiles, one tile per call on the
// team; the tiles are written back in hand-out order, so the overlaps blend the same way at any
// thread count.
void deblurLuma(IMG<short, 1>& Y, float strength) {
    // Results go to a separate plane because tiles overlap: writing into Y would let later tiles
    // read pixels that are already deblurred.
    GIMG<short> out(Y.roiWidth, Y.roiHeight);
    IMG<short, 1>* in[1] = {&Y};
    IMG<short, 1>* outs[1] = {&out};
    BlockProcPmPnT sched;
    if (!sched.configure(1, in, 1, outs, 240, 240, 32, 12)) throw zr::Fault::SchedulerRefused;
    // A strength of 0.75 gives sigma 1.05 and 10 iterations; the count stays between 3 and 20.
    const float sigma = strength + 0.3f;
    const int iterations = std::min(20, std::max(3, static_cast<int>(10.0f * sigma)));
    const int tw = sched.tileWidth, th = sched.tileHeight;
    const int threads = std::max(1, omp_get_max_threads());
    const int batch = 2 * threads;
    std::vector<std::unique_ptr<GIMG<float>>> results;
    // A tile's result waits in the buffer of its slot s until the save callback is given the same
    // s, so no two pending tiles may share one.
    for (int s = 0; s < 2 * batch; ++s) results.push_back(std::make_unique<GIMG<float>>(tw, th));
    runTilesInOrder(
        sched, batch, threads,
        [&](int s, int x, int y) {
            // Each tile gets its own sharpener and input buffer, so tiles running at the same time
            // share no working state.
            LucyRichardsonSharpen rl;
            rl.makeKernel(sigma, iterations, -1.0f);
            GIMG<float> a(tw, th);
            GIMG<float>& b = *results[s];
            sched.getBlock(x, y, 0, &a);
            // The tiles are this iteration's own, of the scheduler's tile size.
            prim::dropStatus(prim::addC(0.01f, a.roiData, a.step, a.roiSize()));
            // Richardson-Lucy divides by blurred values and needs positive input. A sample of
            // -0.05 becomes -0.04 after the offset and is raised to 0.01 here; taking the offset
            // off afterwards brings it back to about 0.
            prim::dropStatus(prim::thresholdLT(a.roiData, a.step, a.roiSize(), 0.01f));
            rl.run(&a, &b);
            prim::dropStatus(prim::addC(-0.01f, b.roiData, b.step, b.roiSize()));
        },
        [](int, int) {},
        [&](int s, int x, int y) { sched.saveOutBlock(x, y, 0, results[s].get()); },
        [](int) { return true; });
    copyWrittenPixels(out, Y);
}

// The black-level tone curve of one channel, through the first plane as channel buffer.
void toneCurve(PSImage* image, IMG<short, 1>& buffer, int channel, int amount) {
    const int is16 = image->format != 1;
    // Wraps the buffer's own memory, so the plane's previous content is overwritten.
    GIMG<short> view(std::min(image->width, buffer.roiWidth),
                     std::min(image->height, buffer.roiHeight), buffer.roiData, buffer.step);
    zrPSGet1Ch(is16, image->pixels, image->rowBytes, image->width, image->height, &view, channel);
    DRRecover().proc(&view, amount);
    zrPSSet1Ch(is16, image->pixels, image->rowBytes, image->width, image->height, &view, channel);
}

} // namespace

bool qv4LevelsAccepted(const NoiseParams& p) {
    // Written as a negated test because every comparison with NaN is false: NaN is refused here
    // along with negative and infinite levels.
    for (float level : {p.lumaLevel, p.blueLevel, p.redLevel, p.shadowLevel, p.highlightLevel})
        if (!(level >= 0.0f && level <= std::numeric_limits<float>::max())) return false;
    return true;
}

void qv4Limit(NoiseParams* p, Qv4Settings* s) {
    for (float* level :
         {&p->lumaLevel, &p->blueLevel, &p->redLevel, &p->shadowLevel, &p->highlightLevel})
        *level = std::min(*level, kQv4MaxLevel);
    // NaN is tested first because it would pass through this min and max unchanged.
    auto limit = [](float* v, float hi) {
        *v = std::isnan(*v) ? 0.0f : std::min(std::max(*v, -kQv4MaxStrength), hi);
    };
    limit(&s->lumaSmoothing, kQv4MaxStrength);
    limit(&s->deblurStrength, kQv4MaxStrength);
    limit(&s->chromaSmoothing, kQv4MaxStrength);
    limit(&s->toneAmount, kQv4MaxStrength);
    limit(&s->grainStrength, kQv4MaxGrain);
}

int qv4PaddedSide(int side) {
    // Side 1000 gives 16 x 68 + 16 = 1104, and side 100 gives 208, raised to 256. That minimum is
    // also the smallest plane side the filter accepts.
    return std::max(256, 16 * ((side + 96) / 16) + 16);
}

int qv4NoiseReduce(ProgressInfo* progress, PSImage* image, const NoiseParams& p,
                   const Qv4Settings& s) {
    const bool is16 = image->format != 1;
    const int w = image->width, h = image->height;
    if (s.rowBands) zrBandingSub(image, 1, s.rowBands);
    if (s.columnBands) zrBandingSub(image, 0, s.columnBands);
    zr::startProgress(progress);

    const int Wp = qv4PaddedSide(w), Hp = qv4PaddedSide(h);
    GIMG<short> Y(Wp, Hp), U(Wp, Hp), V(Wp, Hp);
    IMG<short, 1>* planes[3] = {&Y, &U, &V};

    std::vector<int16_t> forward(kNoiseTableSize), inverse(kNoiseTableSize);
    NoiseNormTables tables;
    tables.forward = forward.data();
    tables.inverse = inverse.data();
    const float normalised = tables.setup(p.shadowLevel, p.lumaLevel, p.highlightLevel, 0.95f);
    NoiseNormTables* t3[3] = {&tables, &tables, &tables};
    // Factor from levels of the image to levels in the normalised planes: luma 0.01 normalised to
    // 0.005 gives P = 0.5, so a blue level of 0.02 becomes Un = 0.01. The 1e-13 keeps it finite
    // for a luma level of 0.
    const float P = normalised / (1e-13f + p.lumaLevel);

    if (is16) {
        // The tables have 32768 entries: host full scale 32768 is lowered in place.
        for (int y = 0; y < h; ++y) {
            uint16_t* row =
                reinterpret_cast<uint16_t*>(image->pixels + ptrdiff_t(y) * image->rowBytes);
            for (int x = 0; x < 3 * w; ++x) row[x] = std::min<uint16_t>(row[x], 32767);
        }
        zrRGBToYUV(reinterpret_cast<const uint16_t*>(image->pixels), image->rowBytes, w, h, planes,
                   t3);
    } else {
        zrRGBToYUV(image->pixels, image->rowBytes, w, h, planes, t3);
    }
    const float Yn = p.lumaLevel * P, Un = p.blueLevel * P, Vn = p.redLevel * P;
    if (!advanceProgress(progress, 1000)) return zr::kNotDone;

    if (s.chromaMedianLevel > 0) {
        medianCrossInPlace(&U, s.chromaMedianLevel);
        medianCrossInPlace(&V, s.chromaMedianLevel);
    }

    // The filter is skipped when there is neither noise to remove nor smoothing asked for;
    // negative strengths count as none.
    if (Yn > 1e-5f || Un > 1e-5f || Vn > 1e-5f || s.lumaSmoothing > 1e-5f ||
        s.chromaSmoothing > 1e-5f) {
        Quenvar3DCTFilter filter;
        progress->stageBudget = kFilterBudget;
        filter.progress = progress;
        const float t = 2.5f * Yn;
        const float thresholds[4] = {t, t, t, t};
        // The thresholds follow luma noise, and these ratios adapt them to each plane: Un = 0.01
        // beside Yn = 0.005 doubles them for U. The fourth entry is filler, as only three planes
        // are added.
        const float ratios[4] = {1.0f, Un / (Yn + 1e-6f), Vn / (Yn + 1e-6f), 1.0f};
        // The detail value is the blend position of the threshold tables: 0.3 mixes 0.4 of the
        // first anchor set with 0.6 of the second. The boost reaches its cap of 0.3 at a
        // deblurring strength of 0.4.
        filter.setParams(1, p.detail, thresholds, ratios, std::min(0.3f, 0.75f * s.deblurStrength),
                         s.lumaSmoothing, s.chromaSmoothing);
        // Luma has to be added first. The filter works in these planes themselves, so they hold
        // the result after run() and must outlive it.
        for (IMG<short, 1>* plane : planes) filter.addPlane(plane);
        const int r = filter.run();
        if (r == zr::kStageCancelled) return zr::kNotDone;
        if (r != zr::kStageDone) throw zr::Fault::FilterFailed;
    }

    // Deblurring follows the filter because Richardson-Lucy would amplify noise still in the
    // plane.
    if (s.deblurStrength > 0.01f) {
        deblurLuma(Y, s.deblurStrength);
        if (!advanceProgress(progress, 99990)) return zr::kNotDone;
    }

    if (s.grainStrength > 1e-5f) {
        // Rounds to the nearest sample step: 0.01 gives 328. The grain limit of 1 gives 32767,
        // which still fits a short.
        const int d = static_cast<short>(std::floor(s.grainStrength * 32767.0f + 0.499f));
        addGrain(Y, d);
    }

    if (is16)
        zrYUVToRGB(planes, reinterpret_cast<uint16_t*>(image->pixels), image->rowBytes, w, h, t3);
    else
        zrYUVToRGB(planes, image->pixels, image->rowBytes, w, h, t3);
    // From here on the host image already holds the filtered pixels; a stop only leaves out the
    // tone curve.
    if (!advanceProgress(progress, 99995)) return zr::kNotDone;

    if (s.toneAmount >= 0.01f) {
        const float a = std::min(10.0f, std::max(0.0f, s.toneAmount)) * 16383.5f;
        // Shadow noise relative to luma noise, held between 0.2 and 5. Shadow 0.003 and luma 0.001
        // give r = 2; with a tone amount of 0.5, a = 8191.75 and the green amount is floor(0.002 x
        // 8191.75) = 16.
        const float r =
            std::min(5.0f, std::max(0.2f, (p.shadowLevel + 0.001f) / (0.001f + p.lumaLevel)));
        const float weights[3] = {p.redLevel * r, p.lumaLevel * r, p.blueLevel * r};
        // Y can serve as the channel buffer because its content was converted back above.
        for (int c = 0; c < 3; ++c)
            toneCurve(image, Y, c, static_cast<int>(std::floor(weights[c] * a)));
    }
    if (!advanceProgress(progress, 100000)) return zr::kNotDone;
    return zr::kDone;
}
