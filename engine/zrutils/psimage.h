// Host image formats (the format codes of PSImage) and the crops of packed host RGB into float
// blocks scaled to 0..1.
#pragma once

#include "psformat.h"
#include "zrimage.h"

#include <cstdint>

// Copies the window of dst's ROI size whose corner is pixel (x, y) of a packed host image
// (format 1: 8-bit RGB, or 3: 16-bit RGB with samples 0..32768) into dst as floats. The window
// is clipped at the image's right and bottom edges and dst's remaining columns and rows repeat
// the last copied ones; then every sample v becomes v * m + 0.49 * m with m = 1/256 (format 1)
// or 1/32768 (format 3). Returns 1, or 0 with nothing done for another format. The corner must
// lie inside the image; otherwise nothing is copied and dst keeps the kit's size status.
int cropPSToFloatC3(int format, const uint8_t* base, int rowBytes, int width, int height, int x,
                    int y, IMG<float, 3>* dst);

// The same crop into three planes of equal ROI size, channel c (R, G, B) into planes[c].
// Throws ImageOutOfMemory when the temporary channel image cannot be allocated.
int cropPSToFloatPlanes(int format, const uint8_t* base, int rowBytes, int width, int height, int x,
                        int y, IMG<float, 1>* planes[3]);
