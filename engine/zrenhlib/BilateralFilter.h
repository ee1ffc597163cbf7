// Edge-preserving smoothing through a bilateral grid: a float image is splatted into a coarse
// 3-D grid (x, y, intensity), the grid is blurred, and each pixel reads the result back by
// trilinear interpolation at its own position and intensity.
#pragma once

#include "zrimage.h"

#include <cstdint>
#include <memory>

class BilateralGrid {
public:
    static constexpr uint32_t kGuardWord = 0x6D6D6D6Du; // "mmmm" behind every grid array
    static constexpr int kMaxRangeCells = 250;          // the 8-bit cell index must fit

    int32_t cellsX = 0, cellsY = 0, cellsZ = 0;
    float* weightGrid = nullptr; // splat counts; cell (x, y, z) at (y * cellsX + x) * cellsZ + z
    float* valueGrid = nullptr;  // splat sums, then the smoothed values
    int32_t spatialPad = 1;
    int32_t rangePad = 1;
    int32_t imageWidth = 0, imageHeight = 0;
    float rangeMin = 0, rangeMax = 0;
    int32_t sigmaSpatial = 0;                     // cell size in pixels
    float sigmaRange = 0;                         // cell size along the intensity axis
    std::unique_ptr<GIMG<uchar>> rangeIndex;      // per-pixel intensity cell
    std::unique_ptr<GIMG<float>> rangeScratch;    // clamped copy of the edge image
    std::unique_ptr<GIMG<float>> rangeCoordinate; // per-pixel intensity coordinate
    float* blurScratch = nullptr;
    int32_t blendPrevious = 0;
    float* previousGrid = nullptr;
    int32_t fresh = 1;

    BilateralGrid() = default;
    BilateralGrid(const BilateralGrid&) = delete;
    BilateralGrid& operator=(const BilateralGrid&) = delete;
    // Never throws; a broken guard word found here is only reported by release().
    ~BilateralGrid();

    // Sizes the grid for width x height images over [rangeMin, rangeMax]. Returns 5 (nothing
    // changed) when sigmaSpatial < 2 or sigmaRange is not positive, else 0. Throws
    // BufferOutOfMemory when a grid array cannot be allocated, ImageOutOfMemory for the images,
    // GuardBroken when an old array's guard word was overwritten.
    int init(int width, int height, float rangeMin, float rangeMax, int sigmaSpatial,
             float sigmaRange, int blendPrevious);
    void allocate();
    // Frees everything, checking the guard words first (throws GuardBroken when one is broken).
    void release();

    // Smooths image in place, taking intensity positions from edge. Returns 2 (nothing done)
    // when the sizes do not match the grid, else 0.
    int filter(IMG<float, 1>* image, IMG<float, 1>* edge, float blend);
    void buildGrid(IMG<float, 1>* image, IMG<float, 1>* edge);
    void interpGrid(IMG<float, 1>* image, IMG<float, 1>* edge);

    size_t cellCount() const { return size_t(cellsX) * size_t(cellsY) * size_t(cellsZ); }

private:
    void freeAll(bool checkGuards);
    void blur(float* grid);
    void rangeCoordinates(IMG<float, 1>* edge, float offset) const;
};

// Range mapping of the bilateral stage: signed colour differences are clamped to +-0.64 and
// shifted into the grid's [0, 1]; luma keeps its own range [0, 1) and no offset.
enum class BilateralRange { Signed, Luma };

// Smooths a 16-bit plane in place in overlapping 400 x 400 tiles with strength (the intensity
// cell size in 2^-15-scaled samples, x 0.78125) and spatial (cell size in pixels). Returns 1.
// Throws Fault::SchedulerRefused when the tile scheduler refuses its set-up,
// BufferOutOfMemory / ImageOutOfMemory on no memory.
int bilateralPlane(IMG<short, 1>* plane, float strength, float spatial,
                   BilateralRange range = BilateralRange::Signed);
