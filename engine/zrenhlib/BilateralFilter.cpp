/*
 * Smooths a float image by averaging pixels that are close in both position and intensity. After
 * init has sized the grid, filter sums pixels and counts into coarse cells, blurs both arrays
 * alike, divides them, and interpolates each output pixel from the quotient. Splatting and reading
 * use range and spatial coordinates half a cell apart, so a pixel at a cell's centre reads exactly
 * that cell. Two margin cells at each end of every axis keep the blur and the interpolation inside
 * the arrays. bilateralPlane drives one grid over the tiles of a 16-bit plane.
 */
#include "BilateralFilter.h"

#include "BlockProcPmPnT.h"
#include "prim_smooth3.h"
#include "zrbase.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

float* allocGrid(size_t n) {
    // The vector allocator takes an int count, and one extra float behind the cells holds the
    // guard word.
    if (n + 1 > static_cast<size_t>(INT32_MAX)) throw zr::Fault::BufferOutOfMemory;
    float* p = prim::mallocVector<float>(static_cast<int>(n + 1));
    if (!p) throw zr::Fault::BufferOutOfMemory;
    const uint32_t guard = BilateralGrid::kGuardWord;
    std::memcpy(p + n, &guard, sizeof guard);
    return p;
}

bool guardIntact(const float* p, size_t n) {
    uint32_t w;
    // Compared as bits through memcpy, because the word is stored in a float array.
    std::memcpy(&w, p + n, sizeof w);
    return w == BilateralGrid::kGuardWord;
}

} // namespace

BilateralGrid::~BilateralGrid() {
    freeAll(false);
}

void BilateralGrid::freeAll(bool checkGuards) {
    // The guard words are found through the current cell counts, so this must run before cellsX,
    // cellsY or cellsZ change.
    const size_t n = cellCount();
    bool broken = false;
    for (float** p : {&weightGrid, &valueGrid, &blurScratch, &previousGrid}) {
        if (!*p) continue;
        if (checkGuards && !guardIntact(*p, n)) broken = true;
        prim::freeVector(*p);
        *p = nullptr;
    }
    rangeIndex.reset();
    rangeScratch.reset();
    rangeCoordinate.reset();
    // Thrown only after everything is freed and nulled, so a broken guard leaks nothing and a
    // second call finds nothing to do.
    if (broken) throw zr::Fault::GuardBroken;
}

void BilateralGrid::release() {
    freeAll(true);
}

int BilateralGrid::init(int width, int height, float rMin, float rMax, int sSpatial, float sRange,
                        int blend) {
    // A range cell of 0 (or NaN) would make the cell count infinite.
    if (sSpatial < 2 || !(sRange > 0.0f)) return 5;
    const bool sameImage = width == imageWidth && height == imageHeight;
    imageWidth = width;
    imageHeight = height;
    rangeMin = rMin;
    rangeMax = rMax;
    sigmaSpatial = sSpatial;
    sigmaRange = sRange;

    // Rounded up, plus two margin cells at each end: width 400 with cells of 8 pixels gives 50 + 4
    // = 54. The last pixel then lands in cell 2 + 399 / 8 = 51, the last inner one.
    const int cx = (width + sSpatial - 1) / sSpatial + 2 * spatialPad + 2;
    const int cy = (height + sSpatial - 1) / sSpatial + 2 * spatialPad + 2;
    const float d = rMax - rMin;
    // Rounds the cell count up: a range of 1 with cells of 0.3 gives 3, and since 0.9 < 1 it
    // becomes 4.
    int m = static_cast<int>(static_cast<double>(d) / static_cast<double>(sRange));
    if (d > static_cast<float>(m) * sRange) ++m;
    // At least one inner intensity cell, also for an empty range (rangeMin == rangeMax):
    // otherwise every splat lands in a margin cell that the blur overwrites.
    m = std::max(m, 1);
    const int cz = std::min(m + 2 * rangePad + 2, kMaxRangeCells);

    // Arrays of the right size are kept. Their old contents do no harm: filter refills both grids,
    // and fresh stops it from blending with previousGrid.
    if (sameImage && cx == cellsX && cy == cellsY && cz == cellsZ && blend == blendPrevious &&
        weightGrid) {
        fresh = 1;
        return 0;
    }
    freeAll(true);
    cellsX = cx;
    cellsY = cy;
    cellsZ = cz;
    blendPrevious = blend;
    allocate();
    fresh = 1;
    return 0;
}

void BilateralGrid::allocate() {
    try {
        const size_t n = cellCount();
        weightGrid = allocGrid(n);
        valueGrid = allocGrid(n);
        blurScratch = allocGrid(n);
        if (blendPrevious) previousGrid = allocGrid(n);
        rangeIndex = std::make_unique<GIMG<uchar>>(imageWidth, imageHeight);
        rangeScratch = std::make_unique<GIMG<float>>(imageWidth, imageHeight);
        rangeCoordinate = std::make_unique<GIMG<float>>(imageWidth, imageHeight);
    } catch (...) {
        // Guards are not checked here, so the allocation failure is the exception that reaches the
        // caller.
        freeAll(false);
        throw;
    }
}

int BilateralGrid::filter(IMG<float, 1>* image, IMG<float, 1>* edge, float blend) {
    if (!weightGrid || image->roiWidth != edge->roiWidth || image->roiHeight != edge->roiHeight ||
        image->width != imageWidth || image->height != imageHeight ||
        image->roiWidth > imageWidth || image->roiHeight > imageHeight)
        return 2;
    const size_t n = cellCount();
    // The tiny starting weight keeps the later division defined: a cell no pixel reached becomes 0
    // instead of 0 / 0.
    std::fill(weightGrid, weightGrid + n, 1e-11f);
    std::fill(valueGrid, valueGrid + n, 0.0f);
    buildGrid(image, edge);
    if (blendPrevious) {
        // The first call after init has no earlier grid to mix in and only stores its own. Later,
        // b = 0.25 turns a previous 0.8 and a current 0.4 into 0.5; that blended value is what the
        // next call sees.
        if (!fresh) {
            const float b = std::min(std::max(blend, 0.0f), 1.0f);
            for (size_t i = 0; i < n; ++i)
                valueGrid[i] = previousGrid[i] * b + valueGrid[i] * (1.0f - b);
        }
        std::copy(valueGrid, valueGrid + n, previousGrid);
    }
    interpGrid(image, edge);
    fresh = 0;
    return 0;
}

// rangeScratch = edge clamped to [rangeMin, rangeMax]; rangeCoordinate = its range coordinate
// (cells from rangeMin, plus offset) and rangeIndex that coordinate truncated.
void BilateralGrid::rangeCoordinates(IMG<float, 1>* edge, float offset) const {
    const prim::Size roi = edge->roiSize();
    const float invSigma = 1.0f / sigmaRange;
    // The grid's images have the image size checked by the callers.
    prim::dropStatus(prim::copy<float>(edge->roiData, edge->step, rangeScratch->roiData,
                                       rangeScratch->step, roi));
    // Clamping first keeps the coordinate at or above offset, so the truncated index is never
    // negative.
    prim::dropStatus(prim::thresholdGT(rangeScratch->roiData, rangeScratch->step, roi, rangeMax));
    prim::dropStatus(prim::thresholdLT(rangeScratch->roiData, rangeScratch->step, roi, rangeMin));
    prim::dropStatus(prim::mapRegion<1>(
        rangeScratch->roiData, rangeScratch->step, rangeCoordinate->roiData, rangeCoordinate->step,
        roi, [&](float v) { return (v - rangeMin) * invSigma + offset; }));
    prim::dropStatus(prim::convertFromFloat(rangeCoordinate->roiData, rangeCoordinate->step,
                                            rangeIndex->roiData, rangeIndex->step, roi,
                                            prim::Round::Zero));
}

void BilateralGrid::buildGrid(IMG<float, 1>* image, IMG<float, 1>* edge) {
    const prim::Size roi = edge->roiSize();
    // The full offset of 2 here against 1.5 in interpGrid aligns cell centres: with cells of 0.1
    // from 0, the value 0.25 is 2.5 cells up, splats into cell 4 (4.5 truncated) and is read back
    // at 4.0, cell 4 alone.
    rangeCoordinates(edge, static_cast<float>(rangePad + 1));

    // Splat on the calling thread. A value at the very top of the range would land in the
    // margin cell that the blur overwrites; keep it in the last inner cell.
    const int zMax = cellsZ - 3;
    // Neighbouring pixels add to the same cells, so splitting these rows among threads would lose
    // sums.
    for (int j = 0; j < roi.height; ++j) {
        const float* src = image->roiRow(j);
        const uchar* zr = rangeIndex->roiRow(j);
        const size_t rowBase = size_t(spatialPad + 1 + j / sigmaSpatial) * cellsX;
        for (int i = 0; i < roi.width; ++i) {
            const size_t cell =
                (rowBase + spatialPad + 1 + i / sigmaSpatial) * cellsZ + std::min<int>(zr[i], zMax);
            valueGrid[cell] += src[i];
            weightGrid[cell] += 1.0f;
        }
    }

    std::fill(blurScratch, blurScratch + cellCount(), 0.0f);
    // Both grids must pass through the same blur: its y pass sums 1 2 1 without dividing by 4, and
    // that factor cancels in the quotient below.
    blur(weightGrid);
    blur(valueGrid);
    const size_t n = cellCount();
    // Turns sums into means: pixels of 0.2 and 0.4 alone in a neighbourhood give 0.6 / 2 = 0.3.
    for (size_t i = 0; i < n; ++i) valueGrid[i] /= weightGrid[i];
}

// Separable 1 2 1 blur of the grid's inner cells. Each y-plane is an image of cellsX rows and
// cellsZ columns; cells 1 and count - 2 of every axis are first made copies of their inner
// neighbours, the outermost cells are read as they are.
void BilateralGrid::blur(float* G) {
    const int cx = cellsX, cy = cellsY, cz = cellsZ;
    const size_t plane = size_t(cx) * cz;
    const int step = cz * static_cast<int>(sizeof(float));
    const prim::Size inner{cz - 2, cx - 2};
    float* T = blurScratch;
#pragma omp parallel for schedule(dynamic, 1) default(none) shared(G, T, cy, cz, plane, step, inner)
    for (int y = 0; y < cy; ++y) {
        float* g = G + y * plane + cz + 1;
        replicateBorderRaw(g, step, inner, 1, 1, 1, 1);
        prim::dropStatus(prim::filterGauss3x3(g, step, T + y * plane + cz + 1, step, inner));
    }
    // The y axis gets its copied margins here, planes 1 and cy - 2 from 2 and cy - 3. This has to
    // sit between the loops: the sources must be blurred already, and the next loop reads the
    // copies. With cy at least 5, plane 2 always exists.
    std::copy(T + 2 * plane, T + 3 * plane, T + plane);
    std::copy(T + (cy - 3) * plane, T + (cy - 2) * plane, T + (cy - 2) * plane);
#pragma omp parallel for schedule(dynamic, 1) default(none) shared(G, T, cy, cz, plane, inner)
    for (int y = 1; y < cy - 1; ++y) {
        for (int x = 0; x < inner.height; ++x) {
            const size_t row = y * plane + size_t(x + 1) * cz + 1;
            const float* a = T + row - plane;
            const float* b = T + row;
            const float* c = T + row + plane;
            float* g = G + row;
            // Reads only the scratch and writes only the grid, so a plane's result does not depend
            // on which thread finishes first.
            for (int z = 0; z < inner.width; ++z) g[z] = (b[z] * 2.0f + a[z]) + c[z];
        }
    }
}

void BilateralGrid::interpGrid(IMG<float, 1>* image, IMG<float, 1>* edge) {
    const prim::Size roi = edge->roiSize();
    // Takes all it needs from edge before the first output pixel is written, which lets image and
    // edge be the same object.
    rangeCoordinates(edge, static_cast<float>(rangePad) + 0.5f);

    std::vector<float> fxs(roi.width);
    std::vector<int> xoff(roi.width);
    const float pad = static_cast<float>(spatialPad) + 0.5f;
    const float s = static_cast<float>(sigmaSpatial);
    // Column positions are the same for every row, so cell offset and fraction are worked out
    // once. With cells of 8 pixels, pixel 4 sits at 1.5 + 0.5 = 2.0: cell 2, fraction 0.
    for (int i = 0; i < roi.width; ++i) {
        const float x = pad + static_cast<float>(i) / s;
        const int x0 = static_cast<int>(x);
        fxs[i] = x - static_cast<float>(x0);
        xoff[i] = x0 * cellsZ;
    }
    const int cz = cellsZ, zMax = cellsZ - 3;
    const size_t rowCells = size_t(cellsX) * cellsZ;
    const float* V = valueGrid;
    const GIMG<uchar>* zIndex = rangeIndex.get();
    const GIMG<float>* zCoord = rangeCoordinate.get();
#pragma omp parallel for schedule(dynamic, 1) default(none)                                        \
    shared(image, roi, pad, s, fxs, xoff, cz, zMax, rowCells, V, zIndex, zCoord)
    for (int j = 0; j < roi.height; ++j) {
        const float y = pad + static_cast<float>(j) / s;
        const int y0 = static_cast<int>(y);
        const float fy = y - static_cast<float>(y0);
        const float* plane0 = V + size_t(y0) * rowCells;
        const float* plane1 = plane0 + rowCells;
        const uchar* zr = zIndex->roiRow(j);
        const float* zc = zCoord->roiRow(j);
        float* out = image->roiRow(j);
        for (int i = 0; i < roi.width; ++i) {
            const int z0raw = zr[i];
            const float fz = zc[i] - static_cast<float>(z0raw);
            // For m intensity cells the top coordinate is m + 1.5, index m + 1, which equals zMax.
            // The clamp matters when kMaxRangeCells has cut the cell count, and keeps p00[1]
            // inside the column.
            const int z0 = std::min(z0raw, zMax);
            const float fx = fxs[i];
            const float* p00 = plane0 + xoff[i] + z0;
            const float* p01 = p00 + cz; // x0 + 1
            const float* p10 = plane1 + xoff[i] + z0;
            const float* p11 = p10 + cz;
            // Interpolates along intensity first, then x, then y; the two z neighbours are
            // adjacent in memory.
            const float a00 = p00[0] + (p00[1] - p00[0]) * fz;
            const float a01 = p01[0] + (p01[1] - p01[0]) * fz;
            const float a10 = p10[0] + (p10[1] - p10[0]) * fz;
            const float a11 = p11[0] + (p11[1] - p11[0]) * fz;
            const float b0 = a00 + (a01 - a00) * fx;
            const float b1 = a10 + (a11 - a10) * fx;
            out[i] = b0 + (b1 - b0) * fy;
        }
    }
}

int bilateralPlane(IMG<short, 1>* plane, float strength, float spatial, BilateralRange range) {
    // 0.78125 is 1 / 1.28, the factor that is also applied to the samples. The floor is about 1 /
    // 245, so the range [0, 1] with its four margin cells still fits kMaxRangeCells.
    const float sigmaRange = std::max(0.78125f * strength, 0.0040816325f);
    // Results go to a separate plane because tiles overlap: writing into the source would feed
    // smoothed samples to later tiles.
    GIMG<short> output(plane->roiWidth, plane->roiHeight);
    IMG<short, 1>* in[1] = {plane};
    IMG<short, 1>* out[1] = {&output};
    BlockProcPmPnT sched;
    if (!sched.configure(1, in, 1, out, 400, 400, 40, 16)) throw zr::Fault::SchedulerRefused;

    BilateralGrid grid;
    // The last argument turns blending off, so no previousGrid is allocated and the tiles do not
    // influence each other.
    grid.init(sched.tileWidth, sched.tileHeight, 0.0f, 1.0f, static_cast<int>(spatial), sigmaRange,
              0);
    GIMG<float> tile(sched.tileWidth, sched.tileHeight);
    const prim::Size roi = tile.roiSize();
    // Colour differences: [-0.64, 0.64] onto [0, 1]. Luma: its own [0, 1) with the same scale,
    // so bright luma is not clipped and the range cell size means the same in both.
    const bool luma = range == BilateralRange::Luma;
    const float lo = luma ? 0.0f : -0.64f;
    const float hi = luma ? 32767.0f / 32768.0f : 0.64f;
    const float offset = luma ? 0.0f : 0.64f;
    int x, y;
    while (sched.getABlockLoc(&x, &y)) {
        sched.getBlock(x, y, 0, &tile);
        // The tile is this loop's own.
        prim::dropStatus(prim::thresholdLT(tile.roiData, tile.step, roi, lo));
        prim::dropStatus(prim::thresholdGT(tile.roiData, tile.step, roi, hi));
        prim::dropStatus(prim::addC(offset, tile.roiData, tile.step, roi));
        // A colour difference of 0.16 becomes 0.8 and then 0.625; after the filter, times 1.28 and
        // minus 0.64 undo both steps in reverse order.
        prim::dropStatus(prim::mulC(0.78125f, tile.roiData, tile.step, roi));
        grid.filter(&tile, &tile, 0.0f);
        prim::dropStatus(prim::mulC(1.28f, tile.roiData, tile.step, roi));
        prim::dropStatus(prim::addC(-offset, tile.roiData, tile.step, roi));
        sched.saveOutBlock(x, y, 0, &tile);
        tile.resetROI();
    }
    copyWrittenPixels(output, *plane);
    // Called explicitly because it throws on a broken guard word, which the destructor would pass
    // over silently.
    grid.release();
    return 1;
}
