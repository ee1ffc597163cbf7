/*
 * Filters up to four planes by stacking similar patches, shrinking the stack's 3-D spectrum and
 * averaging the overlapping results. build makes the window, plans and buffer lengths, which must
 * agree with patchW and patchH when filterPlanes runs. filterPlanes checks its images, resets the
 * sums and runs the base class sweep; TFdoABlock then has pickGroup choose one group and filters
 * it in each plane separately. Weighted patches gather in dst and their weights in weightSum, and
 * a final division turns the sums into weighted means.
 */
#include "NLImQuenvar.h"

#include "prim_elementwise.h"
#include "prim_reduce.h"
#include "prim_spectrum.h"
#include "zrbase.h"

#include <cmath>

namespace {
// TFdoABlock finds its plan with n / 4 - 1, so entry i must stay 4 * (i + 1).
constexpr int kDepths[4] = {4, 8, 12, 16};
} // namespace

CNLImQuenvar::CNLImQuenvar() : CNLImQuenvar(4, 2, 8, 32) {}

// The bounds on groupExp hold maxGroup between 4 and 16, the smallest and largest depths that have
// plans.
CNLImQuenvar::CNLImQuenvar(int groupExp_, int excl, int patchSize, int blockSize)
    : CNLBase(patchSize, blockSize), exclX(excl), exclY(excl),
      groupExp(std::min(std::max(groupExp_, 2), 4)) {
    build();
}

CNLImQuenvar::~CNLImQuenvar() = default;

void CNLImQuenvar::build() {
    window = zr::nl::hammingWindow(patchW, patchH);
    // An in-place real transform needs 2 * (patchW / 2 + 1) floats per row, so rows are padded:
    // patchW 8 gives 10 floats, 40 bytes and a patchLen of 80.
    patchRowLen = (patchW & ~1) + 2;
    patchRowBytes = 4 * patchRowLen;
    patchLen = patchH * patchRowLen;
    maxGroup = 1 << groupExp;
    zr::FftwBuffer buf(zr::fftwAlloc(static_cast<size_t>(32) * patchLen));
    if (!buf) throw zr::Fault::FftOutOfMemory;
    for (int i = 0; i < 4; ++i) {
        const int dims[3] = {kDepths[i], patchH, patchW};
        zr::makeRealPlanPair(3, dims, buf.get(), &planFwd3d[i], &planInv3d[i]);
    }
    // Room for the largest group: 8 x 16 x 10 = 1280 floats with the defaults.
    workLen = patchH * maxGroup * patchRowLen;
}

// The values set here repeat the header's member initialisers and must change together with them.
// exclX, exclY and groupExp keep their current values.
int CNLImQuenvar::reinit() {
    for (float& l : lambda) l = 1.5f;
    rampFactor = 3.0f;
    for (float& s : sigmaCap) s = 0.005f;
    distFactor = 2.0f;
    for (auto& p : src) p = nullptr;
    for (auto& p : dst) p = nullptr;
    for (auto& w : weightSum) w.reset();
    build();
    return workLen;
}

void CNLImQuenvar::preparePlanes(int w, int h, int nPlanes_) {
    nPlanes = nPlanes_;
    allocSSI(w, h, 1);
    // Weight images of the right size are kept between calls with their old contents, which
    // filterPlanes overwrites; slots from nPlanes on are released.
    for (int j = 0; j < 4; ++j) {
        if (j >= nPlanes)
            weightSum[j].reset();
        else if (!weightSum[j] || weightSum[j]->roiWidth != w || weightSum[j]->roiHeight != h)
            weightSum[j] = std::make_unique<GIMG<float>>(w, h);
    }
}

int CNLImQuenvar::filterPlanes(IMG<float, 1>* guide, int nPlanes_, IMG<float, 1>** src_,
                               IMG<float, 1>** dst_) {
    if (nPlanes_ < 1 || nPlanes_ > 4 || !guide || !guide->roiData || !src_ || !dst_)
        return kNLRefused;
    for (int i = 0; i < nPlanes_; ++i)
        if (!src_[i] || !dst_[i]) return kNLRefused;
    const int W = guide->roiWidth, H = guide->roiHeight;
    if (!zr::nl::sameSize(src_, nPlanes_, W, H) || !zr::nl::sameSize(dst_, nPlanes_, W, H))
        return 2;
    // The window has the patch size that build last used, so a mismatch means the plans and row
    // lengths no longer fit patchW and patchH.
    if (window->roiWidth != patchW || window->roiHeight != patchH) return kNLRefused;
    if (int r = checkSweep(&guide, 1)) return r;
    // dst is cleared before the sweep reads its inputs, so an output shared with a source or the
    // guide would wipe that input.
    std::vector<IMG<float, 1>*> inputs(src_, src_ + nPlanes_);
    inputs.push_back(guide);
    if (zr::nl::aliases(dst_, nPlanes_, inputs.data(), static_cast<int>(inputs.size())))
        return kNLRefused;

    preparePlanes(W, H, nPlanes_);
    for (int i = 0; i < 4; ++i) {
        src[i] = i < nPlanes_ ? src_[i] : nullptr;
        dst[i] = i < nPlanes_ ? dst_[i] : nullptr;
    }
    const prim::Size size{W, H};
    for (int i = 0; i < nPlanes; ++i) {
        // The planes were checked above; the patches below are the work buffer's own, inside them.
        prim::dropStatus(prim::set(0.0f, dst[i]->roiData, dst[i]->step, size));
        // The tiny start value keeps the division defined where no patch lands: 0 / 1e-20 gives 0.
        prim::dropStatus(prim::set(1e-20f, weightSum[i]->roiData, weightSum[i]->step, size));
    }
    // A nonzero result skips the division, so dst then holds undivided sums.
    if (int r = proc(&guide, 1)) return r;
    for (int i = 0; i < nPlanes; ++i)
        prim::dropStatus(prim::div(weightSum[i]->roiData, weightSum[i]->step, dst[i]->roiData,
                                   dst[i]->step, size));
    return 0;
}

NLWorkBuf* CNLImQuenvar::createWorkBuf() {
    // Two floats of stack make one complex coefficient with one gain, hence half of workLen: 1280
    // gives 640, plus 2.
    return zr::nl::newWorkBuf(patchW, patchH, workLen, workLen / 2 + 2);
}

// The stack and the gains need different deallocators, and both pointers live in wb, so wb itself
// goes last.
void CNLImQuenvar::releaseWorkBuf(NLWorkBuf* wb) {
    if (!wb) return;
    fftwf_free(wb->stack);
    prim::freeVector(wb->gains);
    delete wb;
}

int CNLImQuenvar::pickGroup(NLWorkBuf* wb, int px, int py, int bx, int by,
                            IMG<float, 1>* dist) const {
    zr::nl::startGroup(wb, px, py, bx, by, dist, blockW - patchW + 1, blockH - patchH + 1, exclX,
                       exclY);
    zr::nl::CandidateSearch& search = wb->search;
    int n = 4;
    float thresh = 0;
    for (int i = 1; i < maxGroup; ++i) {
        int u, v;
        const float d = search.best(&u, &v);
        // Barring each pick with its surrounding zone before the next search keeps a position from
        // being taken twice.
        search.bar(u, v, exclX, exclY);
        wb->memberX[i] = u + bx;
        wb->memberY[i] = v + by;
        wb->memberDist[i] = d;
        // The first three matches are taken untested, because the shallowest plan needs four
        // patches.
        if (i < 3) continue;
        if (i == 3) {
            // Distances 1, 2 and 3 with distFactor 2 give a threshold of about 4.
            thresh = distFactor * 0.333333f *
                     (wb->memberDist[1] + wb->memberDist[2] + wb->memberDist[3]);
            continue;
        }
        if (d > thresh) break;
        // The size moves only when a multiple of four is complete. If member 10 is the first over
        // the threshold, n stays 8 and members 8 and 9 go unused.
        if (i == 7 || i == 11 || i == 15) n = i + 1;
    }
    return n;
}

int CNLImQuenvar::TFdoABlock(NLWorkBuf* wb, int px, int py, int bx, int by, float /*refEnergy*/,
                             IMG<float, 1>* dist) {
    const int n = pickGroup(wb, px, py, bx, by, dist);
    const int d = n / 4 - 1; // plans by depth 4, 8, 12, 16
    const fftwf_plan fwd = planFwd3d[d].get(), inv = planInv3d[d].get();
    float* stack = wb->stack;
    // The transforms run in place, so stack and spec are one memory block and each step destroys
    // the previous contents.
    auto* spec = reinterpret_cast<fftwf_complex*>(stack);
    float* gains = wb->gains;
    float* w = wb->weight.data();
    const int wStep = patchW * static_cast<int>(sizeof(float));
    const prim::Size patch{patchW, patchH};
    const int G = n * patchLen / 2;
    const int len = n * patchLen;
    const float norm = 1.0f / static_cast<float>(patchW * patchH * n);

    for (int j = 0; j < nPlanes; ++j) {
        zr::nl::loadStack(*src[j], *wb, n, patchW, patchH, patchLen, patchRowLen, stack);
        // Noise estimate: RMS of the best match's difference from the reference, this plane.
        double s = 0;
        prim::dropStatus(
            prim::sumSqrDiff(stack + patchLen, patchRowBytes, stack, patchRowBytes, patch, &s));
        const float e = static_cast<float>(std::sqrt(s / (patchW * patchH)));
        // The magnitudes of an unnormalised transform of noise grow with the square root of the
        // sample count, so T does too. An 8 x 8 patch with n = 4, lambda 1.5 and the cap 0.005
        // gives 8 x 2 x 1.5 x 0.005 = 0.12.
        const float T = std::sqrt(static_cast<float>(patchW * patchH)) *
                        std::sqrt(static_cast<float>(n)) * lambda[j] * std::min(sigmaCap[j], e);

        fftwf_execute_dft_r2c(fwd, stack, spec);
        prim::dropStatus(prim::magnitudeComplex(stack, gains, G));
        nlShrinkGains(gains, G, T, rampFactor);
        prim::dropStatus(prim::mulRealComplex(gains, stack, G));
        fftwf_execute_dft_c2r(inv, spec, stack);
        // FFTW's forward and inverse pair scales by the number of samples, 256 for four 8 x 8
        // patches.
        for (int i = 0; i < len; ++i) stack[i] *= norm;

        double S = 0;
        prim::dropStatus(prim::sum(gains, G, &S));
        // Groups that keep fewer coefficients weigh more: a gain sum of 50 gives 0.02. The small
        // term avoids a division by zero, and a sum of 1 or less gives the full weight 1.
        const float c = static_cast<float>(std::min(1.0, 1.0 / (S + 1e-10)));
        prim::dropStatus(prim::mulC(window->roiData, window->step, c, w, wStep, patch));
        for (int k = 0; k < n; ++k)
            prim::dropStatus(prim::mul(w, wStep, stack + static_cast<size_t>(k) * patchLen,
                                       patchRowBytes, patch));

        // dst and weightSum are shared between work buffers and patches overlap, so the additions
        // are locked while the transforms stay outside.
        std::lock_guard<std::mutex> lock(zr::engineLock());
        for (int k = 0; k < n; ++k) {
            const int mx = wb->memberX[k], my = wb->memberY[k];
            prim::dropStatus(prim::add(stack + static_cast<size_t>(k) * patchLen, patchRowBytes,
                                       dst[j]->roiPixel(mx, my), dst[j]->step, patch));
            prim::dropStatus(
                prim::add(w, wStep, weightSum[j]->roiPixel(mx, my), weightSum[j]->step, patch));
        }
    }
    return 0;
}
