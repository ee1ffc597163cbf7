/*
 * Paints by plain overwriting, in layers: a line marks a point at each step, a point becomes a
 * disc or a single byte, and a disc becomes one span per row. Clipping happens in the lowest
 * layers, so the line code can pass coordinates outside the mask. Overlapping marks do no harm,
 * because a repeated write stores the same value.
 */
#include "maskpaint.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>

int paintSpan(uint8_t* mask, int step, int width, int height, int x0, int x1, int y,
              uint8_t value) {
    if (y < 0 || y >= height) return 0;
    // The ends may come in either order. In a mask 10 wide, 12 and -3 give 0..9, while 12 and 15
    // give lo = 12 and hi = 9, which is empty.
    const int lo = std::max(std::min(x0, x1), 0);
    const int hi = std::min(std::max(x0, x1), width - 1);
    if (hi < lo) return 0;
    std::memset(mask + static_cast<ptrdiff_t>(y) * step + lo, value,
                static_cast<size_t>(hi - lo + 1));
    return 1;
}

namespace {

bool inside(int x, int y, int width, int height) {
    return x >= 0 && y >= 0 && x < width && y < height;
}

// The mark made at each point of a line: a disc, a single pixel for radius 0, nothing below.
void paintPoint(uint8_t* mask, int step, int width, int height, int x, int y, int radius,
                uint8_t value) {
    if (radius > 0)
        paintDisc(mask, step, width, height, x, y, radius, value);
    else if (radius == 0 && inside(x, y, width, height))
        mask[static_cast<ptrdiff_t>(y) * step + x] = value;
}

// trunc(slope * t + offset + 0.49999): the sum in float, the half added in double.
int lineCentre(float slope, float offset, int t) {
    // An exact half goes down: 2.5 becomes 2.99999 and then 2, while 2.6 gives 3.
    const float s = slope * static_cast<float>(t) + offset;
    return static_cast<int>(static_cast<double>(s) + 0.49999);
}

} // namespace

int paintDisc(uint8_t* mask, int step, int width, int height, int cx, int cy, int radius,
              uint8_t value) {
    if (radius < 0) return 0;
    if (radius == 0) {
        if (!inside(cx, cy, width, height)) return 0;
        mask[static_cast<ptrdiff_t>(cy) * step + cx] = value;
        return 1;
    }
    // Rows outside the mask are skipped before any arithmetic on them.
    const int iLo = std::max(-radius, -cy), iHi = std::min(radius, height - 1 - cy);
    // Squared in double, since an int product would overflow for radii above 46340.
    const double r2 = static_cast<double>(radius) * radius;
    for (int i = iLo; i <= iHi; ++i) {
        // i stays within -radius..radius, so the root's argument is never negative. Radius 2 gives
        // half-widths 2, 2 and 0 for i = 0, 1 and 2, so the rows are 5, 5 and 1 pixels wide.
        const int half = static_cast<int>(std::sqrt(r2 - static_cast<double>(i) * i) + 0.49);
        paintSpan(mask, step, width, height, cx - half, cx + half, cy + i, value);
    }
    return 1;
}

int paintThickLine(uint8_t* mask, int step, int width, int height, int x0, int y0, int x1, int y1,
                   int radius, uint8_t value) {
    // Painted before the slope is worked out, so equal end points already have their mark when the
    // function returns below.
    paintPoint(mask, step, width, height, x0, y0, radius, value);
    const int dx = x1 - x0, dy = y1 - y0;
    if (dx == 0 && dy == 0) return 1; // one point: no slope to follow
    // Stepping along the longer axis leaves no gaps between points. Equal lengths take the second
    // branch, where dy can't be 0, so neither division has a zero divisor.
    if (std::abs(dy) < std::abs(dx)) {
        const float slope = static_cast<float>(dy) / static_cast<float>(dx);
        const float offset = static_cast<float>(y0) - static_cast<float>(x0) * slope;
        const int inc = dx > 0 ? 1 : -1;
        // The exit test follows the painting, so x1 is included whichever way the line runs. From
        // (0, 0) to (4, 2) the rows are 0, 0, 1, 1, 2.
        for (int x = x0;; x += inc) {
            paintPoint(mask, step, width, height, x, lineCentre(slope, offset, x), radius, value);
            if (x == x1) break;
        }
    } else {
        // The same walk with the axes swapped: x is now computed from y, which also handles
        // vertical lines with slope 0.
        const float slope = static_cast<float>(dx) / static_cast<float>(dy);
        const float offset = static_cast<float>(x0) - static_cast<float>(y0) * slope;
        const int inc = dy > 0 ? 1 : -1;
        for (int y = y0;; y += inc) {
            paintPoint(mask, step, width, height, lineCentre(slope, offset, y), y, radius, value);
            if (y == y1) break;
        }
    }
    return 1;
}
