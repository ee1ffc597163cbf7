/*
 * Denoises and sharpens planes in place by chaining patch filters, pyramids, grids and wavelets,
 * each stage reading what the one before left in the caller's pixels. A full run first checks the
 * planes, then copies the luma, filters it coarse level first, and continues with the smoothing,
 * chroma and sharpening stages. The copy of the unfiltered luma serves as an input until
 * sharpening takes it as scratch space. An engine needs init before it accepts planes; the slot
 * does this itself and keeps the engine while mode and parameters hold. The single-plane engine
 * instead filters directly or on interleaved sub-images that it merges back.
 */
#include "NLEngine.h"

#include "BilateralFilter.h"
#include "CDTDWT2dQvCbCr.h"
#include "CrossMedianNoiseEstimator.h"
#include "LucyRichardsonSharpen.h"
#include "PolyphaseSet.h"
#include "PyramidLap32f.h"
#include "bordersym.h"
#include "prim_elementwise.h"
#include "prim_resize32f.h"
#include "prim_stats.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

namespace {

using Plane = std::unique_ptr<GIMG<float>>;

Plane newPlane(int w, int h) {
    return std::make_unique<GIMG<float>>(w, h);
}

// Copies the region only, so the new plane starts at the region's first pixel and its full size
// equals the region's.
Plane copyOf(const IMG<float, 1>& src) {
    Plane p = newPlane(src.roiWidth, src.roiHeight);
    p->status = prim::copy<float>(src.roiData, src.step, p->roiData, p->step, src.roiSize());
    return p;
}

void copyInto(const IMG<float, 1>& src, IMG<float, 1>& dst) {
    dst.status = prim::copy<float>(src.roiData, src.step, dst.roiData, dst.step, src.roiSize());
}

// A whole-image view of img's region.
IMG<float, 1> viewOf(IMG<float, 1>& img) {
    // The view shares img's pixels: whatever a stage writes through it lands in the caller's
    // plane.
    return IMG<float, 1>(img.roiWidth, img.roiHeight, img.roiData, img.step);
}

bool sameSize(const IMG<float, 1>& a, const IMG<float, 1>& b) {
    return a.roiWidth == b.roiWidth && a.roiHeight == b.roiHeight;
}

// Integer part of v kept in lo..hi (NaN gives lo), converted only once it is in range.
int truncClamp(double v, int lo, int hi) {
    // The comparison is negated because NaN fails every comparison; v < lo would let it through to
    // the cast, which is undefined for it.
    if (!(v >= lo)) return lo;
    if (v >= hi) return hi;
    return static_cast<int>(v);
}

// One bilateral-grid pass over plane in place, the plane its own edge image, with the grid over
// [lo, hi]. A flat plane (lo = hi, where the grid would have no range cell) is its own result,
// and so is the limit of a range sigma of 0, which only a flat plane without a noise level
// gives: nothing is done then.
void bilateralPass(IMG<float, 1>& plane, float lo, float hi, int size, float sigma) {
    if (!(sigma > 0.0f) || !(hi > lo) || !std::isfinite(lo) || !std::isfinite(hi)) return;
    BilateralGrid grid;
    grid.init(plane.width, plane.height, lo, hi, size, sigma, 0);
    grid.filter(&plane, &plane, 0.0f);
    grid.release();
}

// The bilateral stage of process on one plane: its own range, the sigma at least 1/240 of it.
void bilateralOwnRange(IMG<float, 1>& plane, int size, float f) {
    float lo = 0, hi = 0;
    // The planes of this filter are never empty.
    prim::dropStatus(prim::minMax(plane.roiData, plane.step, plane.roiSize(), &lo, &hi));
    // With a range of 0.96 the floor is 0.004, so a requested sigma of 0.003 is raised to 0.004
    // while 0.01 stays.
    bilateralPass(plane, lo, hi, size, std::max((hi - lo) / 240.0f, f));
}

// The increase of processJoint's bilateral sigma above half strength.
float jointBoost(float u) {
    if (!(u > 0.5f)) return 0.0f;
    // t runs from 0 at half strength to 1 at full strength, and the fourth power holds most of the
    // rise back until the end: u = 0.75 gives 0.015, u = 1 gives 0.1.
    const float t = (u - 0.5f) * 2.0f;
    return 0.02f * (t + 4.0f * t * t * t * t);
}

// Chroma shrink level of the wavelet stage; the fourth root and products in double.
float chromaLevel(float factor, float noise, float s, float keep) {
    // A keep near 0 takes a fixed level and does not depend on noise or strength. Otherwise the
    // level falls as keep grows: factor 14, noise 0.02, s = 1 and keep 0.0625 (fourth root 0.5)
    // give 0.14, and keep 1 gives 0. A keep above 1 would turn the product negative, hence the max
    // below.
    if (keep < 0.001f) return 1.0f;
    const double v = factor * static_cast<double>(noise) * s * (1.0 - std::pow(keep, 0.25));
    return static_cast<float>(std::max(0.0, v));
}

// The sharpened luma passes through O and replaces what O held, so any stage that needs the
// unfiltered luma has to run before this call.
void sharpenLuma(IMG<float, 1>& Y, IMG<float, 1>& O, float sigma, int iterations) {
    LucyRichardsonSharpen lr;
    lr.makeKernel(sigma, iterations, -1.0f);
    lr.run(&Y, &O);
    copyInto(O, Y);
    lr.release();
}

// Step of the filters' reference grid: the chosen one, lowered below the patch when it exceeds
// it.
void setGridStep(CNLBase& f, int step) {
    // A step equal to the patch is kept; only a larger one changes, so step 10 with patch 8
    // becomes 7.
    const int s = step > f.patchW ? f.patchW - 1 : step;
    f.stepX = f.stepY = s;
}

} // namespace

// The chroma planes processJoint filters with the coarse luma level.
struct NLEngine::JointChroma {
    // Both planes are input and output: filterLuma reads them at half size and writes the enlarged
    // result back into them.
    IMG<float, 1>* cb;
    IMG<float, 1>* cr;
    float weight;
};

NLEngine::NLEngine()
    : guidedFilter(std::make_unique<CwtGuidedFilter>()), cwt(std::make_unique<DualTreeCwt>()) {}

NLEngine::~NLEngine() = default;

NLEngine::Geometry NLEngine::geometryFor(const NLEngineParams& p, bool tableSelect,
                                         bool pilotPass) {
    // A zero noise level stays zero at any brightness (also at brightness 0, where the scaling
    // is 0/0).
    const float n = p[NLEngineParams::kFineNoise], b = p[NLEngineParams::kBrightness];
    // Darker planes count as noisier: noise 0.1 at brightness 0.25 becomes 0.2, while above 0.5 it
    // stays 0.1. Brightness 0 with some noise gives infinity, which fails every limit test below
    // and so selects the last geometry of its branch.
    const float d = b > 0.5f || n == 0.0f ? n : n * 0.5f / b;
    // The limits equal 30, 40 and 45 divided by 255.
    const float lim30 = 0.11764706f, lim40 = 0.15686275f, lim45 = 0.17647059f;
    if (!pilotPass && tableSelect)
        return d < lim40 ? Geometry{8, 12, 7, 32} : Geometry{12, 16, 9, 48};
    // The case without pilot but with tableSelect has returned above, so equal flags here mean
    // both set or both clear.
    if (pilotPass == tableSelect) {
        if (d < lim30) return {8, 8, 4, 32};
        return d < lim45 ? Geometry{12, 12, 6, 48} : Geometry{12, 16, 8, 48};
    }
    // What remains is a pilot pass without tableSelect, which gets the largest search blocks and,
    // at low noise, the densest grid.
    if (d < lim30) return {12, 8, 3, 48};
    return d < lim45 ? Geometry{16, 12, 5, 64} : Geometry{16, 16, 7, 64};
}

int NLEngine::init(const NLEngineParams* p, bool tableSelect_, bool pilotPass_) {
    if (!p) return kNLRefused;
    // The old filter is freed before the new one is built, so the two never exist together. If the
    // constructor throws, filter stays null and refuse turns later calls away, although params and
    // the geometry fields already hold the new values.
    filter.reset();
    params = *p;
    tableSelect = tableSelect_;
    pilotPass = pilotPass_;
    const Geometry g = geometryFor(params, tableSelect, pilotPass);
    maxGroup = g.maxGroup;
    patchSize = g.patchSize;
    step = g.step;
    blockSize = g.blockSize;
    filter = std::make_unique<CNLImQvCn>(maxGroup, 2, patchSize, blockSize);
    setGridStep(*filter, step);
    return 0;
}

int NLEngine::refuse(IMG<float, 1>* const planes[3]) const {
    if (!filter || !planes) return kNLRefused;
    for (int i = 0; i < 3; ++i)
        if (!planes[i] || !planes[i]->roiData) return kNLRefused;
    const IMG<float, 1>& Y = *planes[0];
    if (!sameSize(Y, *planes[1]) || !sameSize(Y, *planes[2])) return kNLRefused;
    // A 48 block needs at least 96 pixels per side, because the coarse level of a 96 pixel side is
    // just 48.
    if (Y.roiWidth < 2 * blockSize || Y.roiHeight < 2 * blockSize) return kNLRefused;
    return 0;
}

// Luma filtering of process and processJoint: coarse pass on the half-size Gaussian level
// (with joint, the half-size chroma planes too), detail pass on the full-size band, pilot pass.
// Y is filtered in place; O is the untouched luma.
void NLEngine::filterLuma(IMG<float, 1>& Y, IMG<float, 1>& O, float minGain, float s,
                          float blurSigma, const JointChroma* joint) {
    // Both values are blurSigma rounded to whole pixels and kept in 1..3, the second for twice the
    // blur. A blurSigma of 1.2 gives 1 for the coarse level and 2 (from 2.9) for full size; 0
    // gives 1 for both.
    const int excl1 = truncClamp(blurSigma + 0.5, 1, 3);
    const int excl2 = truncClamp(2.0 * blurSigma + 0.5, 1, 3);
    const float sigmaFine = params[NLEngineParams::kFineNoise];
    const float sigmaCoarse = params[NLEngineParams::kCoarseNoise];

    PyramidLap32f pyr;
    pyr.build(&Y, 1, false);
    GIMG<float>& L0 = *pyr.level[0]; // Y padded to even size
    GIMG<float>& G1 = *pyr.level[1];

    // Coarse pass; the filtered level replaces G1.
    filter->setParams(minGain, (pilotPass ? 2.0f : 1.75f) * s, rampFactor, sigmaCoarse, 1.5f, 0.03f,
                      noiseScale, excl1, blurSigma * 0.5f);
    if (!joint) {
        // G1 is the destination and the filter clears its destinations before it reads its inputs,
        // so matching and filtering work on a copy.
        Plane G1c = copyOf(G1);
        IMG<float, 1>* match[1] = {G1c.get()};
        IMG<float, 1>* dst[1] = {&G1};
        filter->filterPlanes(1, match, G1c.get(), nullptr, 1, match, dst);
    } else {
        const int hw = G1.roiWidth, hh = G1.roiHeight;
        Plane cbh = newPlane(hw, hh), crh = newPlane(hw, hh);
        for (auto [from, to] : {std::pair{joint->cb, cbh.get()}, std::pair{joint->cr, crh.get()}})
            if (prim::resizeCubic(from->roiData, from->step, from->roiSize(), to->roiData, to->step,
                                  to->roiSize(), 0.5, 0.5) == prim::kMemAllocErr)
                throw zr::Fault::VectorOutOfMemory;
        Plane E = copyOf(G1);
        // F starts as a copy because cbh is still needed unchanged as a filter source.
        Plane F = copyOf(*cbh);
        // Levels of one pyramid set share their sizes.
        prim::dropStatus(prim::add(crh->roiData, crh->step, F->roiData, F->step, F->roiSize()));
        // F becomes the weighted mean of the two chroma planes: at weight 1, values 0.1 and 0.3
        // give 0.2. A larger weight makes chroma differences count more in the patch distances
        // against the luma in E.
        prim::dropStatus(prim::mulC(joint->weight * 0.5f, F->roiData, F->step, F->roiSize()));
        Plane cbo = newPlane(hw, hh), cro = newPlane(hw, hh);
        IMG<float, 1>* match[2] = {E.get(), F.get()};
        IMG<float, 1>* src[3] = {E.get(), cbh.get(), crh.get()};
        IMG<float, 1>* dst[3] = {&G1, cbo.get(), cro.get()};
        // The enlarged half-size result replaces the full-size chroma outright, with no detail
        // band added back as for the luma. If the filter refuses, the chroma planes stay as they
        // were.
        if (filter->filterPlanes(2, match, E.get(), nullptr, 3, src, dst) == 0)
            for (auto [from, to] :
                 {std::pair{cbo.get(), joint->cb}, std::pair{cro.get(), joint->cr}})
                if (prim::resizeCubic(from->roiData, from->step, from->roiSize(), to->roiData,
                                      to->step, to->roiSize(), 2.0, 2.0) == prim::kMemAllocErr)
                    throw zr::Fault::VectorOutOfMemory;
    }

    // Detail pass on the band of level 0, matched on Y (padded to the band's size when Y is
    // odd, so the sizes agree); level 0 then holds expand(filtered G1) and gets the filtered
    // band added.
    {
        const int bw = L0.roiWidth, bh = L0.roiHeight;
        Plane Bd = newPlane(bw, bh), Bf = newPlane(bw, bh);
        // This has to follow the coarse pass: called earlier, it would leave level 0 with the
        // expansion of the unfiltered G1, and the coarse result would never reach the output.
        pyr.extractBand(0, Bd.get());
        Plane Yp;
        if (!sameSize(Y, L0)) {
            // A luma 101 pixels wide has a level 0 of 102, and the filter takes only planes of one
            // size.
            Yp = newPlane(bw, bh);
            copyPadReplicate(Y, Yp.get());
        }
        // The strength falls from pass to pass: s = 1.2 gives 2.1 coarse and 1.5 here, or 2.4, 1.8
        // and finally 1.2 when the pilot pass follows.
        filter->setParams(minGain, (pilotPass ? 1.5f : 1.25f) * s, rampFactor, sigmaFine, 1.5f,
                          0.03f, noiseScale, excl2, blurSigma);
        // Y has not been written yet, so patches are still matched on the unfiltered luma.
        IMG<float, 1>* match[1] = {Yp ? Yp.get() : &Y};
        IMG<float, 1>* src[1] = {Bd.get()};
        IMG<float, 1>* dst[1] = {Bf.get()};
        if (filter->filterPlanes(1, match, Bd.get(), nullptr, 1, src, dst) != 0)
            copyInto(*Bd, *Bf); // cannot happen for the sizes process admits; keep the band
        // Levels of one pyramid set share their sizes.
        prim::dropStatus(prim::add(Bf->roiData, Bf->step, L0.roiData, L0.step, L0.roiSize()));
        // First write to Y; the size of Y decides what is copied, so a padded column or row is
        // dropped again.
        copyPadReplicate(L0, &Y);
    }

    // Starts over from the untouched luma: O is what gets filtered, while the result so far in Y
    // only supplies the patch matches and the pilot.
    if (pilotPass) {
        // Y is an input of this pass, so the output needs a plane of its own. Y keeps the earlier
        // result if the filter refuses.
        Plane D = newPlane(Y.roiWidth, Y.roiHeight);
        filter->setParams(minGain, s, rampFactor, sigmaFine, 1.5f, 0.03f, noiseScale, excl2,
                          blurSigma);
        IMG<float, 1>* match[1] = {&Y};
        IMG<float, 1>* src[1] = {&O};
        IMG<float, 1>* dst[1] = {D.get()};
        if (filter->filterPlanes(1, match, &O, &Y, 1, src, dst) == 0) copyInto(*D, Y);
    }
}

int NLEngine::process(IMG<float, 1>* const planes[3], float minGain, float strength_,
                      float blurSigma, float rampFactor_, float noiseScale_, float sharpen,
                      float lumaSmooth, float chromaDetail, float cbKeep, float crKeep,
                      float /*unused*/, float chromaSmooth) {
    if (int r = refuse(planes)) return r;
    strength = strength_;
    rampFactor = rampFactor_;
    noiseScale = noiseScale_;
    const float s = strength_;
    // Besides the patch filter this switches the wavelet stage, and it selects how the two
    // bilateral stages derive their size and sigma.
    const bool filtering = s > 0.009f;
    // Whole-image views of the regions: the pyramid copies, the padded copy, the bilateral grid
    // and the sharpening address full images.
    IMG<float, 1> Y = viewOf(*planes[0]), Cb = viewOf(*planes[1]), Cr = viewOf(*planes[2]);
    const int W = Y.width, H = Y.height;
    // Must be taken before filterLuma changes Y; the pilot pass and the wavelet stage both read
    // it.
    Plane O = copyOf(Y);

    if (filtering) filterLuma(Y, *O, minGain, s, blurSigma, nullptr);

    if (lumaSmooth > 0.001f) {
        const float u = lumaSmooth;
        int size = truncClamp(static_cast<double>(u * 8.0f + 8.0f) + 0.5, 2, 1 << 20);
        float f = 0.01f * u;
        if (filtering) {
            if (u > 0.5f) {
                const float t = (u - 0.5f) * 2.0f;
                // The sigma grows linearly up to half strength and steeply above: u = 0.5 gives
                // 0.005, u = 0.75 gives 0.0175 and u = 1 gives 0.06.
                f += 0.01f * (t + 4.0f * t * t * t);
            }
        } else {
            // With no patch filtering before it, this stage follows the measured noise instead:
            // noise 0.04 at u = 1 gives sigma 0.03 and size 10, against size 16 in the filtered
            // case.
            f = params[NLEngineParams::kFineNoise] * 0.75f * u;
            size = truncClamp(u * 4.0f + 6.0f, 2, 1 << 20);
        }
        bilateralOwnRange(Y, size, f);
    }

    if (filtering) {
        if (cwt->init(W, H, 6, true) != 0) throw zr::Fault::WaveletSetUp;
        const float noise = params[NLEngineParams::kFineNoise];
        const float tCb = chromaLevel(14.0f, noise, s, cbKeep);
        const float tCr = chromaLevel(8.0f, noise, s, crKeep);
        // The result is not continuous: blurSigma 0.2 gives 0.5, 0.74 gives 0.925, and 0.75 falls
        // back to 0.825.
        const float c = blurSigma < 0.3f    ? 0.5f
                        : blurSigma < 0.75f ? blurSigma * 1.25f
                                            : blurSigma * 1.1f;
        // The small constant keeps e above zero when chromaDetail is 0.
        const float e = chromaDetail * 0.05f + 1e-5f;
        // By now the luma has already been filtered in place, so unlike a refusal this exception
        // leaves changed planes behind.
        if (quenvarC(*cwt, *O, Y, Cb, Cr, tCb, tCr, c, e, blurSigma) != 0)
            throw zr::Fault::WaveletShrink;
    }

    if (chromaSmooth > 0.001f) {
        const float v = chromaSmooth;
        int size = truncClamp(static_cast<double>(v * 10.0f + 8.0f) + 0.5, 2, 1 << 20);
        float f = 0.01f * v;
        if (filtering) {
            if (v > 0.5f) {
                const float t = (v - 0.5f) * 2.0f;
                f += 0.01f * (t + 4.0f * t * t * t);
            }
        } else {
            // The chroma takes the coarse noise level here, where the luma stage takes the fine
            // one.
            f = params[NLEngineParams::kCoarseNoise] * 1.25f * v;
            size = truncClamp(v * 4.0f + 8.0f, 2, 1 << 20);
        }
        // Size and sigma are shared, but each plane is measured for its own range, so the 1/240
        // floor can differ between Cb and Cr.
        bilateralOwnRange(Cb, size, f);
        bilateralOwnRange(Cr, size, f);
    }

    if (sharpen > 0.01f) {
        // The offset ties blur and iteration count together: sharpen 0.55 gives sigma 0.75 and 7
        // iterations, and from sigma 3.5 on the count stays at 35.
        const float sigma = sharpen + 0.2f;
        sharpenLuma(Y, *O, sigma, truncClamp(10.0f * sigma, 3, 35));
    }
    return 0;
}

int NLEngine::processJoint(IMG<float, 1>* const planes[3], float minGain, float strength_,
                           float blurSigma, float rampFactor_, float noiseScale_,
                           float chromaWeight, float sharpen, float sharpenIterations,
                           float lumaSmooth, float chromaSmooth) {
    if (int r = refuse(planes)) return r;
    strength = strength_;
    rampFactor = rampFactor_;
    noiseScale = noiseScale_;
    const float s = strength_;
    // Whole-image views of the regions: the pyramid copies, the padded copy, the bilateral grid
    // and the sharpening address full images.
    IMG<float, 1> Y = viewOf(*planes[0]), Cb = viewOf(*planes[1]), Cr = viewOf(*planes[2]);
    Plane O = copyOf(Y);

    if (s > 0.009f) {
        const JointChroma joint{&Cb, &Cr, chromaWeight};
        filterLuma(Y, *O, minGain, s, blurSigma, &joint);
    }

    if (sharpen > 0.01f) {
        const float sigma = sharpen + 0.2f;
        // sharpenIterations is a factor, not a count: sigma 0.75 with a factor of 2 gives 15
        // iterations, still limited to 3..35.
        sharpenLuma(Y, *O, sigma, truncClamp(10.0f * sigma * sharpenIterations, 3, 35));
    }

    const float noise = params[NLEngineParams::kFineNoise];
    const float* ov = bilateralOverride;
    // A size override above 0 switches the stage on even when lumaSmooth is 0.
    if (lumaSmooth > 0.01f || ov[0] > 0.0f) {
        const float u = lumaSmooth;
        int size = truncClamp(static_cast<double>(u * 10.0f + 8.0f) + 0.5, 3, 1 << 20);
        float f = noise * 0.5f * u + jointBoost(u);
        if (ov[0] > 0.0f) {
            size = truncClamp(ov[0], 0, 1 << 20);
            // The sigma override counts only together with a size override; set alone it is
            // ignored.
            if (ov[1] > 0.0f) f = ov[1];
        }
        // The grid spans the fixed range 0..1 rather than the plane's own minimum and maximum as
        // in process, and the sigma floor is 1/200 of that range.
        bilateralPass(Y, 0.0f, 1.0f, size, std::max(0.005f, f));
    }
    if (chromaSmooth > 0.01f || ov[2] > 0.0f) {
        const float v = chromaSmooth;
        int size = truncClamp(static_cast<double>(v * 10.0f + 8.0f) + 0.5, 3, 1 << 20);
        // The floor applies before the boost is added, so above half strength the boost comes on
        // top of at least 0.005.
        float f = std::max(0.005f, noise * 0.5f * v) + jointBoost(v);
        if (ov[2] > 0.0f) {
            size = truncClamp(ov[2], 0, 1 << 20);
            if (ov[3] > 0.0f) f = ov[3];
        }
        // This floor is again 1/200 of the grid range: 0.46275 + 0.61176 = 1.07451, divided by
        // 200.
        const float sigma = std::max(0.00537255f, f);
        // One grid serves both chroma planes, which works because refuse has ensured equal sizes
        // and the range is fixed for both.
        BilateralGrid grid;
        grid.init(Cb.width, Cb.height, -0.61176f, 0.46275f, size, sigma, 0);
        grid.filter(&Cb, &Cb, 0.0f);
        grid.filter(&Cr, &Cr, 0.0f);
        grid.release();
    }
    return 0;
}

void NLEngineSlot::modeFlags(int mode, bool* tableSelect, bool* pilotPass) {
    *tableSelect = mode == 0 || mode == 2;
    *pilotPass = mode != 0 && mode != 1;
}

NLEngine& NLEngineSlot::engineFor(int mode_, const NLEngineParams& p) {
    bool same = engine && mode_ == mode;
    // The comparison is with the parameters the engine was built from, not those of the last call,
    // so slow drift adds up until it forces a rebuild. A NaN parameter never compares equal and
    // rebuilds the engine on every call.
    for (int i = 0; i < 6 && same; ++i) same = std::fabs(p[i] - params[i]) <= 1e-6f;
    if (same) return *engine;
    engine.reset();
    auto e = std::make_unique<NLEngine>();
    bool tableSelect = false, pilotPass = false;
    modeFlags(mode_, &tableSelect, &pilotPass);
    e->init(&p, tableSelect, pilotPass);
    // The engine, mode and params are stored only after init has succeeded, so an exception leaves
    // an empty slot that the next call fills.
    engine = std::move(e);
    mode = mode_;
    params = p;
    return *engine;
}

int NLEngineSlot::process(int mode_, const NLEngineParams& p, IMG<float, 1>* const planes[3],
                          float minGain, float strength, float blurSigma, float sharpen,
                          float lumaSmooth, float chromaDetail, float cbKeep, float crKeep,
                          float chromaSmooth) {
    return engineFor(mode_, p).process(planes, minGain, strength, blurSigma, 3.0f, 1.5f, sharpen,
                                       lumaSmooth, chromaDetail, cbKeep, crKeep, 0.0f,
                                       chromaSmooth);
}

NLEngine2::~NLEngine2() = default;

int NLEngine2::init(int phases_, int size, bool compact_) {
    if (phases_ < 1 || phases_ > 3) return kNLRefused;
    const int block = size / phases_;
    // The division rounds down: size 32 gives a block of 16 with 2 phases and 10 with 3. The lower
    // bounds are the patch sides used below, 10 and 8.
    if (block < (phases_ == 1 ? 10 : 8)) return kNLRefused;
    // Both filters are dropped, so after init just the one that belongs to phases exists.
    lumaFilter.reset();
    planeFilter.reset();
    if (phases_ == 1) {
        lumaFilter = std::make_unique<CNLImQuenvar>(compact_ ? 3 : 4, 2, 10, size);
        setGridStep(*lumaFilter, compact_ ? 5 : 4);
    } else {
        planeFilter = std::make_unique<CNLImQvCn>(compact_ ? 8 : 12, 1, 8, block);
        setGridStep(*planeFilter, compact_ ? 4 : 3);
    }
    phases = phases_;
    minSize = size;
    compact = compact_;
    return 0;
}

int NLEngine2::estimateNoise(IMG<float, 1>* plane, float out[2]) {
    // Neither filter is needed here, so this also works before init, with the default 2 phases and
    // minimum size 32.
    if (!plane || !plane->roiData || !out || phases < 1 || phases > 3) return 0;
    if (plane->roiWidth < minSize || plane->roiHeight < minSize) return 0;
    CrossMedianNoiseEstimator est;
    if (phases == 1) {
        est.estimateWithCorrelation(plane, out);
        return 1;
    }
    PolyphaseSet set;
    IMG<float, 1>* planes[1] = {plane};
    if (set.split(1, planes, phases, phases) != 0) return 0;
    Plane M = newPlane(set.sub[0]->roiWidth, set.sub[0]->roiHeight);
    IMG<float, 1>* mean[1] = {M.get()};
    set.average(1, mean);
    set.release();
    est.estimateWithCorrelation(M.get(), out);
    return 1;
}

int NLEngine2::process(IMG<float, 1>* plane, float p[2], float strength_, float rampFactor_,
                       float noiseScale_) {
    if (!plane || !plane->roiData || !p || phases < 1 || phases > 3) return kNLRefused;
    const int W = plane->roiWidth, H = plane->roiHeight;
    if (W < minSize || H < minSize) return kNLRefused;
    CNLBase* f = phases == 1 ? static_cast<CNLBase*>(lumaFilter.get())
                             : static_cast<CNLBase*>(planeFilter.get());
    if (!f) return kNLRefused;
    // Sub-images are ceil(W / phases) x ceil(H / phases).
    const int sw = (W + phases - 1) / phases, sh = (H + phases - 1) / phases;
    if (sw < f->blockW || sh < f->blockH) return kNLRefused;
    strength = strength_;
    rampFactor = rampFactor_;
    noiseScale = noiseScale_;
    CrossMedianNoiseEstimator est;

    if (phases == 1) {
        // Negated so that NaN is measured as well. The measurement has to come before p[0] is used
        // as sigmaCap below, and the caller gets the measured pair back in p.
        if (!(p[0] >= 1e-4f)) est.estimateWithCorrelation(plane, p);
        CNLImQuenvar& q = *lumaFilter;
        q.lambda[0] = strength;
        q.rampFactor = rampFactor;
        q.sigmaCap[0] = p[0];
        q.distFactor = 2.5f;
        // The plane is the destination and is cleared before the inputs are read, so the source
        // must be a copy.
        Plane copy = copyOf(*plane);
        IMG<float, 1>* src[1] = {copy.get()};
        IMG<float, 1>* dst[1] = {plane};
        q.filterPlanes(copy.get(), 1, src, dst);
        return 0;
    }

    PolyphaseSet in, out;
    IMG<float, 1>* planes[1] = {plane};
    in.split(1, planes, phases, phases);
    out.alloc(1, W, H, phases, phases);
    Plane M = newPlane(sw, sh);
    IMG<float, 1>* mean[1] = {M.get()};
    in.average(1, mean);
    // The level belongs to the mean of the sub-images, the same quantity estimateNoise reports,
    // not to the full plane.
    if (!(p[0] >= 1e-4f)) est.estimateWithCorrelation(M.get(), p);
    planeFilter->setParams(0.11f, strength, rampFactor, p[0], 1.5f, 0.03f, noiseScale, 2, 0.0f);
    const int n = phases * phases;
    std::vector<IMG<float, 1>*> src(in.sub, in.sub + n), dst(out.sub, out.sub + n);
    // Patches are matched once on the mean and the groups serve all n sub-images, 4 with 2 phases
    // and 9 with 3. The plane is written only by the merge, so a refusal here leaves its pixels as
    // they were.
    if (planeFilter->filterPlanes(1, mean, M.get(), nullptr, n, src.data(), dst.data()) == 0)
        out.merge(1, planes);
    return 0;
}

int estimateNLEngineParams(IMG<float, 1>* luma, NLEngineParams* out) {
    if (!luma || !luma->roiData || luma->roiWidth < 1 || luma->roiHeight < 1 || !out) return 0;
    PyramidLap32f pyr;
    pyr.build(luma, 1, false);
    GIMG<float>& G1 = *pyr.level[1];
    double mean = 0;
    // Level 1 of a plane the caller checked.
    prim::dropStatus(prim::mean(G1.roiData, G1.step, G1.roiSize(), &mean));
    NLEngineParams& o = *out;
    o[NLEngineParams::kBrightness] = o[NLEngineParams::kBrightness2] = static_cast<float>(mean);
    CrossMedianNoiseEstimator est;
    // The estimator writes two floats, so each call fills a noise entry and the correlation entry
    // after it; the order of the Index values must keep these pairs adjacent.
    est.estimateWithCorrelation(pyr.level[0], &o.v[NLEngineParams::kFineNoise]);
    est.estimateWithCorrelation(&G1, &o.v[NLEngineParams::kCoarseNoise]);
    // Only the noise levels are scaled, 0.02 becoming 0.03; the correlation values stay as
    // measured.
    o[NLEngineParams::kFineNoise] *= 1.5f;
    o[NLEngineParams::kCoarseNoise] *= 1.5f;
    return 1;
}
