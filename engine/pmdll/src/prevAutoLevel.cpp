// Preview channel views and automatic level.
#include "callframe.h"
#include "previewlevels.h"
#include "zriquenvar50.h"

ZR_API int zrPreviewAutoLevel(uint8_t* rgb, int rowBytes, int width, int height, float target) {
    return zr::catchAll(-1000, [&] { return autoLevel(rgb, rowBytes, width, height, target); });
}

ZR_API int zrRGBAutoLevel(uint8_t* rgb, int rowBytes, int width, int height, int view, int target) {
    return zr::catchAll(-1000, [&] { return rgbView(rgb, rowBytes, width, height, view, target); });
}

ZR_API int zrRGB2YCbCrAutoLevel(uint8_t* rgb, int rowBytes, int width, int height, int view,
                                int target) {
    return zr::catchAll(-1000, [&] {
        return planeView(PlaneFamily::YCbCr, rgb, rowBytes, width, height, view, target);
    });
}

ZR_API int zrRGB2GDbDrAutoLevel(uint8_t* rgb, int rowBytes, int width, int height, int view,
                                int target) {
    return zr::catchAll(-1000, [&] {
        return planeView(PlaneFamily::GDbDr, rgb, rowBytes, width, height, view, target);
    });
}
