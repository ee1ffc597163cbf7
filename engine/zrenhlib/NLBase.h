// Base of the non-local transform-domain filters: the patch-search geometry, the squared-value
// integral images of the matching channels and the block-matching sweep, which measures for every
// reference patch of a regular grid the squared distance to every candidate patch of the search
// block around it (FFT cross-correlation plus patch energies from the integral images) and hands
// that distance image to the subclass, which forms, filters and aggregates the group.
//
// Units: float planes on the engine's 2^-15 scale (1.0 = 32768); distances are sums of squared
// differences over a patch, summed over the matching channels.
#pragma once

#include "zrimage.h"
#include "zromp.h"

#include <fftw3.h>

#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

// Return code of a refused call (bad counts, sizes the geometry cannot serve).
constexpr int kNLRefused = 4;

namespace zr {

// FFTW's planner and plan destruction are not thread-safe: every plan is made and destroyed under
// this lock. Executing a plan with the new-array functions needs no lock.
std::mutex& fftwPlannerLock();

// n floats from fftwf_malloc, aligned as the plans expect; null when memory runs out (or the
// Worker fault site fires). Every buffer a plan is executed on comes from here.
float* fftwAlloc(size_t n);

struct FftwDeleter {
    void operator()(float* p) const noexcept { fftwf_free(p); }
};
using FftwBuffer = std::unique_ptr<float[], FftwDeleter>;

// An owned FFTW plan, destroyed under the planner lock.
class FftwPlan {
public:
    FftwPlan() = default;
    ~FftwPlan() { reset(); }
    FftwPlan(const FftwPlan&) = delete;
    FftwPlan& operator=(const FftwPlan&) = delete;
    fftwf_plan get() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }
    void reset(fftwf_plan p = nullptr);

private:
    fftwf_plan p_ = nullptr;
};

// In-place single-precision real-to-complex (fwd) and complex-to-real (inv) plans of rank 2 or 3,
// dims slowest first, the last dimension padded to (n & ~1) + 2 floats, planned with FFTW_PATIENT
// on buf under the planner lock. Throws NoFftPlan when FFTW gives no plan; fwd and inv are replaced
// only when both plans were made.
void makeRealPlanPair(int rank, const int* dims, float* buf, FftwPlan* fwd, FftwPlan* inv);

} // namespace zr

namespace zr::nl {

// Repeated search for the closest candidate of a distance image whose entries are only ever
// barred (set to 1e20) between searches. Keeps each candidate row's minimum and rescans only the
// rows a bar touches; picks the same candidate as a row-major scan of the whole candidate range
// (the first minimum on ties) for distance images without NaN.
class CandidateSearch {
public:
    // Starts on the nu x nv candidates at the top-left of dist.
    void start(IMG<float, 1>* dist, int nu, int nv);
    // Sets the zone of columns cx - ex .. cx + ex and rows cy - ey .. cy + ey (clamped to dist)
    // to 1e20 and updates the candidate rows it touches.
    void bar(int cx, int cy, int ex, int ey);
    // The smallest remaining candidate and its position.
    float best(int* u, int* v) const;

private:
    void rescan(int row);
    IMG<float, 1>* dist_ = nullptr;
    int nu_ = 0, nv_ = 0;
    std::vector<float> rowMin_;
    std::vector<int> rowArg_;
};

} // namespace zr::nl

// One share's record of a group: member coordinates (image pixels) and distances, a stack buffer
// of patch slices (FFTW-aligned) and a gain buffer (primitives vector). Member 0 is the reference
// patch. The subclasses make and release it.
struct NLWorkBuf {
    int memberX[32] = {};
    int memberY[32] = {};
    float memberDist[32] = {};
    float* stack = nullptr;
    float* gains = nullptr;
    int workLen = 0;
    std::vector<float> weight; // patchW x patchH weight patch of the current group
    zr::nl::CandidateSearch search;
};

namespace zr::nl {

// A work buffer with its weight patch, an FFT stack of workLen floats and gainLen gain floats.
// Throws Fault::FftOutOfMemory or VectorOutOfMemory (nothing left allocated) when memory runs
// out.
NLWorkBuf* newWorkBuf(int patchW, int patchH, int workLen, int gainLen);

// Starts the group of reference (px, py) in the block at (bx, by): the candidate search over the
// distances, with the reference's own zone barred, and the reference as member 0.
void startGroup(NLWorkBuf* wb, int px, int py, int bx, int by, IMG<float, 1>* dist, int candW,
                int candH, int exclX, int exclY);

// The separable Hamming window of a w x h patch: entry (x, y) = h(y) h(x) with h(i) = 0.54 -
// 0.46 cos(2 pi i / (n - 1)) over the width (and height); a side shorter than 3 has weight 1.
std::unique_ptr<GIMG<float>> hammingWindow(int w, int h);

// Sets the entries of dist in columns cx - ex .. cx + ex and rows cy - ey .. cy + ey to 1e20, the
// zone clamped to dist's region.
void barZone(IMG<float, 1>& dist, int cx, int cy, int ex, int ey);

// Copies the pw x ph patches of img at members 0..n-1 of wb into slices of the stack (slice k at
// k x sliceLen floats, rows rowLen floats apart).
void loadStack(const IMG<float, 1>& img, const NLWorkBuf& wb, int n, int pw, int ph, int sliceLen,
               int rowLen, float* stack);

// True when every image is non-null with a region of w x h.
bool sameSize(IMG<float, 1>* const* imgs, int n, int w, int h);

// True when a destination's region starts at the same pixel as another destination's or an
// input's (the filters clear their destinations before they read their inputs).
bool aliases(IMG<float, 1>* const* dst, int nDst, IMG<float, 1>* const* inputs, int nInputs);

} // namespace zr::nl

class CNLBase {
public:
    // Patch 8, grid step 3, search block 32.
    CNLBase();
    // Square patches of patchSize, a square search block (and transform) of blockSize, grid step
    // int(patchSize / 3 + 0.5). Throws FftOutOfMemory when the planning buffer cannot be allocated
    // and NoFftPlan when FFTW makes no plan.
    CNLBase(int patchSize, int blockSize);
    virtual ~CNLBase();
    CNLBase(const CNLBase&) = delete;
    CNLBase& operator=(const CNLBase&) = delete;

    int patchW, patchH;
    int stepX, stepY; // reference-grid spacing; owners may change it (1 <= step <= patch)
    int blockW, blockH;
    int imgW = 0, imgH = 0; // size the integral images were last made for
    int nChannels = 0;      // matching channels the integral images were last made for
    // One squared-value integral image per matching channel (double precision, see
    // prim_integral.h); entries at and beyond nChannels are null.
    std::unique_ptr<GIMG<double>> ssi[3];
    int fftW, fftH, fftRowLen; // transform size (the block) and floats per in-place row
    zr::FftwPlan planFwd, planInv;

    // One share's work record; throws on failure after releasing what it made.
    virtual NLWorkBuf* createWorkBuf() = 0;
    // Forms, filters and aggregates the group of the reference patch at (px, py) from the
    // distance image dist of the block at (bx, by) (blockW x blockH; entry (u, v) for u <=
    // blockW - patchW, v <= blockH - patchH is the distance to the patch at (bx + u, by + v); the
    // subclass may overwrite it). Runs on several threads at once; the result is not used.
    virtual int TFdoABlock(NLWorkBuf* wb, int px, int py, int bx, int by, float refEnergy,
                           IMG<float, 1>* dist) = 0;
    virtual void releaseWorkBuf(NLWorkBuf* wb) = 0;

    // The sweep over the matching channels chans[0..nChan-1] (regions of equal size, at least one
    // block). Returns 4, with nothing done, for nChan outside 1..3, a null or differently sized
    // channel, a channel smaller than the block, a patch larger than the block, a grid step below
    // 1 or plans that do not match the block; else 0 after the sweep. Codes thrown by the shares
    // (ImageOutOfMemory, ShareOutOfMemory, or the subclass's) reach the caller unchanged; the first
    // one wins.
    int proc(IMG<float, 1>** chans, int nChan);

    // The refusal test of proc on its own (0 or 4), so callers can refuse before they write.
    int checkSweep(IMG<float, 1>* const* chans, int nChan) const;

    // Fills the integral image of every channel c < nChannels from chans[c]; a null channel, or
    // one whose size differs from the integral images, is skipped.
    void computeSSI(IMG<float, 1>** chans);
    // Keeps or makes nChan integral images of w x h (nChan 1..3; otherwise nothing).
    void allocSSI(int w, int h, int nChan);
    // Transform size anew from the block size, and a new plan pair.
    void setupBlockFFT();
    // Patch 8, step 3, block 32, no integral images (released); plans and transform size stay, so
    // proc refuses until setupBlockFFT matches them to the block again.
    void setDefaults();

    // Grid positions of one axis that the sweep visits (columns: advance = step; bands: advance
    // = 2 x step). They run 0, advance, ... while pos <= limit, and go on until the second
    // reference of the last position, clamped to size - patch, reaches that edge, so the last
    // row and column of patches are visited for every geometry.
    static std::vector<int> gridPositions(int size, int patch, int step, int advance, int limit);

private:
    void makeBlockPlans();
    void sweepShare(int share, int nShares, IMG<float, 1>** chans, int nChan,
                    const std::vector<int>& cols, const std::vector<int>& bands,
                    zr::OmpExceptionCarrier& carrier);
};
