// ICC profiles made with Little CMS for tests.
#pragma once

#include <QByteArray>

#include <lcms2.h>

namespace zrqtest {

// The profile's bytes; the handle stays open.
QByteArray profileBytes(cmsHPROFILE profile);
// Wide primaries, gamma 2.2: saturated sRGB colours convert far from themselves.
cmsHPROFILE wideGamutProfile();
// A grey profile with gamma 1.8.
cmsHPROFILE greyProfile();

} // namespace zrqtest
