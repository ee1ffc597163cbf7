// Linear one-dimensional filters: row and column filters that read their neighbourhood outside
// the region, and the two pipeline filters of separable filtering with border handling (a row
// pass that builds its own borders, a column pass over an array of row pointers).
//
// Kernel orientation: every filter here is a correlation. With kernel k of length L and anchor
// a, dst[x] = sum over i = 0..L-1 of k[i] * src[x - a + i], the products summed in order of i.
// Integer forms accumulate exactly, then divide by the divisor rounding to nearest (ties to
// even) and saturate.
#pragma once

#include "prim_filter16s.h"
#include "primitives.h"

#include <cstdint>

namespace prim {

// Border types of the row pipeline: samples left and right of a row are
enum BorderType : int {
    kBorderConst = 0,        // the border value
    kBorderRepl = 1,         // the edge sample repeated
    kBorderWrap = 2,         // taken from the other end of the row
    kBorderMirrorRepeat = 4, // mirrored with the edge sample repeated: ... b a | a b ...
};

// Row and column filters of one-channel float regions. They read L - 1 samples around the
// region (a - before it, L - 1 - a after it): the caller keeps those inside its buffer.
// Kernel length below 1 gives kSizeErr, an anchor outside 0..L-1 kAnchorErr.
Status filterRow(const float* src, int srcStep, float* dst, int dstStep, Size roi,
                 const float* kernel, int kernelSize, int anchor);
Status filterColumn(const float* src, int srcStep, float* dst, int dstStep, Size roi,
                    const float* kernel, int kernelSize, int anchor);

// Bytes of the work buffer the pipeline filters of sample type T (float or int16_t) need.
template <class T> Status filterRowBorderPipelineBufferSize(Size roi, int kernelSize, int* bytes);
template <class T> Status filterColumnPipelineBufferSize(Size roi, int kernelSize, int* bytes);

// Row pass of a separable filter: row y of src (roi.width samples) is filtered into dstRows[y],
// the samples beyond either end supplied by the border type. No sample outside the region is
// read. An unknown border type gives kNotSupportedModeErr.
Status filterRowBorderPipeline(const float* src, int srcStep, float* const* dstRows, Size roi,
                               const float* kernel, int kernelSize, int anchor, BorderType border,
                               float borderValue, uint8_t* buffer);
Status filterRowBorderPipeline(const int16_t* src, int srcStep, int16_t* const* dstRows, Size roi,
                               const int16_t* kernel, int kernelSize, int anchor, BorderType border,
                               int16_t borderValue, int divisor, uint8_t* buffer);

// Column pass: dst row y = sum over i of kernel[i] * srcRows[y + i], so srcRows holds
// roi.height + kernelSize - 1 row pointers (the anchor is where the caller starts the array).
Status filterColumnPipeline(const float* const* srcRows, float* dst, int dstStep, Size roi,
                            const float* kernel, int kernelSize, uint8_t* buffer);
Status filterColumnPipeline(const int16_t* const* srcRows, int16_t* dst, int dstStep, Size roi,
                            const int16_t* kernel, int kernelSize, int divisor, uint8_t* buffer);

} // namespace prim
