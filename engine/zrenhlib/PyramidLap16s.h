// Laplacian pyramid of a signed 16-bit plane, built in place and collapsed one level at a time.
//
// Integer arithmetic throughout with one 5x5 kernel K (sum 16384): the reduction divides by
// 16384 with a floor shift, the expansion zero-stuffs and divides by 4096 rounding to nearest
// (ties to even). Building and collapsing without changes in between returns the plane exactly
// unless a band difference saturated.
//
// Threads: one pyramid is used by one thread at a time, outside parallel regions; reduce2xLap
// and expand2x spread their rows over the OpenMP team.
#pragma once

#include "zrimage.h"

#include <cstdint>

class PyramidLap16s {
public:
    static constexpr int kMaxLevels = 8;

    // n, the number of band-pass levels still present; -1 when built with 8 levels or more.
    int32_t levelCount = 0;
    // level[0] is the caller's plane (borrowed; its ROI is used); level[1..7] are owned whole
    // images of half the size of the level below (integer division). While n >= 1, level[0..n-1]
    // hold bands, level[n] the coarsest low-pass image, and the entries above n are null.
    IMG<short, 1>* level[kMaxLevels] = {};

    // Replaces plane by its finest band, building `levels` levels (none for levels <= 0 or >= 8).
    // The plane must outlive the pyramid. Throws ImageOutOfMemory when a level cannot be allocated
    // (the levels made so far are released; the plane is left partly transformed).
    PyramidLap16s(IMG<short, 1>* plane, int levels);
    ~PyramidLap16s(); // never frees level[0]
    PyramidLap16s(const PyramidLap16s&) = delete;
    PyramidLap16s& operator=(const PyramidLap16s&) = delete;

    // With b = min(n, maxLevel): writes the expansion of level[b] into dst, whose ROI must have
    // the size of level[b-1]'s ROI, and returns b - 1. Returns 0 and writes nothing when b <= 0
    // or the size differs.
    int expandLevel(IMG<short, 1>* dst, int maxLevel);

    // level[n-1] += expansion of level[n] (saturating), deletes level[n], decrements n and
    // returns it. Returns 0 and does nothing when n <= 0.
    int collapseLevel();

    // For 1 <= k < n: level[k-1] += expansion of level[k] (saturating), then level[k] is zeroed;
    // returns n. Returns 0 and does nothing for any other k.
    int mergeLevel(int k);
};

// Writes the low-pass half-resolution version of fine into half (of size w/2 x h/2 of fine's
// ROI, or smaller) and replaces fine, in place, by fine minus the expansion of half (saturating).
// Border rule of the reduction: fine's edge samples repeat. Throws ImageOutOfMemory when a
// temporary cannot be allocated.
void reduce2xLap(IMG<short, 1>* fine, IMG<short, 1>* half);

// Writes the twofold expansion of src into dst; dst's ROI size sets the output size (source
// samples beyond half of it are not used). Border rule: zeros outside src. dst must not share
// memory with src. Throws ImageOutOfMemory when the scratch rows cannot be allocated.
void expand2x(IMG<short, 1>* src, IMG<short, 1>* dst);
