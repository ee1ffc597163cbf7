/*
 * Applies fixed linear twists and HLS conversions to images held as three float planes. The twists
 * work straight on the planes, while the HLS pair packs them into an interleaved working image,
 * converts into a second one and unpacks the result. Kit statuses are stored in an image's status
 * field and not returned, so a return value of 1 doesn't show that each step succeeded.
 */
#include "colourplanes.h"

#include "prim_channel.h"
#include "prim_colour.h"
#include "prim_elementwise.h"
#include "prim_pixelops.h"

namespace {

// Rows: output channel 0, 1, 2; columns: weights of channels 0, 1, 2, then the offset.
constexpr float kToYuvPlain[3][4] = {{0.299f, 0.587f, 0.114f, 0.0f},
                                     {-0.1306f, -0.2564f, 0.3871f, 0.0f},
                                     {0.3729f, -0.3122f, -0.0606f, 0.0f}};
// The colour-difference weights sum to about 0, so a grey pixel (v, v, v) becomes (v, 0.61176,
// 0.53725) whatever its brightness.
constexpr float kToYuvOffset[3][4] = {{0.299f, 0.587f, 0.114f, 0.0f},
                                      {-0.13062f, -0.25644f, 0.38706f, 0.61176f},
                                      {0.37288f, -0.31224f, -0.060639f, 0.53725f}};
constexpr float kToRgbPlain[3][4] = {
    {1.0f, 0.0f, 1.88f, 0.0f}, {1.0f, -0.4446f, -0.9576f, 0.0f}, {1.0f, 2.289f, 0.0f, 0.0f}};
// These offsets cancel the forward ones: 1.88 * 0.53725 = 1.01003 and 2.289 * 0.61176 = 1.40032.
// Changing an offset in kToYuvOffset means recomputing them.
constexpr float kToRgbOffset[3][4] = {{1.0f, 0.0f, 1.88f, -1.0100299f},
                                      {1.0f, -0.4446f, -0.9576f, 0.7864285f},
                                      {1.0f, 2.289f, 0.0f, -1.4003187f}};

int twist(IMG<float, 1>* planes[3], const float t[3][4]) {
    IMG<float, 1>* p = planes[0];
    // Starts at data, not roiData, so an ROI set on a plane has no effect here, unlike in the HLS
    // pair.
    p->status = prim::colorTwistP3InPlace(p->data, planes[1]->data, planes[2]->data, p->step,
                                          {p->width, p->height}, t);
    return 1;
}

// Planes into the channels of a three-channel image (each over its ROI, from the image's
// origin), and back.
void planesToC3(IMG<float, 1>* planes[3], IMG<float, 3>& img) {
    for (int c = 0; c < 3; ++c)
        img.status = prim::copyC1ToChannel<float, 3>(planes[c]->roiData, planes[c]->step,
                                                     img.data + c, img.step, planes[c]->roiSize());
}

void c3ToPlanes(const IMG<float, 3>& img, IMG<float, 1>* planes[3]) {
    for (int c = 0; c < 3; ++c)
        planes[c]->status = prim::copyChannelToC1<float, 3>(
            img.data + c, img.step, planes[c]->roiData, planes[c]->step, planes[c]->roiSize());
}

} // namespace

void lumaFromRGBPlanes(const IMG<float, 1>& red, const IMG<float, 1>& green,
                       const IMG<float, 1>& blue, IMG<float, 1>* out) {
    const prim::Size roi = out->roiSize();
    // Scratch for one weighted channel, sized by red's full extent: out's ROI must not be larger
    // than that.
    GIMG<float> t(red.width, red.height);
    // The first product overwrites out while green and blue are still unread, so out must not
    // share pixels with either of them.
    out->status = prim::mulC(red.roiData, red.step, 0.299f, out->roiData, out->step, roi);
    t.status = prim::mulC(green.roiData, green.step, 0.587f, t.data, t.step, roi);
    out->status = prim::add(t.data, t.step, out->roiData, out->step, roi);
    t.status = prim::mulC(blue.roiData, blue.step, 0.114f, t.data, t.step, roi);
    out->status = prim::add(t.data, t.step, out->roiData, out->step, roi);
}

int colorTwistRGBToYUV(IMG<float, 1>* planes[3], bool plain) {
    return twist(planes, plain ? kToYuvPlain : kToYuvOffset);
}

int colorTwistYUVToRGB(IMG<float, 1>* planes[3], bool plain) {
    return twist(planes, plain ? kToRgbPlain : kToRgbOffset);
}

int rgbPlanesToHLS(IMG<float, 1>* planes[3]) {
    const int W = planes[0]->width, H = planes[0]->height;
    IMG<float, 3> a(W, H), b(W, H);
    planesToC3(planes, a);
    b.status = prim::rgbToHLS(a.data, a.step, b.data, b.step, planes[0]->roiSize());
    c3ToPlanes(b, planes);
    return 1;
}

int hlsPlanesToRGB(IMG<float, 1>* planes[3]) {
    const int W = planes[0]->width, H = planes[0]->height;
    IMG<float, 3> a(W, H), b(W, H);
    const prim::Size roi = planes[0]->roiSize();
    planesToC3(planes, b);
    // Hue is clamped like the other two channels, not wrapped round: 1.2 becomes 1.0, not 0.2.
    b.status = prim::thresholdLT<3>(b.data, b.step, roi, 0.0f);
    b.status = prim::thresholdGT<3>(b.data, b.step, roi, 1.0f);
    a.status = prim::hlsToRGB(b.data, b.step, a.data, a.step, roi);
    c3ToPlanes(a, planes);
    return 1;
}
