// Resizing of one-channel 8-bit images by scale factors with linear interpolation.
#pragma once

#include "primitives.h"

#include <cstdint>
#include <vector>

namespace prim {

// Resizes src (srcSize) into the top-left part of dst by the factors xFactor and yFactor.
//
// The computed part is cw = min(dstSize.width, floor(W * xFactor + 1e-7)) columns by
// ch = min(dstSize.height, floor(H * yFactor + 1e-7)) rows, W and H being the source size, and
// never less than one column and one row. Destination column x samples the source at
// x * (W - 1) / (W * xFactor - 1) (column 0 when W * xFactor <= 1), so the first and the last
// computed column fall on the first and the last source column; rows likewise. Values between
// source pixels are interpolated linearly in both directions from the four neighbours and
// rounded to nearest. Destination pixels outside the computed part are not written; *computed
// (optional) receives its size. Runs on the calling thread.
//
// Errors: null pointers, empty sizes, bad steps; factors that are not positive finite numbers
// (kSizeErr). Nothing is written then.
Status resizeLinear8u(const uint8_t* src, int srcStep, Size srcSize, uint8_t* dst, int dstStep,
                      Size dstSize, double xFactor, double yFactor, Size* computed = nullptr);

// The same resize one destination row at a time, for callers that share rows out on threads or
// write interleaved channels: every row is the one resizeLinear8u computes. The factors must be
// positive finite numbers and the sizes positive.
class ResizeLinear8uPlan {
public:
    ResizeLinear8uPlan(Size srcSize, Size dstSize, double xFactor, double yFactor);
    // The computed part, as resizeLinear8u reports it.
    Size computed() const { return {static_cast<int>(x0_.size()), static_cast<int>(y0_.size())}; }
    // Computed rows first .. first + count - 1 (inside 0 .. computed().height - 1) of src into
    // dst rows dstStep bytes apart, each row's samples pixelStep bytes apart. A source row's
    // horizontal interpolation serves every destination row that reads it.
    void rows(const uint8_t* src, int srcStep, int first, int count, uint8_t* dst, int dstStep,
              int pixelStep) const;

private:
    // Per computed index along each axis: the left (top) source neighbour, the right (bottom)
    // one clamped to the last source index, and the weight of the latter.
    std::vector<int> x0_, x1_, y0_, y1_;
    std::vector<float> wx_, wy_;
};

} // namespace prim
