#include "BlockProcPmPnT.h"

#include "zrbase.h"
#include "zrthreads.h"

#include <algorithm>
#include <cmath>
#include <mutex>

namespace {

constexpr short kEmpty = -32768; // output pixel no tile has written yet

// Number of origins the hand-out's cursor rule produces on an axis of size a.
int countOrigins(int a, int tile, int step) {
    int n = 1;
    for (int x = 0; x + tile < a; ++n) x = std::max(0, std::min(x + step, a - tile));
    return n;
}

// Value of one band pixel: an empty output takes the tile; otherwise the tile's weight k grows
// from 0 at the band's outer edge. Truncated toward zero; t and o lie in [-32767, 32767], so the
// result does too.
inline short blendBand(float t, short o, float k) {
    if (o == kEmpty) return static_cast<short>(t);
    return static_cast<short>(t * k + static_cast<float>(o) * (1.0f - k));
}

inline float sampleAsFloat(float v) {
    return v;
}
inline float sampleAsFloat(short v) {
    return static_cast<float>(v);
}

// Interior store: float tiles round to nearest (ties to even), 16-bit tiles are copied. Large
// tiles are stored in strips of rows on the team.
inline void storeInterior(const IMG<float, 1>& tile, IMG<short, 1>& view) {
    view.status = zr::inRowStrips(view.roiHeight, view.roiWidth, [&](int y0, int n) {
        return prim::convertFromFloat(tile.roiRow(y0), tile.step, view.roiRow(y0), view.step,
                                      {view.roiWidth, n}, prim::Round::Near);
    });
}
inline void storeInterior(const IMG<short, 1>& tile, IMG<short, 1>& view) {
    view.status =
        prim::copy<short>(tile.roiData, tile.step, view.roiData, view.step, view.roiSize());
}

} // namespace

int BlockProcPmPnT::roundUp16(int v) {
    return v % 16 == 0 ? v : v / 16 * 16 + 16;
}

int BlockProcPmPnT::roundUpEven(int v) {
    return v % 2 == 0 ? v : v / 2 * 2 + 2;
}

int BlockProcPmPnT::splitAxis(int a, int b, int c, int* tile, int* step) {
    auto evenUp = [](int v) { return v % 2 == 0 ? v : v + 1; };
    int t, s;
    // An overlap not below the block has no tile rule (the step would be 0 or negative): one
    // tile. configure refuses it; this keeps the function itself defined.
    if (a < static_cast<int>(static_cast<float>(b) * 1.25f) || c >= b) {
        t = s = a;
    } else if (a < static_cast<int>(static_cast<float>(2 * b) * 1.25f)) {
        const int half = a / 2;
        t = evenUp(c + half);
        s = evenUp(half);
    } else {
        const int n = static_cast<int>(static_cast<double>(a) / (b - c) + 0.5);
        const int q = a / n + std::max(0, (c + a % n) / n);
        t = evenUp(c + q);
        s = q;
    }
    // A large overlap can make the rule's tile wider than the plane; the write-back would then
    // leave the plane. A 1-pixel block gives a tile and step of 0 at a = 1, which would stall
    // the hand-out.
    t = std::min(t, a);
    if (a > 0) {
        t = std::max(t, 1);
        s = std::max(s, 1);
    }
    *tile = t;
    *step = s;
    // The rule's own count can fall one short of what the cursor hands out (its integer step
    // leaves a gap before the edge tile), so count the cursor's origins instead.
    return a <= 0 ? 0 : countOrigins(a, t, s);
}

int BlockProcPmPnT::blockLayout(int a, int b, float f, int* tile, int* step) {
    if (!(f >= 0.0f && f < 1.0f)) f = 0.0f;
    const float g = 1.0f - f;
    int n, t, s;
    if (a < static_cast<int>(static_cast<float>(b) * 1.5f)) {
        n = 1;
        t = s = roundUp16(a);
    } else if (a < static_cast<int>(static_cast<double>(static_cast<float>(2 * b) * g) * 1.5)) {
        n = 2;
        t = roundUp16(static_cast<int>(a * 0.5 / g));
        s = roundUp16(a / 2);
    } else {
        t = roundUp16(b);
        const float quotient = static_cast<float>(a - t) / (static_cast<float>(t) * g);
        // Never more blocks than pixels: keeps the conversion to int defined for tiny g.
        const double blocks = std::min(static_cast<double>(quotient) + 0.85, double(a));
        n = std::max(2, static_cast<int>(blocks) + 1);
        const int q = (a - t) / (n - 1);
        const int rest = (a - t) - (n - 1) * (q + 1);
        s = rest > 0 ? q + 2 + rest / n : q + 1;
        if (s >= t) s = static_cast<int>(static_cast<float>(t) * g);
    }
    if (a > 0) {
        // A block or step of 0 would stall the block walk.
        t = std::max(t, 1);
        s = std::max(s, 1);
    }
    *tile = t;
    *step = s;
    return n;
}

int BlockProcPmPnT::configure(int nInputs, IMG<short, 1>** in, int nOutputs, IMG<short, 1>** out,
                              int blockWidth, int blockHeight, int ovl, int mrg) {
    if (nInputs < 0 || nInputs > kMaxPlanes || nOutputs < 1 || nOutputs > kMaxPlanes) return 0;
    if (!out || (nInputs > 0 && !in)) return 0;
    if (mrg < 0 || 2 * mrg > ovl || blockWidth <= ovl || blockHeight <= ovl) return 0;
    const IMG<short, 1>* geometry = out[0];
    if (!geometry) return 0;
    const int W = geometry->roiWidth, H = geometry->roiHeight;
    auto fits = [W, H](const IMG<short, 1>* p) {
        return p && p->roiWidth >= W && p->roiHeight >= H;
    };
    for (int i = 0; i < nInputs; ++i)
        if (!fits(in[i])) return 0;
    for (int i = 0; i < nOutputs; ++i)
        if (!fits(out[i])) return 0;

    overlap = ovl;
    margin = mrg;
    nIn = nInputs;
    nOut = nOutputs;
    for (int i = 0; i < kMaxPlanes; ++i) {
        inputs[i] = i < nInputs ? in[i] : nullptr;
        outputs[i] = i < nOutputs ? out[i] : nullptr;
    }
    for (int i = 0; i < nOutputs; ++i) {
        IMG<short, 1>* o = outputs[i];
        o->status = zr::inRowStrips(o->roiHeight, o->roiWidth, [o](int y0, int n) {
            return prim::set<short>(kEmpty, o->roiRow(y0), o->step, {o->roiWidth, n});
        });
    }
    tilesX = splitAxis(W, blockWidth, ovl, &tileWidth, &stepX);
    tilesY = splitAxis(H, blockHeight, ovl, &tileHeight, &stepY);
    cursorX = cursorY = 0;
    if (W <= 0 || H <= 0) { // nothing to hand out
        tilesX = tilesY = 0;
        cursorX = W;
        cursorY = H;
    }
    return 1;
}

int BlockProcPmPnT::configure(int nInputs, GIMG<short>** in, int nOutputs, GIMG<short>** out,
                              int blockWidth, int blockHeight, int ovl, int mrg) {
    IMG<short, 1>* inBase[kMaxPlanes] = {};
    IMG<short, 1>* outBase[kMaxPlanes] = {};
    if (nInputs < 0 || nInputs > kMaxPlanes || nOutputs < 1 || nOutputs > kMaxPlanes) return 0;
    if (!out || (nInputs > 0 && !in)) return 0;
    for (int i = 0; i < nInputs; ++i) inBase[i] = in[i];
    for (int i = 0; i < nOutputs; ++i) outBase[i] = out[i];
    return configure(nInputs, inBase, nOutputs, outBase, blockWidth, blockHeight, ovl, mrg);
}

bool BlockProcPmPnT::advanceCursor() {
    const int W = outputs[0]->roiWidth, H = outputs[0]->roiHeight;
    if (cursorX + tileWidth < W) {
        cursorX = std::max(0, std::min(cursorX + stepX, W - tileWidth));
        return true;
    }
    if (cursorY + tileHeight < H) {
        cursorX = 0;
        cursorY = std::max(0, std::min(cursorY + stepY, H - tileHeight));
        return true;
    }
    cursorX = W;
    cursorY = H;
    return false;
}

bool BlockProcPmPnT::nextBlockLoc() {
    if (!outputs[0] || cursorY >= outputs[0]->roiHeight) return false;
    return advanceCursor();
}

bool BlockProcPmPnT::getABlockLoc(int* x, int* y) {
    std::lock_guard<std::mutex> lock(zr::engineLock());
    if (!outputs[0] || cursorY >= outputs[0]->roiHeight) return false;
    *x = cursorX;
    *y = cursorY;
    advanceCursor();
    return true;
}

namespace {
// The window at (x, y) of the tile's ROI size lies inside the plane's ROI.
template <class T>
bool windowInside(const IMG<short, 1>* plane, int x, int y, const IMG<T, 1>* tile) {
    return x >= 0 && y >= 0 && tile->roiWidth > 0 && tile->roiHeight > 0 &&
           tile->roiWidth <= plane->roiWidth - x && tile->roiHeight <= plane->roiHeight - y;
}
} // namespace

int BlockProcPmPnT::getBlock(int x, int y, int input, IMG<float, 1>* tile) {
    if (input < 0 || input >= nIn || !inputs[input] || !tile) return 0;
    const IMG<short, 1>* src = inputs[input];
    if (!windowInside(src, x, y, tile)) return 0;
    // One pass: convert then scale (a power of two, so exact); large tiles in strips of rows.
    const float s = scaleIn;
    const int w = tile->roiWidth;
    tile->status = zr::inRowStrips(tile->roiHeight, w, [&](int y0, int n) {
        return prim::mapRegion<1>(src->roiPixel(x, y + y0), src->step, tile->roiRow(y0), tile->step,
                                  {w, n}, [s](short v) { return static_cast<float>(v) * s; });
    });
    return 1;
}

int BlockProcPmPnT::getBlock(int x, int y, int input, IMG<short, 1>* tile) {
    if (input < 0 || input >= nIn || !inputs[input] || !tile) return 0;
    const IMG<short, 1>* src = inputs[input];
    if (!windowInside(src, x, y, tile)) return 0;
    tile->status = prim::copy<short>(src->roiPixel(x, y), src->step, tile->roiData, tile->step,
                                     tile->roiSize());
    return 1;
}

template <class T>
int BlockProcPmPnT::writeBack(int x, int y, IMG<short, 1>* out, const IMG<T, 1>& tile) {
    const int tw = tileWidth, th = tileHeight;
    const int inner = overlap - margin;
    const int d = overlap - 2 * margin;

    std::lock_guard<std::mutex> lock(zr::engineLock());
    GIMG<short> view(tw, th, out->roiPixel(x, y), out->step);

    // Interior: overwrites what the output held. A tile no wider than both bands has none.
    if (tw - 2 * inner > 0 && th - 2 * inner > 0) {
        GIMG<short> viewIn(tw - 2 * inner, th - 2 * inner, view.roiPixel(inner, inner), view.step);
        IMG<T, 1> tileIn(tw - 2 * inner, th - 2 * inner, tile.roiPixel(inner, inner), tile.step);
        storeInterior(tileIn, viewIn);
        view.status = viewIn.status;
    }

    // Bands, rows first so that the corner squares blend twice. Rows or columns beyond the tile
    // (a tile thinner than the bands reach) are skipped.
    for (int i = 0; i < inner - margin; ++i) {
        const float k =
            std::min(std::max(static_cast<float>(i) / static_cast<float>(d), 0.0f), 1.0f);
        const int rows[2] = {margin + i, th - 1 - margin - i};
        for (int r : rows) {
            if (r < 0 || r >= th) continue;
            const T* t = tile.roiRow(r);
            short* o = view.roiRow(r);
            for (int c = 0; c < tw; ++c) o[c] = blendBand(sampleAsFloat(t[c]), o[c], k);
        }
    }
    for (int i = 0; i < inner - margin; ++i) {
        const float k =
            std::min(std::max(static_cast<float>(i) / static_cast<float>(d), 0.0f), 1.0f);
        const int cols[2] = {margin + i, tw - 1 - margin - i};
        for (int c : cols) {
            if (c < 0 || c >= tw) continue;
            for (int r = 0; r < th; ++r) {
                short* o = view.roiRow(r) + c;
                *o = blendBand(sampleAsFloat(tile.roiRow(r)[c]), *o, k);
            }
        }
    }
    return 1;
}

int BlockProcPmPnT::saveOutBlock(int x, int y, int output, IMG<float, 1>* tile) {
    if (output < 0 || output >= nOut || !outputs[output] || !tile) return 0;
    IMG<short, 1>* out = outputs[output];
    if (tile->roiWidth < tileWidth || tile->roiHeight < tileHeight || x < 0 || y < 0 ||
        tileWidth > out->roiWidth - x || tileHeight > out->roiHeight - y)
        return 0;
    // Outside the lock, on the caller's tile: to 16-bit scale, clamped so that no write-back can
    // produce the empty mark; NaN becomes 0 (a float-to-integer cast of NaN is undefined).
    const float s = scaleOut;
    const int w = tile->roiWidth;
    tile->status = zr::inRowStrips(tile->roiHeight, w, [&](int y0, int n) {
        return prim::mapRegionInPlace<1>(tile->roiRow(y0), tile->step, {w, n}, [s](float v) {
            v *= s;
            if (v > 32767.0f) v = 32767.0f;
            if (v < -32767.0f) v = -32767.0f;
            return v == v ? v : 0.0f;
        });
    });
    writeBack(x, y, out, *tile);
    tile->resetROI();
    return 1;
}

int BlockProcPmPnT::saveOutBlock(int x, int y, int output, IMG<short, 1>* tile) {
    if (output < 0 || output >= nOut || !outputs[output] || !tile) return 0;
    IMG<short, 1>* out = outputs[output];
    if (tile->roiWidth < tileWidth || tile->roiHeight < tileHeight || x < 0 || y < 0 ||
        tileWidth > out->roiWidth - x || tileHeight > out->roiHeight - y)
        return 0;
    tile->status = prim::thresholdLT<1, short>(tile->roiData, tile->step, tile->roiSize(), -32767);
    writeBack(x, y, out, *tile);
    tile->resetROI();
    return 1;
}

void copyWrittenPixels(const IMG<short, 1>& out, IMG<short, 1>& dst) {
    const int w = std::min(out.roiWidth, dst.roiWidth);
    const int h = std::min(out.roiHeight, dst.roiHeight);
    prim::dropStatus(zr::inRowStrips(h, w, [&](int y0, int n) {
        for (int y = y0; y < y0 + n; ++y) {
            const short* s = out.roiRow(y);
            short* d = dst.roiRow(y);
            for (int x = 0; x < w; ++x)
                if (s[x] != -32768) d[x] = s[x];
        }
        return prim::kOk;
    }));
}
