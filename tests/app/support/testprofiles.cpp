/*
 * Builds an RGB and a grey ICC profile in memory and serialises profiles to bytes; the caller owns
 * each handle it gets and closes it with cmsCloseProfile.
 */
#include "testprofiles.h"

namespace zrqtest {

QByteArray profileBytes(cmsHPROFILE profile) {
    cmsUInt32Number size = 0;
    // With a null buffer the call only reports the size needed.
    cmsSaveProfileToMem(profile, nullptr, &size);
    QByteArray bytes(int(size), 0);
    cmsSaveProfileToMem(profile, bytes.data(), &size);
    return bytes;
}

cmsHPROFILE wideGamutProfile() {
    const cmsCIExyY white{0.3457, 0.3585, 1.0};
    const cmsCIExyYTRIPLE primaries{{0.7347, 0.2653, 1}, {0.1152, 0.8264, 1}, {0.1566, 0.0177, 1}};
    cmsToneCurve* gamma = cmsBuildGamma(nullptr, 2.2);
    cmsToneCurve* curves[3] = {gamma, gamma, gamma};
    cmsHPROFILE p = cmsCreateRGBProfile(&white, &primaries, curves);
    // The profile holds a duplicate of the curve, so this one can go.
    cmsFreeToneCurve(gamma);
    return p;
}

cmsHPROFILE greyProfile() {
    cmsToneCurve* gamma = cmsBuildGamma(nullptr, 1.8);
    cmsHPROFILE p = cmsCreateGrayProfile(cmsD50_xyY(), gamma);
    cmsFreeToneCurve(gamma);
    return p;
}

} // namespace zrqtest
