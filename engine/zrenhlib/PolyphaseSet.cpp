/*
 * Splits float planes into phase-shifted sub-images and puts them back together, either by
 * interleaving or by averaging. The split and alloc paths check their arguments first and then
 * share make, which drops the old set and stores the counts that all later indexing relies on. A
 * set therefore has to be filled by split, or by alloc and the caller's own writes, before merge
 * or average can give anything useful. Both of those take the plane count again and refuse one
 * that differs from the stored count.
 */
#include "PolyphaseSet.h"

#include "prim_channel.h"
#include "prim_elementwise.h"
#include "prim_pyramid.h"

#include <algorithm>

namespace {

bool sameSize(const IMG<float, 1>* a, const IMG<float, 1>* b) {
    return a->roiWidth == b->roiWidth && a->roiHeight == b->roiHeight;
}

// Every plane present and of planes[0]'s size.
bool planesValid(int count, IMG<float, 1>* const* planes) {
    // An empty request passes before planes is looked at, so a caller that goes on to read
    // planes[0] must handle a count below 1 itself.
    if (count < 1) return true;
    if (!planes || !planes[0]) return false;
    for (int p = 0; p < count; ++p)
        if (!planes[p] || !planes[p]->roiData || !sameSize(planes[p], planes[0])) return false;
    return true;
}

// Row k of sub into every C-th sample of plane row r from column a, cols samples.
template <int C>
void scatterRow(const GIMG<float>& sub, int k, IMG<float, 1>& plane, int r, int a, int cols) {
    // Starting a samples into the row makes phase a look like channel a of C-channel pixels: with
    // C = 3 and a = 1, the samples land in columns 1, 4, 7 and so on.
    plane.status = prim::copyC1ToChannel<float, C>(sub.roiRow(k), sub.step, plane.roiRow(r) + a,
                                                   plane.step, {cols, 1});
}

} // namespace

bool PolyphaseSet::countsValid(int count, int phasesX, int phasesY) {
    return count >= 1 && phasesX >= 1 && phasesY >= 1 &&
           static_cast<long long>(count) * phasesX * phasesY <= kMaxSubImages;
}

int PolyphaseSet::phaseIndex(int index, int* a, int* b, int* p) const {
    int pa = 0, pb = 0, pp = 0;
    if (nx > 0 && nPlanes > 0) {
        // Plane varies fastest, then a, then b. With nx = 3 and nPlanes = 2, index 11 gives b = 11
        // / 3 / 2 = 1, a = (11 - 6) / 2 = 2 and p = 11 - 6 - 4 = 1.
        pb = index / nx / nPlanes;
        pa = (index - pb * nx * nPlanes) / nPlanes;
        pp = index - pb * nx * nPlanes - pa * nPlanes;
    }
    if (a) *a = pa;
    if (b) *b = pb;
    if (p) *p = pp;
    return pa;
}

void PolyphaseSet::release() {
    // Walks every slot rather than subCount() of them, so it also cleans up after an allocation
    // that threw partway; the unfilled slots are null.
    for (GIMG<float>*& s : sub) {
        delete s;
        s = nullptr;
    }
    nx = ny = nPlanes = 0;
}

void PolyphaseSet::make(int count, int w, int h, int phasesX, int phasesY) {
    release();
    // The counts must be stored before the loop below, because subCount() is computed from them.
    nx = phasesX;
    ny = phasesY;
    nPlanes = count;
    const int sw = (w - 1) / nx + 1, sh = (h - 1) / ny + 1; // ceil, without overflow
    for (int i = 0; i < subCount(); ++i) sub[i] = new GIMG<float>(sw, sh);
}

int PolyphaseSet::alloc(int count, int w, int h, int phasesX, int phasesY) {
    if (!countsValid(count, phasesX, phasesY) || w < 1 || h < 1) return 4;
    make(count, w, h, phasesX, phasesY);
    return 0;
}

int PolyphaseSet::split(int count, IMG<float, 1>* const* planes, int phasesX, int phasesY) {
    if (!countsValid(count, phasesX, phasesY) || !planesValid(count, planes)) return 4;
    const int W = planes[0]->roiWidth, H = planes[0]->roiHeight;
    if (W < phasesX || H < phasesY) return 4;
    // This deletes the previous sub-images before the planes are read, so planes must not point
    // into this same set.
    make(count, W, H, phasesX, phasesY);
    for (int i = 0; i < subCount(); ++i) {
        int a, b, p;
        phaseIndex(i, &a, &b, &p);
        const IMG<float, 1>& src = *planes[p];
        GIMG<float>& dst = *sub[i];
        dst.status = prim::downsampleNearest(src.roiPixel(a, b), src.step, {W - a, H - b},
                                             dst.roiData, dst.step, dst.roiSize(), nx, ny);
    }
    return 0;
}

int PolyphaseSet::merge(int count, IMG<float, 1>* const* planes) {
    if (count != nPlanes) return 4;
    if (nx < 2 || nx > 4) return 7;
    if (!planesValid(count, planes)) return 4;
    if (count < 1) return 0;
    const int W = planes[0]->roiWidth, H = planes[0]->roiHeight;
    const int sw = sub[0]->roiWidth, sh = sub[0]->roiHeight;
    // Bounded by both sizes, since the planes may differ in size from those the set was made for.
    const int rows = std::min(H / ny, sh), cols = std::min(W / nx, sw);
    auto at = [&](int a, int b, int p) -> const GIMG<float>& {
        return *sub[(b * nx + a) * nPlanes + p];
    };

    for (int p = 0; p < count; ++p) {
        IMG<float, 1>& plane = *planes[p];
        for (int b = 0; b < ny; ++b) {
            if (nx == 2) {
                // One row more than the whole ones, for the last partial row when H is not a
                // multiple of ny.
                for (int k = 0; k <= rows && k < sh; ++k) {
                    const int r = b + ny * k;
                    if (r >= H) break;
                    if (cols > 0) {
                        scatterRow<2>(at(0, b, p), k, plane, r, 0, cols);
                        scatterRow<2>(at(1, b, p), k, plane, r, 1, cols);
                    }
                    // For W = 7 the pairs fill columns 0 to 5, and column 6, being even, belongs
                    // to phase 0.
                    if (W & 1) plane.roiRow(r)[W - 1] = at(0, b, p).roiRow(k)[sw - 1];
                }
            } else {
                if (cols < 1) continue;
                for (int a = 0; a < nx; ++a)
                    for (int k = 0; k < rows; ++k) {
                        if (nx == 3)
                            scatterRow<3>(at(a, b, p), k, plane, b + ny * k, a, cols);
                        else
                            scatterRow<4>(at(a, b, p), k, plane, b + ny * k, a, cols);
                    }
            }
        }
    }
    return 0;
}

int PolyphaseSet::average(int count, IMG<float, 1>* const* planes) {
    if (count != nPlanes || !planesValid(count, planes)) return 4;
    if (count < 1) return 0;
    for (int p = 0; p < count; ++p)
        if (!sameSize(planes[p], sub[0])) return 4;
    // For 2 x 2 phases this is 0.25.
    const float scale = (1.0f / static_cast<float>(ny)) / static_cast<float>(nx);
    for (int p = 0; p < count; ++p) {
        IMG<float, 1>& plane = *planes[p];
        const prim::Size size = plane.roiSize();
        // The sub-images and the plane share the size checked above.
        prim::dropStatus(prim::set(0.0f, plane.roiData, plane.step, size));
        for (int b = 0; b < ny; ++b)
            for (int a = 0; a < nx; ++a) {
                const GIMG<float>& s = *sub[(b * nx + a) * nPlanes + p];
                prim::dropStatus(prim::add(s.roiData, s.step, plane.roiData, plane.step, size));
            }
        plane.status = prim::mulC(scale, plane.roiData, plane.step, size);
    }
    return 0;
}
