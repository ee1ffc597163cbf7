/*
 * Sweeps an image of one to three channels for patches similar to reference patches and hands each
 * reference, with its tile of squared distances, to TFdoABlock. Distances come from the expansion
 * |a|^2 + |b|^2 - 2ab: the energies are read from integral images of the squares, the products
 * from an FFT cross-correlation over a block around the references. proc checks the geometry,
 * fills the integral images and only then splits the bands of rows into shares, which read the
 * images and plans in common but own their buffers. The zr::nl helpers allocate work buffers, load
 * patch stacks and track the nearest candidate left in a distance tile.
 */
#include "NLBase.h"

#include "faultinject.h"
#include "prim_elementwise.h"
#include "prim_integral.h"
#include "prim_reduce.h"
#include "prim_spectrum.h"

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace zr {

// FFTW's planner keeps global state and is not thread-safe, so creating and destroying plans takes
// this one lock; executing a finished plan needs none.
std::mutex& fftwPlannerLock() {
    static std::mutex m;
    return m;
}

// Returns null both on real exhaustion and when a failure is injected, so callers must test the
// result. The memory has FFTW's alignment, which lets plans made on one such buffer run on
// another.
float* fftwAlloc(size_t n) {
    if (fault::shouldFail(fault::Site::Worker)) return nullptr;
    return static_cast<float*>(fftwf_malloc(n * sizeof(float)));
}

// Destroys the held plan under the planner lock, so a caller must not already hold that lock:
// std::mutex is not recursive.
void FftwPlan::reset(fftwf_plan p) {
    if (p_) {
        std::lock_guard<std::mutex> lock(fftwPlannerLock());
        fftwf_destroy_plan(p_);
    }
    p_ = p;
}

// Makes an in-place forward and inverse plan, slowest dimension first. Planning with FFTW_PATIENT
// overwrites buf, so it must hold nothing of value. A rank other than 2 or 3 leaves both plans
// null and ends in NoFftPlan.
void makeRealPlanPair(int rank, const int* dims, float* buf, FftwPlan* fwd, FftwPlan* inv) {
    fftwf_plan f = nullptr, i = nullptr;
    {
        std::lock_guard<std::mutex> lock(fftwPlannerLock());
        auto* c = reinterpret_cast<fftwf_complex*>(buf);
        if (rank == 2) {
            f = fftwf_plan_dft_r2c_2d(dims[0], dims[1], buf, c, FFTW_PATIENT);
            i = fftwf_plan_dft_c2r_2d(dims[0], dims[1], c, buf, FFTW_PATIENT);
        } else if (rank == 3) {
            f = fftwf_plan_dft_r2c_3d(dims[0], dims[1], dims[2], buf, c, FFTW_PATIENT);
            i = fftwf_plan_dft_c2r_3d(dims[0], dims[1], dims[2], c, buf, FFTW_PATIENT);
        }
        // If just one plan was made it is destroyed here, still under the lock, and the caller's
        // old plans stay untouched.
        if (!f || !i) {
            if (f) fftwf_destroy_plan(f);
            if (i) fftwf_destroy_plan(i);
            throw zr::Fault::NoFftPlan;
        }
    }
    // Outside the locked scope, because reset takes the same lock to destroy a previous plan.
    fwd->reset(f);
    inv->reset(i);
}

} // namespace zr

namespace {

// Energy (sum of squares) of the patch of pw x ph with top-left (x, y), from an inclusive
// integral image; entries with an index of -1 read as 0. ((A - B) - C) + D in double, then float.
float patchEnergy(const GIMG<double>& s, int x, int y, int pw, int ph) {
    // For an 8 x 8 patch at (5, 0) the result is hi[12] - hi[4] from row 7; with y = 0 there is no
    // row above to subtract.
    const double* hi = s.roiRow(y + ph - 1);
    const double* lo = y > 0 ? s.roiRow(y - 1) : nullptr;
    const int x1 = x + pw - 1;
    double e = hi[x1];
    if (x > 0) e -= hi[x - 1];
    if (lo) {
        e -= lo[x1];
        if (x > 0) e += lo[x - 1];
    }
    return static_cast<float>(e);
}

// Energies of the nu x nv candidate patches of the block at (bx, by) into tile (entry (u, v) for
// the patch at (bx + u, by + v)). Border rule: integral-image entries at index -1 are 0; the
// first candidate row and column of a block at the image's top or left edge are handled outside
// the inner loop.
void fillEnergyTile(const GIMG<double>& s, int bx, int by, int nu, int nv, int pw, int ph,
                    float* tile, int tileStep) {
    for (int v = 0; v < nv; ++v) {
        const int y = by + v;
        const double* hi = s.roiRow(y + ph - 1);
        const double* lo = y > 0 ? s.roiRow(y - 1) : nullptr;
        float* t = prim::rowAt(tile, tileStep, v);
        int u0 = 0;
        if (bx == 0) {
            t[0] = patchEnergy(s, 0, y, pw, ph);
            u0 = 1;
        }
        if (lo) {
            // The terms are combined in the same order as in patchEnergy, so the candidate at the
            // reference's own position gets the same energy as the reference.
            for (int u = u0; u < nu; ++u) {
                const int x = bx + u;
                t[u] =
                    static_cast<float>(((hi[x + pw - 1] - hi[x - 1]) - lo[x + pw - 1]) + lo[x - 1]);
            }
        } else {
            for (int u = u0; u < nu; ++u) {
                const int x = bx + u;
                t[u] = static_cast<float>(hi[x + pw - 1] - hi[x - 1]);
            }
        }
    }
}

// One share's buffers, alive while the share runs.
struct ShareBuffers {
    // energy and blockSpec are filled once per block and serve its four references; dist, scratch
    // and patchBuf are rewritten for each reference.
    std::unique_ptr<GIMG<float>> dist, scratch;
    std::unique_ptr<GIMG<float>> energy[3];
    zr::FftwBuffer blockSpec[3], patchBuf[3];
};

} // namespace

CNLBase::CNLBase() : CNLBase(8, 32) {
    stepX = stepY = 3;
}

CNLBase::CNLBase(int patchSize, int blockSize)
    : patchW(patchSize), patchH(patchSize), blockW(blockSize), blockH(blockSize) {
    // A third of the patch size, rounded: 8 gives 3.17 and so 3, 4 gives 1.83 and so 1. A patch
    // size of 1 gives step 0, which checkSweep refuses.
    stepX = stepY = static_cast<int>(patchSize / 3.0 + 0.5);
    makeBlockPlans();
}

CNLBase::~CNLBase() = default;

void CNLBase::makeBlockPlans() {
    fftW = blockW;
    fftH = blockH;
    // An in-place real transform needs 2 x (fftW / 2 + 1) floats per row: 34 for a width of 32,
    // and 34 for 33 as well.
    fftRowLen = (fftW & ~1) + 2;
    const size_t n = static_cast<size_t>(std::max(fftH, 1)) * fftRowLen;
    // Only a planning buffer, freed on return; the shares later execute the plans on their own
    // buffers, which come from fftwAlloc too and have the same row length.
    zr::FftwBuffer buf(zr::fftwAlloc(n));
    if (!buf) throw zr::Fault::FftOutOfMemory;
    const int dims[2] = {fftH, fftW};
    zr::makeRealPlanPair(2, dims, buf.get(), &planFwd, &planInv);
}

// Must be called after blockW or blockH change, since checkSweep refuses to run with plans of
// another size.
void CNLBase::setupBlockFFT() {
    makeBlockPlans();
}

// Leaves the FFT plans alone, so if they were made for a block other than 32 x 32, setupBlockFFT
// has to follow before the next proc.
void CNLBase::setDefaults() {
    patchW = patchH = 8;
    stepX = stepY = 3;
    blockW = blockH = 32;
    imgW = imgH = nChannels = 0;
    for (auto& s : ssi) s.reset();
}

// Reuses integral images whose size still fits and replaces the others; a change in the channel
// count drops them all first. A count outside 1 to 3 changes nothing.
void CNLBase::allocSSI(int w, int h, int nChan) {
    if (nChan < 1 || nChan > 3) return;
    if (nChan == nChannels) {
        for (int c = 0; c < nChan; ++c)
            if (!ssi[c] || ssi[c]->roiWidth != w || ssi[c]->roiHeight != h)
                ssi[c] = std::make_unique<GIMG<double>>(w, h);
    } else {
        for (auto& s : ssi) s.reset();
        for (int c = 0; c < nChan; ++c) ssi[c] = std::make_unique<GIMG<double>>(w, h);
    }
    imgW = w;
    imgH = h;
    nChannels = nChan;
}

// Relies on nChannels and the images set by allocSSI. A channel that is missing or differs in size
// is skipped and its integral image keeps its old content.
void CNLBase::computeSSI(IMG<float, 1>** chans) {
    const int n = chans ? nChannels : 0;
    // num_threads needs a positive value, hence at least 1 even when there are no channels.
    const int threads = std::max(1, std::min(n, omp_get_max_threads()));
#pragma omp parallel for schedule(dynamic, 1) num_threads(threads) default(none) shared(chans, n)
    for (int c = 0; c < n; ++c) {
        const IMG<float, 1>* ch = chans[c];
        GIMG<double>* s = ssi[c].get();
        if (!ch || !s || ch->roiWidth != s->roiWidth || ch->roiHeight != s->roiHeight) continue;
        // The integral image was made for this channel's size.
        prim::dropStatus(
            prim::sqrIntegral(ch->roiData, ch->step, s->roiData, s->step, s->roiSize()));
    }
}

// Establishes what sweepShare takes for granted: equal channel sizes, a patch that fits the block,
// positive steps, which gridPositions needs to terminate, and plans of the block's size.
int CNLBase::checkSweep(IMG<float, 1>* const* chans, int nChan) const {
    if (nChan < 1 || nChan > 3 || !chans) return kNLRefused;
    for (int c = 0; c < nChan; ++c)
        if (!chans[c] || !chans[c]->roiData) return kNLRefused;
    const int W = chans[0]->roiWidth, H = chans[0]->roiHeight;
    for (int c = 1; c < nChan; ++c)
        if (chans[c]->roiWidth != W || chans[c]->roiHeight != H) return kNLRefused;
    if (patchW < 1 || patchH < 1 || patchW > blockW || patchH > blockH) return kNLRefused;
    if (stepX < 1 || stepY < 1) return kNLRefused;
    if (!planFwd || !planInv || fftW != blockW || fftH != blockH) return kNLRefused;
    // With the image at least as large as the block, the upper clamps W - blockW and H - blockH in
    // sweepShare cannot go negative.
    if (W < blockW || H < blockH) return kNLRefused;
    return 0;
}

// Lists start positions from 0 to limit, then goes on until a reference one step after the last
// position reaches the edge. Size 33, patch 8, step 6, advance 6 and limit 21 give 0, 6, 12, 18,
// and 24 is added because 18 + 6 is short of 25.
std::vector<int> CNLBase::gridPositions(int size, int patch, int step, int advance, int limit) {
    std::vector<int> pos;
    for (int p = 0; p <= limit; p += advance) pos.push_back(p);
    if (pos.empty()) pos.push_back(0);
    // Positions may lie beyond this last valid patch start; sweepShare clamps the references made
    // from them.
    const int edge = size - patch;
    while (std::min(pos.back() + step, edge) < edge) pos.push_back(pos.back() + advance);
    return pos;
}

// Refuses before anything is allocated or changed. The integral images must be complete before the
// shares start, as these read them without locking.
int CNLBase::proc(IMG<float, 1>** chans, int nChan) {
    if (int r = checkSweep(chans, nChan)) return r;
    const int W = chans[0]->roiWidth, H = chans[0]->roiHeight;
    allocSSI(W, H, nChan);
    computeSSI(chans);

    // Columns advance by one step although each position covers two reference columns, so inner
    // columns are visited twice; bands advance by two steps and do not overlap.
    const std::vector<int> cols = gridPositions(W, patchW, stepX, stepX, W - 2 * stepX);
    // With height 64, patch 8 and step 3 the bands start at 0, 6, ..., 60, which makes 11.
    const std::vector<int> bands = gridPositions(H, patchH, stepY, 2 * stepY, H - stepY);
    // The shares are fixed by the processor count, so the visits do not depend on the thread
    // count; threads that would get no share are not started.
    const int nShares = std::min(omp_get_num_procs(), 4);
    const int threads = std::min(nShares, omp_get_max_threads());

    // An exception may not leave an OpenMP region, so the carrier holds it inside the loop and
    // rethrow raises it once the threads have joined.
    zr::OmpExceptionCarrier carrier;
#pragma omp parallel for schedule(static, 1) num_threads(threads) default(none)                    \
    shared(carrier, chans, nChan, cols, bands, nShares)
    for (int t = 0; t < nShares; ++t)
        carrier.run([&] { sweepShare(t, nShares, chans, nChan, cols, bands, carrier); });
    carrier.rethrow();
    return 0;
}

void CNLBase::sweepShare(int share, int nShares, IMG<float, 1>** chans, int nChan,
                         const std::vector<int>& cols, const std::vector<int>& bands,
                         zr::OmpExceptionCarrier& carrier) {
    const int nBands = static_cast<int>(bands.size());
    // Rounded up, so 11 bands in 4 shares give 3, 3, 3 and 2. With 5 bands the shares get 2, 2, 1
    // and 0, and the last returns at once.
    const int perShare = (nBands + nShares - 1) / nShares;
    const int b0 = share * perShare, b1 = std::min(nBands, b0 + perShare);
    if (b0 >= b1) return;

    const int W = chans[0]->roiWidth, H = chans[0]->roiHeight;
    // Centres the pair of references in the block: for block 32, patch 8 and step 3 the pair spans
    // 11 pixels and starts 10 pixels in.
    const int offX = (blockW - patchW - stepX) / 2, offY = (blockH - patchH - stepY) / 2;
    const int nu = blockW - patchW + 1, nv = blockH - patchH + 1; // candidate range
    const size_t fftLen = static_cast<size_t>(fftH) * fftRowLen;
    const int specLen = static_cast<int>(fftLen / 2);
    const int fftRowBytes = fftRowLen * static_cast<int>(sizeof(float));
    // Joins the -2 of the expanded square with the division by the block area that FFTW's
    // unnormalised inverse leaves to the caller.
    const float corrScale = -2.0f / static_cast<float>(blockW * blockH);
    const prim::Size block{blockW, blockH};

    ShareBuffers sb;
    sb.dist = std::make_unique<GIMG<float>>(blockW, blockH);
    sb.scratch = std::make_unique<GIMG<float>>(blockW, blockH);
    for (int c = 0; c < nChan; ++c) {
        sb.energy[c] = std::make_unique<GIMG<float>>(blockW, blockH);
        sb.blockSpec[c].reset(zr::fftwAlloc(fftLen));
        sb.patchBuf[c].reset(zr::fftwAlloc(fftLen));
        if (!sb.blockSpec[c] || !sb.patchBuf[c]) throw zr::Fault::ShareOutOfMemory;
    }
    GIMG<float>& dist = *sb.dist;
    GIMG<float>& scratch = *sb.scratch;

    // A raw pointer made by the derived class, so both the error path and the normal end below
    // must give it back.
    NLWorkBuf* wb = createWorkBuf();
    try {
        for (int b = b0; b < b1; ++b) {
            const int y0 = bands[b];
            for (const int x : cols) {
                // Leaves only the column loop; the remaining bands each stop again at their first
                // column.
                if (carrier.failed()) break; // another share failed: its code wins, stop early
                // The clamps keep the block inside the image: for width 64, block 32 and offset
                // 10, x = 0 gives 0 and x = 57 gives 32 instead of 47.
                const int bx = std::min(W - blockW, std::max(0, x - offX));
                const int by = std::min(H - blockH, std::max(0, y0 - offY));
                for (int c = 0; c < nChan; ++c) {
                    GIMG<float>& e = *sb.energy[c];
                    // The sweep's tiles, buffers and blocks all have the block size, checked at the
                    // start.
                    prim::dropStatus(prim::set(0.0f, e.roiData, e.step, block));
                    fillEnergyTile(*ssi[c], bx, by, nu, nv, patchW, patchH, e.roiData, e.step);
                    // Transformed in place once per block; the products below go into the patch
                    // buffer, so this spectrum survives for all four references.
                    float* spec = sb.blockSpec[c].get();
                    prim::dropStatus(prim::copy(chans[c]->roiPixel(bx, by), chans[c]->step, spec,
                                                fftRowBytes, block));
                    fftwf_execute_dft_r2c(planFwd.get(), spec,
                                          reinterpret_cast<fftwf_complex*>(spec));
                }
                for (int k = 0; k < 2; ++k)
                    for (int l = 0; l < 2; ++l) {
                        // Near the edge both columns can fall on one reference: at width 64 and
                        // patch 8, x = 57 gives 56 twice.
                        const int px = std::min(x + l * stepX, W - patchW);
                        const int py = std::min(y0 + k * stepY, H - patchH);
                        prim::dropStatus(prim::set(0.0f, dist.roiData, dist.step, block));
                        float energySum = 0;
                        for (int c = 0; c < nChan; ++c) {
                            const float t = patchEnergy(*ssi[c], px, py, patchW, patchH);
                            // The reference rotated by 180 degrees in the top-left corner: the
                            // product of spectra is then the cross-correlation, and the entry at
                            // (u + patchW - 1, v + patchH - 1) pairs it with the candidate at
                            // (u, v) without circular wrap.
                            float* pb = sb.patchBuf[c].get();
                            // The previous inverse transform left its result here, and everything
                            // outside the patch must be zero for the correlation to hold.
                            std::memset(pb, 0, fftLen * sizeof(float));
                            const IMG<float, 1>& ch = *chans[c];
                            for (int j = 0; j < patchH; ++j) {
                                // Points at the last pixel of a patch row, counted from the
                                // bottom; reading s[-i] then mirrors the row as well.
                                const float* s = ch.roiRow(py + patchH - 1 - j) + px + patchW - 1;
                                float* d = pb + static_cast<size_t>(j) * fftRowLen;
                                for (int i = 0; i < patchW; ++i) d[i] = s[-i];
                            }
                            auto* pc = reinterpret_cast<fftwf_complex*>(pb);
                            fftwf_execute_dft_r2c(planFwd.get(), pb, pc);
                            prim::dropStatus(prim::mulComplex(sb.blockSpec[c].get(), pb, specLen));
                            fftwf_execute_dft_c2r(planInv.get(), pc, pb);

                            // Builds reference energy + candidate energy - 2 x correlation. For 64
                            // pixels of 3 against 64 pixels of 1 that is 576 + 64 - 2 x 192 = 256,
                            // or 64 x 2^2.
                            prim::dropStatus(prim::set(t, scratch.roiData, scratch.step, block));
                            prim::dropStatus(prim::add(sb.energy[c]->roiData, sb.energy[c]->step,
                                                       scratch.roiData, scratch.step, block));
                            // Only the nu x nv candidates in the top-left corner, 25 x 25 for
                            // block 32 and patch 8, become distances; entries outside hold just
                            // the reference energies.
                            for (int v = 0; v < nv; ++v) {
                                const float* corr =
                                    pb + static_cast<size_t>(v + patchH - 1) * fftRowLen +
                                    (patchW - 1);
                                float* s = scratch.roiRow(v);
                                for (int u = 0; u < nu; ++u) s[u] = s[u] + corr[u] * corrScale;
                            }
                            prim::dropStatus(prim::add(scratch.roiData, scratch.step, dist.roiData,
                                                       dist.step, block));
                            energySum += t;
                        }
                        // dist is zeroed anew for each reference, so the callee is free to write
                        // into it, as barring candidates does.
                        TFdoABlock(wb, px, py, bx, by, energySum, &dist);
                    }
            }
        }
    } catch (...) {
        // A second exception from the release is swallowed so that the first one reaches the
        // carrier.
        try {
            releaseWorkBuf(wb);
        } catch (...) {
        }
        throw;
    }
    // Stands outside the try block, so a throw from this release cannot lead to a second one.
    releaseWorkBuf(wb);
}

namespace zr::nl {

// The unique_ptr covers the struct until release hands it to the caller; stack is a raw allocation
// and is freed by hand when gains cannot be had.
NLWorkBuf* newWorkBuf(int patchW, int patchH, int workLen, int gainLen) {
    auto wb = std::make_unique<NLWorkBuf>();
    wb->weight.resize(static_cast<size_t>(patchW) * patchH);
    wb->workLen = workLen;
    wb->stack = zr::fftwAlloc(static_cast<size_t>(workLen));
    if (!wb->stack) throw zr::Fault::FftOutOfMemory;
    wb->gains = prim::mallocVector<float>(gainLen);
    if (!wb->gains) {
        fftwf_free(wb->stack);
        throw zr::Fault::VectorOutOfMemory;
    }
    return wb.release();
}

// Opens a group with the reference as member 0 at distance 0. start must come before bar, which
// rescans rows of the tile that start stored. Members are kept in image coordinates while the
// search works relative to the block: px = 30 with bx = 20 bars around column 10.
void startGroup(NLWorkBuf* wb, int px, int py, int bx, int by, IMG<float, 1>* dist, int candW,
                int candH, int exclX, int exclY) {
    wb->search.start(dist, candW, candH);
    wb->search.bar(px - bx, py - by, exclX, exclY);
    wb->memberX[0] = px;
    wb->memberY[0] = py;
    wb->memberDist[0] = 0;
}

// The window is the product of a row and a column curve, each falling to 0.08 at its ends, so a
// corner is 0.0064. Lengths below 3 stay at 1: length 1 would divide by zero and length 2 would be
// 0.08 throughout.
std::unique_ptr<GIMG<float>> hammingWindow(int w, int h) {
    auto win = std::make_unique<GIMG<float>>(w, h);
    auto ham = [](int n) {
        std::vector<float> v(static_cast<size_t>(std::max(n, 0)), 1.0f);
        if (n >= 3)
            for (int i = 0; i < n; ++i)
                v[i] = static_cast<float>(0.54 - 0.46 * std::cos(2.0 * M_PI * i / (n - 1)));
        return v;
    };
    const std::vector<float> hx = ham(w), hy = ham(h);
    for (int y = 0; y < h; ++y) {
        float* r = win->roiRow(y);
        for (int x = 0; x < w; ++x) r[x] = hy[y] * hx[x];
    }
    return win;
}

// Overwrites the zone, borders included and clipped to the tile, with 1e20 so that it loses every
// comparison with a real distance: cx = 10 with ex = 2 covers columns 8 to 12.
void barZone(IMG<float, 1>& dist, int cx, int cy, int ex, int ey) {
    const int x0 = std::max(0, cx - ex), x1 = std::min(dist.roiWidth - 1, cx + ex);
    const int y0 = std::max(0, cy - ey), y1 = std::min(dist.roiHeight - 1, cy + ey);
    for (int y = y0; y <= y1; ++y) {
        float* r = dist.roiRow(y);
        for (int x = x0; x <= x1; ++x) r[x] = 1e20f;
    }
}

// Patch k starts at k x sliceLen, with rows rowLen floats apart. Only pw x ph values per slice are
// written; padding between rows and slices keeps its old content.
void loadStack(const IMG<float, 1>& img, const NLWorkBuf& wb, int n, int pw, int ph, int sliceLen,
               int rowLen, float* stack) {
    const int rowBytes = rowLen * static_cast<int>(sizeof(float));
    for (int k = 0; k < n; ++k)
        // Group members are patch positions inside the image.
        prim::dropStatus(prim::copy(img.roiPixel(wb.memberX[k], wb.memberY[k]), img.step,
                                    stack + static_cast<size_t>(k) * sliceLen, rowBytes, {pw, ph}));
}

// Keeps the pointer, so dist must outlive the search. The minimum of each row is cached, and
// changes made to the tile other than through bar go unnoticed until the next start.
void CandidateSearch::start(IMG<float, 1>* dist, int nu, int nv) {
    dist_ = dist;
    nu_ = nu;
    nv_ = nv;
    rowMin_.resize(static_cast<size_t>(std::max(nv, 0)));
    rowArg_.resize(rowMin_.size());
    for (int v = 0; v < nv; ++v) rescan(v);
}

void CandidateSearch::rescan(int row) {
    float m = 1e20f;
    int u = 0, v = 0;
    // One row of the distance image, never empty.
    prim::dropStatus(prim::minIndex(dist_->roiRow(row), dist_->step, {nu_, 1}, &m, &u, &v));
    rowMin_[row] = m;
    rowArg_[row] = u;
}

// Only rows touched by the zone are rescanned: cy = 4 with ey = 1 costs three rows instead of the
// whole tile.
void CandidateSearch::bar(int cx, int cy, int ex, int ey) {
    barZone(*dist_, cx, cy, ex, ey);
    const int y0 = std::max(0, cy - ey), y1 = std::min(nv_ - 1, cy + ey);
    if (cx - ex >= nu_) return; // the zone lies right of every candidate
    for (int y = y0; y <= y1; ++y) rescan(y);
}

// Compares the cached row minima, the upper row winning a tie. It returns 1e20 without candidate
// rows and also when every candidate is barred.
float CandidateSearch::best(int* u, int* v) const {
    if (nv_ <= 0) {
        *u = *v = 0;
        return 1e20f;
    }
    int row = 0;
    for (int y = 1; y < nv_; ++y)
        if (rowMin_[y] < rowMin_[row]) row = y;
    *u = rowArg_[row];
    *v = row;
    return rowMin_[row];
}

// Also rejects null images and images without data; an empty list passes.
bool sameSize(IMG<float, 1>* const* imgs, int n, int w, int h) {
    for (int i = 0; i < n; ++i)
        if (!imgs[i] || !imgs[i]->roiData || imgs[i]->roiWidth != w || imgs[i]->roiHeight != h)
            return false;
    return true;
}

// True when two outputs, or an output and an input, start at the same ROI pixel. Inputs may be
// null, but every dst entry is dereferenced and must exist.
bool aliases(IMG<float, 1>* const* dst, int nDst, IMG<float, 1>* const* inputs, int nInputs) {
    for (int i = 0; i < nDst; ++i) {
        for (int j = 0; j < i; ++j)
            if (dst[i]->roiData == dst[j]->roiData) return true;
        for (int j = 0; j < nInputs; ++j)
            if (inputs[j] && dst[i]->roiData == inputs[j]->roiData) return true;
    }
    return false;
}

} // namespace zr::nl
