/*
 * Builds Gaussian kernels and masks and runs the engine's spatial and temporal filters on float or
 * 16-bit images. The separable filters make one pass per axis through an intermediate image, while
 * the toggle and temporal filters work in place and keep copies of the values they still need.
 * Most pixel work is left to the primitives; the code here chooses kernel sizes, arranges borders
 * and fixes the order of the steps.
 */
#include "zrfilters.h"

#include "prim_filter.h"
#include "prim_elementwise.h"
#include "prim_morphology.h"
#include "prim_pixelops.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>

// The peak sits at index n / 2, so an even n has one more tap before it than after it. The taps
// are divided by their sum and add up to about 1. sigma must not be 0: the centre exponent would
// be 0 / 0 and the sum would spread NaN to the whole kernel.
void gaussianKernel(float* k, int n, float sigma) {
    if (n < 1) return;
    const int c = n / 2;
    const float s = sigma * sigma;
    float sum = 0.0f;
    for (int i = 0; i < n; ++i) {
        const double d = i - c;
        k[i] = static_cast<float>(std::exp(-0.5 * d * d / s));
        sum += k[i];
    }
    for (int i = 0; i < n; ++i) k[i] /= sum;
}

// These taps are truncated and not normalised; the returned sum tells the caller their total
// weight. With n = 3, sigma = 1 and scale = 100 they are 60, 100, 60 and the result is 220.
int gaussianKernel16s(int16_t* k, int n, float sigma, int scale) {
    if (n <= 0) return 0;
    const int c = n / 2;
    const float s = sigma * sigma;
    int sum = 0;
    for (int i = 0; i < n; ++i) {
        const double d = i - c;
        double v = std::trunc(std::exp(-0.5 * d * d / s) * scale);
        v = std::min(std::max(v, double(INT16_MIN)), double(INT16_MAX));
        // A NaN passes through the clamp above and becomes 0 here. With sigma 0 this happens to
        // the centre tap while the others underflow to 0, so the returned sum is 0.
        k[i] = static_cast<int16_t>(v == v ? v : 0);
        sum += k[i];
    }
    return sum;
}

namespace {

// Normalised taps of a blur kernel of odd length L: exp(-0.5 d^2 / sigma^2) in double for
// d = -L/2..L/2, stored as float and divided by their float sum.
void blurTaps(double sigma, int L, float* k) {
    const int r = L / 2;
    float sum = 0.0f;
    for (int i = 0; i < L; ++i) {
        const double d = i - r;
        k[i] = static_cast<float>(std::exp(-0.5 * d * d / (sigma * sigma)));
        sum += k[i];
    }
    for (int i = 0; i < L; ++i) k[i] /= sum;
}

// trunc(4 sigma) for a sigma above 0.4; large sigmas are capped well above the longest kernel.
int fourSigma(double sigma) {
    // The cap is applied in double, before the cast, because a huge or infinite sigma would not
    // fit an int.
    return static_cast<int>(std::min(4.0 * sigma, 1000.0));
}

// Copies rows [y0, y1) of one image into another of the same size.
void copyRows(const IMG<float, 1>& src, IMG<float, 1>& dst, int y0, int y1) {
    if (y1 > y0)
        // Bands of the image itself; an empty one is refused without a write.
        prim::dropStatus(prim::copy<float>(src.dataRow(y0), src.step, dst.dataRow(y0), dst.step,
                                           {src.width, y1 - y0}));
}

// Copies columns [x0, x1) at full height, for the side margins that the row pass leaves out.
void copyColumns(const IMG<float, 1>& src, IMG<float, 1>& dst, int x0, int x1) {
    if (x1 > x0)
        prim::dropStatus(prim::copy<float>(src.data + x0, src.step, dst.data + x0, dst.step,
                                           {x1 - x0, src.height}));
}

} // namespace

// Blurs vertically from img into t, then horizontally from t back into img. An axis whose sigma is
// not above 0.4 is only copied. Pixels nearer to an edge than that axis's kernel radius are not
// filtered along it; the larger radius is returned so the caller knows the width of that margin.
// If neither sigma passes, img is untouched and the result is 0.
int gaussianBlur(IMG<float, 1>& img, float sigmaX, float sigmaY) {
    const double sx = sigmaX, sy = sigmaY; // a float 0.4 is just above the double 0.4
    if (!(sx > 0.4) && !(sy > 0.4)) return 0;
    const int W = img.width, H = img.height;
    IMG<float, 1> t(W, H);
    float k[17];
    int radius = 0;

    if (sy > 0.4) {
        const int g = fourSigma(sy);
        // sigma 1 gives g = 4 and 7 taps here, but 5 taps in the row pass, which uses g | 1. Both
        // lengths are odd and at most 17, the size of k.
        const int L = std::min(std::max(2 * (g / 2) + 3, 5), 17);
        const int r = L / 2;
        blurTaps(sy, L, k);
        if (H - 2 * r > 0) {
            t.status = prim::filterColumn(img.dataRow(r), img.step, t.dataRow(r), t.step,
                                          {W, H - 2 * r}, k, L, r);
            copyRows(img, t, 0, r);
            copyRows(img, t, H - r, H);
        } else {
            // The image is too low for a single full kernel. t must still be filled, since the
            // second pass reads all of it, and the radius is reported as if the pass had run.
            copyRows(img, t, 0, H);
        }
        radius = r;
    } else {
        copyRows(img, t, 0, H);
    }

    if (sx > 0.4) {
        const int g = fourSigma(sx);
        const int L = std::min(std::max(g | 1, 5), 17);
        const int r = L / 2;
        blurTaps(sx, L, k);
        if (W - 2 * r > 0) {
            // The row pass covers the full height, so the top and bottom margins skipped by the
            // column pass are still blurred horizontally.
            img.status = prim::filterRow(t.data + r, t.step, img.data + r, img.step, {W - 2 * r, H},
                                         k, L, r);
            copyColumns(t, img, 0, r);
            copyColumns(t, img, W - r, W);
        } else {
            copyRows(t, img, 0, H);
        }
        radius = std::max(radius, r);
    } else {
        // Without a row pass the vertical result is still in t and has to be brought back.
        copyRows(t, img, 0, H);
    }
    return radius;
}

namespace {

// Evaluates the Gaussian at each cell and lets `value` turn it into the sample type. The third
// factor is a variance, not a sigma. The caller owns the returned vector and releases it with
// prim::freeVector; failure throws and never returns null. The limit 46340 is the largest n whose
// square fits an int.
template <class T, class Value> T* gaussianMask(float variance, int n, Value value) {
    // n x n must be a positive int; anything else fails like an empty allocation.
    T* mask = n > 0 && n <= 46340 ? prim::mallocVector<T>(n * n) : nullptr;
    if (!mask) throw zr::Fault::VectorOutOfMemory;
    // The centre is the true middle, 1.5 for n = 4 and 2 for n = 5, so even masks are symmetric
    // too.
    const float c = 0.5f * static_cast<float>(n) - 0.5f;
    for (int row = 0; row < n; ++row)
        for (int col = 0; col < n; ++col) {
            const float dx = static_cast<float>(col) - c, dy = static_cast<float>(row) - c;
            const float r2 = dx * dx + dy * dy;
            const float e = std::exp(-0.5f * r2 / variance);
            mask[static_cast<size_t>(row) * n + col] = value(e);
        }
    return mask;
}

// The range is tested before the cast because converting an out-of-range float to an integer is
// undefined. The largest int32_t rounds up to 2^31 as a float, so the test needs >= to catch that
// value. NaN gives 0.
template <class T> T truncSaturate(float v) {
    if (!(v == v)) return 0;
    v = std::trunc(v);
    if (v <= static_cast<float>(std::numeric_limits<T>::min()))
        return std::numeric_limits<T>::min();
    if (v >= static_cast<float>(std::numeric_limits<T>::max()))
        return std::numeric_limits<T>::max();
    return static_cast<T>(v);
}

} // namespace

// An odd n has 255 at its centre. An even n has no cell there: n = 2 with variance 1 gives
// exp(-0.25) * 255, truncated to 198, in all four cells.
uint8_t* gaussianMask8u(float variance, int n) {
    return gaussianMask<uint8_t>(variance, n,
                                 [](float e) { return truncSaturate<uint8_t>(e * 255.0f); });
}

// Stores (e - 1) * scale: zero at the centre and negative around it, an inverted Gaussian. Kept
// as the toolkit has always defined it; callers wanting a peak add scale back.
int32_t* gaussianMask32s(float variance, int n, int scale) {
    // With scale 1000, a cell where e is 0.6065 stores -393; truncation goes toward zero.
    const float s = static_cast<float>(scale);
    return gaussianMask<int32_t>(variance, n,
                                 [s](float e) { return truncSaturate<int32_t>((e - 1.0f) * s); });
}

namespace {

// Frees what filterSeparableBorder allocated, on every return path.
struct SeparableBuffers {
    // This one comes from mallocImage8u and goes back through freeImage; the four below are
    // vectors and need freeVector.
    uint8_t* work = nullptr;
    void* rowPtr = nullptr;
    void* colPtr = nullptr;
    uint8_t* rowBuf = nullptr;
    uint8_t* colBuf = nullptr;
    ~SeparableBuffers() {
        prim::freeImage(work);
        prim::freeVector(rowPtr);
        prim::freeVector(colPtr);
        prim::freeVector(rowBuf);
        prim::freeVector(colBuf);
    }
};

// Image row standing at row position r (any integer) under a mirror or wrap border.
int borderRow(int r, int H, BorderMode mode) {
    // For H = 4, replicate sends row -2 to 0 and row 5 to 3.
    if (mode == kBorderModeReplicate) return std::min(std::max(r, 0), H - 1);
    // The remainder of a negative number is negative in C++, hence the added H and second modulo:
    // row -1 of 4 becomes 3.
    if (mode == kBorderModeWrap) return static_cast<int>(((int64_t(r) % H) + H) % H);
    // For H = 4 the period is 8: row -1 gives q = 7 and row 0, row 5 gives q = 5 and row 2. 64
    // bits keep 2 * H from overflowing.
    const int64_t period = 2 * int64_t(H); // mirror, edge repeated
    const int q = static_cast<int>(((r % period) + period) % period);
    return q < H ? q : static_cast<int>(period - 1 - q);
}

// Row pass into the work rows, then the column pass over row pointers that stand for the
// rows above and below the image without copying them.
template <class T>
int separableBorder(const T* src, int srcStep, T* dst, int dstStep, prim::Size size,
                    const T* kernelY, int lengthY, const T* kernelX, int lengthX, BorderMode mode,
                    T borderValue, int divisor) {
    const int W = size.width, H = size.height;
    if (lengthX < 1 || lengthY < 1) return prim::kSizeErr;
    // A column kernel of 5 taps needs 2 rows above and 2 below the image. With 4 taps, e is 1 and
    // aY is 1, so 1 row above and 2 below. The horizontal anchor aX follows the same rule.
    const int mY = lengthY / 2, e = lengthY % 2 == 0 ? 1 : 0, aY = mY - e;
    const int aX = lengthX % 2 ? lengthX / 2 : lengthX / 2 - 1;
    SeparableBuffers b;

    // Work rows: aY above the image rows, aY + e below (H + lengthY - 1 in all).
    const int workRows = H + 2 * mY;
    int workStep = 0;
    // The row length in bytes must fit an int. An empty or oversized image skips the allocation
    // and therefore ends as kMemAllocErr.
    if (W > 0 && H > 0 && W <= INT_MAX / int(sizeof(T)) && workRows > 0)
        b.work = prim::mallocImage8u(W * int(sizeof(T)), workRows, &workStep);
    if (!b.work) return prim::kMemAllocErr;
    T* work = reinterpret_cast<T*>(b.work);
    auto workRow = [&](int i) { return prim::rowAt(work, workStep, i); };
    // The work buffer is sized for these rows; an empty band is refused without a write.
    prim::dropStatus(prim::set<T>(T(0), work, workStep, {W, workRows - e}));

    const int colCount = H + lengthY - 1;
    b.rowPtr = prim::mallocVectorBytes(H, sizeof(T*));
    b.colPtr = prim::mallocVectorBytes(colCount, sizeof(T*));
    if (!b.rowPtr || !b.colPtr) return prim::kMemAllocErr;
    T** rowPtr = static_cast<T**>(b.rowPtr);
    T** colPtr = static_cast<T**>(b.colPtr);
    // Both tables point at the same work rows: the row pass writes through rowPtr, and the column
    // pass reads the result through colPtr, shifted by the aY border entries.
    for (int i = 0; i < H; ++i) rowPtr[i] = colPtr[aY + i] = workRow(aY + i);

    int rowBytes = 0, colBytes = 0;
    if (int s = prim::filterRowBorderPipelineBufferSize<T>(size, lengthX, &rowBytes)) return s;
    if (int s = prim::filterColumnPipelineBufferSize<T>(size, lengthY, &colBytes)) return s;
    b.rowBuf = prim::mallocVector<uint8_t>(rowBytes);
    b.colBuf = prim::mallocVector<uint8_t>(colBytes);
    if (!b.rowBuf || !b.colBuf) return prim::kMemAllocErr;

    const int below = aY + e;
    prim::BorderType kitBorder;
    switch (mode) {
    case kBorderModeConstant:
        kitBorder = prim::kBorderConst;
        // A constant border has work rows of its own. They enter the column pass as they are,
        // without having been filtered by kernelX.
        for (int j = 0; j < aY; ++j) colPtr[j] = workRow(j);
        for (int j = 0; j < below; ++j) colPtr[aY + H + j] = workRow(aY + H + j);
        // The work rows were cleared to zero above, so a zero border needs no second fill.
        if (borderValue != T(0)) {
            if (aY > 0) prim::dropStatus(prim::set<T>(borderValue, workRow(0), workStep, {W, aY}));
            if (below > 0)
                prim::dropStatus(prim::set<T>(borderValue, workRow(aY + H), workStep, {W, below}));
        }
        break;
    case kBorderModeReplicate:
    case kBorderModeMirror:
    case kBorderModeWrap:
        kitBorder = mode == kBorderModeReplicate ? prim::kBorderRepl
                    : mode == kBorderModeMirror  ? prim::kBorderMirrorRepeat
                                                 : prim::kBorderWrap;
        // The border entries alias image rows that the row pass fills later, which is why the
        // tables can be completed first. For H = 4, 5 taps and mirror, the column pass sees rows
        // 1, 0, 0, 1, 2, 3, 3, 2.
        for (int j = 0; j < aY; ++j) colPtr[j] = workRow(aY + borderRow(j - aY, H, mode));
        for (int j = 0; j < below; ++j)
            colPtr[aY + H + j] = workRow(aY + borderRow(H + j, H, mode));
        break;
    // An unknown mode is refused before src is read or dst written.
    default:
        return prim::kBorderModeErr;
    }

    int s;
    // The float pipelines take no divisor, so float kernels must carry their own normalisation.
    // The integer branch hands the same divisor to both passes.
    if constexpr (std::is_same_v<T, float>) {
        s = prim::filterRowBorderPipeline(src, srcStep, rowPtr, size, kernelX, lengthX, aX,
                                          kitBorder, borderValue, b.rowBuf);
        if (!s)
            s = prim::filterColumnPipeline(colPtr, dst, dstStep, size, kernelY, lengthY, b.colBuf);
    } else {
        s = prim::filterRowBorderPipeline(src, srcStep, rowPtr, size, kernelX, lengthX, aX,
                                          kitBorder, borderValue, divisor, b.rowBuf);
        if (!s)
            s = prim::filterColumnPipeline(colPtr, dst, dstStep, size, kernelY, lengthY, divisor,
                                           b.colBuf);
    }
    return s;
}

} // namespace

// The vertical kernel comes before the horizontal one in the argument list. The 1 passed as
// divisor is not used for float.
int filterSeparableBorder(const float* src, int srcStep, float* dst, int dstStep, prim::Size size,
                          const float* kernelY, int lengthY, const float* kernelX, int lengthX,
                          BorderMode mode, float borderValue) {
    return separableBorder(src, srcStep, dst, dstStep, size, kernelY, lengthY, kernelX, lengthX,
                           mode, borderValue, 1);
}

int filterSeparableBorder(const int16_t* src, int srcStep, int16_t* dst, int dstStep,
                          prim::Size size, const int16_t* kernelY, int lengthY,
                          const int16_t* kernelX, int lengthX, BorderMode mode, int16_t borderValue,
                          int16_t divisor) {
    return separableBorder(src, srcStep, dst, dstStep, size, kernelY, lengthY, kernelX, lengthX,
                           mode, borderValue, divisor);
}

namespace {

// The outer frame repeats its inner neighbour: rows first, then columns.
void replicateFrame(IMG<float, 1>& img) {
    const int W = img.width, H = img.height;
    std::memcpy(img.dataRow(0), img.dataRow(1), sizeof(float) * W);
    std::memcpy(img.dataRow(H - 1), img.dataRow(H - 2), sizeof(float) * W);
    // This loop includes the two rows just copied, so each corner ends up with the value of its
    // diagonal inner neighbour.
    for (int y = 0; y < H; ++y) {
        float* r = img.dataRow(y);
        r[0] = r[1];
        r[W - 1] = r[W - 2];
    }
}

// Applies a 3x3 operation n times to the interior, in place. The frame supplies the outer
// neighbours, so it is rebuilt after each round; otherwise the next round would read stale values.
// Images under 3 pixels in either direction have no interior and stay unchanged.
template <class Morph> void iterate(IMG<float, 1>& img, int n, Morph morph) {
    if (img.width < 3 || img.height < 3) return;
    for (int i = 0; i < n; ++i) {
        // The morphology allocates a row buffer: its failure must not pass unseen.
        zr::check(morph(img.dataRow(1) + 1, img.step, prim::Size{img.width - 2, img.height - 2}));
        replicateFrame(img);
    }
}

void copyWhole(const IMG<float, 1>& src, IMG<float, 1>& dst) {
    dst.status = prim::copy<float>(src.data, src.step, dst.data, dst.step, {src.width, src.height});
}

} // namespace

// Replaces each pixel by its local maximum D or local minimum E, whichever is closer, which
// steepens edges. n rounds widen the neighbourhood to 2n + 1 pixels away from the borders, and n
// stops at 32. With X = 4, E = 1 and D = 10 the distances are 6 and 3, so the pixel becomes 1.
int toggleContrast(IMG<float, 1>& x, int iterations) {
    if (iterations <= 0) return 1;
    const int n = std::min(iterations, 32);
    const int W = x.width, H = x.height;
    const prim::Size all{W, H};
    IMG<float, 1> d(W, H), e(W, H), u(W, H), v(W, H);
    GIMG<uchar> m(W, H);
    copyWhole(x, d);
    iterate(d, n, prim::dilate3x3);
    copyWhole(x, e);
    iterate(e, n, prim::erode3x3);
    // The in-place subtraction overwrites its second operand, so u starts as a copy of D and v as
    // a copy of X.
    copyWhole(d, u);
    u.status = prim::sub(x.data, x.step, u.data, u.step, all); // D - X
    copyWhole(x, v);
    v.status = prim::sub(e.data, e.step, v.data, v.step, all); // X - E
    m.status = prim::compareGreater(u.data, u.step, v.data, v.step, m.data, m.step, all);
    // x may be overwritten now that both differences exist. It receives D first and then E where D
    // is strictly farther away, so a tie keeps D.
    copyWhole(d, x);
    x.status = prim::copyMasked<float>(e.data, e.step, x.data, x.step, all, m.data, m.step);
    return 1;
}

namespace {

// Replaces each frame by a weighted sum of itself and its two neighbours on either side, in place.
// The first two and last two frames lack neighbours and stay as they are. The frames need the size
// of frames[0], which sizes the buffers. The weights are not normalised here, and the result is 0
// whether or not anything was filtered.
template <int C, class Frame>
int temporal(Frame* const* frames, int count, const TemporalWeights* w) {
    if (count < 5 || !frames || !w) return 0;
    const int W = frames[0]->width, H = frames[0]->height;
    IMG<float, C> r0(W, H), r1(W, H), r2(W, H), p(W, H);
    IMG<float, C>* ring[3] = {&r0, &r1, &r2}; // frame j (unfiltered) sits in slot j % 3
    auto toRing = [&](int j) {
        const Frame* f = frames[j];
        IMG<float, C>* r = ring[j % 3];
        r->status = prim::copy<float, C>(f->roiData, f->step, r->roiData, r->step, f->roiSize());
    };
    toRing(0);
    toRing(1);
    // Seven frames give i = 2, 3 and 4; five give frame 2 alone.
    for (int i = 2; i <= count - 3; ++i) {
        // The original is saved before the frame is changed. Its slot held frame i - 3, which is
        // no longer needed, while frames i - 1 and i - 2 stay in the other two.
        toRing(i);
        Frame* f = frames[i];
        const prim::Size roi = f->roiSize();
        auto addWeighted = [&](const float* src, int srcStep, float weight) {
            // The product goes to the scratch image p, so the saved frames and the later frames
            // keep their unfiltered samples.
            p.status = prim::mulC<C>(src, srcStep, weight, p.roiData, p.step, roi);
            f->status = prim::add<C>(p.roiData, p.step, f->roiData, f->step, roi);
        };
        // Scaling the frame itself has to come first, because the four weighted neighbours are
        // then added onto it.
        f->status = prim::mulC<C>(w->w[2], f->roiData, f->step, roi);
        addWeighted(ring[(i - 2) % 3]->roiData, ring[(i - 2) % 3]->step, w->w[0]);
        addWeighted(ring[(i - 1) % 3]->roiData, ring[(i - 1) % 3]->step, w->w[1]);
        // Later frames have not been filtered yet and can be read directly, without the ring.
        addWeighted(frames[i + 1]->roiData, frames[i + 1]->step, w->w[3]);
        addWeighted(frames[i + 2]->roiData, frames[i + 2]->step, w->w[4]);
    }
    return 0;
}

} // namespace

int temporalFilter5(GIMG<float>* const* frames, int count, const TemporalWeights* w) {
    return temporal<1>(frames, count, w);
}

int temporalFilter5(IMG3<float>* const* frames, int count, const TemporalWeights* w) {
    return temporal<3>(frames, count, w);
}
