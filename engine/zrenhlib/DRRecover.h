// Dynamic-range tone curve: pulls levels below 2.5 x down along a fixed curve that undoes the
// brightening a noise of standard deviation x causes where it is clipped at black. x is in plane
// units (0..32767); levels from 2.5 x up are unchanged.
#pragma once

#include "zrimage.h"

#include <cstdint>

class DRRecover {
public:
    static constexpr int kKnots = 48;

    DRRecover() {}
    ~DRRecover() {}

    // Applies the curve for amount (limited to 10922) to the plane's ROI in place; an amount of
    // 0 or less leaves it unchanged. Regions of 20 rows or more run as four stripes in parallel.
    // Returns 0.
    int proc(IMG<short, 1>* plane, int amount);

    // The curve's knots for an amount above 0: (-32768, -32768), 46 knots
    // (trunc(x G[k] + 0.5), trunc(x (-2 + 0.1 k) + 0.5)) in single precision, (32768, 32768).
    static void buildKnots(int amount, int32_t levels[kKnots], int32_t values[kKnots]);
};
