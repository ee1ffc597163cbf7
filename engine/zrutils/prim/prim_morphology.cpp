/*
 * Takes the maximum or minimum over each 3x3 neighbourhood while overwriting the image from top to
 * bottom. Two saved rows hold the original samples that the overwriting destroys, and the row
 * below is still intact when it is read.
 */
#include "prim_morphology.h"

#include <cstring>

namespace prim {

namespace {

template <class Pick> Status morph3x3(float* srcDst, int step, Size roi, Pick pick) {
    if (Status s = checkRegion(srcDst, step, roi)) return s;
    // Rows from column -1 to column width: the previous and current original rows.
    const int n = roi.width + 2;
    float* saved = mallocVector<float>(2 * n);
    if (!saved) return kMemAllocErr;
    float* prev = saved;
    float* cur = saved + n;
    std::memcpy(prev, rowAt(srcDst, step, -1) - 1, static_cast<size_t>(n) * sizeof(float));
    for (int y = 0; y < roi.height; ++y) {
        float* row = rowAt(srcDst, step, y);
        std::memcpy(cur, row - 1, static_cast<size_t>(n) * sizeof(float));
        const float* next = rowAt(srcDst, step, y + 1) - 1; // not yet overwritten
        // The three pointers start at column -1, so index x + 1 is the centre: x = 0 covers
        // columns -1 to 1.
        for (int x = 0; x < roi.width; ++x) {
            float m = prev[x];
            m = pick(m, prev[x + 1]);
            m = pick(m, prev[x + 2]);
            m = pick(m, cur[x]);
            m = pick(m, cur[x + 1]);
            m = pick(m, cur[x + 2]);
            m = pick(m, next[x]);
            m = pick(m, next[x + 1]);
            m = pick(m, next[x + 2]);
            row[x] = m;
        }
        // The saved copy of row y becomes the row above for y + 1. The swap moves pointers only,
        // and saved keeps the start of the allocation for freeVector.
        float* t = prev;
        prev = cur;
        cur = t;
    }
    freeVector(saved);
    return kOk;
}

} // namespace

Status dilate3x3(float* srcDst, int step, Size roi) {
    return morph3x3(srcDst, step, roi, [](float a, float b) { return b > a ? b : a; });
}

Status erode3x3(float* srcDst, int step, Size roi) {
    return morph3x3(srcDst, step, roi, [](float a, float b) { return b < a ? b : a; });
}

} // namespace prim
