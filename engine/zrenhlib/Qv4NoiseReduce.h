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

// Limits of what the call works with.
// - Noise levels are fractions of full scale (32768). Beyond twice that, about the largest 16-bit
//   sample, a level means nothing more; far beyond it the filter's thresholds pass every
//   coefficient a tile can hold and wipe the image, and the tone curve's amount overflows an
//   int. The program's own levels stay below 1.2.
// - Grain is a standard deviation held as a 16-bit sample: at most full scale.
// - Other strengths saturate long before kQv4MaxStrength (tone curve at 10, the bilateral range
//   at 1.28, deblurring at 20 iterations from 2 and a flat kernel from about 3e4); the limit
//   keeps 10 x sigma within an int and the stages' products finite.
constexpr float kQv4MaxLevel = 2.0f;
constexpr float kQv4MaxGrain = 1.0f;
constexpr float kQv4MaxStrength = 1e6f;

// True when every one of the five noise levels is finite and not negative; the export refuses
// anything else before touching the image. The detail value takes any number.
bool qv4LevelsAccepted(const NoiseParams& levels);

// Accepted levels limited to kQv4MaxLevel; strengths limited to +-kQv4MaxStrength (grain to
// kQv4MaxGrain), a strength that is not a number counting as 0. Values inside the limits are
// left as they are, so every result for them stays.
void qv4Limit(NoiseParams* levels, Qv4Settings* settings);

// The body of the call, run inside the engine's call frame (busy flag, thread cap, exception
// mapping): 1 done, 0 cancelled through the progress callback. Throws FilterFailed when the filter
// fails, and whatever the stages throw. The image must be a checked packed RGB image (format 1
// or 3), the levels and settings limited by qv4Limit; the tables, when given, hold 3 x height
// (rows) and 3 x width (columns) entries.
int qv4NoiseReduce(ProgressInfo* progress, PSImage* image, const NoiseParams& levels,
                   const Qv4Settings& settings);

// Side of the padded planes for an image side: the image plus a margin of 48 to 56 pixels on
// each side, a multiple of 16, at least 256.
int qv4PaddedSide(int side);
