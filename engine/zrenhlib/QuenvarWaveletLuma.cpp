// Wavelet luma shrinkage of a whole plane, a stage of the multiscale filter that reads only its
// progress record.
#include "BlockProcPmPnT.h"
#include "CDTDWT2dQuenvar.h"
#include "Quenvar3DCT.h"
#include "progress.h"
#include "zrbase.h"

namespace {

constexpr int kTile = 400, kOverlap = 40, kMargin = 16, kLevels = 2;

} // namespace

// CwtPlaneFilter::quenvar (low, high in sample x 2^-15) over the plane's ROI in overlapping
// tiles, on the calling thread (each tile's orientations run on the team). Returns
// zr::kWaveletDone; kWaveletLumaCancelled when the progress callback asked to stop, with the
// plane unchanged. Without a progress record nothing is reported and nothing can cancel. Border
// rule: the plane's outer 16-pixel frame is written only where the blend band between two tiles
// crosses it and elsewhere keeps its values (callers pad the plane); the scheduler's
// unwritten-pixel marker never reaches the plane. Throws Fault::SchedulerRefused when the scheduler
// refuses its set-up, ImageOutOfMemory when out of memory.
int Quenvar3DCTFilter::waveletLumaStage(IMG<short, 1>& plane, float low, float high) {
    GIMG<short> out(plane.roiWidth, plane.roiHeight);
    IMG<short, 1>* inputs[1] = {&plane};
    IMG<short, 1>* outputs[1] = {&out};
    BlockProcPmPnT sched;
    if (!sched.configure(1, inputs, 1, outputs, kTile, kTile, kOverlap, kMargin))
        throw zr::Fault::SchedulerRefused;
    const int tiles = sched.tilesX * sched.tilesY;
    if (tiles == 0) return zr::kWaveletDone; // empty plane
    const int step = progress ? static_cast<int>(static_cast<float>(progress->stageBudget) * 0.47f /
                                                 static_cast<float>(tiles))
                              : 0;

    CwtPlaneFilter filter;
    filter.init(sched.tileWidth, sched.tileHeight, kLevels);
    GIMG<float> tile(sched.tileWidth, sched.tileHeight);
    int x, y;
    while (sched.getABlockLoc(&x, &y)) {
        sched.getBlock(x, y, 0, &tile);
        // A tile the filter refuses (under 4 samples across, so within the frame) is left as
        // it was read and passes through unfiltered.
        filter.quenvar(tile, low, high);
        sched.saveOutBlock(x, y, 0, &tile);
        if (progress && !advanceProgress(progress, step)) return zr::kWaveletLumaCancelled;
    }
    copyWrittenPixels(out, plane);
    return zr::kWaveletDone;
}
