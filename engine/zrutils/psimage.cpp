/*
 * Cuts a window out of packed three-channel host pixels and turns it into float blocks,
 * interleaved or as three planes. The window is clipped to the image, converted, padded by
 * repeating its last column and row, and finally scaled over the whole ROI. The format code
 * selects the sample type and the scale factor together.
 */
#include "psimage.h"

#include "prim_channel.h"

#include <algorithm>

namespace {

// The part of a w x h window at (x, y) that lies inside the image; empty when the corner is
// outside.
prim::Size clippedWindow(int width, int height, int x, int y, int w, int h) {
    // For a 100-pixel-wide image, x = 90 and w = 16 leave 10 columns; the callers fill the other 6
    // by replication.
    if (x < 0 || y < 0 || x >= width || y >= height) return {0, 0};
    return {std::min(w, width - x), std::min(h, height - y)};
}

// First sample of pixel (x, y); the base itself for an empty window, which the kit refuses.
template <class S>
const S* hostPixel(const uint8_t* base, int rowBytes, int x, int y, prim::Size win) {
    // An outside corner must not enter the pointer arithmetic below, which could form an address
    // outside the image.
    if (win.width <= 0 || win.height <= 0) return reinterpret_cast<const S*>(base);
    return reinterpret_cast<const S*>(base + static_cast<ptrdiff_t>(y) * rowBytes) +
           static_cast<ptrdiff_t>(x) * 3;
}

// v * m + 0.49 * m, two float operations in this order.
template <int C> void scaleToUnit(IMG<float, C>* img, float m) {
    // Format 1 maps 0 to 0.49 / 256 and 255 to 255.49 / 256, about 0.998.
    img->status = prim::mulC<C>(m, img->roiData, img->step, img->roiSize());
    img->status = prim::addC<C>(0.49f * m, img->roiData, img->step, img->roiSize());
}

template <class S>
void cropC3(const uint8_t* base, int rowBytes, int width, int height, int x, int y,
            IMG<float, 3>* dst) {
    const prim::Size win = clippedWindow(width, height, x, y, dst->roiWidth, dst->roiHeight);
    dst->status = prim::convertToFloat<3>(hostPixel<S>(base, rowBytes, x, y, win), rowBytes,
                                          dst->roiData, dst->step, win);
    if (win.width > 0 && win.height > 0)
        dst->replicateBorder(0, 0, dst->roiWidth - win.width, dst->roiHeight - win.height);
}

template <class S>
void cropPlanes(const uint8_t* base, int rowBytes, int width, int height, int x, int y,
                IMG<float, 1>* planes[3]) {
    const int w = planes[0]->roiWidth, h = planes[0]->roiHeight;
    const prim::Size win = clippedWindow(width, height, x, y, w, h);
    // One temporary channel serves the three planes in turn. It takes its size from planes[0], so
    // the other planes need the same ROI size.
    GIMG<S> channel(w, h);
    for (int c = 0; c < 3; ++c) {
        IMG<float, 1>* p = planes[c];
        // Adding c moves the start to channel c of the first pixel; the copy then steps three
        // samples per pixel.
        channel.status = prim::copyChannelToC1<S, 3>(hostPixel<S>(base, rowBytes, x, y, win) + c,
                                                     rowBytes, channel.roiData, channel.step, win);
        p->status = prim::convertToFloat(channel.roiData, channel.step, p->roiData, p->step, win);
        if (win.width > 0 && win.height > 0)
            p->replicateBorder(0, 0, p->roiWidth - win.width, p->roiHeight - win.height);
    }
}

} // namespace

int cropPSToFloatC3(int format, const uint8_t* base, int rowBytes, int width, int height, int x,
                    int y, IMG<float, 3>* dst) {
    if (format == 1)
        cropC3<uint8_t>(base, rowBytes, width, height, x, y, dst);
    else if (format == 3)
        cropC3<uint16_t>(base, rowBytes, width, height, x, y, dst);
    else
        return 0;
    // Scaling follows the padding, so replicated pixels get the same factor and offset as copied
    // ones.
    scaleToUnit(dst, format == 1 ? 1.0f / 256 : 1.0f / 32768);
    return 1;
}

int cropPSToFloatPlanes(int format, const uint8_t* base, int rowBytes, int width, int height, int x,
                        int y, IMG<float, 1>* planes[3]) {
    if (format == 1)
        cropPlanes<uint8_t>(base, rowBytes, width, height, x, y, planes);
    else if (format == 3)
        cropPlanes<uint16_t>(base, rowBytes, width, height, x, y, planes);
    else
        return 0;
    for (int c = 0; c < 3; ++c) scaleToUnit(planes[c], format == 1 ? 1.0f / 256 : 1.0f / 32768);
    return 1;
}
