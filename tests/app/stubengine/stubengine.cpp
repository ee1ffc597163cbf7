// A stand-in for the engine library with the six entry points the program binds; each can be
// left out (ZRQ_OMIT_<name>) to see how the program copes with a library that lacks it.
#include "zriquenvar50.h"

#ifndef ZRQ_OMIT_zrQuenvarQv4
ZR_API int zrQuenvarQv4(ProgressInfo*, PSImage*, const NoiseParams*, float, float, int, float,
                        float, float, float, const int32_t*, const int32_t*) {
    return 1;
}
#endif

#ifndef ZRQ_OMIT_zrQv4NoiseEst
ZR_API int zrQv4NoiseEst(const PSImage*, NoiseParams*) {
    return 1;
}
#endif

#ifndef ZRQ_OMIT_zrBandingEst
ZR_API int zrBandingEst(ProgressInfo*, const PSImage*, int, int, int32_t*) {
    return 1;
}
#endif

#ifndef ZRQ_OMIT_zrRGBAutoLevel
ZR_API int zrRGBAutoLevel(uint8_t*, int, int, int, int, int) {
    return 1;
}
#endif

#ifndef ZRQ_OMIT_zrRGB2YCbCrAutoLevel
ZR_API int zrRGB2YCbCrAutoLevel(uint8_t*, int, int, int, int, int) {
    return 1;
}
#endif

#ifndef ZRQ_OMIT_PSImageICC2QImage
ZR_API int PSImageICC2QImage(const IccProfiles*, const PSImage*, uint8_t*, int, int, int, float) {
    return 1;
}
#endif
