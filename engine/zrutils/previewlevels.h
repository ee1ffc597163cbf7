// Preview channel views and automatic level of packed 8-bit RGB buffers, in place.
//
// A buffer is `height` rows `rowBytes` apart, each starting with `width` pixels of R, G, B bytes;
// bytes after a row's last pixel are never touched. The exports check the buffer (a pointer, a
// positive size, rows of at least width pixels) and the view before calling these. All
// arithmetic is 8-bit integer with saturation.
#pragma once

#include "zrimage.h"

#include <cstdint>

// Brightens the buffer towards `target`: with m the largest channel mean and
// g = target / (m + 0.0001), a g above 4 becomes 4 and adds min(42, trunc((g - 4) 10.5)) to every
// sample afterwards; a g of 1 or less (or NaN) changes nothing; otherwise every sample is
// multiplied by min(250, trunc(8 g)) / 8 (rounded, ties to even). Returns 1.
int autoLevel(uint8_t* rgb, int rowBytes, int width, int height, double target);

// Views 0 (unchanged), 1 (red in grey), 2 (green in grey), 3 (blue in grey), then autoLevel
// when target >= 2. The view lies in 0..3. Returns 1.
int rgbView(uint8_t* rgb, int rowBytes, int width, int height, int view, int target);

// Plane families of planeView: Y, Cb, Cr (BT.601 studio range) or G, Db = (B - G) / 2 + 128,
// Dr = (R - G) / 2 + 128 (halves truncated toward zero).
enum class PlaneFamily { YCbCr, GDbDr };

// View 0: the buffer, with autoLevel when target >= 2. View 1: the first plane in grey, with
// autoLevel when target >= 2. View 2: the first plane set to 128 and the planes converted back
// with the YCbCr inverse (for both families), after a joint stretch of the second and third
// planes when target >= 2. Views 3 and 4: the second or third plane in grey, after its stretch
// when target >= 2. The view lies in 0..4. Returns 1. Throws ImageOutOfMemory when a work plane
// cannot be allocated (the buffer then unchanged).
int planeView(PlaneFamily family, uint8_t* rgb, int rowBytes, int width, int height, int view,
              int target);

// Contrast stretch of a chroma plane about 128 by f / 8: with m the larger of the means of
// max(0, p - 128) and max(0, 128 - p), d = min(4, target / (m + 1)); when d > 1.12,
// f = min(120, trunc(8 d)) and every p becomes min(255, max(0, p - 128 + trunc(1024 / f)) f / 8)
// (rounded, ties to even). Uses one temporary plane (throws ImageOutOfMemory when it cannot be
// allocated).
void stretchPlane(IMG<uchar, 1>* plane, double target);

// The same factor for two planes, m being the larger of their means of max(0, p - 128).
void stretchPlanes(IMG<uchar, 1>* a, IMG<uchar, 1>* b, double target);
