/*
 * Turns a packed RGB preview in place into one channel, one luma or chroma plane, or a chroma-only
 * picture, and brightens or stretches it when the target is 2 or more. RGB channel views and
 * first-plane views are written as grey and then pass through autoLevel, which works on the packed
 * buffer. Chroma views split the buffer into work planes, measure how far they lie from 128,
 * stretch them there and write the result back last. The work planes live for one planeView call,
 * and the functions keep no state between calls.
 */
#include "previewlevels.h"

#include "prim_arith8u16u.h"
#include "prim_colour8u.h"
#include "zrthreads.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr int kNeutral = 128;

inline uint8_t* rowOf(uint8_t* rgb, int rowBytes, int y) {
    return rgb + static_cast<ptrdiff_t>(y) * rowBytes;
}

// Stretch factor f (8..32, in eighths) for the larger one-sided chroma mean m, or 0 for none.
int stretchFactor(double m, double target) {
    // The + 1 keeps the division finite for a plane with no chroma. With m = 9 and target = 20, d
    // is 2 and f is 16, a gain of 2.
    const double d = std::min(4.0, target / (m + 1));
    if (!(d > 1.12)) return 0;
    return static_cast<int>(std::min(120.0, std::trunc(8 * d)));
}

void applyStretch(IMG<uchar, 1>* p, int f) {
    // Subtracting before multiplying leaves 128 in place when f divides 1024: for f = 16, sub is
    // 64, so 128 becomes 64 * 16 / 8 = 128 and 138 becomes 148. For other factors the truncated
    // quotient puts neutral slightly lower, as f = 24 gives 42 * 3 = 126. f must be at least 8, or
    // sub would leave the 0..127 range.
    const uchar sub = static_cast<uchar>(kNeutral - 1024 / f);
    p->status = prim::subCSfs<1, uchar>(sub, p->roiData, p->step, p->roiSize(), 0);
    p->status =
        prim::mulCSfs<1, uchar>(static_cast<uchar>(f), p->roiData, p->step, p->roiSize(), 3);
}

// Mean of max(0, p - 128) (above) or of max(0, 128 - p) over the plane, through tmp.
double oneSidedMean(const IMG<uchar, 1>* p, GIMG<uchar>* tmp, bool above) {
    // The saturating subtraction supplies the max(0, ...), so pixels on the other side count as
    // zeros in the mean. p is only read; tmp is overwritten and must be at least as large as p.
    const prim::Size roi = p->roiSize();
    if (above)
        tmp->status =
            prim::subCSfs<1, uchar>(p->roiData, p->step, kNeutral, tmp->roiData, tmp->step, roi, 0);
    else
        tmp->status = prim::subCRevSfs<1, uchar>(p->roiData, p->step, kNeutral, tmp->roiData,
                                                 tmp->step, roi, 0);
    double m = 0;
    // The buffers here are checked at the export and the planes are this call's own: the
    // primitives below cannot refuse them.
    prim::dropStatus(prim::mean<1>(tmp->roiData, tmp->step, roi, &m));
    return m;
}

// The three work planes, stacked in one allocation so they share one row step.
struct WorkPlanes {
    // Must stay declared before p0, p1 and p2: members are initialised in declaration order, and
    // the planes take their row addresses and step from it.
    GIMG<uchar> all;
    GIMG<uchar> p0, p1, p2;
    WorkPlanes(int w, int h)
        : all(w, 3 * h), p0(w, h, all.dataRow(0), all.step), p1(w, h, all.dataRow(h), all.step),
          p2(w, h, all.dataRow(2 * h), all.step) {}
    // The returned array belongs to this object, so it must not be used after the object is gone.
    uint8_t* const* pointers() {
        ptrs[0] = p0.roiData;
        ptrs[1] = p1.roiData;
        ptrs[2] = p2.roiData;
        return ptrs;
    }
    uint8_t* ptrs[3] = {};
};

void toGDbDr(const uint8_t* rgb, int rowBytes, int w, int h, WorkPlanes* planes) {
    const bool par = zr::worthThreads(static_cast<long long>(w) * h);
#pragma omp parallel for schedule(static) if (par) default(none) shared(rgb, rowBytes, w, h, planes)
    for (int y = 0; y < h; ++y) {
        const uint8_t* s = rgb + static_cast<ptrdiff_t>(y) * rowBytes;
        uchar* g = planes->p0.roiRow(y);
        uchar* db = planes->p1.roiRow(y);
        uchar* dr = planes->p2.roiRow(y);
        for (int x = 0; x < w; ++x) {
            const int r = s[3 * x], gv = s[3 * x + 1], b = s[3 * x + 2];
            g[x] = static_cast<uchar>(gv);
            // The halved difference lies in -127..127, so the sum stays in 1..255 and needs no
            // clamp. A difference of -3 halves to -1 and gives 127.
            db[x] = static_cast<uchar>((b - gv) / 2 + kNeutral);
            dr[x] = static_cast<uchar>((r - gv) / 2 + kNeutral);
        }
    }
}

} // namespace

int autoLevel(uint8_t* rgb, int rowBytes, int width, int height, double target) {
    const prim::Size roi{width, height};
    double means[3];
    prim::dropStatus(prim::mean<3>(rgb, rowBytes, roi, means));
    const double m = std::max({means[0], means[1], means[2]});
    // The small addend keeps a black buffer from dividing by zero; its huge gain then ends as 4
    // with an add of 42, so black becomes 42.
    double g = target / (m + 0.0001);
    int add = 0;
    if (g > 4) {
        // The minimum is taken before the cast, so a huge gain cannot overflow the int. Target 120
        // with mean 20 gives g just under 6, hence add = 20, and a sample of 20 ends at 80 + 20 =
        // 100.
        add = static_cast<int>(std::min(42.0, std::trunc((g - 4) * 10.5)));
        g = 4;
    }
    // Written as a negation so that a NaN gain also returns here.
    if (!(g > 1)) return zr::kDone;
    // Truncation to eighths can fall one step short: target 100 with mean 50 gives g just under 2,
    // so mul is 15 and the gain 1.875.
    const int mul = static_cast<int>(std::min(250.0, std::trunc(g * 8)));
    prim::dropStatus(prim::mulCSfs<3, uint8_t>(static_cast<uint8_t>(mul), rgb, rowBytes, roi, 3));
    if (add > 0)
        prim::dropStatus(
            prim::addCSfs<3, uint8_t>(static_cast<uint8_t>(add), rgb, rowBytes, roi, 0));
    return zr::kDone;
}

int rgbView(uint8_t* rgb, int rowBytes, int width, int height, int view, int target) {
    if (view > 0) {
        const int c = view - 1;
        const bool par = zr::worthThreads(static_cast<long long>(width) * height);
#pragma omp parallel for schedule(static) if (par) default(none)                                   \
    shared(rgb, rowBytes, width, height, c)
        for (int y = 0; y < height; ++y) {
            uint8_t* p = rowOf(rgb, rowBytes, y);
            for (int x = 0; x < width; ++x) {
                const uint8_t v = p[3 * x + c];
                p[3 * x] = p[3 * x + 1] = p[3 * x + 2] = v;
            }
        }
    }
    // After a channel view the three means are equal, so the gain follows the viewed channel
    // alone.
    if (target >= 2) autoLevel(rgb, rowBytes, width, height, target);
    return zr::kDone;
}

void stretchPlane(IMG<uchar, 1>* plane, double target) {
    GIMG<uchar> tmp(plane->roiWidth, plane->roiHeight);
    // Both calls share tmp. That works in either evaluation order, because each returns its mean
    // by value before the other overwrites the plane.
    const double m = std::max(oneSidedMean(plane, &tmp, true), oneSidedMean(plane, &tmp, false));
    if (const int f = stretchFactor(m, target)) applyStretch(plane, f);
}

void stretchPlanes(IMG<uchar, 1>* a, IMG<uchar, 1>* b, double target) {
    // Sized from a, so b must not be larger. One factor for both planes keeps the balance between
    // the two colour differences, and with it roughly the hue.
    GIMG<uchar> tmp(a->roiWidth, a->roiHeight);
    const double m = std::max(oneSidedMean(a, &tmp, true), oneSidedMean(b, &tmp, true));
    if (const int f = stretchFactor(m, target)) {
        applyStretch(a, f);
        applyStretch(b, f);
    }
}

int planeView(PlaneFamily family, uint8_t* rgb, int rowBytes, int width, int height, int view,
              int target) {
    if (view == 0) {
        if (target >= 2) autoLevel(rgb, rowBytes, width, height, target);
        return zr::kDone;
    }
    const prim::Size roi{width, height};
    // Allocated before anything is written to rgb; the cases below likewise write to rgb only
    // after their stretch has allocated its temporary.
    WorkPlanes planes(width, height);
    const int step = planes.all.step;
    if (family == PlaneFamily::YCbCr)
        prim::dropStatus(prim::rgbToYCbCr(rgb, rowBytes, planes.pointers(), step, roi));
    else
        toGDbDr(rgb, rowBytes, width, height, &planes);
    const double t = target;
    switch (view) {
    case 1:
        prim::dropStatus(prim::dupC1C3(planes.p0.roiData, step, rgb, rowBytes, roi));
        if (target >= 2) autoLevel(rgb, rowBytes, width, height, t);
        break;
    case 2:
        // A constant first plane removes brightness detail, so only colour remains; neutral chroma
        // comes out as grey 130 (1.164 * 112 = 130.368).
        prim::dropStatus(prim::set<uchar>(kNeutral, planes.p0.roiData, step, roi));
        if (target >= 2) stretchPlanes(&planes.p1, &planes.p2, t);
        prim::dropStatus(prim::yCbCrToRgb(planes.pointers(), step, rgb, rowBytes, roi));
        break;
    default: {
        GIMG<uchar>& p = view == 3 ? planes.p1 : planes.p2;
        if (target >= 2) stretchPlane(&p, t);
        prim::dropStatus(prim::dupC1C3(p.roiData, step, rgb, rowBytes, roi));
        break;
    }
    }
    return zr::kDone;
}
