#include "Quenvar3DCT.h"

#include "BlockGroupFilter.h"
#include "CDTDWT2dQvCbCr.h"
#include "DualTreeCwt.h"
#include "BlockProcPmPnT.h"
#include "ImBMAnn.h"
#include "PyramidLap16s.h"
#include "progress.h"
#include "zrbase.h"
#include "zromp.h"

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

constexpr int kTile = 128, kOverlap = 8, kMargin = 2;
constexpr int kPatch = 8, kNeighbours = 8;

// A borrowed view of an image's region of interest.
std::unique_ptr<GIMG<short>> viewOf(IMG<short, 1>* img) {
    return std::make_unique<GIMG<short>>(img->roiWidth, img->roiHeight, img->roiData, img->step);
}

// Guide of a band level: the expansion of the (already filtered) coarser low-pass image plus the
// noisy band, added with saturation.
std::unique_ptr<GIMG<short>> makeGuide(PyramidLap16s& pyr, IMG<short, 1>* band) {
    auto guide = std::make_unique<GIMG<short>>(band->roiWidth, band->roiHeight);
    pyr.expandLevel(guide.get(), 999);
    for (int y = 0; y < band->roiHeight; ++y) {
        short* g = guide->roiRow(y);
        const short* b = band->roiRow(y);
        for (int x = 0; x < band->roiWidth; ++x)
            g[x] = static_cast<short>(std::min(32767, std::max(-32768, int(g[x]) + int(b[x]))));
    }
    return guide;
}

// The match request of one tile slot, with its own arrays.
struct MatchSlot {
    BlockMatchRequest req{};
    std::vector<int32_t> indices;
    std::vector<float> distances;

    MatchSlot(int W, int H, int step) {
        req.tileWidth = W;
        req.tileHeight = H;
        req.gridWidth = W - kPatch + 1;
        req.gridHeight = H - kPatch + 1;
        req.patchSize = kPatch;
        req.step = step;
        req.neighbours = kNeighbours;
        req.queryColumns = (W - kPatch) / step + 1;
        req.queryRows = (H - kPatch) / step + 1;
        const size_t n = size_t(kNeighbours) * req.queryColumns * req.queryRows;
        // Zeroed: a list the matcher never writes still names valid positions.
        indices.assign(n, 0);
        distances.assign(n, 0.0f);
        req.indices = indices.data();
        req.distances = distances.data();
    }
};

// Tiles per batch and thread: enough that the threads rarely wait for the slowest tile of a
// batch.
constexpr int kTilesPerThread = 8;

} // namespace

// What differs between the band layers that share the tile loop.
struct Quenvar3DCTFilter::LayerJob {
    int planes = 1;                 // planes filtered (outputs)
    IMG<short, 1>* levels[3] = {};  // the level of each plane that is filtered
    IMG<short, 1>* guide = nullptr; // matching input when present, else levels[0]
    bool halfRes = false;           // HalfResMatcher (step 4) or BlockMatcherAnn
    int step = 4;
    const float* table = nullptr; // threshold table of the layer
    float scale[3] = {};          // threshold scale per plane
    bool progressPerPair = false; // guided layers advance per pair of tiles
    float progressFactor = 1.0f;  // per tile (or pair, x2) share of the stage budget
    bool failOnMatcher = false;   // layer 0 treats a refused match as an error
};

Quenvar3DCTFilter::Quenvar3DCTFilter() {
    for (int l = 0; l < kQvLayers; ++l) qvBlendTable(l, 0.0f, thresholdTables[l]);
}

Quenvar3DCTFilter::~Quenvar3DCTFilter() = default;

int Quenvar3DCTFilter::addPlane(IMG<short, 1>* plane) {
    if (planeCount >= kMaxPlanes) throw zr::Fault::PlaneCount;
    if (plane->roiWidth < kMinPlaneSide || plane->roiHeight < kMinPlaneSide) return 4;
    pyramids[planeCount] = std::make_unique<PyramidLap16s>(plane, 3);
    ++planeCount;
    return 0;
}

void Quenvar3DCTFilter::setParams(int /*mode*/, float tableBlend, const float layerThr[kQvLayers],
                                  const float ratios[kMaxPlanes], float boost, float lumaSmooth,
                                  float colourClean) {
    lumaSmoothing = lumaSmooth;
    lumaSmoothingWidth = std::min(100.0f * lumaSmooth + 4.0f, 10.0f);
    colourCleaning = colourClean;
    colourCleaningWidth = std::min(200.0f * colourClean + 8.0f, 24.0f);
    detailBoost = boost;
    for (int l = 0; l < kQvLayers; ++l) layerThresholds[l] = layerThr[l];
    for (int p = 0; p < kMaxPlanes; ++p) planeRatios[p] = ratios[p];
    for (int l = 0; l < kQvLayers; ++l) qvBlendTable(l, tableBlend, thresholdTables[l]);
}

int Quenvar3DCTFilter::run() {
    // The layers keep working sets for three planes; a fourth would index past them.
    if (planeCount == 0 || planeCount > 3) throw zr::Fault::PlaneCount;
    if (progress && !advanceProgress(progress, 1)) return -1;
    const int B = progress ? progress->stageBudget / 39 : 0;
    struct Stage {
        int parts;
        int (Quenvar3DCTFilter::*fn)();
    } const stages[] = {{1, &Quenvar3DCTFilter::qvBaseLayer},
                        {4, &Quenvar3DCTFilter::qvLayer2},
                        {12, &Quenvar3DCTFilter::qvLayer1G},
                        {18, &Quenvar3DCTFilter::qvLayer0G},
                        {4, &Quenvar3DCTFilter::chromaStage}};
    // Every stage, the chroma stage too, reports a cancellation as -1.
    for (const Stage& s : stages) {
        if (progress) progress->stageBudget = s.parts * B;
        if ((this->*s.fn)() == zr::kStageCancelled) return zr::kStageCancelled;
    }
    return 0;
}

int Quenvar3DCTFilter::qvBaseLayer() {
    return colourLayer(true);
}
int Quenvar3DCTFilter::qvLayer2() {
    return colourLayer(false);
}
int Quenvar3DCTFilter::qvLayer1G() {
    return guidedLayer(false);
}
int Quenvar3DCTFilter::qvLayer0G() {
    return guidedLayer(true);
}

int Quenvar3DCTFilter::colourLayer(bool base) {
    PyramidLap16s& luma = *pyramids[0];
    const int n = luma.levelCount;
    if (!base && n < 1) return 0;
    if (base && n != 3) throw zr::Fault::SchedulerRefused; // the base layer is the first stage
    const int L = base ? 3 : n - 1;
    const int planes = std::min(planeCount, 3);

    LayerJob job;
    job.planes = planes;
    std::vector<std::unique_ptr<GIMG<short>>> views;
    for (int c = 0; c < planes; ++c) {
        views.push_back(viewOf(pyramids[c]->level[L]));
        job.levels[c] = views.back().get();
    }
    std::unique_ptr<GIMG<short>> guide;
    if (!base) {
        guide = makeGuide(luma, luma.level[L]);
        job.guide = guide.get();
    }
    job.halfRes = !base;
    job.step = base ? baseStep : 4;
    job.table = thresholdTables[L];
    for (int c = 0; c < planes; ++c) job.scale[c] = planeRatios[c] * layerThresholds[L];
    const int r = runLayer(job);
    if (r == -1) return -1;
    if (!base)
        for (int c = 0; c < planes; ++c) pyramids[c]->collapseLevel();
    return 0;
}

int Quenvar3DCTFilter::guidedLayer(bool finest) {
    PyramidLap16s& luma = *pyramids[0];
    const int n = luma.levelCount;
    if (finest && n != 1) throw zr::Fault::SchedulerRefused;
    if (n < 1) return 0;
    const int L = n - 1;

    auto guide = makeGuide(luma, luma.level[L]);
    auto band = viewOf(luma.level[L]);
    LayerJob job;
    job.planes = 1;
    job.levels[0] = band.get();
    job.guide = guide.get();
    job.halfRes = true;
    job.step = 4;
    job.table = thresholdTables[L];
    job.scale[0] = layerThresholds[L] * planeRatios[0];
    job.progressPerPair = true;
    job.progressFactor = finest ? 1.88f : 2.0f;
    job.failOnMatcher = finest;
    if (runLayer(job) == -1) return -1;
    luma.collapseLevel();
    guide.reset();
    band.reset();
    if (!finest) return 0;

    if (lumaSmoothing > 1e-4f)
        bilateralStage(luma.level[0], lumaSmoothing, lumaSmoothingWidth, BilateralRange::Luma);
    if (progress) {
        const int last = static_cast<int>(static_cast<float>(progress->stageBudget) * 0.1f);
        if (!advanceProgress(progress, last)) return -1;
    }
    return 0;
}

// The tile loop shared by the band layers: the team matches and filters a batch of tiles while
// the calling thread writes the previous one back in hand-out order, so the output does not
// depend on the threads. Progress and the cancel test follow each tile (colour layers) or pair
// of tiles (guided layers) once it is written. The filtered level replaces the level only when
// the whole loop has run.
int Quenvar3DCTFilter::runLayer(const LayerJob& job) {
    const int planes = job.planes;
    IMG<short, 1>* inputs[4];
    for (int c = 0; c < planes; ++c) inputs[c] = job.levels[c];
    const int matchInput = job.guide ? planes : 0;
    int nIn = planes;
    if (job.guide) inputs[nIn++] = job.guide;

    const int w = job.levels[0]->roiWidth, h = job.levels[0]->roiHeight;
    std::vector<std::unique_ptr<GIMG<short>>> outputs;
    IMG<short, 1>* outs[3];
    for (int c = 0; c < planes; ++c) {
        outputs.push_back(std::make_unique<GIMG<short>>(w, h));
        outs[c] = outputs.back().get();
    }
    BlockProcPmPnT sched;
    if (!sched.configure(nIn, inputs, planes, outs, kTile, kTile, kOverlap, kMargin))
        throw zr::Fault::SchedulerRefused;
    const int W = sched.tileWidth, H = sched.tileHeight;
    const int tileCount = sched.tilesX * sched.tilesY;

    // Per thread: a matcher, a matching tile and a group filter, whichever tiles it takes.
    struct Worker {
        std::unique_ptr<BlockMatcherAnn> ann;
        HalfResMatcher half;
        GIMG<float> matchTile;
        BlockGroupFilter filter;
        Worker(int W, int H) : matchTile(W, H) {}
    };
    // Per tile in flight: its origin, its match lists and its filtered planes until written.
    struct Slot {
        MatchSlot match;
        std::unique_ptr<GIMG<float>> tiles[3];
        int x = 0, y = 0;
        int matchResult = 1;
        Slot(int W, int H, int step) : match(W, H, step) {}
    };
    // Batches of kTilesPerThread tiles a thread, fewer when the level has fewer tiles; always
    // even, so that the guided layers' pairs of tiles never straddle two batches.
    const int S = std::min(kTilesPerThread * std::max(1, omp_get_max_threads()),
                           std::max(2, tileCount + (tileCount & 1)));
    const int threads = std::min(std::max(1, omp_get_max_threads()), S);
    const MatchSlot geometry(W, H, job.step);
    std::vector<std::unique_ptr<Worker>> workers;
    for (int t = 0; t < threads; ++t) {
        auto worker = std::make_unique<Worker>(W, H);
        if (!job.halfRes)
            worker->ann = std::make_unique<BlockMatcherAnn>(baseTrees, baseChecks, 0.5f);
        worker->filter.setup(&geometry.req, job.table, detailBoost);
        workers.push_back(std::move(worker));
    }
    // Two batches: one being matched and filtered, the one before it being written back.
    std::vector<std::unique_ptr<Slot>> slots;
    for (int s = 0; s < 2 * S; ++s) {
        auto slot = std::make_unique<Slot>(W, H, job.step);
        for (int c = 0; c < planes; ++c) slot->tiles[c] = std::make_unique<GIMG<float>>(W, H);
        slots.push_back(std::move(slot));
    }

    const float budget = progress ? static_cast<float>(progress->stageBudget) : 0.0f;
    const int stepProgress =
        tileCount > 0
            ? static_cast<int>(budget * job.progressFactor / static_cast<float>(tileCount))
            : 0;

    // Matching (and for one-plane layers the filtering too), one tile per call.
    auto match = [&](int s, int x, int y) {
        Worker& wk = *workers[omp_get_thread_num()];
        Slot& sl = *slots[s];
        sl.x = x;
        sl.y = y;
        sched.getBlock(x, y, matchInput, &wk.matchTile);
        if (job.halfRes)
            sl.matchResult = wk.half.match(wk.matchTile, &sl.match.req);
        else
            wk.ann->proc(wk.matchTile, sl.match.req);
        if (planes == 1) {
            sched.getBlock(x, y, 0, sl.tiles[0].get());
            wk.filter.filter(*sl.tiles[0], &sl.match.req, job.scale[0]);
        }
    };
    // Layer 0 refuses a failed match; the colour layers filter every plane of the batch.
    auto finish = [&](int first, int count) {
        if (job.failOnMatcher)
            for (int s = first; s < first + count; ++s)
                if (slots[s]->matchResult == 0) throw zr::Fault::MatcherFailed;
        if (planes == 1) return;
        const int jobs = count * planes;
        zr::OmpExceptionCarrier carrier;
#pragma omp parallel for num_threads(threads) schedule(dynamic, 1) default(none)                   \
    shared(workers, slots, first, jobs, sched, job, planes, carrier)
        for (int j = 0; j < jobs; ++j) {
            carrier.run([&] {
                Slot& sl = *slots[first + j / planes];
                const int c = j % planes;
                sched.getBlock(sl.x, sl.y, c, sl.tiles[c].get());
                workers[omp_get_thread_num()]->filter.filter(*sl.tiles[c], &sl.match.req,
                                                             job.scale[c]);
            });
        }
        carrier.rethrow();
    };
    auto write = [&](int s, int x, int y) {
        for (int c = 0; c < planes; ++c) sched.saveOutBlock(x, y, c, slots[s]->tiles[c].get());
    };
    int written = 0; // for the pairing of the guided layers
    auto advance = [&](int count) {
        for (int t = 0; t < count; ++t) {
            ++written;
            const bool step = !job.progressPerPair || (written & 1) == 0 || t == count - 1;
            if (step && progress && !advanceProgress(progress, stepProgress)) return false;
        }
        return true;
    };
    if (!runTilesInOrder(sched, S, threads, match, finish, write, advance)) return -1;

    slots.clear();
    for (int c = 0; c < planes; ++c) copyWrittenPixels(*outs[c], *job.levels[c]);
    return 0;
}

int Quenvar3DCTFilter::chromaStage() {
    if (planeCount < 3) return zr::kWaveletNothingToDo;
    IMG<short, 1>* lumaPlane = pyramids[0]->level[0];
    const int W = lumaPlane->roiWidth, H = lumaPlane->roiHeight;
    for (int p = 1; p < planeCount; ++p) {
        pyramids[p]->mergeLevel(1);
        pyramids[p]->collapseLevel();
    }

    GIMG<short> outCb(W, H), outCr(W, H);
    IMG<short, 1>* inputs[3] = {lumaPlane, pyramids[1]->level[0], pyramids[2]->level[0]};
    IMG<short, 1>* outputs[2] = {&outCb, &outCr};
    BlockProcPmPnT sched;
    if (!sched.configure(3, inputs, 2, outputs, 800, 800, 32, 12))
        throw zr::Fault::SchedulerRefused;
    // One transform serves the luma and both chroma tiles in turn: a third of the memory.
    DualTreeCwt dtcwt;
    if (dtcwt.init(sched.tileWidth, sched.tileHeight, 4, false, true) != 0)
        throw zr::Fault::WaveletSetUp;

    const float t = layerThresholds[0];
    const float lumaLevel = 4.0f * colourCleaning + 0.05f + 0.2f * planeRatios[0] * t;
    const float cbLevel = 2.0f * planeRatios[1] * t;
    const float crLevel = 2.0f * planeRatios[2] * t;
    const float curveArg = 0.65f * chromaDetail;
    const int tiles = sched.tilesX * sched.tilesY;
    const int step = progress && tiles > 0
                         ? static_cast<int>(static_cast<float>(progress->stageBudget) * 0.94f /
                                            static_cast<float>(tiles))
                         : 0;
    GIMG<float> tileY(sched.tileWidth, sched.tileHeight);
    GIMG<float> tileCb(sched.tileWidth, sched.tileHeight);
    GIMG<float> tileCr(sched.tileWidth, sched.tileHeight);
    int x, y;
    while (sched.getABlockLoc(&x, &y)) {
        sched.getBlock(x, y, 0, &tileY);
        sched.getBlock(x, y, 1, &tileCb);
        sched.getBlock(x, y, 2, &tileCr);
        if (quenvarC(dtcwt, tileY, tileCb, tileCr, cbLevel, crLevel, curveArg, lumaLevel,
                     curveArg) != 0)
            throw zr::Fault::WaveletShrink;
        sched.saveOutBlock(x, y, 0, &tileCb);
        sched.saveOutBlock(x, y, 1, &tileCr);
        if (progress && !advanceProgress(progress, step)) return zr::kWaveletCancelled;
    }
    copyWrittenPixels(outCb, *pyramids[1]->level[0]);
    copyWrittenPixels(outCr, *pyramids[2]->level[0]);

    for (int p = 1; p < planeCount; ++p) {
        pyramids[p]->collapseLevel();
        if (colourCleaning > 1e-4f)
            bilateralStage(pyramids[p]->level[0], colourCleaning, colourCleaningWidth);
    }
    return zr::kWaveletDone;
}

int Quenvar3DCTFilter::bilateralStage(IMG<short, 1>* plane, float strength, float spatial,
                                      BilateralRange range) {
    return bilateralPlane(plane, strength, spatial, range);
}
