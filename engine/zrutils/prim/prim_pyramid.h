// Gaussian pyramid layers of one-channel float images, and nearest-neighbour decimation.
//
// Border rule (all three operations): source samples beyond the region's edges repeat the
// nearest edge sample (replicate); nothing outside the source region is read.
//
// The pyramid layers use the 5-tap kernel (1 4 6 4 1) in each direction. Each output sample is a
// row sum then a column sum of integer-weighted samples, every sum taken in tap order, times an
// exact power-of-two scale, so the only rounding is that of the sums. Both take a work buffer of
// the size the matching *BufferSize call gives for the widest source they will see.
#pragma once

#include "primitives.h"

#include <cstdint>

namespace prim {

// Bytes of the work buffer of pyrDownGauss5x5 / pyrUpGauss5x5 for sources up to srcWidth
// samples wide. srcWidth below 1 gives kSizeErr.
Status pyrDownGauss5x5BufferSize(int srcWidth, int* bytes);
Status pyrUpGauss5x5BufferSize(int srcWidth, int* bytes);

// Low-pass and decimation: dst(x, y) = sum over i, j in -2..2 of k[i] k[j] src(2x + i, 2y + j)
// / 256 with k = (1 4 6 4 1). dstRoi may be at most ceil(src / 2) in each direction (else
// kSizeErr). Not in place.
Status pyrDownGauss5x5(const float* src, int srcStep, Size srcRoi, float* dst, int dstStep,
                       Size dstRoi, uint8_t* buffer);

// Expansion: zero insertion and the same kernel times 4, i.e. per direction an even output 2i
// takes (s[i-1] + 6 s[i] + s[i+1]) / 8 and an odd one 2i+1 takes (4 s[i] + 4 s[i+1]) / 8.
// dstRoi may be at most 2 src + 1 in each direction (else kSizeErr); usually it is 2 src. Not in
// place.
Status pyrUpGauss5x5(const float* src, int srcStep, Size srcRoi, float* dst, int dstStep,
                     Size dstRoi, uint8_t* buffer);

// Nearest-neighbour reduction by whole factors: dst(x, y) = src(x fx, y fy), positions beyond
// the source taking its last column or row. This is the square-pixel nearest-neighbour resize with
// factors 1/fx and 1/fy and shifts of one half. Factors below 1 give kSizeErr. Not in place.
Status downsampleNearest(const float* src, int srcStep, Size srcRoi, float* dst, int dstStep,
                         Size dstRoi, int fx, int fy);

} // namespace prim
