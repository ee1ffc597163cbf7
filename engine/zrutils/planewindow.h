// Where a packed host image lands in a set of luma/colour-difference planes: a window of the
// image's size, clipped to plane 0's ROI and centred in it; and the host rows it comes from.
#pragma once

#include "zrimage.h"

#include <algorithm>
#include <cstddef>

struct PlaneWindow {
    int w, h, offX, offY;
};

inline PlaneWindow centredWindow(const IMG<short, 1>& plane, int width, int height) {
    PlaneWindow win;
    win.w = std::max(0, std::min(width, plane.roiWidth));
    win.h = std::max(0, std::min(height, plane.roiHeight));
    win.offX = (plane.roiWidth - win.w) / 2;
    win.offY = (plane.roiHeight - win.h) / 2;
    return win;
}

// Fills the planes' padding around the window by repeating the image's edge rows and columns.
inline void replicatePadding(IMG<short, 1>* planes[3], const PlaneWindow& win) {
    for (int c = 0; c < 3; ++c) {
        IMG<short, 1>* p = planes[c];
        p->replicateBorder(win.offX, win.offY, p->roiWidth - win.w - win.offX,
                           p->roiHeight - win.h - win.offY);
    }
}

// Row y of host pixels of sample type P, rows rowBytes apart.
template <class P> inline const P* pixelRow(const void* base, int rowBytes, int y) {
    return reinterpret_cast<const P*>(static_cast<const char*>(base) +
                                      static_cast<ptrdiff_t>(y) * rowBytes);
}
template <class P> inline P* pixelRow(void* base, int rowBytes, int y) {
    return reinterpret_cast<P*>(static_cast<char*>(base) + static_cast<ptrdiff_t>(y) * rowBytes);
}
