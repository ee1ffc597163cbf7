/*
 * Moves pixels between packed three-sample host rows and the engine's 16-bit planes, with or
 * without a luma and colour-difference transform. The host conversions work out the area, pick the
 * 8-bit or 16-bit form and hand over to a row template, where small overloads chosen by sample
 * type do the scaling and clamping. No state is kept between calls. Each parallel loop computes a
 * row from the same row of its input, so the split between threads cannot change a result. With
 * three planes the area comes from plane 0, so the other two must be at least as large.
 */
#include "zrplanes.h"

#include "planewindow.h"
#include "zrthreads.h"

#include <algorithm>
#include <cmath>

namespace {

// The cast comes before the product so that large sizes cannot overflow int. With the threshold of
// 32768 a 256 x 128 area gets a team, while 200 x 100 (20000) stays on the calling thread.
inline bool worthThreads(int w, int h) {
    return zr::worthThreads(static_cast<long long>(w) * h);
}

// Host sample to plane value and back.
inline short fromSample(uint8_t v, int scale8) {
    // 255 * 128 = 32640 still fits a short, so the scales in use (1, 127 and 128) need no clamp.
    return static_cast<short>(v * scale8);
}
inline short fromSample(uint16_t v, int) {
    // The host's top value 32768 is one more than a short can hold, hence the limit. The scale is
    // ignored for 16-bit samples.
    return static_cast<short>(std::min<int>(v, 32767));
}

// The row pointer is moved on by the channel and then read at every third sample, so one loop
// serves R, G and B. The caller must already have cut w and h to the ROI and channel to 0..2.
template <class P>
void get1Ch(const void* pixels, int rowBytes, int w, int h, IMG<short, 1>* plane, int channel) {
#pragma omp parallel for schedule(static) if (worthThreads(w, h)) default(none)                    \
    shared(pixels, rowBytes, w, h, plane, channel)
    for (int y = 0; y < h; ++y) {
        const P* src = pixelRow<P>(pixels, rowBytes, y) + channel;
        short* dst = plane->roiRow(y);
        for (int x = 0; x < w; ++x) dst[x] = fromSample(src[3 * x], 127);
    }
}

inline void toSample(short v, uint8_t& dst) {
    // Divides by the same 127 that fromSample multiplied by, so an unchanged value comes back
    // exactly: 200 becomes 25400, then 200 again. A plane value of 32767 would give 258, hence the
    // limit of 255 before the cast.
    dst = static_cast<uint8_t>(std::min(std::max<int>(v, 0) / 127, 255));
}
inline void toSample(short v, uint16_t& dst) {
    // A negative value would wrap to a large unsigned one, so it becomes 0. The upper end needs no
    // limit, as a short stops at 32767.
    dst = static_cast<uint16_t>(std::max<int>(v, 0));
}

template <class P>
void set1Ch(void* pixels, int rowBytes, int w, int h, IMG<short, 1>* plane, int channel) {
#pragma omp parallel for schedule(static) if (worthThreads(w, h)) default(none)                    \
    shared(pixels, rowBytes, w, h, plane, channel)
    for (int y = 0; y < h; ++y) {
        P* dst = pixelRow<P>(pixels, rowBytes, y) + channel;
        const short* src = plane->roiRow(y);
        for (int x = 0; x < w; ++x) toSample(src[x], dst[3 * x]);
    }
}

// The fixed transform in single precision, in the order the formulas are written.
inline float lumaOf(float r, float g, float b) {
    return 0.299f * r + 0.587f * g + 0.114f * b;
}

// Y is formed on unscaled samples and U and V are differences from it, so the plane scale enters
// only through ys, us and vs. The window's offset applies to the planes alone; host rows are read
// from their own first pixel.
template <class P>
void rgbToYuvRows(const P* pixels, int rowBytes, IMG<short, 1>* planes[3], const PlaneWindow& win,
                  float ys, float us, float vs) {
#pragma omp parallel for schedule(static) if (worthThreads(win.w, win.h)) default(none)            \
    shared(pixels, rowBytes, planes, win, ys, us, vs)
    for (int y = 0; y < win.h; ++y) {
        const P* src = pixelRow<P>(pixels, rowBytes, y);
        short* py = planes[0]->roiPixel(win.offX, win.offY + y);
        short* pu = planes[1]->roiPixel(win.offX, win.offY + y);
        short* pv = planes[2]->roiPixel(win.offX, win.offY + y);
        for (int x = 0; x < win.w; ++x) {
            const float r = fromSample(src[3 * x], 1);
            const float g = fromSample(src[3 * x + 1], 1);
            const float b = fromSample(src[3 * x + 2], 1);
            const float Y = lumaOf(r, g, b);
            // For an 8-bit pixel (255, 0, 0) Y is 76.245, and the three stores give 9759, -4801
            // and 20066.
            py[x] = static_cast<short>(Y * ys);
            pu[x] = static_cast<short>((b - Y) * us);
            pv[x] = static_cast<short>((r - Y) * vs);
        }
    }
}

inline void storeClamped(float v, float top, uint8_t& dst) {
    // Clamped while still a float, because converting a float outside the target's range to an
    // integer is undefined.
    dst = static_cast<uint8_t>(std::min(std::max(v, 0.0f), top));
}
inline void storeClamped(float v, float top, uint16_t& dst) {
    dst = static_cast<uint16_t>(std::min(std::max(v, 0.0f), top));
}

// The factor in brings plane values to the host's scale before the formulas, so top is a host
// value too. The planes 9759, -4801, 20066 of a pure 8-bit red give about 254.95, -0.06 and 0.03,
// written as 254, 0, 0: truncation can cost one step in a round trip.
template <class P>
void yuvToRgbRows(IMG<short, 1>* planes[3], P* pixels, int rowBytes, const PlaneWindow& win,
                  float in, float top) {
#pragma omp parallel for schedule(static) if (worthThreads(win.w, win.h)) default(none)            \
    shared(pixels, rowBytes, planes, win, in, top)
    for (int y = 0; y < win.h; ++y) {
        P* dst = pixelRow<P>(pixels, rowBytes, y);
        const short* py = planes[0]->roiPixel(win.offX, win.offY + y);
        const short* pu = planes[1]->roiPixel(win.offX, win.offY + y);
        const short* pv = planes[2]->roiPixel(win.offX, win.offY + y);
        for (int x = 0; x < win.w; ++x) {
            const float Y = py[x] * in, U = pu[x] * in, V = pv[x] * in;
            storeClamped(1.14f * V + Y, top, dst[3 * x]);
            storeClamped(Y - 0.394f * U - 0.581f * V, top, dst[3 * x + 1]);
            storeClamped(Y + 2.032f * U, top, dst[3 * x + 2]);
        }
    }
}

template <class P>
void psToP3(const void* pixels, int rowBytes, IMG<short, 1>* planes[3], const PlaneWindow& win) {
#pragma omp parallel for schedule(static) if (worthThreads(win.w, win.h)) default(none)            \
    shared(pixels, rowBytes, planes, win)
    for (int y = 0; y < win.h; ++y) {
        const P* src = pixelRow<P>(pixels, rowBytes, y);
        // The host row is walked once per plane, each pass filling one contiguous plane row.
        for (int c = 0; c < 3; ++c) {
            short* d = planes[c]->roiPixel(win.offX, win.offY + y);
            for (int x = 0; x < win.w; ++x) d[x] = fromSample(src[3 * x + c], 128);
        }
    }
}

inline void fromPlane(short v, uint8_t& dst) {
    // Negatives are caught first because the shift would keep them negative and the cast would
    // wrap them. The shift divides by 128 and cannot pass 255: 32767 >> 7 is 255.
    dst = static_cast<uint8_t>(v < 0 ? 0 : v >> 7);
}
inline void fromPlane(short v, uint16_t& dst) {
    dst = static_cast<uint16_t>(std::max<int>(v, 0));
}

// Undoes psToP3. An 8-bit 200 returns unchanged through 25600, whereas a 16-bit 32768 returns as
// 32767.
template <class P>
void p3ToPs(IMG<short, 1>* planes[3], void* pixels, int rowBytes, const PlaneWindow& win) {
#pragma omp parallel for schedule(static) if (worthThreads(win.w, win.h)) default(none)            \
    shared(pixels, rowBytes, planes, win)
    for (int y = 0; y < win.h; ++y) {
        P* dst = pixelRow<P>(pixels, rowBytes, y);
        for (int c = 0; c < 3; ++c) {
            const short* s = planes[c]->roiPixel(win.offX, win.offY + y);
            for (int x = 0; x < win.w; ++x) fromPlane(s[x], dst[3 * x + c]);
        }
    }
}

// Works on the bit patterns as unsigned values, so one routine serves both directions and a second
// call restores the samples: -32768 (0x8000) becomes 0, 0 becomes 32768 and -1 (0xFFFF) becomes
// 32767.
int flipSignBits(void* samples, int step, const prim::Size& size) {
    // A region that checkRegion refuses is left untouched, and the result is 1 as after a flip.
    if (prim::checkRegion(samples, step, size) != prim::kOk) return 1;
    uint16_t* base = static_cast<uint16_t*>(samples);
    const int w = size.width, h = size.height;
#pragma omp parallel for schedule(static) if (worthThreads(w, h)) default(none)                    \
    shared(base, step, w, h)
    for (int y = 0; y < h; ++y) {
        uint16_t* r = prim::rowAt(base, step, y);
        for (int x = 0; x < w; ++x) r[x] = static_cast<uint16_t>(r[x] ^ 0x8000u);
    }
    return 1;
}

inline float sq(float v) {
    return v * v;
}

} // namespace

int zrPSGet1Ch(int is16bit, const void* pixels, int rowBytes, int width, int height,
               IMG<short, 1>* plane, int channel) {
    const int w = std::min(width, plane->roiWidth), h = std::min(height, plane->roiHeight);
    // An index out of range picks the nearest channel: -1 reads R and 5 reads B.
    channel = std::min(std::max(channel, 0), 2);
    if (is16bit)
        get1Ch<uint16_t>(pixels, rowBytes, w, h, plane, channel);
    else
        get1Ch<uint8_t>(pixels, rowBytes, w, h, plane, channel);
    return 1;
}

int zrPSSet1Ch(int is16bit, void* pixels, int rowBytes, int width, int height, IMG<short, 1>* plane,
               int channel) {
    // The same cut as in zrPSGet1Ch, so host pixels beyond the ROI's size keep their values.
    const int w = std::min(width, plane->roiWidth), h = std::min(height, plane->roiHeight);
    channel = std::min(std::max(channel, 0), 2);
    if (is16bit)
        set1Ch<uint16_t>(pixels, rowBytes, w, h, plane, channel);
    else
        set1Ch<uint8_t>(pixels, rowBytes, w, h, plane, channel);
    return 1;
}

int zrRGBToYUV(const uint8_t* pixels, int rowBytes, int width, int height,
               IMG<short, 1>* planes[3]) {
    const PlaneWindow win = centredWindow(*planes[0], width, height);
    // The factors are the transform's own times 128: 0.492 * 128 = 62.976 and 0.877 * 128 =
    // 112.256.
    rgbToYuvRows(pixels, rowBytes, planes, win, 128.0f, 62.976f, 112.256f);
    // An empty window has no edge pixels to repeat.
    if (win.w <= 0 || win.h <= 0) return 1;
    for (int c = 0; c < 3; ++c) {
        IMG<short, 1>* p = planes[c];
        // The four values are the margins around the window. A 7-pixel row in a 10-pixel ROI
        // starts at 1 and leaves 10 - 7 - 1 = 2 on the right, so an odd remainder goes to the far
        // side.
        p->replicateBorder(win.offX, win.offY, p->roiWidth - win.w - win.offX,
                           p->roiHeight - win.h - win.offY);
    }
    return 1;
}

int zrRGBToYUV(const uint16_t* pixels, int rowBytes, int width, int height,
               IMG<short, 1>* planes[3]) {
    const PlaneWindow win = centredWindow(*planes[0], width, height);
    rgbToYuvRows(pixels, rowBytes, planes, win, 1.0f, 0.492f, 0.877f);
    return 1;
}

int zrYUVToRGB(IMG<short, 1>* planes[3], uint8_t* pixels, int rowBytes, int width, int height) {
    yuvToRgbRows(planes, pixels, rowBytes, centredWindow(*planes[0], width, height), 1.0f / 128.0f,
                 255.0f);
    return 1;
}

int zrYUVToRGB(IMG<short, 1>* planes[3], uint16_t* pixels, int rowBytes, int width, int height) {
    yuvToRgbRows(planes, pixels, rowBytes, centredWindow(*planes[0], width, height), 1.0f,
                 32767.0f);
    return 1;
}

// Needs no clamp for inputs in 0..32767: the largest V is about 32767 * 0.701 * 0.877 = 20144, and
// U stays smaller.
int zrP3RGB2YUV(IMG<short, 1>* planes[3]) {
    const int w = planes[0]->roiWidth, h = planes[0]->roiHeight;
#pragma omp parallel for schedule(static) if (worthThreads(w, h)) default(none) shared(planes, w, h)
    for (int y = 0; y < h; ++y) {
        short* p0 = planes[0]->roiRow(y);
        short* p1 = planes[1]->roiRow(y);
        short* p2 = planes[2]->roiRow(y);
        for (int x = 0; x < w; ++x) {
            // All three samples are read before the first store, since the results overwrite them.
            const float r = p0[x], g = p1[x], b = p2[x];
            const float Y = lumaOf(r, g, b);
            p0[x] = static_cast<short>(Y);
            p1[x] = static_cast<short>((b - Y) * 0.492f);
            p2[x] = static_cast<short>((r - Y) * 0.877f);
        }
    }
    return 1;
}

int zrP3YUV2RGB(IMG<short, 1>* planes[3]) {
    const int w = planes[0]->roiWidth, h = planes[0]->roiHeight;
    // The inverse can leave the range of a short: Y = 30000 with U = 10000 gives B = 50320, which
    // is stored as 32767.
    auto clamp15 = [](float v) {
        return static_cast<short>(std::min(std::max(v, 0.0f), 32767.0f));
    };
#pragma omp parallel for schedule(static) if (worthThreads(w, h)) default(none)                    \
    shared(planes, w, h, clamp15)
    for (int y = 0; y < h; ++y) {
        short* p0 = planes[0]->roiRow(y);
        short* p1 = planes[1]->roiRow(y);
        short* p2 = planes[2]->roiRow(y);
        for (int x = 0; x < w; ++x) {
            const float Y = p0[x], U = p1[x], V = p2[x];
            p0[x] = clamp15(1.14f * V + Y);
            p1[x] = clamp15(Y - 0.394f * U - 0.581f * V);
            p2[x] = clamp15(Y + 2.032f * U);
        }
    }
    return 1;
}

int zrRGBPSToP3(int is16bit, const void* pixels, int rowBytes, int width, int height,
                IMG<short, 1>* planes[3]) {
    const PlaneWindow win = centredWindow(*planes[0], width, height);
    if (is16bit)
        psToP3<uint16_t>(pixels, rowBytes, planes, win);
    else
        psToP3<uint8_t>(pixels, rowBytes, planes, win);
    return 1;
}

int zrRGBP3ToPS(IMG<short, 1>* planes[3], int is16bit, void* pixels, int rowBytes, int width,
                int height) {
    const PlaneWindow win = centredWindow(*planes[0], width, height);
    if (is16bit)
        p3ToPs<uint16_t>(planes, pixels, rowBytes, win);
    else
        p3ToPs<uint8_t>(planes, pixels, rowBytes, win);
    return 1;
}

int zrIppi16sTo16u(short* samples, int step, const prim::Size& size) {
    return flipSignBits(samples, step, size);
}

int zrIppi16uTo16s(unsigned short* samples, int step, const prim::Size& size) {
    return flipSignBits(samples, step, size);
}

// Variances of independent channels add, so each result is the root of the summed squares of
// weight times level, and the signs of the weights drop out. Levels 1, 1, 1 give about 0.669,
// 0.543 and 0.808.
void rgbNoiseToYuvNoise(const float rgb[3], float yuv[3]) {
    const float r = rgb[0], g = rgb[1], b = rgb[2];
    yuv[0] = std::sqrt(sq(0.299f * r) + sq(0.587f * g) + sq(0.114f * b));
    yuv[1] = std::sqrt(sq(0.147f * r) + sq(0.289f * g) + sq(0.436f * b));
    yuv[2] = std::sqrt(sq(0.615f * r) + sq(0.515f * g) + sq(0.1f * b));
}

// Solves the three sums of squares in rgbNoiseToYuvNoise for the R, G and B variances. Levels that
// no RGB triple could produce may give a negative variance, as (1, 0, 0) does for R and B; the
// limit at 0 keeps the root from returning NaN. The inputs are read before any store, so both
// arguments may be the same array.
void yuvNoiseToRgbNoise(const float yuv[3], float rgb[3]) {
    const float y2 = sq(yuv[0]), u2 = sq(yuv[1]), v2 = sq(yuv[2]);
    rgb[0] = std::sqrt(std::max(0.0f, -2.4877f * y2 + 0.0001f * u2 + 3.232f * v2));
    rgb[1] = std::sqrt(std::max(0.0f, 3.5966f * y2 - 0.2018f * u2 - 0.8386f * v2));
    rgb[2] = std::sqrt(std::max(0.0f, -1.2974f * y2 + 5.3491f * u2 + 0.0011f * v2));
}
