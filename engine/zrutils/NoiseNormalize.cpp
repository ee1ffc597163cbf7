/*
 * Builds tables that stretch intensity where noise is low and compress it where noise is high, and
 * uses them to move packed RGB into three short planes and back. NoiseNormTables::setup must fill
 * the tables first; a forward conversion then looks up each sample, forms luma or green plus two
 * differences in a centred window, and replicates the padding. The way back computes the window
 * again, recombines the planes, clamps to the table range and looks up the inverse. Rows are
 * independent, so the conversions share them out among threads.
 */
#include "NoiseNormalize.h"

#include "planewindow.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

constexpr int kMax = kNoiseTableSize - 1; // 32767

// Noise level at intensity i (1..32767) in single precision: a square-root curve through the
// three levels, softly limited near black and white, clamped to [0.01, 0.1].
float noiseModel(int i, float shadow, float mid, float highlight, float k) {
    // The curve meets all three levels: 1.414 * sqrt(t) is 1 at t = 0.5, giving mid, and (1 -
    // 0.7071) / 0.2929 is 1 at t = 1, giving highlight.
    const float t = static_cast<float>(i) / 32767.0f;
    float L;
    if (t < 0.5f)
        L = shadow + 1.41421356f * (mid - shadow) * std::sqrt(t);
    else
        L = mid + (highlight - mid) / 0.29289323f * (std::sqrt(t) - 0.70710677f);
    // The floor keeps a zero level out of the divisions below. Where t is under k * L the level
    // drops to sqrt(t * k * L): with k = 1, L = 0.04 and t = 0.01 it becomes 0.02. kL is computed
    // again so that the limit near white starts from the already limited level.
    L = std::max(L, 1e-11f);
    float kL = k * L;
    if (t / kL < 1.0f) L = kL * std::sqrt(t / kL);
    kL = k * L;
    if ((1.0f - t) / kL < 1.0f) L = kL * std::sqrt((1.0f - t) / kL);
    return std::min(std::max(L, 0.01f), 0.1f);
}

// 15-bit table value to the nearest byte.
inline uint8_t toByte(int v) {
    // The cap is needed at the top: 32767 gives (32767 + 64) >> 7 = 256, which would wrap to 0 in
    // a byte.
    return static_cast<uint8_t>(std::min((v + 64) >> 7, 255));
}

inline int sampleIndex(uint8_t v) {
    return v * 128;
}
inline int sampleIndex(uint16_t v) {
    return std::min<int>(v, kMax);
}

template <class P>
int rgbToYuv(const P* pixels, int rowBytes, int width, int height, IMG<short, 1>* planes[3],
             NoiseNormTables* tables[3]) {
    const PlaneWindow win = centredWindow(*planes[0], width, height);
    const int16_t* fr = tables[0]->forward;
    const int16_t* fg = tables[1]->forward;
    const int16_t* fb = tables[2]->forward;
#pragma omp parallel for schedule(dynamic, 1) default(none)                                        \
    shared(pixels, rowBytes, planes, win, fr, fg, fb)
    for (int y = 0; y < win.h; ++y) {
        const P* src = pixelRow<P>(pixels, rowBytes, y);
        short* py = planes[0]->roiPixel(win.offX, win.offY + y);
        short* pu = planes[1]->roiPixel(win.offX, win.offY + y);
        short* pv = planes[2]->roiPixel(win.offX, win.offY + y);
        for (int x = 0; x < win.w; ++x) {
            const float r = fr[sampleIndex(src[3 * x])];
            const float g = fg[sampleIndex(src[3 * x + 1])];
            const float b = fb[sampleIndex(src[3 * x + 2])];
            // The weights add up to 1, so equal r, g and b leave both differences near 0. With
            // table values in 0..32767, U stays within about 14284 of zero and V within about
            // 20145, so both fit a short.
            const float Y = 0.299f * r + 0.587f * g + 0.114f * b;
            py[x] = static_cast<short>(Y);
            pu[x] = static_cast<short>((b - Y) * 0.492f);
            pv[x] = static_cast<short>((r - Y) * 0.877f);
        }
    }
    // Must follow the loop, because the padding is taken from finished image edges.
    replicatePadding(planes, win);
    return 1;
}

inline int clamp15(float v) {
    return static_cast<int>(std::min(std::max(v, 0.0f), 32767.0f));
}

inline void storeSample(uint8_t& dst, int tableValue) {
    dst = toByte(tableValue);
}
inline void storeSample(uint16_t& dst, int tableValue) {
    dst = static_cast<uint16_t>(tableValue);
}

template <class P>
int yuvToRgb(IMG<short, 1>* planes[3], P* pixels, int rowBytes, int width, int height,
             NoiseNormTables* tables[3]) {
    const PlaneWindow win = centredWindow(*planes[0], width, height);
    const int16_t* ir = tables[0]->inverse;
    const int16_t* ig = tables[1]->inverse;
    const int16_t* ib = tables[2]->inverse;
#pragma omp parallel for schedule(dynamic, 1) default(none)                                        \
    shared(pixels, rowBytes, planes, win, ir, ig, ib)
    for (int y = 0; y < win.h; ++y) {
        P* dst = pixelRow<P>(pixels, rowBytes, y);
        const short* py = planes[0]->roiPixel(win.offX, win.offY + y);
        const short* pu = planes[1]->roiPixel(win.offX, win.offY + y);
        const short* pv = planes[2]->roiPixel(win.offX, win.offY + y);
        for (int x = 0; x < win.w; ++x) {
            const float Y = py[x], U = pu[x], V = pv[x];
            // Undoes the forward weights: 1.14 is about 1 / 0.877, 2.032 about 1 / 0.492, and
            // green follows from the luma equation. Filtered planes can yield values outside the
            // table, so each is clamped before it becomes an index.
            const float r = 1.14f * V + Y;
            const float g = Y - 0.581f * V - 0.394f * U;
            const float b = Y + 2.032f * U;
            storeSample(dst[3 * x], ir[clamp15(r)]);
            storeSample(dst[3 * x + 1], ig[clamp15(g)]);
            storeSample(dst[3 * x + 2], ib[clamp15(b)]);
        }
    }
    return 1;
}

template <class P>
void rgbToGDbDr(const P* pixels, int rowBytes, IMG<short, 1>* planes[3], const PlaneWindow& win,
                const int16_t* fwd) {
#pragma omp parallel for schedule(dynamic, 1) default(none)                                        \
    shared(pixels, rowBytes, planes, win, fwd)
    for (int y = 0; y < win.h; ++y) {
        const P* src = pixelRow<P>(pixels, rowBytes, y);
        short* pg = planes[0]->roiPixel(win.offX, win.offY + y);
        short* pb = planes[1]->roiPixel(win.offX, win.offY + y);
        short* pr = planes[2]->roiPixel(win.offX, win.offY + y);
        for (int x = 0; x < win.w; ++x) {
            const short g = fwd[sampleIndex(src[3 * x + 1])];
            pg[x] = g;
            // One table serves all channels, so a grey pixel gives differences of exactly 0. Table
            // values in 0..32767 keep each difference within what a short holds.
            pb[x] = static_cast<short>(fwd[sampleIndex(src[3 * x + 2])] - g);
            pr[x] = static_cast<short>(fwd[sampleIndex(src[3 * x])] - g);
        }
    }
}

inline int clampInt15(int v) {
    return std::min(std::max(v, 0), kMax);
}

// Without a mask: integer arithmetic on the green differences.
template <class P>
void gDbDrToRgb(IMG<short, 1>* planes[3], P* pixels, int rowBytes, const PlaneWindow& win,
                const int16_t* inv) {
#pragma omp parallel for schedule(dynamic, 1) default(none)                                        \
    shared(pixels, rowBytes, planes, win, inv)
    for (int y = 0; y < win.h; ++y) {
        P* dst = pixelRow<P>(pixels, rowBytes, y);
        const short* pg = planes[0]->roiPixel(win.offX, win.offY + y);
        const short* pb = planes[1]->roiPixel(win.offX, win.offY + y);
        const short* pr = planes[2]->roiPixel(win.offX, win.offY + y);
        for (int x = 0; x < win.w; ++x) {
            const int g = pg[x];
            storeSample(dst[3 * x], inv[clampInt15(g + pr[x])]);
            storeSample(dst[3 * x + 1], inv[clampInt15(g)]);
            storeSample(dst[3 * x + 2], inv[clampInt15(g + pb[x])]);
        }
    }
}

// With a mask: blend with the unfiltered pixels in single precision. 8-bit results round to the
// nearest level (like the unmasked path), 16-bit ones truncate.
inline void storeBlended(uint8_t& dst, float v) {
    // Clamping before adding 0.5 caps the sum at 255.5, which still truncates to 255.
    dst = static_cast<uint8_t>(std::min(std::max(v, 0.0f), 255.0f) + 0.5f);
}
inline void storeBlended(uint16_t& dst, float v) {
    dst = static_cast<uint16_t>(std::min(std::max(v, 0.0f), 32767.0f));
}

template <class P>
void gDbDrToRgbMasked(IMG<short, 1>* planes[3], P* pixels, int rowBytes, const PlaneWindow& win,
                      const int16_t* inv, float blend, IMG<uchar, 1>* mask) {
    // Brings table values down to the byte scale of the pixels they are mixed with; 16-bit pixels
    // already share the table's scale.
    const float scale = sizeof(P) == 1 ? 1.0f / 128.0f : 1.0f;
#pragma omp parallel for schedule(dynamic, 1) default(none)                                        \
    shared(pixels, rowBytes, planes, win, inv, blend, mask, scale)
    for (int y = 0; y < win.h; ++y) {
        P* dst = pixelRow<P>(pixels, rowBytes, y);
        const short* pg = planes[0]->roiPixel(win.offX, win.offY + y);
        const short* pb = planes[1]->roiPixel(win.offX, win.offY + y);
        const short* pr = planes[2]->roiPixel(win.offX, win.offY + y);
        const uchar* pm = mask->roiPixel(win.offX, win.offY + y);
        for (int x = 0; x < win.w; ++x) {
            const int g = pg[x];
            const float rn = inv[clampInt15(g + pr[x])] * scale;
            const float gn = inv[clampInt15(g)] * scale;
            const float bn = inv[clampInt15(g + pb[x])] * scale;
            // The host buffer must still hold the unfiltered image, as it is both an input and the
            // output; all three samples are read before one is overwritten.
            const float r0 = dst[3 * x], g0 = dst[3 * x + 1], b0 = dst[3 * x + 2];
            const float m = pm[x] / 255.0f;
            const float w = blend * m;
            // A mask of 0 gives the filtered pixel. At full mask green is the original, and blend
            // alone weighs the colour differences: with blend 0.5, g0 = 100, r0 = 120, gn = 90 and
            // rn = 100, G is 100 and R is 100 + 0.5 * 20 + 0.5 * 10 = 115.
            const float G = m * g0 + (1.0f - m) * gn;
            const float R = G + w * (r0 - g0) + (1.0f - w) * (rn - gn);
            const float B = G + w * (b0 - g0) + (1.0f - w) * (bn - gn);
            storeBlended(dst[3 * x], R);
            storeBlended(dst[3 * x + 1], G);
            storeBlended(dst[3 * x + 2], B);
        }
    }
}

} // namespace

float NoiseNormTables::setup(float shadow, float mid, float highlight, float k) {
    shadowLevel = std::max(shadow, 0.0f);
    midLevel = std::max(mid, 0.0f);
    highlightLevel = std::max(highlight, 0.0f);
    limitFactor = k;

    // With practically no noise there is nothing to even out, so both tables become the identity
    // and the mid level is returned unchanged.
    if (shadowLevel < 1e-6f && midLevel < 1e-6f && highlightLevel < 1e-6f) {
        for (int i = 0; i < kNoiseTableSize; ++i) forward[i] = inverse[i] = static_cast<int16_t>(i);
        normalisedNoise = midLevel;
        return normalisedNoise;
    }

    std::vector<float> level(kNoiseTableSize, 0.0f);
    // Fixed chunks summed in index order: the sum, and so the tables, do not depend on the
    // thread count.
    constexpr int kChunk = 1024;
    // Gives 32 chunks: the first covers indexes 1..1024, the last 31745..32767. Index 0 is left
    // out and gets its table entry separately.
    constexpr int kChunks = (kMax + kChunk - 1) / kChunk;
    double partial[kChunks];
    const float s0 = shadowLevel, m0 = midLevel, h0 = highlightLevel;
#pragma omp parallel for schedule(static) default(none) shared(level, partial, s0, m0, h0, k, kMax)
    for (int c = 0; c < kChunks; ++c) {
        double sum = 0.0;
        const int end = std::min(kMax, (c + 1) * kChunk);
        for (int i = c * kChunk + 1; i <= end; ++i) {
            level[i] = noiseModel(i, s0, m0, h0, k);
            sum += 1.0 / static_cast<double>(level[i]);
        }
        partial[c] = sum;
    }
    double S = 0.0;
    for (int c = 0; c < kChunks; ++c) S += partial[c];

    double A = 0.0;
    for (int i = 1; i <= kMax; ++i) {
        // Each step is inversely proportional to the noise level, and together the steps come to
        // 32767; a constant level would make each step 1. The min stops rounding from carrying A
        // beyond the int16_t range.
        A = std::min(32767.0, A + (32767.0 / S) / static_cast<double>(level[i]));
        forward[i] = static_cast<int16_t>(A);
    }
    // Extends the line through entries 1 and 2 back to index 0, but not below 0. Pinning the last
    // entry makes up for truncation and guarantees that the search below finds an entry above v.
    forward[0] = static_cast<int16_t>(std::max(0, 2 * forward[1] - forward[2]));
    forward[kMax] = kMax;

    // The rise between these two indexes over 6553.4, a fifth of 32767, is the mean slope around
    // mid intensity; it carries the mid level into the normalised domain.
    normalisedNoise = static_cast<float>(forward[19660] - forward[13106]) * midLevel / 6553.4f;

    int j = 1;
    for (int v = 1; v < kMax; ++v) {
        while (j < kMax && forward[j] <= v) ++j;
        // This is the interpolated position plus one half, so the cast rounds to nearest. If
        // forward[10] = 20 and forward[11] = 24, v = 22 stops at j = 11 and gives 10.5 + 0.5 = 11.
        // j need not go back for the next v, because forward does not decrease.
        const float pos = (static_cast<float>(j) - 0.5f) +
                          static_cast<float>(v - forward[j - 1]) /
                              (static_cast<float>(forward[j] - forward[j - 1]) + 1e-10f);
        inverse[v] = static_cast<int16_t>(std::min(std::max(pos, 0.0f), 32767.0f));
    }
    inverse[0] = 0;
    inverse[kMax] = forward[kMax];
    return normalisedNoise;
}

int zrRGBToYUV(const uint8_t* pixels, int rowBytes, int width, int height, IMG<short, 1>* planes[3],
               NoiseNormTables* tables[3]) {
    return rgbToYuv(pixels, rowBytes, width, height, planes, tables);
}

int zrRGBToYUV(const uint16_t* pixels, int rowBytes, int width, int height,
               IMG<short, 1>* planes[3], NoiseNormTables* tables[3]) {
    return rgbToYuv(pixels, rowBytes, width, height, planes, tables);
}

int zrYUVToRGB(IMG<short, 1>* planes[3], uint8_t* pixels, int rowBytes, int width, int height,
               NoiseNormTables* tables[3]) {
    return yuvToRgb(planes, pixels, rowBytes, width, height, tables);
}

int zrYUVToRGB(IMG<short, 1>* planes[3], uint16_t* pixels, int rowBytes, int width, int height,
               NoiseNormTables* tables[3]) {
    return yuvToRgb(planes, pixels, rowBytes, width, height, tables);
}

int zrPSRGBToGDbDr(bool is16bit, const void* pixels, int rowBytes, int width, int height,
                   IMG<short, 1>* planes[3], NoiseNormTables* table) {
    const PlaneWindow win = centredWindow(*planes[0], width, height);
    // The buffer is untyped, so is16bit must match its real sample size.
    if (is16bit)
        rgbToGDbDr(static_cast<const uint16_t*>(pixels), rowBytes, planes, win, table->forward);
    else
        rgbToGDbDr(static_cast<const uint8_t*>(pixels), rowBytes, planes, win, table->forward);
    replicatePadding(planes, win);
    return 1;
}

int zrGDbDrToPSRGB(IMG<short, 1>* planes[3], bool is16bit, void* pixels, int rowBytes, int width,
                   int height, NoiseNormTables* table, float blend, IMG<uchar, 1>* mask) {
    const PlaneWindow win = centredWindow(*planes[0], width, height);
    // A null mask selects the integer path, which ignores blend and the old pixels. A given mask
    // is read at the planes' window offsets, so its ROI must cover that window.
    if (mask) {
        if (is16bit)
            gDbDrToRgbMasked(planes, static_cast<uint16_t*>(pixels), rowBytes, win, table->inverse,
                             blend, mask);
        else
            gDbDrToRgbMasked(planes, static_cast<uint8_t*>(pixels), rowBytes, win, table->inverse,
                             blend, mask);
    } else if (is16bit) {
        gDbDrToRgb(planes, static_cast<uint16_t*>(pixels), rowBytes, win, table->inverse);
    } else {
        gDbDrToRgb(planes, static_cast<uint8_t*>(pixels), rowBytes, win, table->inverse);
    }
    return 1;
}
