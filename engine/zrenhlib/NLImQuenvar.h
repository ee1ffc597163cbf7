// Non-local filter: matches patches on one guide and filters up to four planes, each with its own
// gains. Groups hold 4, 8, 12 or 16 patches under an adaptive distance threshold; each plane's
// threshold comes from its own difference between the reference patch and its best match, and
// each plane has its own weight sum.
#pragma once

#include "NLBase.h"

#include <algorithm>

// Gains in place of the n magnitudes in g, against threshold T: 0 at or below T, rising to 1 at
// rampFactor x T. Where the ramp has no width (T = 0 or rampFactor = 1) it is the step it tends
// to: 1 above T, 0 at or below (so for T = 0 only zero coefficients are removed).
inline void nlShrinkGains(float* g, int n, float T, float rampFactor) {
    const float den = (rampFactor - 1.0f) * T;
    if (den == 0.0f) {
        for (int i = 0; i < n; ++i) g[i] = g[i] > T ? 1.0f : 0.0f;
        return;
    }
    for (int i = 0; i < n; ++i) g[i] = std::min(std::max((g[i] - T) / den, 0.0f), 1.0f);
}

class CNLImQuenvar : public CNLBase {
public:
    // Patch 8, step 3, block 32, groups up to 16, exclusion 2.
    CNLImQuenvar();
    // groupExp is kept in 2..4 (largest group 4, 8 or 16). Throws FftOutOfMemory, NoFftPlan (plans)
    // or ImageOutOfMemory.
    CNLImQuenvar(int groupExp, int excl, int patchSize, int blockSize);
    ~CNLImQuenvar() override;

    float lambda[4] = {1.5f, 1.5f, 1.5f, 1.5f};           // threshold factor per plane
    float rampFactor = 3.0f;                              // end of the gain ramp, in thresholds
    float sigmaCap[4] = {0.005f, 0.005f, 0.005f, 0.005f}; // noise-level bound per plane
    float distFactor = 2.0f; // factor of the first three matches' mean distance
    int exclX = 2, exclY = 2;
    int nPlanes = 1;
    IMG<float, 1>* src[4] = {};
    IMG<float, 1>* dst[4] = {};
    std::unique_ptr<GIMG<float>> weightSum[4]; // per plane, image size
    std::unique_ptr<GIMG<float>> window;       // patchW x patchH separable Hamming window
    int groupExp;
    int patchRowLen, patchRowBytes, workLen, patchLen;
    int maxGroup; // 2^groupExp
    // 3-D pairs (depth x patchH x patchW) for depths 4, 8, 12 and 16.
    zr::FftwPlan planFwd3d[4], planInv3d[4];

    // Filters src[0..nPlanes-1] into dst[0..nPlanes-1], matching on guide alone. Returns, before
    // touching any image: 4 for nPlanes outside 1..4, a null image, a destination that is also an
    // input or another destination, or a size the sweep cannot serve; 2 when the guide, source
    // and destination sizes differ. Else 0; pixels no group reaches come out as 0.
    int filterPlanes(IMG<float, 1>* guide, int nPlanes, IMG<float, 1>** src, IMG<float, 1>** dst);

    void preparePlanes(int w, int h, int nPlanes);

    NLWorkBuf* createWorkBuf() override;
    int TFdoABlock(NLWorkBuf* wb, int px, int py, int bx, int by, float refEnergy,
                   IMG<float, 1>* dist) override;
    void releaseWorkBuf(NLWorkBuf* wb) override;

    // The constructor's own steps again; returns workLen.
    int reinit();

    // The group search of TFdoABlock: members 1 to 3 always, then members within distFactor x
    // 0.333333 x (d1 + d2 + d3), the group growing to 8, 12 and 16 as members 7, 11 and 15
    // arrive. Fills the members of wb and returns the group size (4, 8, 12 or 16).
    int pickGroup(NLWorkBuf* wb, int px, int py, int bx, int by, IMG<float, 1>* dist) const;

private:
    // The sweep runs only through filterPlanes, which sets the planes and weight sums it writes.
    using CNLBase::proc;
    void build();
};
