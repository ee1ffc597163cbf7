// Equal-width edge bands: copies of the top/bottom and left/right bands of one image into
// another, a constant fill of those bands, and a copy into a larger image padded by edge
// replication. Rows are addressed from the ROI's first pixel, the extent is the image's full
// width and height (callers pass whole-image ROIs). Nothing is allocated; no state.
#pragma once

#include "zrimage.h"

#include <cstdint>

// Copies rows 0..topBottom-1 and H-topBottom..H-1 (full width), then columns 0..side-1 and
// W-side..W-1 (full height) of src into the same places of dst; W x H is src's full size. A band
// of 0 or less copies nothing; a band wider than the image is cut to it. Instances: int16_t,
// uint16_t and uint8_t samples.
template <class T>
void copyBorderSym(const IMG<T, 1>& src, IMG<T, 1>* dst, int side, int topBottom);

// The same four copies between raw 16-bit planes of the given size, each with its own step.
void copyBorderSymRaw(const int16_t* src, int srcStep, int16_t* dst, int dstStep, prim::Size size,
                      int side, int topBottom);

// Fills the same four bands of img with value.
void setBorder(IMG<uchar, 1>& img, uint8_t value, int side, int topBottom);

// Copies src into dst (the min(w, W) x min(h, H) overlap); where dst is larger, its extra rows
// repeat src's last row and then its extra columns repeat src's last column, so the bottom-right
// block holds src's bottom-right pixel. src must have at least one row and column. Returns 1.
int copyPadReplicate(const IMG<float, 1>& src, IMG<float, 1>* dst);
