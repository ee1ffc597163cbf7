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

// How a row's offset stands, judged along the row and against its neighbouring rows.
enum class LineStanding : int8_t {
    Content,   // darker or brighter only in parts of its length (the objects it crosses)
    Uncertain, // no further from its neighbours than the picture's content makes rows be
    Apart,     // stands apart along its whole length, beyond what the content explains
};

// One row's estimate: its lineMedian (0 when the row does not qualify or the offset exceeds
// `limit` in magnitude) and how that offset stands.
struct LineEstimate {
    int32_t offset = 0;
    LineStanding standing = LineStanding::Content;
};

// Estimates every row of plane's ROI into lines[0..h-1]. A row's offset is its lineMedian. It
// stands apart when it exceeds, by a wide margin, the scatter that the picture's content gives
// the offsets of the rows within 32 of it (measured on every other row as the difference between
// the medians of its two halves, which banding shifts alike), and when at least two thirds of the
// row's 12 equal segments (those with a third of their pixels usable) agree with it: a segment's
// median within half the offset, or within twice the neighbourhood's typical step between
// adjacent segment medians (their noise), or within 140 (the quantisation of 8-bit samples). An
// offset beyond the content's scatter that fails that vote belongs to content (a row that is
// dark only where it crosses objects); one within the scatter is uncertain. The plane is not
// changed; the result does not depend on the thread count. Throws ImageOutOfMemory (scratch
// plane) or VectorOutOfMemory (per-thread buffers) when out of memory, std::bad_alloc for the
// per-row records.
void estBandingLines(const BandingParams& params, const IMG<short, 1>* plane, LineEstimate* lines);

// The offset that one channel's estimate gives a row: the offset when it stands apart, limited
// to 1.5 levels (190) in magnitude when uncertain, 0 for content.
int32_t lineOffset(const LineEstimate& line);

// The offsets of one line of an RGB image from its three channels' estimates, so that a grey
// line is not corrected in one channel only: the channels whose offset exceeds 1.5 levels decide
// together, by majority, whether the line stands apart (each of them keeps its offset), belongs
// to content (the whole line gets 0) or is uncertain (each is limited to 1.5 levels, a tie too);
// the other channels keep their own lineOffset unless the line belongs to content.
void jointLineOffsets(const LineEstimate (&channels)[3], int32_t (&offsets)[3]);

// Fills result[0..h-1] with lineOffset of each row's estBandingLines and returns 0. Throws what
// estBandingLines throws.
int estBandingHor(const BandingParams& params, const IMG<short, 1>* plane, int32_t* result);

// Offset of one row: the median of the row of the filtered scratch plane over the pixels whose
// plane value lies in [darkLimit, brightLimit], or 0 when fewer than
// max(width / 3, min(width, 400)) + 1 (and at least 31) pixels do. Overwrites the excluded
// pixels of the scratch row with 32767, which never votes either. Runs on the calling thread.
int lineMedian(const BandingParams& params, short* scratchRow, const short* planeRow, int width);

// Each row of dst = the running median of the same row of src over 2 x rowHalfWidth + 1
// samples, the row's end samples repeated beyond its ends. dst has src's ROI size.
void horLPF(const BandingParams& params, const IMG<short, 1>* src, IMG<short, 1>* dst);

// Each column of the plane loses its running median over 2 x colHalfWidth + 1 samples (ends
// repeated), saturated to 16 bits; in place.
void vertMedHPF(const BandingParams& params, IMG<short, 1>* plane);
