// Gaussian or Laplacian pyramid of a one-channel float plane, up to seven reductions, on the
// 5x5 Gaussian pyramid layers of prim_pyramid.h (border rule: edge samples repeat).
//
// The source is copied into level 0, padded by repeating its last column and row up to a
// multiple of 2^levels, so every reduction halves exactly. In a Laplacian pyramid the levels
// below the top hold level i minus the expansion of level i + 1; collapsing adds the same
// expansions back, so it returns the padded source up to float rounding.
//
// Single-threaded; one pyramid serves one thread. Failures throw VectorOutOfMemory (a work buffer)
// and ImageOutOfMemory (a level image); returned codes are listed per call.
#pragma once

#include "zrimage.h"

#include <cstdint>

class PyramidLap32f {
public:
    static constexpr int kMaxLevels = 7;

    uint8_t laplacian = 0; // the levels below the top hold band-pass differences
    int32_t levels = 0;    // number of reductions; 0 when empty
    // level[0] (full size) .. level[levels] (the low-pass residual); the rest null.
    GIMG<float>* level[kMaxLevels + 1] = {};
    // Work buffers of the pyramid-down and pyramid-up layers, sized for level 0's width.
    uint8_t* downBuf = nullptr;
    uint8_t* upBuf = nullptr;

    PyramidLap32f() = default;
    ~PyramidLap32f() { release(); }
    PyramidLap32f(const PyramidLap32f&) = delete;
    PyramidLap32f& operator=(const PyramidLap32f&) = delete;

    // Builds the pyramid of src's region with nLevels reductions. The images are reused when
    // level 0 already has the padded size and the count and flag are unchanged. Returns 4 and
    // changes nothing for nLevels outside 1..7 or a null or empty src; else 0.
    int build(const IMG<float, 1>* src, int nLevels, bool laplacianFlag);

    // Gaussian pyramids only: out = level[index] - expand(level[index + 1]), and level[index]
    // becomes expand(level[index + 1]); extract bands in increasing index order, each once.
    // Returns 4 for a Laplacian pyramid, an index outside 0..levels-1 or a null out; 2 when out's
    // region differs in size from level[index]; else 0. Nothing changes on a refusal.
    int extractBand(int index, IMG<float, 1>* out);

    // A Laplacian pyramid is first turned back into the Gaussian one (level[i] += expand(level[i
    // + 1]) from the top down; the flag is cleared, so a second collapse adds nothing). Then
    // level 0 is copied into dst's region over the smaller of the two widths and heights.
    // Returns 0; 4 with nothing changed on an empty pyramid or a null dst.
    int collapse(IMG<float, 1>* dst);

    // Makes the work buffers for width w and the level images, halving from w x h by integer
    // division, for the `levels` already set; existing images and buffers are freed first.
    // Returns 1; 4 with nothing changed when `levels` is outside 1..7 or the top level would be
    // empty.
    int alloc(int w, int h);

    // Frees the buffers and the level images; the pyramid is empty afterwards.
    void release();

private:
    void freeStorage();
    void allocStorage(int w, int h, int nLevels);
    // dst (region of dst's size) = expansion of level[i + 1].
    void expandInto(int i, IMG<float, 1>* dst);
};
