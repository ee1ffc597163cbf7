// Median filters of planes: the in-place cross median that removes isolated outliers from the
// chroma planes, and a median of several float planes through 16-bit quantisation.
#pragma once

#include "zrimage.h"

// Replaces every sample of the plane's ROI, except a frame of 1 (level 1) or 2 (level 2 and
// above) pixels, by the median of itself and its four direct neighbours; the frame is read but
// never written. Level 0 or less, or a ROI too small to have an interior, leaves the plane
// unchanged. Throws zr::Fault::ImageOutOfMemory when the work image cannot be allocated. Returns 1.
int medianCrossInPlace(IMG<short, 1>* plane, int level);

// Filters planes[i] in place with levels[i] (0 or less: left alone): the values are mapped
// from [lo, hi] onto the 16-bit range (rounded to nearest, saturating), filtered by
//   level 1: cross of 5 samples   2: cross of 9 samples   3, 4, 5+: square 7x7, 9x9, 11x11
// outside a frame of 1..5 pixels that keeps the quantised input, and mapped back. All planes
// need planes[0]'s width and height and distinct buffers. Returns 1; returns 0 and changes
// nothing when hi - lo is zero or not finite. Throws zr::Fault::ImageOutOfMemory (after every other
// plane is done) when a work image cannot be allocated.
int medianFilter(IMG<float, 1>* planes[], int count, float hi, float lo, const int* levels);
