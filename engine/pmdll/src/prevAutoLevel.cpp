// Preview channel views and automatic level. The view is tested first (a view out of range
// gives 0), then the buffer (-3); neither is touched then.
#include "callframe.h"
#include "previewlevels.h"
#include "psformat.h"
#include "zrcodes.h"
#include "zriquenvar50.h"

namespace {

// Guards the in-place preview operations on packed 8-bit RGB. Each entry checks its buffer through
// this one test, then runs the work inside catchAll, so that an exception becomes a result code
// instead of crossing the C boundary. The two plane entries differ only in the family they pass
// on.
bool bufferUsable(const uint8_t* rgb, int rowBytes, int width, int height) {
    // Widened before multiplying: a width of 800000000 needs 2400000000 bytes a row, more than a
    // 32-bit int holds.
    return psRegionUsable(rgb, rowBytes, int64_t{width} * 3, height, 1);
}

} // namespace

ZR_API int zrPreviewAutoLevel(uint8_t* rgb, int rowBytes, int width, int height, float target) {
    if (!bufferUsable(rgb, rowBytes, width, height)) return zr::kRefused;
    return zr::catchAll(zr::kFailed,
                        [&] { return autoLevel(rgb, rowBytes, width, height, target); });
}

ZR_API int zrRGBAutoLevel(uint8_t* rgb, int rowBytes, int width, int height, int view, int target) {
    // Four views here, 0 to 3; the plane families below accept a fifth, 4.
    if (view < 0 || view > 3) return zr::kNotDone;
    if (!bufferUsable(rgb, rowBytes, width, height)) return zr::kRefused;
    return zr::catchAll(zr::kFailed,
                        [&] { return rgbView(rgb, rowBytes, width, height, view, target); });
}

ZR_API int zrRGB2YCbCrAutoLevel(uint8_t* rgb, int rowBytes, int width, int height, int view,
                                int target) {
    if (view < 0 || view > 4) return zr::kNotDone;
    if (!bufferUsable(rgb, rowBytes, width, height)) return zr::kRefused;
    return zr::catchAll(zr::kFailed, [&] {
        return planeView(PlaneFamily::YCbCr, rgb, rowBytes, width, height, view, target);
    });
}

ZR_API int zrRGB2GDbDrAutoLevel(uint8_t* rgb, int rowBytes, int width, int height, int view,
                                int target) {
    if (view < 0 || view > 4) return zr::kNotDone;
    if (!bufferUsable(rgb, rowBytes, width, height)) return zr::kRefused;
    return zr::catchAll(zr::kFailed, [&] {
        return planeView(PlaneFamily::GDbDr, rgb, rowBytes, width, height, view, target);
    });
}
