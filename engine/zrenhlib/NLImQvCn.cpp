/*
 * Filters up to twelve planes with gains computed once per patch group from a guide or pilot
 * image. filterPlanes validates its images, seeds the sums and runs the base class sweep;
 * TFdoABlock has pickGroup collect a group, derives a threshold and gains, and applies those gains
 * to the same group in each plane. build fills the tables that turn a member count into a
 * transform depth and a plan, so it must run again when the patch size changes. setParams sets the
 * thresholds and the optional blur compensation. The weighted sums in dst are divided by the one
 * shared weightSum after the sweep.
 */
#include "NLImQvCn.h"

#include "prim_elementwise.h"
#include "prim_reduce.h"
#include "prim_spectrum.h"
#include "zrbase.h"

#include <cstring>

// Indexed by member count and rounded down to a depth with a plan: 7 members are filtered as 4 and
// 11 as 8, the surplus being ignored. From one member on, the depth never exceeds the count, so a
// stack sized for groupLimit is enough.
const int kNLGroupDepth[18] = {1, 1, 2, 2, 4, 4, 4, 4, 8, 8, 8, 8, 12, 12, 12, 12, 16, 16};

namespace {

constexpr uint32_t kGuardWord = 0x6DFF007Au;
constexpr int kDepths[5] = {2, 4, 8, 12, 16};

// Index of a depth in kDepths (depth 1 uses the 2-D pair).
int depthIndex(int depth) {
    for (int i = 0; i < 5; ++i)
        if (kDepths[i] == depth) return i;
    // For the table above this means depth 1, and build then takes the 2-D pair.
    return -1;
}

} // namespace

CNLImQvCn::CNLImQvCn() : CNLImQvCn(12, 1, 8, 32) {}

CNLImQvCn::CNLImQvCn(int maxGroup_, int excl, int patchSize, int blockSize)
    : CNLBase(patchSize, blockSize), exclX(excl), exclY(excl),
      maxGroup(std::min(std::max(maxGroup_, 2), 17)) {
    build();
    // Without setParams the filter runs with the defaults and no pilot.
    distThresh = patchW * patchH *
                 (1.44f * distScale * distScale * sigmaCap * sigmaCap + distFloor * distFloor);
}

CNLImQvCn::~CNLImQvCn() = default;

void CNLImQvCn::build() {
    window = zr::nl::hammingWindow(patchW, patchH);
    // Each row is padded to hold patchW / 2 + 1 complex values in place: 10 floats for patchW 8,
    // so a slice has 80.
    patchRowLen = (patchW & ~1) + 2;
    patchRowBytes = 4 * patchRowLen;
    patchLen = patchH * patchRowLen;
    zr::FftwBuffer buf(zr::fftwAlloc(static_cast<size_t>(32) * patchLen));
    if (!buf) throw zr::Fault::FftOutOfMemory;
    const int dims2[2] = {patchH, patchW};
    zr::makeRealPlanPair(2, dims2, buf.get(), &plan2dFwd, &plan2dInv);
    for (int i = 0; i < 5; ++i) {
        const int dims3[3] = {kDepths[i], patchH, patchW};
        zr::makeRealPlanPair(3, dims3, buf.get(), &plan3dFwd[i], &plan3dInv[i]);
    }
    // These tables are indexed by member count, not depth, and only borrow the plans owned by the
    // plan members. They must be refilled whenever those plans are remade.
    for (int j = 0; j < 18; ++j) {
        const int d = depthIndex(kNLGroupDepth[j]);
        fwdPlanBySize[j] = d < 0 ? plan2dFwd.get() : plan3dFwd[d].get();
        invPlanBySize[j] = d < 0 ? plan2dInv.get() : plan3dInv[d].get();
    }
    const float scales[8] = {0.5f, 0.5f, 0.5625f, 0.625f, 0.6875f, 0.75f, 0.8125f, 0.875f};
    // TFdoABlock indexes this by depth, so only entries 1, 2, 4, 8, 12 and 16 are read: 0.5,
    // 0.5625 and 0.6875 for the shallow stacks, then 1.
    for (int j = 0; j < 18; ++j) shrinkScale[j] = j < 8 ? scales[j] : 1.0f;
    groupLimit = maxGroup;
    // With the defaults this is 8 x 12 x 10 = 960 floats.
    workLen = patchH * groupLimit * patchRowLen;
    // Without setParams the filter runs with the defaults and no pilot.
    distThresh = patchW * patchH *
                 (1.44f * distScale * distScale * sigmaCap * sigmaCap + distFloor * distFloor);
}

void CNLImQvCn::reinit() {
    lambda = 1.25f;
    rampFactor = 3.0f;
    sigmaCap = 0.005f;
    minGain = 0.125f;
    distScale = 0.01f;
    distFloor = 0.0f;
    // Callers own these images, so the pointers are only dropped, not freed.
    for (auto& p : src) p = nullptr;
    for (auto& p : dst) p = nullptr;
    guide = nullptr;
    weightSum.reset();
    build();
}

int CNLImQvCn::setParams(float minGain_, float lambda_, float rampFactor_, float sigmaCap_,
                         float distScale_, float distFloor_, float noiseScale_, int excl,
                         float blurSigma) {
    minGain = minGain_;
    lambda = lambda_;
    rampFactor = rampFactor_;
    sigmaCap = sigmaCap_;
    distScale = distScale_;
    distFloor = distFloor_;
    noiseScale = noiseScale_;
    exclX = exclY = excl;
    // The patch area scales the per-pixel bound to a whole-patch distance. The defaults give 64 x
    // 1.44 x 0.0001 x 0.000025, about 2.3e-7, without a pilot and half of that with one.
    const float area = static_cast<float>(patchW * patchH);
    if (pilot)
        distThresh = area * (0.72f * distScale * distScale * sigmaCap * sigmaCap +
                             0.25f * distFloor * distFloor);
    else
        distThresh =
            area * (1.44f * distScale * distScale * sigmaCap * sigmaCap + distFloor * distFloor);

    // Written as a negation so that a NaN sigma also drops the compensation. At 0.09 the Gaussian
    // has fallen to about 1e-27 one pixel from its centre, so its spectrum is flat and the factors
    // would all be 1.
    if (!(blurSigma > 0.09f)) {
        blurComp.reset();
        return 0;
    }
    // |G(0)| / |G(k)| of a centred Gaussian's 2-D spectrum. A zero |G(k)| gives inf; the gains
    // take the limit for it.
    const int g = patchLen / 2;
    if (!blurComp) blurComp = std::make_unique<float[]>(static_cast<size_t>(g) + 8);
    // The plan was made on such a buffer and runs in place here too; FFTW requires a new array to
    // match the planned one in alignment and in-place use.
    zr::FftwBuffer buf(zr::fftwAlloc(static_cast<size_t>(patchLen)));
    if (!buf) throw zr::Fault::FftOutOfMemory;
    const double s2 = static_cast<double>(blurSigma) * blurSigma;
    for (int y = 0; y < patchH; ++y)
        for (int x = 0; x < patchW; ++x) {
            // The peak sits at the patch centre rather than at the origin. That shifts only the
            // phase, and only magnitudes are used below.
            const double dx = x - patchW / 2, dy = y - patchH / 2;
            buf[static_cast<size_t>(y) * patchRowLen + x] =
                static_cast<float>(std::exp(-0.5 * (dx * dx + dy * dy) / s2));
        }
    fftwf_execute_dft_r2c(plan2dFwd.get(), buf.get(), reinterpret_cast<fftwf_complex*>(buf.get()));
    std::vector<float> mag(static_cast<size_t>(g));
    // The window's own buffer.
    prim::dropStatus(prim::magnitudeComplex(buf.get(), mag.data(), g));
    // The factor is 1 at the zero frequency and grows where the blur has weakened the spectrum.
    for (int k = 0; k < g; ++k) blurComp[k] = mag[0] / mag[k];
    return 0;
}

void CNLImQvCn::preparePlanes(int w, int h, int nPlanes_, int nMatch) {
    nPlanes = nPlanes_;
    allocSSI(w, h, nMatch);
    // An image of matching size is reused as it is; filterPlanes resets its contents before the
    // sweep.
    if (!weightSum || weightSum->roiWidth != w || weightSum->roiHeight != h)
        weightSum = std::make_unique<GIMG<float>>(w, h);
}

int CNLImQvCn::filterPlanes(int nMatch, IMG<float, 1>** matchChans, IMG<float, 1>* guide_,
                            IMG<float, 1>* pilot_, int nPlanes_, IMG<float, 1>** src_,
                            IMG<float, 1>** dst_) {
    if (nPlanes_ < 1 || nPlanes_ > 12 || nMatch < 1 || nMatch > 3) return kNLRefused;
    if (!matchChans || !guide_ || !src_ || !dst_ || !matchChans[0] || !matchChans[0]->roiData)
        return kNLRefused;
    for (int i = 0; i < nPlanes_; ++i)
        if (!src_[i] || !dst_[i]) return kNLRefused;
    for (int i = 0; i < nMatch; ++i)
        if (!matchChans[i]) return kNLRefused;
    // The first match channel sets the reference size, which is why it had to be checked for null
    // above.
    const int W = matchChans[0]->roiWidth, H = matchChans[0]->roiHeight;
    if (!zr::nl::sameSize(matchChans, nMatch, W, H) || !zr::nl::sameSize(&guide_, 1, W, H) ||
        (pilot_ && !zr::nl::sameSize(&pilot_, 1, W, H)) ||
        !zr::nl::sameSize(src_, nPlanes_, W, H) || !zr::nl::sameSize(dst_, nPlanes_, W, H))
        return 2;
    // The window and stacks were made for the construction's patch size.
    if (window->roiWidth != patchW || window->roiHeight != patchH) return kNLRefused;
    if (int r = checkSweep(matchChans, nMatch)) return r;
    // Everything the sweep reads is listed, because dst is overwritten before the sweep starts and
    // added to while it runs.
    std::vector<IMG<float, 1>*> inputs(matchChans, matchChans + nMatch);
    inputs.insert(inputs.end(), src_, src_ + nPlanes_);
    inputs.push_back(guide_);
    inputs.push_back(pilot_);
    if (zr::nl::aliases(dst_, nPlanes_, inputs.data(), static_cast<int>(inputs.size())))
        return kNLRefused;

    preparePlanes(W, H, nPlanes_, nMatch);
    // Slots from nPlanes_ on are cleared so that no pointer from an earlier call with more planes
    // remains.
    for (int i = 0; i < 12; ++i) {
        src[i] = i < nPlanes_ ? src_[i] : nullptr;
        dst[i] = i < nPlanes_ ? dst_[i] : nullptr;
    }
    guide = guide_;
    pilot = pilot_;

    // Seeding dst with 1e-10 x src and the weights with 1e-10 makes a pixel that no patch reaches
    // return its source value: 0.5 becomes 5e-11 / 1e-10 = 0.5. Under ordinary patch weights the
    // seed is negligible.
    const prim::Size size{W, H};
    for (int i = 0; i < nPlanes; ++i)
        // The planes were checked above; the patches below are the work buffer's own, inside them.
        prim::dropStatus(
            prim::mulC(src[i]->roiData, src[i]->step, 1e-10f, dst[i]->roiData, dst[i]->step, size));
    prim::dropStatus(prim::set(1e-10f, weightSum->roiData, weightSum->step, size));
    // On a nonzero result the division is skipped and dst keeps its undivided sums.
    if (int r = proc(matchChans, nMatch)) return r;
    for (int i = 0; i < nPlanes; ++i)
        prim::dropStatus(
            prim::div(weightSum->roiData, weightSum->step, dst[i]->roiData, dst[i]->step, size));
    return 0;
}

NLWorkBuf* CNLImQvCn::createWorkBuf() {
    // One gain more than the transform needs carries the guard word.
    const int gainLen = workLen / 2 + 3;
    NLWorkBuf* wb = zr::nl::newWorkBuf(patchW, patchH, workLen, gainLen);
    // The word goes into the last slot, index 482 of 483 with the defaults. memcpy stores its bits
    // unchanged, where an assignment would convert the integer to a float value.
    std::memcpy(wb->gains + gainLen - 1, &kGuardWord, sizeof(kGuardWord));
    return wb;
}

void CNLImQvCn::releaseWorkBuf(NLWorkBuf* wb) {
    if (!wb) return;
    fftwf_free(wb->stack);
    uint32_t guard;
    // This index must name the slot that createWorkBuf wrote. It uses the length kept in the
    // buffer, and the word has to be read before the gains are freed.
    std::memcpy(&guard, wb->gains + wb->workLen / 2 + 2, sizeof(guard));
    prim::freeVector(wb->gains);
    delete wb;
    // Thrown only now so that the stack, gains and struct are not leaked.
    if (guard != kGuardWord) throw zr::Fault::WorkBufferGuard;
}

int CNLImQvCn::pickGroup(NLWorkBuf* wb, int px, int py, int bx, int by, IMG<float, 1>* dist) const {
    zr::nl::startGroup(wb, px, py, bx, by, dist, blockW - patchW + 1, blockH - patchH + 1, exclX,
                       exclY);
    zr::nl::CandidateSearch& search = wb->search;
    // Slot 0 is the reference, so a group has at least one member even if no candidate qualifies.
    int j = 1;
    if (groupLimit < 2) return j;
    for (;;) {
        int u, v;
        const float d = search.best(&u, &v);
        search.bar(u, v, exclX, exclY);
        // The candidate is stored before it is tested, because TFdoABlock reads slot 1 for its
        // noise estimate even when the group is the reference alone.
        wb->memberX[j] = u + bx;
        wb->memberY[j] = v + by;
        wb->memberDist[j] = d;
        // Leaving here keeps the rejected candidate out of the count: if slots 1 and 2 pass and
        // slot 3 fails, j is 3 and the depth becomes 2.
        if (d > distThresh) break;
        // Testing the limit after the increment keeps the last written slot at groupLimit - 1.
        if (++j == groupLimit) break;
    }
    return j;
}

int CNLImQvCn::TFdoABlock(NLWorkBuf* wb, int px, int py, int bx, int by, float /*refEnergy*/,
                          IMG<float, 1>* dist) {
    const int j = pickGroup(wb, px, py, bx, by, dist);
    const int n = kNLGroupDepth[j];
    const fftwf_plan fwd = fwdPlanBySize[j], inv = invPlanBySize[j];
    float* stack = wb->stack;
    auto* spec = reinterpret_cast<fftwf_complex*>(stack);
    float* gains = wb->gains;
    const prim::Size patch{patchW, patchH};
    // Number of complex coefficients in the stack's half spectrum, 40 per slice for 8 x 8 patches.
    const int G = n * patchLen / 2;

    // Noise estimate from the mean absolute difference over one patch.
    double l1 = 0;
    float e;
    if (!pilot) {
        prim::dropStatus(prim::normDiffL1(guide->roiPixel(wb->memberX[1], wb->memberY[1]),
                                          guide->step, guide->roiPixel(px, py), guide->step, patch,
                                          &l1));
        // The added 0.0001 keeps the estimate above zero for identical patches. A mean difference
        // of 0.004 with noiseScale 1 gives 0.00294 here and 0.0041 in the pilot branch, both under
        // the default cap of 0.005.
        e = static_cast<float>(l1 / (patchW * patchH)) * 0.71f * noiseScale + 0.0001f;
    } else {
        prim::dropStatus(prim::normDiffL1(pilot->roiPixel(px, py), pilot->step,
                                          guide->roiPixel(px, py), guide->step, patch, &l1));
        e = static_cast<float>(l1 / (patchW * patchH)) * noiseScale + 0.0001f;
    }
    // With n = 4, 8 x 8 patches, lambda 1.25 and an estimate of 0.00294, T is 1.25 x 0.6875 x 16 x
    // 0.00294, about 0.040.
    const float T = lambda * shrinkScale[n] * std::sqrt(static_cast<float>(patchW * patchH * n)) *
                    std::min(sigmaCap, e);

    // Gains from the gain source's spectrum magnitudes.
    zr::nl::loadStack(pilot ? *pilot : *guide, *wb, n, patchW, patchH, patchLen, patchRowLen,
                      stack);
    fftwf_execute_dft_r2c(fwd, stack, spec);
    prim::dropStatus(prim::magnitudeComplex(stack, gains, G));
    if (blurComp) {
        // A zero coefficient stays zero whatever its compensation (0 x inf is taken as 0).
        const int g = patchLen / 2;
        // Depth is the outermost dimension, so each of the n spectrum slices has the layout of the
        // 2-D spectrum behind blurComp and takes the same factors.
        for (int k = 0; k < n; ++k) {
            float* m = gains + static_cast<size_t>(k) * g;
            for (int i = 0; i < g; ++i) m[i] = m[i] != 0.0f ? m[i] * blurComp[i] : 0.0f;
        }
    }
    if (pilot)
        nlWienerGains(gains, G, T, minGain);
    else
        nlRampGains(gains, G, T, rampFactor, minGain);

    double S = 0;
    prim::dropStatus(prim::sum(gains, G, &S));
    // Stronger shrinkage means a larger weight. Four slices with all 160 gains at 0.125 sum to 20,
    // so c is 4 / 21, about 0.19; the 1 keeps the divisor positive when the gains sum to zero.
    const float c = static_cast<float>(n / (1.0 + S));
    float* w = wb->weight.data();
    const int wStep = patchW * static_cast<int>(sizeof(float));
    prim::dropStatus(prim::mulC(window->roiData, window->step, c, w, wStep, patch));

    {
        // The weights are added once per group, outside the plane loop, since all planes use the
        // same gains and positions. Work buffers share this image, hence the lock.
        std::lock_guard<std::mutex> lock(zr::engineLock());
        for (int k = 0; k < n; ++k)
            prim::dropStatus(prim::add(w, wStep,
                                       weightSum->roiPixel(wb->memberX[k], wb->memberY[k]),
                                       weightSum->step, patch));
    }

    const float norm = 1.0f / static_cast<float>(patchW * patchH * n);
    const int len = n * patchLen;
    for (int p = 0; p < nPlanes; ++p) {
        // The previous transform overwrote the stack, so each plane is loaded afresh at the same
        // member positions; the gains sit in their own buffer and survive.
        zr::nl::loadStack(*src[p], *wb, n, patchW, patchH, patchLen, patchRowLen, stack);
        fftwf_execute_dft_r2c(fwd, stack, spec);
        // Real gains scale each coefficient and leave its phase alone.
        prim::dropStatus(prim::mulRealComplex(gains, stack, G));
        fftwf_execute_dft_c2r(inv, spec, stack);
        // Undoes the scaling by patchW * patchH * n that FFTW's unnormalised pair leaves behind.
        for (int i = 0; i < len; ++i) stack[i] *= norm;
        for (int k = 0; k < n; ++k)
            prim::dropStatus(prim::mul(w, wStep, stack + static_cast<size_t>(k) * patchLen,
                                       patchRowBytes, patch));
        // Taken per plane and only for the additions, so other threads can transform meanwhile. A
        // patch and its weights are added under separate locks, which is harmless because the
        // division waits until the sweep has returned.
        std::lock_guard<std::mutex> lock(zr::engineLock());
        for (int k = 0; k < n; ++k)
            prim::dropStatus(prim::add(stack + static_cast<size_t>(k) * patchLen, patchRowBytes,
                                       dst[p]->roiPixel(wb->memberX[k], wb->memberY[k]),
                                       dst[p]->step, patch));
    }
    return 0;
}
