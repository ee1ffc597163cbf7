// Painting into an 8-bit one-channel mask (first byte, row step in bytes, width, height):
// horizontal spans, filled discs and thick lines made of discs. Coordinates may lie outside the
// mask; everything is clipped to it. No state: calls on different masks are independent.
#pragma once

#include <cstdint>

// Sets bytes min(x0, x1)..max(x0, x1) of row y (clipped). Returns 1 when a pixel was written.
int paintSpan(uint8_t* mask, int step, int width, int height, int x0, int x1, int y, uint8_t value);

// Fills the disc whose row cy + i has half-width trunc(sqrt(radius^2 - i^2) + 0.49). Radius 0
// sets the one pixel. Returns 0 for a negative radius or a radius-0 point outside the mask,
// else 1 (also when the disc misses the mask).
int paintDisc(uint8_t* mask, int step, int width, int height, int cx, int cy, int radius,
              uint8_t value);

// A disc (or one pixel for radius 0, nothing for a negative radius) at every step along the
// longer axis from (x0, y0) to (x1, y1), both included; the other coordinate is
// trunc(slope * t + offset + 0.49999), so centres left of or above the mask round toward zero.
// Equal end points paint one disc. Returns 1.
int paintThickLine(uint8_t* mask, int step, int width, int height, int x0, int y0, int x1, int y1,
                   int radius, uint8_t value);
