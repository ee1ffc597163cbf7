// Polyphase decomposition of one-channel float planes: sub-image (a, b) of a plane holds every
// nx-th column from column a and every ny-th row from row b, so the nx x ny sub-images of a
// plane interleave back into it.
//
// All sub-images share one size, ceil(W / nx) x ceil(H / ny) for planes of W x H; where a phase
// runs out of samples (the last column or row of the later phases when W or H is not a multiple
// of the count), the sub-image repeats the plane's last column or row. Planes are used through
// their regions of interest.
//
// Single-threaded; one set serves one thread. Making a sub-image throws ImageOutOfMemory when
// memory runs out.
#pragma once

#include "zrimage.h"

#include <cstdint>

class PolyphaseSet {
public:
    static constexpr int kMaxSubImages = 48;

    int32_t nx = 0, ny = 0; // phase counts across and down
    int32_t nPlanes = 0;
    // Sub-image (x phase a, y phase b, plane p) is entry (b nx + a) nPlanes + p.
    GIMG<float>* sub[kMaxSubImages] = {};

    PolyphaseSet() = default;
    ~PolyphaseSet() { release(); }
    PolyphaseSet(const PolyphaseSet&) = delete;
    PolyphaseSet& operator=(const PolyphaseSet&) = delete;

    // Decomposes index into its phases and plane and returns a; all three are 0 for a set
    // without counts.
    int phaseIndex(int index, int* a, int* b, int* p) const;

    // Stores the counts, makes the sub-images for planes[0]'s region size and fills them from
    // the planes. Returns 0; 4 with nothing changed when a count is below 1, nx ny count exceeds
    // 48, a plane is null or differs in size from planes[0], or planes[0] is narrower than nx or
    // lower than ny (a phase would have no sample).
    int split(int count, IMG<float, 1>* const* planes, int phasesX, int phasesY);

    // Stores the counts and makes the sub-images for planes of w x h without filling them.
    // Returns 0; 4 with nothing changed for the same count limits or w or h below 1.
    int alloc(int count, int w, int h, int phasesX, int phasesY);

    // Interleaves the sub-images back into the planes. With sw x sh the sub-image size and W x H
    // planes[0]'s, rows = min(H / ny, sh) and cols = min(W / nx, sw): nx = 2 writes cols pairs
    // of every plane row b + ny k < H (k <= rows, k < sh), and for odd W column W - 1 from phase
    // 0's last column; nx = 3 or 4 writes cols x rows samples per sub-image, so columns from
    // nx cols and rows from ny rows on keep their values. Returns 0; 4 when count differs from
    // the stored one or a plane is null or differs in size from planes[0]; 7 when nx is not 2,
    // 3 or 4. Nothing changes on a refusal.
    int merge(int count, IMG<float, 1>* const* planes);

    // Each plane (of the sub-image size) becomes the mean of its nx x ny sub-images: set to 0,
    // the sub-images added in index order, times (1 / ny) / nx. Returns 0; 4 with nothing
    // changed when count differs, a plane is null or its size is not the sub-image size.
    int average(int count, IMG<float, 1>* const* planes);

    // Deletes the sub-images; the set holds no planes afterwards.
    void release();

private:
    static bool countsValid(int count, int phasesX, int phasesY);
    void make(int count, int w, int h, int phasesX, int phasesY);
    int subCount() const { return nx * ny * nPlanes; }
};
