#include "prim_lut.h"

#include <algorithm>
#include <cmath>

namespace prim {

namespace {

constexpr int kMin = -32768, kMax = 32767;

short interpolate(int v, int l0, int l1, int v0, int v1) {
    // Differences in double: knots may lie anywhere in the int range.
    const double r = v0 + (double(v) - l0) * (double(v1) - v0) / (double(l1) - l0) + 0.5;
    return static_cast<short>(std::min<double>(kMax, std::max<double>(kMin, std::trunc(r))));
}

} // namespace

Status lutLinearTable(const int* values, const int* levels, int nLevels, short* table) {
    if (!values || !levels || !table) return kNullPtrErr;
    if (nLevels < 2) return kNotSupportedModeErr;
    for (int v = kMin; v <= kMax; ++v) table[v - kMin] = static_cast<short>(v);
    // Last segment first, so that where segments overlap the earliest one is written last.
    for (int j = nLevels - 2; j >= 0; --j) {
        const int l0 = levels[j], l1 = levels[j + 1];
        if (l1 <= l0) continue;
        const int from = std::max(l0, kMin), to = std::min(l1 - 1, kMax);
        for (int v = from; v <= to; ++v)
            table[v - kMin] = interpolate(v, l0, l1, values[j], values[j + 1]);
    }
    return kOk;
}

Status lut16s(short* srcDst, int step, Size roi, const short* table) {
    if (Status s = checkRegion(srcDst, step, roi)) return s;
    if (!table) return kNullPtrErr;
    const short* lut = table - kMin;
    for (int y = 0; y < roi.height; ++y) {
        short* r = rowAt(srcDst, step, y);
        for (int x = 0; x < roi.width; ++x) r[x] = lut[r[x]];
    }
    return kOk;
}

} // namespace prim
