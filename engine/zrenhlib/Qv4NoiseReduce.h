// The noise-reduction call on a host image, in place: banding subtraction, noise-normalised
// luma/chroma planes, chroma median, the multiscale transform filter, Richardson-Lucy deblurring,
// film grain, the back conversion and the black-level tone curve.
#pragma once

#include "zrrecords.h"

#include <cstdint>

// Settings of one call beside the image and its noise levels.
struct Qv4Settings {
    float lumaSmoothing = 0;              // luma bilateral strength of the filter
    float deblurStrength = 0;             // Richardson-Lucy above 0.01
    int chromaMedianLevel = 0;            // cross median of the chroma planes when above 0
    float chromaSmoothing = 0;            // chroma bilateral strength of the filter
    float toneAmount = 0;                 // black-level tone curve from 0.01
    float grainStrength = 0;              // film grain sigma, fraction of full scale
    const int32_t* rowBands = nullptr;    // banding table of rows, or null
    const int32_t* columnBands = nullptr; // banding table of columns, or null
};

// The body of the call, run inside the engine's call frame (busy flag, thread cap, exception
// mapping): 1 done, 0 cancelled through the progress callback. Throws FilterFailed when the filter
// fails, and whatever the stages throw. The image must be a checked packed RGB image (format 1
// or 3); the tables, when given, hold 3 x height (rows) and 3 x width (columns) entries.
int qv4NoiseReduce(ProgressInfo* progress, PSImage* image, const NoiseParams& levels,
                   const Qv4Settings& settings);

// Side of the padded planes for an image side: the image plus a margin of 48 to 56 pixels on
// each side, a multiple of 16, at least 256.
int qv4PaddedSide(int side);
