// 3x3 neighbourhood filters on float images: a general kernel, the two Sobel derivatives and
// the 3x3 median.
//
// Border rule: none inside the kit. Each output pixel reads the 3x3 block centred on the same
// position of the source, so the source must hold one valid pixel on every side of the region
// (callers shrink the region by one, or pad). Not in place: src and dst must not overlap.
#pragma once

#include "primitives.h"

namespace prim {

// dst(x, y) = sum over j, i in -1..1 of kernel[(j + 1) * 3 + (i + 1)] * src(x + i, y + j),
// accumulated row-major in single precision (a correlation; equal to the convolution for the
// symmetric kernels the filters use).
Status filter3x3(const float* src, int srcStep, float* dst, int dstStep, Size roi,
                 const float kernel[9]);

// Vertical derivative (responds to horizontal edges): (1 2 1) smoothing along x of row y + 1
// minus that of row y - 1.
Status sobelHoriz(const float* src, int srcStep, float* dst, int dstStep, Size roi);

// Horizontal derivative (responds to vertical edges): (1 2 1) smoothing along y of column x + 1
// minus that of column x - 1.
Status sobelVert(const float* src, int srcStep, float* dst, int dstStep, Size roi);

// Median of the 9 samples of the 3x3 block. NaN samples give an unspecified one of the 9.
Status median3x3(const float* src, int srcStep, float* dst, int dstStep, Size roi);

} // namespace prim
