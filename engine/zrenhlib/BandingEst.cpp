/*
 * Measures one offset per image line and colour channel of an interleaved three-channel image, and
 * subtracts such offsets again. The estimate unpacks one channel at a time into a 16-bit plane
 * whose rows are the lines to judge, turning the image when these are columns, and estBandingLines
 * fills one LineEstimate per plane row. Table entries are written twice: first from each channel
 * alone, then from the three estimates of a line together. Subtraction shares no state with this
 * and works from the table alone.
 */
#include "BandingEst.h"

#include "callframe.h"
#include "psformat.h"
#include "zrimage.h"
#include "zrthreads.h"

#include <algorithm>
#include <climits>
#include <memory>
#include <new>

namespace {

constexpr int kChannelStep = 33332; // positions 33334, 66666, 99998 after the three channels
constexpr int kFinalStep = 100000;
constexpr int kPlaneScale8 = 127; // 8-bit sample to plane units, and table entries back
constexpr int kTransposeBlock = 16;

template <class P> inline const P* pixelRow(const PSImage* img, int y) {
    return reinterpret_cast<const P*>(img->pixels + static_cast<ptrdiff_t>(y) * img->rowBytes);
}
template <class P> inline P* pixelRow(PSImage* img, int y) {
    return reinterpret_cast<P*>(img->pixels + static_cast<ptrdiff_t>(y) * img->rowBytes);
}

inline short planeValue(uint8_t v) {
    // The largest product, 255 * 127 = 32385, still fits a short.
    return static_cast<short>(v * kPlaneScale8);
}
inline short planeValue(uint16_t v) {
    // Full scale 32768 does not fit a short, so it shares 32767 with the sample value below it.
    return static_cast<short>(std::min<int>(v, 32767));
}

// Channel c of every pixel into the plane: pixel (x, y) to plane (x, y), or to (y, x) when
// transposing (then blocks of image rows fill short runs of every plane row).
template <class S>
void channelToPlane(const PSImage* img, int c, bool transpose, IMG<short, 1>* plane) {
    const int w = img->width, h = img->height;
    const bool par = zr::worthThreads(static_cast<long long>(w) * h);
    if (!transpose) {
#pragma omp parallel for schedule(static) if (par) default(none) shared(img, c, plane, w, h)
        for (int y = 0; y < h; ++y) {
            const S* src = pixelRow<S>(img, y) + c;
            short* dst = plane->roiRow(y);
            for (int x = 0; x < w; ++x) dst[x] = planeValue(src[3 * x]);
        }
        return;
    }
    const int blocks = (h + kTransposeBlock - 1) / kTransposeBlock;
#pragma omp parallel for schedule(static) if (par) default(none) shared(img, c, plane, w, h, blocks)
    for (int b = 0; b < blocks; ++b) {
        // A height of 20 gives two blocks, of 16 and 4 rows; the shorter n keeps src from pointing
        // past the last image row.
        const int y0 = b * kTransposeBlock, n = h - y0 < kTransposeBlock ? h - y0 : kTransposeBlock;
        const S* src[kTransposeBlock];
        for (int k = 0; k < n; ++k) src[k] = pixelRow<S>(img, y0 + k) + c;
        for (int x = 0; x < w; ++x) {
            // Each block writes only columns y0 to y0 + n - 1, so threads share plane rows but
            // never a sample.
            short* dst = plane->roiRow(x) + y0;
            for (int k = 0; k < n; ++k) dst[k] = planeValue(src[k][3 * x]);
        }
    }
}

struct VectorFree {
    void operator()(LineEstimate* p) const { prim::freeVector(p); }
};

} // namespace

int bandingEstimate(ProgressInfo* info, const PSImage* img, bool columns, int strength,
                    int32_t* table) {
    zr::startProgress(info);
    const bool is8bit = img->format == 1;
    {
        // Every line to estimate is a row of the plane.
        GIMG<short> plane(columns ? img->height : img->width, columns ? img->width : img->height);
        // With columns set, a 600 x 400 image gives a plane 400 wide with 600 rows, and so 600
        // table triples.
        const int lines = plane.roiHeight;
        const BandingParams params = bandingParams(strength);
        // The three channels' estimates of every line, judged together after the last channel.
        std::unique_ptr<LineEstimate, VectorFree> perLine(
            prim::mallocVector<LineEstimate>(3 * lines));
        if (!perLine) throw std::bad_alloc();
        LineEstimate* const estimates[3] = {perLine.get(), perLine.get() + lines,
                                            perLine.get() + 2 * static_cast<ptrdiff_t>(lines)};
        // Plane units back to 8-bit sample units, truncated toward zero.
        const auto store = [&](int i, int c, int32_t offset) {
            // 8-bit samples entered the plane times 127, so an offset of 300 is stored as 2 and
            // -300 as -2; 16-bit offsets need no scaling.
            table[3 * static_cast<ptrdiff_t>(i) + c] = is8bit ? offset / kPlaneScale8 : offset;
        };
        for (int c = 0; c < 3; ++c) {
            if (is8bit)
                channelToPlane<uint8_t>(img, c, columns, &plane);
            else
                channelToPlane<uint16_t>(img, c, columns, &plane);
            estBandingLines(params, &plane, estimates[c]);
            // Leaving here skips the store below, so the channel just estimated does not reach the
            // table.
            if (!advanceProgress(info, kChannelStep)) return zr::kNotDone;
            // Each channel on its own, until all three can be judged together.
            for (int i = 0; i < lines; ++i) store(i, c, lineOffset(estimates[c][i]));
        }
        // Replaces every entry stored per channel. Nothing in this loop can cancel, so a finished
        // table never mixes single and joint offsets.
        for (int i = 0; i < lines; ++i) {
            const LineEstimate line[3] = {estimates[0][i], estimates[1][i], estimates[2][i]};
            int32_t offsets[3];
            jointLineOffsets(line, offsets);
            for (int c = 0; c < 3; ++c) store(i, c, offsets[c]);
        }
    }
    // The result is ignored because the table is already complete.
    advanceProgress(info, kFinalStep);
    return zr::kDone;
}

namespace {

template <class S> void subtractTable(PSImage* img, bool rows, const int32_t* table, int maxValue) {
    const int w = img->width, h = img->height;
    const bool par = zr::worthThreads(static_cast<long long>(w) * h);
#pragma omp parallel for schedule(static) if (par) default(none)                                   \
    shared(img, rows, table, maxValue, w, h)
    for (int y = 0; y < h; ++y) {
        S* p = pixelRow<S>(img, y);
        for (int x = 0; x < w; ++x) {
            const int32_t* o = table + 3 * static_cast<ptrdiff_t>(rows ? y : x);
            for (int c = 0; c < 3; ++c) {
                // 64 bits, since an offset near the int32_t limits would overflow an int. An 8-bit
                // sample of 250 with offset -10 gives 260 and is stored as 255.
                const int64_t v = int64_t{p[3 * x + c]} - o[c];
                p[3 * x + c] = static_cast<S>(std::clamp<int64_t>(v, 0, maxValue));
            }
        }
    }
}

} // namespace

BandingParams bandingParams(int strength) {
    const int s = std::max(0, strength);
    const int c = std::min(s, 80);
    // The two branches meet at s = 5, where 127 * 5 + 635 = 1270; s = 10 gives 1905. The limit
    // keeps growing after c stops at 80, hence the 64-bit product and the cap at INT_MAX.
    const int64_t limit = s <= 5 ? 1270 : int64_t{127} * s + 635;
    return {2 * c, c, static_cast<int32_t>(std::min<int64_t>(limit, INT_MAX)), 8.0f, 31877, 508};
}

int zrBandingSub(PSImage* hostImage, int rows, const int32_t* table) {
    // The table's length cannot be checked here: the caller must supply 3 * height entries for
    // rows, 3 * width for columns.
    if (!table || !psIsPackedRgb(hostImage)) return zr::kRefused;
    if (hostImage->format == 1)
        subtractTable<uint8_t>(hostImage, rows != 0, table, 255);
    else
        subtractTable<uint16_t>(hostImage, rows != 0, table, 32768);
    return zr::kDone;
}
