// Non-local colour filter: matches patches on up to three channels and filters up to twelve planes
// with the groups it finds. Per group, one gain per 3-D frequency comes from a gain source (a
// soft-threshold ramp on the guide, or Wiener gains from a pilot image); the same gains filter the
// group stacked from every plane, and the filtered patches are added with window weights into the
// output planes and one shared weight sum.
#pragma once

#include "NLBase.h"

#include <algorithm>
#include <cmath>

// Stack depth for a group of j members (0..17): only depths 1, 2, 4, 8, 12 and 16 are transformed.
extern const int kNLGroupDepth[18];

// Gains in place of the n magnitudes in g, against threshold T, without a pilot: a ramp from
// minGain at T to 1 at rampFactor x T. Where the ramp has no width (T = 0 or rampFactor = 1) it is
// the step it tends to: 1 above T, minGain at or below.
inline void nlRampGains(float* g, int n, float T, float rampFactor, float minGain) {
    const float den = (rampFactor - 1.0f) * T;
    if (den == 0.0f) {
        for (int i = 0; i < n; ++i) g[i] = g[i] > T ? 1.0f : minGain;
        return;
    }
    for (int i = 0; i < n; ++i) g[i] = std::min(std::max((g[i] - T) / den, minGain), 1.0f);
}

// Wiener gains m^2 / (m^2 + T^2) in place of the n magnitudes in g, at least minGain. The limits
// where the formula is 0/0 or inf/inf: 0 for m = T = 0, 1 for an infinite m.
inline void nlWienerGains(float* g, int n, float T, float minGain) {
    const float t2 = T * T;
    if (t2 == 0.0f) {
        for (int i = 0; i < n; ++i) g[i] = std::max(g[i] * g[i] > 0.0f ? 1.0f : 0.0f, minGain);
        return;
    }
    for (int i = 0; i < n; ++i) {
        const float m2 = g[i] * g[i];
        const float w = m2 / (m2 + t2);
        g[i] = std::max(w != w ? 1.0f : w, minGain); // NaN only from inf / inf
    }
}

class CNLImQvCn : public CNLBase {
public:
    // Patch 8, step 3, block 32, maxGroup 12, exclusion 1.
    CNLImQvCn();
    // maxGroup is kept in 2..17 (the group tables have 18 entries and the estimate without a
    // pilot needs a first candidate). Throws FftOutOfMemory, NoFftPlan (plans) or ImageOutOfMemory
    // (window).
    CNLImQvCn(int maxGroup, int excl, int patchSize, int blockSize);
    ~CNLImQvCn() override;

    float lambda = 1.25f;     // threshold factor
    float rampFactor = 3.0f;  // end of the gain ramp, in thresholds
    float sigmaCap = 0.005f;  // upper bound of the noise level in the threshold
    float noiseScale = 1.0f;  // factor of the measured patch difference (set by setParams)
    float minGain = 0.125f;   // lower bound of every gain
    float distScale = 0.01f;  // factor of sigmaCap in the distance threshold
    float distFloor = 0.0f;   // second term of the distance threshold
    int exclX = 1, exclY = 1; // half-size of the zone barred around every chosen patch
    int nPlanes = 1;
    IMG<float, 1>* src[12] = {};
    IMG<float, 1>* guide = nullptr;
    IMG<float, 1>* pilot = nullptr;
    IMG<float, 1>* dst[12] = {};
    std::unique_ptr<GIMG<float>> weightSum; // image size
    std::unique_ptr<GIMG<float>> window;    // patchW x patchH separable Hamming window
    int maxGroup;
    int patchRowLen;   // floats per stack row: (patchW & ~1) + 2
    int patchRowBytes; // 4 x patchRowLen
    int workLen;       // floats of a stack buffer: patchH x groupLimit x patchRowLen
    int patchLen;      // floats of one stack slice: patchH x patchRowLen
    int groupLimit;
    float distThresh; // largest distance of a group member after the first match
    // 2-D pair (patchH x patchW), then 3-D pairs (depth x patchH x patchW) for depths 2, 4, 8, 12
    // and 16.
    zr::FftwPlan plan2dFwd, plan2dInv;
    zr::FftwPlan plan3dFwd[5], plan3dInv[5];
    fftwf_plan fwdPlanBySize[18] = {};
    fftwf_plan invPlanBySize[18] = {};
    std::unique_ptr<float[]> blurComp; // per coefficient of one slice spectrum, or none
    float shrinkScale[18];

    // Stores the parameters and derives distThresh (from the pilot of the previous filterPlanes)
    // and the blur compensation (built when blurSigma > 0.09, dropped otherwise). Returns 0.
    int setParams(float minGain, float lambda, float rampFactor, float sigmaCap, float distScale,
                  float distFloor, float noiseScale, int excl, float blurSigma);

    // Filters src[0..nPlanes-1] into dst[0..nPlanes-1], matching on matchChans[0..nMatch-1];
    // pilot may be null. Returns, before touching any image: 4 for nPlanes outside 1..12, nMatch
    // outside 1..3, a null image, a destination that is also an input or another destination, or
    // a size the sweep cannot serve (smaller than a block); 2 when the sizes of the match
    // channels, guide, pilot, sources and destinations differ. Else 0, with dst = (1e-10 src +
    // sum of w x filtered patch) / (1e-10 + sum of w).
    int filterPlanes(int nMatch, IMG<float, 1>** matchChans, IMG<float, 1>* guide,
                     IMG<float, 1>* pilot, int nPlanes, IMG<float, 1>** src, IMG<float, 1>** dst);

    void preparePlanes(int w, int h, int nPlanes, int nMatch);

    NLWorkBuf* createWorkBuf() override;
    int TFdoABlock(NLWorkBuf* wb, int px, int py, int bx, int by, float refEnergy,
                   IMG<float, 1>* dist) override;
    // Throws WorkBufferGuard when the gain buffer's guard word was overwritten (after releasing
    // everything).
    void releaseWorkBuf(NLWorkBuf* wb) override;

    // The constructor's own steps again (parameter defaults but noiseScale, cleared image
    // pointers but pilot, new window, plans and tables; weightSum released).
    void reinit();

    // The group search of TFdoABlock: bars the zone around the reference, then takes the closest
    // candidates while they are within distThresh, up to groupLimit. Fills the members of wb
    // (member j, the first rejected one, is stored too) and returns the member count j.
    int pickGroup(NLWorkBuf* wb, int px, int py, int bx, int by, IMG<float, 1>* dist) const;

private:
    // The sweep runs only through filterPlanes, which sets the planes and weight sums it writes.
    using CNLBase::proc;
    void build();
};
