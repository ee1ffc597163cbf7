#include "outputprofiles.h"

#include <lcms2.h>

#include <cstring>
#include <memory>

namespace {

// Tone curves as Little CMS parametric curves: type 1 is a pure gamma, type 4 a gamma with a
// linear segment near black (Y = (aX + b)^g from d up, Y = cX below).
struct Curve {
    int type;
    double params[5];
};

struct ColourSpaceDefinition {
    OutputColourSpace names;
    cmsCIExyY white;
    cmsCIExyYTRIPLE primaries;
    Curve curve;
};

constexpr cmsCIExyY kD65{0.3127, 0.3290, 1.0};
constexpr cmsCIExyY kD50{0.3457, 0.3585, 1.0};
constexpr double kGamma22 = 563.0 / 256.0; // the 2.2 written as an 8.8 fixed-point number
constexpr Curve kSrgbCurve{4, {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045}};

const ColourSpaceDefinition kColourSpaces[] = {
    {{"sRGB IEC61966-2.1", ""},
     kD65,
     {{0.64, 0.33, 1}, {0.30, 0.60, 1}, {0.15, 0.06, 1}},
     kSrgbCurve},
    // ROMM RGB: gamma 1.8 with a slope of 1/16 below 1/32 (encoded values).
    {{"ProPhoto RGB", "ProPhoto"},
     kD50,
     {{0.7347, 0.2653, 1}, {0.1596, 0.8404, 1}, {0.0366, 0.0001, 1}},
     {4, {1.8, 1, 0, 1 / 16.0, 1 / 32.0}}},
    {{"Adobe RGB(1998)", "Adobe98"},
     kD65,
     {{0.64, 0.33, 1}, {0.21, 0.71, 1}, {0.15, 0.06, 1}},
     {1, {kGamma22}}},
    {{"Apple RGB", "AppleRGB"},
     kD65,
     {{0.625, 0.340, 1}, {0.280, 0.595, 1}, {0.155, 0.070, 1}},
     {1, {1.8}}},
    {{"Wide Gamut RGB", "WideGamutRGB"},
     kD50,
     {{0.7347, 0.2653, 1}, {0.1152, 0.8264, 1}, {0.1566, 0.0177, 1}},
     {1, {kGamma22}}},
};

const ColourSpaceDefinition* findDefinition(const std::string& name) {
    for (const ColourSpaceDefinition& d : kColourSpaces)
        if (name == d.names.name) return &d;
    return nullptr;
}

struct ProfileCloser {
    void operator()(void* p) const { cmsCloseProfile(p); }
};
using Profile = std::unique_ptr<void, ProfileCloser>;

struct CurveDeleter {
    void operator()(cmsToneCurve* c) const { cmsFreeToneCurve(c); }
};
using ToneCurve = std::unique_ptr<cmsToneCurve, CurveDeleter>;

ToneCurve makeCurve(const Curve& c) {
    return ToneCurve(cmsBuildParametricToneCurve(nullptr, c.type, c.params));
}

void setDescription(cmsHPROFILE profile, const char* text) {
    cmsMLU* mlu = cmsMLUalloc(nullptr, 1);
    cmsMLUsetASCII(mlu, "en", "US", text);
    cmsWriteTag(profile, cmsSigProfileDescriptionTag, mlu);
    cmsMLUfree(mlu);
}

// Little CMS stamps the time of creation into the header; a fixed stamp keeps the bytes equal
// from save to save (the header carries no checksum, its profile ID stays zero).
QByteArray saveWithFixedDate(cmsHPROFILE profile) {
    cmsUInt32Number size = 0;
    if (!cmsSaveProfileToMem(profile, nullptr, &size) || size < 128) return {};
    QByteArray bytes(int(size), '\0');
    if (!cmsSaveProfileToMem(profile, bytes.data(), &size)) return {};
    const unsigned char date[12] = {0x07, 0xD0, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0}; // 2000-01-01
    std::memcpy(bytes.data() + 24, date, sizeof date);
    return bytes;
}

} // namespace

const OutputColourSpace* findOutputColourSpace(const std::string& name) {
    const ColourSpaceDefinition* d = findDefinition(name);
    return d ? &d->names : nullptr;
}

QStringList outputColourSpaceNames() {
    QStringList names;
    for (const ColourSpaceDefinition& d : kColourSpaces) names << QString::fromLatin1(d.names.name);
    return names;
}

QByteArray outputProfileBytes(const std::string& name) {
    const ColourSpaceDefinition* d = findDefinition(name);
    if (!d) return {};
    ToneCurve curve = makeCurve(d->curve);
    cmsToneCurve* curves[3] = {curve.get(), curve.get(), curve.get()};
    Profile profile(cmsCreateRGBProfile(&d->white, &d->primaries, curves));
    if (!profile) return {};
    cmsSetProfileVersion(profile.get(), 2.1);
    setDescription(profile.get(), d->names.name);
    return saveWithFixedDate(profile.get());
}

QByteArray workingGreyProfileBytes() {
    ToneCurve curve = makeCurve(kSrgbCurve);
    Profile profile(cmsCreateGrayProfile(&kD65, curve.get()));
    return profile ? saveWithFixedDate(profile.get()) : QByteArray();
}
