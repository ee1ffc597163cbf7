// The multiscale block-matching 3-D transform filter. Up to three 16-bit planes (luma first, then
// the two colour differences, all noise-normalised) are each turned into a Laplacian pyramid and
// filtered in place from the coarsest level to the finest: the base layer and layer 2 for every
// plane, the guided layers 1 and 0 for luma, then the wavelet chroma stage.
//
// Tiles hold the 16-bit values x 2^-15; every threshold here is in those units.
#pragma once

#include "BilateralFilter.h"
#include "QuenvarTables.h"
#include "zrrecords.h"
#include "zrimage.h"

#include <cstdint>
#include <memory>

class PyramidLap16s;
class DualTreeCwt;

class Quenvar3DCTFilter {
public:
    static constexpr int kMaxPlanes = 4;
    static constexpr int kMinPlaneSide = 256;

    float chromaDetail = 0.2f;
    // Base layer matching: k-d trees, check budget, reference spacing.
    const int32_t baseTrees = 2;
    const int32_t baseChecks = 32;
    const int32_t baseStep = 3;
    float layerThresholds[kQvLayers] = {0, 0, 0, 0}; // by layer: 0 full resolution .. 3 base
    float planeRatios[kMaxPlanes] = {1, 1, 1, 1};    // plane threshold / layer threshold
    int32_t planeCount = 0;
    std::unique_ptr<PyramidLap16s> pyramids[kMaxPlanes];
    float thresholdTables[kQvLayers][kQvTableSize]; // 8x8, element 8 v + u
    float detailBoost = 0;
    float lumaSmoothing = 0;
    float lumaSmoothingWidth = 4.0f;
    float colourCleaning = 0;
    float colourCleaningWidth = 4.0f;
    ProgressInfo* progress = nullptr; // borrowed; must outlive run()

    Quenvar3DCTFilter();
    ~Quenvar3DCTFilter();
    Quenvar3DCTFilter(const Quenvar3DCTFilter&) = delete;
    Quenvar3DCTFilter& operator=(const Quenvar3DCTFilter&) = delete;

    // Builds a 3-level pyramid over the plane, which becomes its level 0 and afterwards holds the
    // filtered plane. Returns 0, or 4 (nothing changed) for a plane under 256 x 256; throws
    // Fault::PlaneCount when four planes are already there.
    int addPlane(IMG<short, 1>* plane);

    // mode is accepted for the caller's sake and does not change the result.
    void setParams(int mode, float tableBlend, const float layerThr[kQvLayers],
                   const float ratios[kMaxPlanes], float boost, float lumaSmooth,
                   float colourClean);

    // Filters all planes: 0 done, -1 cancelled through the progress callback. Throws
    // Fault::PlaneCount without planes or with four (the layers work on at most three).
    int run();

    // The stages of run(), in order. The layers return zr::kStageDone (also when they have
    // nothing to do) or kStageCancelled; the chroma stage kWaveletDone, kWaveletNothingToDo with
    // fewer than three planes, or kWaveletCancelled.
    int qvBaseLayer();
    int qvLayer2();
    int qvLayer1G();
    int qvLayer0G();
    int chromaStage();

    // Edge-preserving smoothing of a whole plane in overlapping tiles; reads no field.
    int bilateralStage(IMG<short, 1>* plane, float strength, float spatial,
                       BilateralRange range = BilateralRange::Signed);
    // kWaveletDone, or kWaveletLumaCancelled with the plane unchanged.
    int waveletLumaStage(IMG<short, 1>& plane, float low, float high);

private:
    struct LayerJob;
    int runLayer(const LayerJob& job);
    int colourLayer(bool base);
    int guidedLayer(bool finest);
};
