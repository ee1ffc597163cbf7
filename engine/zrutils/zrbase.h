// Engine-wide basics: the engine's one shared lock and the border fill of raw planes (the
// engine's codes are in zrcodes.h).
#pragma once

#include "primitives.h"

#include <algorithm>
#include <cstring>
#include <mutex>

namespace zr {
// The engine's single shared lock: tile hand-out and write-back, progress kicks and the
// non-local aggregation all serialise on it. Not recursive: never call out while holding it.
std::mutex& engineLock();
} // namespace zr

// Three packed bytes, the pixel of packed 8-bit RGB planes.
struct Pixel3u8 {
    unsigned char v[3];
};

// Repeats the nearest inner row or column of a raw plane of S samples (data, row step in bytes,
// size) into its four edge bands, in the order top, bottom, left, right. Bands of 0 or less are
// skipped; a band reaching the opposite edge is clamped so its source stays inside the plane.
template <class S>
void replicateBorderRaw(S* data, int step, prim::Size size, int top, int bottom, int left,
                        int right) {
    const int W = size.width, H = size.height;
    if (!data || W <= 0 || H <= 0) return;
    top = std::min(top, H - 1);
    bottom = std::min(bottom, H - 1);
    left = std::min(left, W - 1);
    right = std::min(right, W - 1);
    const size_t rowBytes = static_cast<size_t>(W) * sizeof(S);
    for (int y = 0; y < top; ++y)
        std::memcpy(prim::rowAt(data, step, y), prim::rowAt(data, step, top), rowBytes);
    for (int y = H - bottom; y < H; ++y)
        std::memcpy(prim::rowAt(data, step, y), prim::rowAt(data, step, H - bottom - 1), rowBytes);
    if (left <= 0 && right <= 0) return;
    for (int y = 0; y < H; ++y) {
        S* r = prim::rowAt(data, step, y);
        for (int x = 0; x < left; ++x) r[x] = r[left];
        for (int x = W - right; x < W; ++x) r[x] = r[W - right - 1];
    }
}
