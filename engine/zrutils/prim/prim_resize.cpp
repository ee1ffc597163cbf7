#include "prim_resize.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace prim {

namespace {

int computedCount(int srcLen, int dstLen, double factor) {
    const double n = std::floor(srcLen * factor + 1e-7);
    return static_cast<int>(std::max(1.0, std::min(static_cast<double>(dstLen), n)));
}

// Source position of every computed destination index along one axis: the left neighbour and
// the weight of the right one (the right neighbour is clamped to the last source index).
void makeTaps(int srcLen, int count, double factor, std::vector<int>& i0, std::vector<int>& i1,
              std::vector<float>& w) {
    i0.resize(count);
    i1.resize(count);
    w.resize(count);
    const double span = srcLen * factor - 1;
    for (int i = 0; i < count; ++i) {
        double s = span > 0 ? i * (srcLen - 1) / span : 0.0;
        s = std::clamp(s, 0.0, static_cast<double>(srcLen - 1));
        const int k = static_cast<int>(s);
        i0[i] = k;
        i1[i] = std::min(k + 1, srcLen - 1);
        w[i] = static_cast<float>(s - k);
    }
}

// The horizontal interpolation of one source row at every computed column.
ZR_HOT_KERNEL void interpolateRow(const uint8_t* r, const int* x0, const int* x1, const float* wx,
                                  int n, float* out) {
    for (int x = 0; x < n; ++x) {
        const float fx = wx[x];
        out[x] = (1 - fx) * r[x0[x]] + fx * r[x1[x]];
    }
}

// One destination row from the interpolated source rows above and below, rounded to nearest:
// the AVX2 build rounds in one instruction where the baseline calls the library.
ZR_HOT_KERNEL void blendRows(const float* top, const float* bottom, float fy, int n, uint8_t* d,
                             int pixelStep) {
    for (int x = 0; x < n; ++x) {
        const float v = (1 - fy) * top[x] + fy * bottom[x];
        d[static_cast<ptrdiff_t>(x) * pixelStep] =
            static_cast<uint8_t>(std::min(255.0f, std::nearbyint(v)));
    }
}

} // namespace

ResizeLinear8uPlan::ResizeLinear8uPlan(Size srcSize, Size dstSize, double xFactor, double yFactor) {
    makeTaps(srcSize.width, computedCount(srcSize.width, dstSize.width, xFactor), xFactor, x0_, x1_,
             wx_);
    makeTaps(srcSize.height, computedCount(srcSize.height, dstSize.height, yFactor), yFactor, y0_,
             y1_, wy_);
}

void ResizeLinear8uPlan::rows(const uint8_t* src, int srcStep, int first, int count, uint8_t* dst,
                              int dstStep, int pixelStep) const {
    const int n = static_cast<int>(x0_.size());
    std::vector<float> line[2] = {std::vector<float>(n), std::vector<float>(n)};
    int held[2] = {-1, -1}; // source row each line holds
    auto interpolated = [&](int sy) -> const float* {
        for (int k = 0; k < 2; ++k)
            if (held[k] == sy) return line[k].data();
        // The line not read by the row being made is the one to replace.
        const int k = held[0] == -1 || (held[1] != -1 && held[0] < held[1]) ? 0 : 1;
        interpolateRow(rowAt(src, srcStep, sy), x0_.data(), x1_.data(), wx_.data(), n,
                       line[k].data());
        held[k] = sy;
        return line[k].data();
    };
    for (int y = first; y < first + count; ++y) {
        const float* top = interpolated(y0_[y]);
        const float* bottom = interpolated(y1_[y]);
        blendRows(top, bottom, wy_[y], n, rowAt(dst, dstStep, y - first), pixelStep);
    }
}

Status resizeLinear8u(const uint8_t* src, int srcStep, Size srcSize, uint8_t* dst, int dstStep,
                      Size dstSize, double xFactor, double yFactor, Size* computed) {
    if (Status s = checkRegion2(src, srcStep, dst, dstStep, srcSize)) return s;
    if (dstSize.width <= 0 || dstSize.height <= 0) return kSizeErr;
    if (!(xFactor > 0) || !(yFactor > 0) || !std::isfinite(xFactor) || !std::isfinite(yFactor))
        return kSizeErr;
    const ResizeLinear8uPlan plan(srcSize, dstSize, xFactor, yFactor);
    if (computed) *computed = plan.computed();
    plan.rows(src, srcStep, 0, plan.computed().height, dst, dstStep, 1);
    return kOk;
}

} // namespace prim
