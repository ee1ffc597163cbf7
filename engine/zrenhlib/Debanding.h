// Estimation of horizontal banding: for every row of a 16-bit plane, the offset by which the row
// as a whole stands above (positive) or below its vertical neighbourhood. Column banding is
// estimated on a transposed plane, so everything here works on rows.
//
// Planes hold 0..32767; offsets are in the same units.
#pragma once

#include "zrimage.h"

#include <cstdint>

struct BandingParams {
    int32_t rowHalfWidth; // half-width of the median along each row, >= 0
    int32_t colHalfWidth; // half-width of the median along each column, >= 0
    int32_t limit;        // offsets larger than this in magnitude are dropped (become 0)
    float factor;         // not read by the estimation
    int32_t brightLimit;  // pixels above this do not vote
    int32_t darkLimit;    // pixels below this do not vote
};

// Fills result[0..h-1] with one offset per row of plane's ROI and returns 0: the row's lineMedian
// when lineStandsApart holds for it, else 0 (also for rows that do not qualify); offsets beyond
// `limit` in magnitude become 0. The plane is not changed. Runs three OpenMP row/column loops
// over the current thread count; the result does not depend on it. Throws ImageOutOfMemory
// (scratch plane) or VectorOutOfMemory (per-thread buffers) when out of memory.
int estBandingHor(const BandingParams& params, const IMG<short, 1>* plane, int32_t* result);

// Offset of one row: the median of the row of the filtered scratch plane over the pixels whose
// plane value lies in [darkLimit, brightLimit], or 0 when fewer than
// max(width / 3, min(width, 400)) + 1 (and at least 31) pixels do. Overwrites the excluded
// pixels of the scratch row with 32767, which never votes either. Runs on the calling thread.
int lineMedian(const BandingParams& params, short* scratchRow, const short* planeRow, int width);

// Whether a row whose lineMedian is `offset` stands apart consistently along its length, as
// banding does. The row is cut into 12 equal segments; a segment with at least a third of its
// pixels usable (scratch value other than the 32767 marker that lineMedian leaves) votes with the
// lower median of its usable values, and agrees when that median lies within
// max(|offset| / 2, 635) of the offset: the same sign and size, and for small offsets, whose
// segment medians scatter by a few levels with noise and texture, within 635 (five 8-bit levels).
// True when at least 2 segments vote and at least two thirds of them agree. A row that is darker
// or brighter only where it crosses objects (over half of it, so that its median moves) fails.
// Reads the row once; runs on the calling thread.
bool lineStandsApart(const short* scratchRow, int width, int offset);

// Each row of dst = the running median of the same row of src over 2 x rowHalfWidth + 1
// samples, the row's end samples repeated beyond its ends. dst has src's ROI size.
void horLPF(const BandingParams& params, const IMG<short, 1>* src, IMG<short, 1>* dst);

// Each column of the plane loses its running median over 2 x colHalfWidth + 1 samples (ends
// repeated), saturated to 16 bits; in place.
void vertMedHPF(const BandingParams& params, IMG<short, 1>* plane);
