// Engine objects that drive the non-local transform-domain filters on whole float planes with
// values in 0..1 (chroma planes signed), processed in place:
// - NLEngine filters a luma plane and two chroma planes: a coarse pass on the half-size Gaussian
//   level and a detail pass on the full-size band (one CNLImQvCn), an optional second pass with
//   the first result as pilot, then bilateral-grid smoothing, a guided dual-tree wavelet chroma
//   stage and Richardson-Lucy sharpening of the luma.
// - NLEngine2 filters one plane, with a CNLImQuenvar, or with a CNLImQvCn on its polyphase
//   sub-images.
// - estimateNLEngineParams measures the parameter record NLEngine takes.
//
// Each engine runs on the calling thread (the filters it calls parallelise inside); one engine
// serves one thread at a time. Refused calls return 4 before any plane changes. Thrown: 115 / 116
// when the wavelet stage cannot be set up / rejects the planes, ImageOutOfMemory /
// VectorOutOfMemory when memory runs out, and the filters' own codes (106, 107, 111); temporaries
// are freed on every path.
#pragma once

#include "CDTDWT2dQvCR.h"
#include "DualTreeCwt.h"
#include "NLImQuenvar.h"
#include "NLImQvCn.h"
#include "zrimage.h"

#include <memory>

// Thrown when the wavelet chroma stage cannot set up its transforms, or its shrinkage fails.

// Measured noise parameters of a luma plane (values in 0..1).
struct NLEngineParams {
    enum Index {
        kBrightness = 0,  // mean of the half-size Gaussian level
        kFineNoise = 1,   // noise level of the full-size plane
        kFineCorr = 2,    // its correlation value
        kBrightness2 = 3, // the brightness again
        kCoarseNoise = 4, // noise level of the half-size level
        kCoarseCorr = 5,  // its correlation value
    };
    float v[6] = {};
    float& operator[](int i) { return v[i]; }
    float operator[](int i) const { return v[i]; }
};

class NLEngine {
public:
    // Filter geometry: group size, patch side, reference-grid step, search-block side.
    struct Geometry {
        int maxGroup, patchSize, step, blockSize;
    };

    NLEngineParams params;
    std::unique_ptr<CNLImQvCn> filter; // null until init
    // Made with the engine and otherwise unused.
    std::unique_ptr<CwtGuidedFilter> guidedFilter;
    std::unique_ptr<DualTreeCwt> cwt; // the wavelet chroma stage's transforms
    float strength = 1.2f;            // last strength passed to process
    float noiseScale = 1.5f;          // last noise scale passed to process
    float rampFactor = 3.0f;          // last ramp passed to process
    int patchSize = 0, step = 4, blockSize = 0, maxGroup = 0; // chosen by init
    bool pilotPass = true;                                    // run the pilot pass
    bool tableSelect = false;
    // Luma spatial size, luma range sigma, chroma spatial size, chroma range sigma for
    // processJoint's bilateral stages; a value above 0 replaces the computed one.
    float bilateralOverride[4] = {-1.0f, -1.0f, -1.0f, -1.0f};

    NLEngine();
    ~NLEngine();
    NLEngine(const NLEngine&) = delete;
    NLEngine& operator=(const NLEngine&) = delete;

    // The geometry init chooses for a parameter record and the two flags, from the fine noise
    // level referred to mid brightness (p[1], or p[1] x 0.5 / p[0] when p[0] <= 0.5).
    static Geometry geometryFor(const NLEngineParams& p, bool tableSelect, bool pilotPass);

    // Replaces the filter with one for the geometry of p and the flags. Returns 0; 4 with nothing
    // changed for a null p. Throws the filter's construction codes (then no filter is left).
    int init(const NLEngineParams* p, bool tableSelect, bool pilotPass);

    // Filters planes[0] (luma), planes[1], planes[2] (Cb, Cr) in place. Returns 0; 4 with nothing
    // changed before init, for a null plane, chroma planes of another size than the luma, or a
    // luma plane narrower or lower than twice the search block (the coarse pass runs at half
    // size). The argument `unused` is not read.
    int process(IMG<float, 1>* const planes[3], float minGain, float strength, float blurSigma,
                float rampFactor, float noiseScale, float sharpen, float lumaSmooth,
                float chromaDetail, float cbKeep, float crKeep, float unused, float chromaSmooth);

    // Variant of process: the half-size chroma planes are filtered with the coarse luma level,
    // matched jointly on the level and the chroma sum; no wavelet stage; sharpening before the
    // bilateral stages, which take bilateralOverride. Same refusals.
    int processJoint(IMG<float, 1>* const planes[3], float minGain, float strength, float blurSigma,
                     float rampFactor, float noiseScale, float chromaWeight, float sharpen,
                     float sharpenIterations, float lumaSmooth, float chromaSmooth);

private:
    struct JointChroma;
    int refuse(IMG<float, 1>* const planes[3]) const;
    void filterLuma(IMG<float, 1>& Y, IMG<float, 1>& O, float minGain, float s, float blurSigma,
                    const JointChroma* joint);
};

// The engine interface's cache of one NLEngine behind a handle (internal; no export reaches
// it). The engine is kept while the mode and all six parameters stay within 1e-6 of the cached
// ones, and re-created otherwise; process passes ramp 3.0 and noise scale 1.5.
class NLEngineSlot {
public:
    std::unique_ptr<NLEngine> engine;
    int mode = 0;
    NLEngineParams params; // as passed to the engine's init

    // (tableSelect, pilotPass) of a mode: 0 (true, false), 1 (false, false), 2 (true, true),
    // any other (false, true).
    static void modeFlags(int mode, bool* tableSelect, bool* pilotPass);

    // The cached engine, re-created and initialised first when needed. Throws like
    // NLEngine::init (then no engine is cached).
    NLEngine& engineFor(int mode, const NLEngineParams& p);

    // NLEngine::process on the engine for mode and p.
    int process(int mode, const NLEngineParams& p, IMG<float, 1>* const planes[3], float minGain,
                float strength, float blurSigma, float sharpen, float lumaSmooth,
                float chromaDetail, float cbKeep, float crKeep, float chromaSmooth);
};

class NLEngine2 {
public:
    std::unique_ptr<CNLImQuenvar> lumaFilter; // phases 1
    std::unique_ptr<CNLImQvCn> planeFilter;   // phases 2 and 3
    float strength = 1.2f;
    float noiseScale = 1.5f;
    float rampFactor = 3.0f;
    int phases = 2;   // polyphase split per axis (1: none)
    int minSize = 32; // smallest plane side served; init stores its size here
    bool compact = false;

    NLEngine2() = default;
    ~NLEngine2();
    NLEngine2(const NLEngine2&) = delete;
    NLEngine2& operator=(const NLEngine2&) = delete;

    // Makes the filter for the phase count: phases 1 a CNLImQuenvar with search block size,
    // phases 2 and 3 a CNLImQvCn with search block size / phases. Returns 0; 4 with nothing
    // changed for phases other than 1, 2 and 3 or a block smaller than the filter's patch.
    // Throws the filter's construction codes (then no filter is left).
    int init(int phases, int size, bool compact);

    // out[0] = noise level, out[1] = correlation value of plane (of the mean of its sub-images
    // with phases 2 and 3). Returns 1; 0 with nothing done for a null plane, phases other than
    // 1, 2 and 3, or a plane narrower or lower than minSize. The plane is scaled and restored
    // in place by the measurement (see CrossMedianNoiseEstimator).
    int estimateNoise(IMG<float, 1>* plane, float out[2]);

    // Filters plane in place with p = (noise level, correlation value); a noise level below
    // 1e-4 (or NaN) is measured first and written back into p. Returns 0; 4 with nothing
    // changed before init, for a null plane or p, phases other than 1, 2 and 3, a plane
    // narrower or lower than minSize, or one (sub-images with phases 2 and 3) smaller than the
    // search block.
    int process(IMG<float, 1>* plane, float p[2], float strength, float rampFactor,
                float noiseScale);
};

// out = brightness, fine noise x 1.5 and correlation, brightness, coarse noise x 1.5 and
// correlation of luma (values in 0..1), measured on a one-level Gaussian pyramid. Returns 1; 0
// with out untouched for a null or empty plane or a null out.
int estimateNLEngineParams(IMG<float, 1>* luma, NLEngineParams* out);
