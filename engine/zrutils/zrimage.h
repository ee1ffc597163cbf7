// The engine's image containers: IMG<T, n> (n interleaved channels of T with a region of
// interest), and its named forms GIMG<T> (one channel) and IMG3<T> (three channels).
//
// A container either owns its buffer (from the primitives' aligned image allocation, or the heap
// when that fails) or borrows one (a view that never frees it). Pixels are always addressed
// through roiData and step; width, height and data describe the whole buffer so the ROI can be
// reset. Contents of a new buffer are undefined.
#pragma once

#include "faultinject.h"
#include "primitives.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

template <class T, int N> class IMG {
public:
    static constexpr int channels = N;
    static constexpr int pixelBytes = N * static_cast<int>(sizeof(T));

    T* data = nullptr;
    uint8_t kitAllocated = 0; // data goes back to prim::freeImage
    uint8_t borrowed = 0;     // data belongs to someone else
    T* roiData = nullptr;
    int32_t step = 0; // bytes from one row to the next, for the image and the ROI
    int32_t width = 0, height = 0;
    int32_t roiWidth = 0, roiHeight = 0;
    int32_t status = 1; // status of the last primitive that wrote the image; informational

    // With a buffer: a view over it with the given step. Without: allocates its own buffer,
    // throwing zr::Fault::ImageOutOfMemory when no memory is left.
    IMG(int w, int h, T* buffer = nullptr, int stepBytes = 0)
        : width(w), height(h), roiWidth(w), roiHeight(h) {
        if (buffer) {
            data = roiData = buffer;
            step = stepBytes;
            borrowed = 1;
            return;
        }
        // Row size in ptrdiff_t: a huge width must not wrap into a small positive step.
        const ptrdiff_t rowBytes = static_cast<ptrdiff_t>(w) * pixelBytes;
        if (rowBytes > INT32_MAX - 64) throw zr::Fault::ImageOutOfMemory;
        int kitStep = 0;
        uint8_t* p = prim::mallocImage8u(static_cast<int>(rowBytes), h, &kitStep);
        if (p) {
            kitAllocated = 1;
            step = kitStep;
            data = roiData = reinterpret_cast<T*>(p);
            return;
        }
        // Heap fallback: the kit's (rounded) row size to the next multiple of 16, plus 16.
        step = kitStep / 16 * 16 + 16;
        const size_t bytes = static_cast<size_t>(std::max(h, 0)) * static_cast<size_t>(step);
        if (bytes == 0) return; // an empty image needs no buffer
        void* q = zr::fault::shouldFail(zr::fault::Site::Heap) ? nullptr : std::malloc(bytes);
        if (!q) throw zr::Fault::ImageOutOfMemory;
        data = roiData = static_cast<T*>(q);
    }

    IMG(const IMG&) = delete;
    IMG& operator=(const IMG&) = delete;

    virtual ~IMG() {
        if (borrowed || !data) return;
        if (kitAllocated)
            prim::freeImage(data);
        else
            std::free(data);
    }

    // Moves the ROI's top-left corner by (dx, dy) and keeps its bottom-right corner. No bounds
    // test: the caller keeps the ROI inside the buffer.
    virtual void offsetROI(int dx, int dy) {
        roiData = reinterpret_cast<T*>(reinterpret_cast<char*>(roiData) +
                                       static_cast<ptrdiff_t>(dx) * pixelBytes +
                                       static_cast<ptrdiff_t>(dy) * step);
        roiWidth -= dx;
        roiHeight -= dy;
    }

    virtual void resetROI() {
        roiData = data;
        roiWidth = width;
        roiHeight = height;
    }

    // Row y of the ROI, and of the whole buffer.
    T* roiRow(int y) const { return prim::rowAt(roiData, step, y); }
    T* dataRow(int y) const { return prim::rowAt(data, step, y); }
    // Pixel (x, y) of the ROI (its first channel).
    T* roiPixel(int x, int y) const { return roiRow(y) + static_cast<ptrdiff_t>(x) * N; }
    prim::Size roiSize() const { return {roiWidth, roiHeight}; }

    // Overwrites the four edge bands of the ROI with the nearest inner row or column. Order top,
    // bottom, left, right (which fixes the corners: each corner block takes the nearest inner
    // corner pixel). Bands of 0 or less are skipped; a band reaching the opposite edge is clamped
    // so that its source row or column stays inside the ROI.
    void replicateBorder(int left, int top, int right, int bottom) {
        const int W = roiWidth, H = roiHeight;
        if (W <= 0 || H <= 0) return;
        top = std::min(top, H - 1);
        bottom = std::min(bottom, H - 1);
        left = std::min(left, W - 1);
        right = std::min(right, W - 1);
        const size_t rowBytes = static_cast<size_t>(W) * pixelBytes;
        for (int y = 0; y < top; ++y) std::memcpy(roiRow(y), roiRow(top), rowBytes);
        for (int y = H - bottom; y < H; ++y)
            std::memcpy(roiRow(y), roiRow(H - bottom - 1), rowBytes);
        if (left <= 0 && right <= 0) return;
        for (int y = 0; y < H; ++y) {
            T* r = roiRow(y);
            for (int x = 0; x < left; ++x) std::memcpy(r + x * N, r + left * N, pixelBytes);
            for (int x = W - right; x < W; ++x)
                std::memcpy(r + x * N, r + (W - right - 1) * N, pixelBytes);
        }
    }

    // Copies this image's four edge bands into the same places of dst, in the order top rows,
    // bottom rows, left columns, right columns. Rows are addressed from both ROIs' first pixel,
    // the extent is this image's full width and height (callers pass whole-image ROIs); dst must
    // be at least that large. Bands of 0 or less are skipped.
    void copyBorder(IMG* dst, int top, int bottom, int left, int right) const {
        const int W = width, H = height;
        auto copyRect = [&](int x, int y, int w, int h) {
            if (w <= 0 || h <= 0) return;
            // Empty bands are skipped above, the rectangles lie inside both images.
            prim::dropStatus(
                prim::copy<T, N>(roiPixel(x, y), step, dst->roiPixel(x, y), dst->step, {w, h}));
        };
        if (top > 0) copyRect(0, 0, W, top);
        if (bottom > 0) copyRect(0, H - bottom, W, bottom);
        if (left > 0) copyRect(0, 0, left, H);
        if (right > 0) copyRect(W - right, 0, right, H);
    }
};

template <class T> class GIMG : public IMG<T, 1> {
public:
    using IMG<T, 1>::IMG;
};

template <class T> class IMG3 : public IMG<T, 3> {
public:
    using IMG<T, 3>::IMG;
};

using uchar = unsigned char;
using ushort = unsigned short;
