// Overlapping tile scheduler: cuts 16-bit planes into overlapping tiles, hands tile origins out
// to whichever thread asks, converts input windows into float tiles and writes filtered tiles
// back into the outputs, cross-fading the overlap bands so that no seam shows.
//
// Units: planes hold 16-bit samples; float tiles hold sample x 2^-15 (1.0 = 32768). Output value
// -32768 marks a pixel no tile has written yet; write-back never stores it (tiles are clamped to
// +-32767). Each tile's outer `margin` rows and columns are written only where a band crosses
// them, so after a pass the pixels within `margin` of the plane edge that no band reaches keep
// -32768: callers pad their planes so that those pixels lie outside the image.
//
// Threads: getABlockLoc and the write-back part of saveOutBlock hold zr::engineLock(); getBlock
// and the tile scaling run unlocked on the caller's own tile. Any worker may take and return
// tiles in any order; the values in overlap bands then depend on the order of write-back (by at
// most the difference of the two tiles divided by the blend width).
#pragma once

#include "zrimage.h"
#include "zromp.h"

#include <cstdint>
#include <vector>

class BlockProcPmPnT {
public:
    static constexpr int kMaxPlanes = 6;

    int32_t nIn = 0;
    IMG<short, 1>* inputs[kMaxPlanes] = {}; // borrowed
    int32_t nOut = 0;
    IMG<short, 1>* outputs[kMaxPlanes] = {}; // borrowed; outputs[0] sets the geometry
    int32_t tileWidth = 0, tileHeight = 0;
    int32_t stepX = 0, stepY = 0;
    int32_t tilesX = 0, tilesY = 0; // origins the hand-out produces per axis
    int32_t overlap = 8;
    int32_t margin = 0; // outer band of each tile that is never written back
    int32_t cursorX = 0, cursorY = 0;
    float scaleIn = 1.0f / 32768.0f;
    float scaleOut = 32768.0f;

    BlockProcPmPnT() = default;
    ~BlockProcPmPnT() = default; // owns no image
    BlockProcPmPnT(const BlockProcPmPnT&) = delete;
    BlockProcPmPnT& operator=(const BlockProcPmPnT&) = delete;

    // Starts a pass: keeps the planes, fills every output's ROI with -32768, fixes tile size,
    // step and count per axis and rewinds the hand-out. Returns 1, or 0 with nothing changed for
    // counts outside 0..6 (inputs) or 1..6 (outputs), a null plane, a plane whose ROI is smaller
    // than outputs[0]'s, a block not larger than the overlap, or a margin outside
    // 0..overlap / 2. An empty outputs[0] gives a pass without tiles.
    int configure(int nIn, IMG<short, 1>** inputs, int nOut, IMG<short, 1>** outputs,
                  int blockWidth, int blockHeight, int overlap, int margin);
    int configure(int nIn, GIMG<short>** inputs, int nOut, GIMG<short>** outputs, int blockWidth,
                  int blockHeight, int overlap, int margin);

    // Hands out the next tile origin, row by row, left to right; the last tile of a row or column
    // is moved back to end at the plane's edge. False once all tiles are out (and on every later
    // call). Safe from any thread.
    bool getABlockLoc(int* x, int* y);

    // Copies the window of inputs[input] at (x, y) with the size of the tile's ROI into the tile:
    // the float form as sample x scaleIn, the 16-bit form unchanged. Returns 1, or 0 without
    // touching the tile when the input does not exist or the window leaves its plane.
    int getBlock(int x, int y, int input, IMG<float, 1>* tile);
    int getBlock(int x, int y, int input, IMG<short, 1>* tile);

    // Writes the tileWidth x tileHeight tile at the top-left of the tile's ROI back into
    // outputs[output] at (x, y): the interior (inset by overlap - margin) overwrites, the bands
    // between margin and overlap - margin cross-fade with what the output holds, the outer margin
    // is dropped. The float tile is left multiplied by scaleOut and clamped to +-32767 (NaN
    // becomes 0), the 16-bit tile with values below -32767 raised to -32767; both with their ROI
    // reset. Returns 1, or 0 without touching anything when the output does not exist, the tile's
    // ROI is smaller than the tile size or the tile would leave the output.
    int saveOutBlock(int x, int y, int output, IMG<float, 1>* tile);
    int saveOutBlock(int x, int y, int output, IMG<short, 1>* tile);

    // The cursor advance of getABlockLoc without handing out and without the lock: false when the
    // cursor was already past the last row or has just moved past the last tile.
    bool nextBlockLoc();

    // v when a multiple of 16 (even), else (v / 16) * 16 + 16 ((v / 2) * 2 + 2), integer
    // division truncating.
    static int roundUp16(int v);
    static int roundUpEven(int v);

    // Tile rule of one axis: plane size a, nominal block b, overlap c (0 <= c < b; c >= b gives
    // one tile). Writes the tile size (never more than a) and the step between origins; returns
    // the number of origins the hand-out produces on that axis (0 for a <= 0).
    static int splitAxis(int a, int b, int c, int* tile, int* step);

    // Block rule of the guarded block processor: image size a, nominal block b, overlap fraction
    // f of the block (0 <= f < 1; anything else, NaN included, is taken as 0). Writes the block
    // size (a multiple of 16) and the step; returns the block count. For a > 0 the block and the
    // step are at least 1.
    static int blockLayout(int a, int b, float f, int* tile, int* step);

private:
    bool advanceCursor();
    template <class T> int writeBack(int x, int y, IMG<short, 1>* out, const IMG<T, 1>& tile);
};

// Copies a finished pass's output into dst over the common ROI size. Pixels no tile reached (the
// -32768 frame within the margin of the plane edge) keep dst's value, so the marker never
// reaches a plane.
void copyWrittenPixels(const IMG<short, 1>& out, IMG<short, 1>& dst);

// Runs every tile of a configured pass through `work` on the OpenMP team and writes the results
// back on the calling thread in hand-out order, so that the overlap bands, and with them the
// output, do not depend on the thread count or on which tile finishes first. Tiles go out in
// batches of `batch` (>= 1); while `threads` threads work on one batch, the calling thread
// writes the one before. Slots 0 .. 2 batch - 1 alternate between the two batches in flight.
//   work(slot, x, y)     on a thread of the team, one tile per call, dynamic schedule
//   finish(slot, count)  on the calling thread after the work of a batch of `count` tiles from
//                        `slot` on (it may open parallel regions of its own)
//   write(slot, x, y)    on the calling thread, while the team works on the next batch
//   written(count)       on the calling thread once `count` more tiles are written; false stops
// Returns false when `written` stopped the pass. An exception from work or write reaches the
// caller once the region that raised it has ended.
template <class Work, class Finish, class Write, class Written>
bool runTilesInOrder(BlockProcPmPnT& sched, int batch, int threads, Work&& work, Finish&& finish,
                     Write&& write, Written&& written) {
    std::vector<int> xs(2 * static_cast<size_t>(batch)), ys(xs.size());
    int pending = 0; // tiles of the previous batch, not yet written
    for (int half = 0;; half ^= 1) {
        const int first = half * batch, previous = (half ^ 1) * batch;
        int used = 0;
        while (used < batch && sched.getABlockLoc(&xs[first + used], &ys[first + used])) ++used;
        if (used == 0 && pending == 0) return true;

        zr::OmpExceptionCarrier carrier;
#pragma omp parallel num_threads(threads) default(none)                                            \
    shared(work, write, xs, ys, first, previous, used, pending, carrier)
        {
#pragma omp master
            carrier.run([&] {
                for (int s = previous; s < previous + pending; ++s) write(s, xs[s], ys[s]);
            });
#pragma omp for schedule(dynamic, 1) nowait
            for (int s = first; s < first + used; ++s) carrier.run([&] { work(s, xs[s], ys[s]); });
        }
        carrier.rethrow();
        if (used > 0) finish(first, used);
        if (pending > 0 && !written(pending)) return false;
        pending = used;
    }
}
