/*
 * Converts pixels between a file's ICC profile and the working space, and fetches the monitor's
 * profile. fileProfileBytes feeds both the colour space queries and convertIccTransform, which
 * builds a transform for a single call, runs it row by row and leaves alpha to writeAlpha. The
 * working profile is one shared handle, while a profile opened from a file belongs to a holder
 * that closes it. The monitor path is separate: bytes come from an override file or the X11 root
 * window and must pass iccProfileRefusal before the caller gets them.
 */
#include "colourmanagement.h"

#include "programerror.h"

#include <QDebug>
#include <QFile>
#include <QGuiApplication>
#include <QScreen>
#include <QWindow>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace {

// The file's embedded profile bytes (attribute looked up with any type, case ignored).
QByteArray fileProfileBytes(const OIIO::ImageSpec& spec) {
    const OIIO::ParamValue* p = spec.find_attribute("ICCProfile", OIIO::TypeUnknown, false);
    if (!p) return {};
    return QByteArray(static_cast<const char*>(p->data()), int(p->type().size()));
}

// Little CMS handles are plain void pointers; with this the profile is closed on each way out,
// exceptions included.
struct ProfileCloser {
    void operator()(void* p) const {
        if (p) cmsCloseProfile(p);
    }
};
using ProfileHandle = std::unique_ptr<void, ProfileCloser>;

struct TransformDeleter {
    void operator()(void* t) const {
        if (t) cmsDeleteTransform(t);
    }
};

// Writes the alpha sample of every destination pixel: copied from a source with alpha (scaled
// between 8 and 16 bits), opaque otherwise.
void writeAlpha(const cv::Mat& src, cv::Mat& dst, cmsUInt32Number inFmt, cmsUInt32Number outFmt) {
    if (T_EXTRA(outFmt) == 0) return;
    const int dstBytes = T_BYTES(outFmt);
    // Steps count samples, not bytes, and alpha is taken as the last sample of a pixel: with 4
    // samples, pixel 2 has its alpha at index 11.
    const int dstStep = T_CHANNELS(outFmt) + T_EXTRA(outFmt);
    const int srcBytes = T_BYTES(inFmt);
    const int srcStep = T_CHANNELS(inFmt) + T_EXTRA(inFmt);
    const bool srcAlpha = T_EXTRA(inFmt) > 0;
    for (int r = 0; r < dst.rows; ++r) {
        const uint8_t* s = src.ptr<uint8_t>(r);
        uint8_t* d = dst.ptr<uint8_t>(r);
        for (int x = 0; x < dst.cols; ++x) {
            // Alpha passes through 16 bits: 8-bit 128 becomes 128 * 257 = 32896 and divides back
            // to 128, and 255 becomes 65535. Going down truncates, so 65534 gives 254.
            unsigned a16 = 65535;
            if (srcAlpha) {
                const size_t i = size_t(x) * srcStep + srcStep - 1;
                a16 = srcBytes == 1 ? s[i] * 257u : reinterpret_cast<const uint16_t*>(s)[i];
            }
            const size_t j = size_t(x) * dstStep + dstStep - 1;
            if (dstBytes == 1)
                d[j] = uint8_t(a16 / 257);
            else
                reinterpret_cast<uint16_t*>(d)[j] = uint16_t(a16);
        }
    }
}

} // namespace

cmsColorSpaceSignature fileProfileColourSpace(const OIIO::ImageSpec& spec) {
    const QByteArray bytes = fileProfileBytes(spec);
    if (bytes.isEmpty()) return cmsColorSpaceSignature(0);
    ProfileHandle profile(cmsOpenProfileFromMem(bytes.constData(), bytes.size()));
    return profile ? cmsGetColorSpace(profile.get()) : cmsColorSpaceSignature(0);
}

bool fileProfileIsGrey(const OIIO::ImageSpec& spec) {
    return fileProfileColourSpace(spec) == cmsSigGrayData;
}

cmsHPROFILE workingProfile() {
    // Callers share this handle and must not close it; convertIccTransform therefore keeps it out
    // of its closing holder.
    static const cmsHPROFILE profile = cmsCreate_sRGBProfile();
    return profile;
}

bool convertIccTransform(const cv::Mat& source, cv::Mat& destination, const OIIO::ImageSpec& spec,
                         cmsUInt32Number inputFormat, cmsUInt32Number outputFormat, int direction,
                         bool alphaRule) {
    const QByteArray bytes = fileProfileBytes(spec);
    qDebug() << "*************************** file iccProfileSize:**********************"
             << bytes.size();
    // A file without a profile counts as sRGB, but one whose profile cannot be opened gives a null
    // handle and ends in "empty transform", not in a silent fallback to sRGB.
    ProfileHandle fileProfile(bytes.isEmpty()
                                  ? cmsCreate_sRGBProfile()
                                  : cmsOpenProfileFromMem(bytes.constData(), bytes.size()));
    cmsHPROFILE in, out;
    if (direction == 0) {
        qDebug() << "File to Workspace";
        in = fileProfile.get();
        out = workingProfile();
    } else if (direction == 1) {
        qDebug() << "Workspace to File";
        in = workingProfile();
        out = fileProfile.get();
    } else {
        throw ProgramError("wrong direction");
    }
    // Also null when a pixel format does not fit its profile's colour space, such as an RGB format
    // with a grey profile.
    std::unique_ptr<void, TransformDeleter> transform(
        in && out ? cmsCreateTransform(in, inputFormat, out, outputFormat, INTENT_PERCEPTUAL, 0)
                  : nullptr);
    if (!transform) throw ProgramError("empty transform");
    // Rows go one at a time because a matrix may pad them. The destination must already have the
    // source's size and the output format's layout; nothing here allocates it.
    for (int r = 0; r < source.rows; ++r)
        cmsDoTransform(transform.get(), source.ptr(r), destination.ptr(r),
                       cmsUInt32Number(source.cols));
    if (alphaRule) writeAlpha(source, destination, inputFormat, outputFormat);
    return true;
}

void mergeChannels(const std::vector<cv::Mat>& planes, cv::Mat& result) {
    // Empty input, a multi-channel first plane or another depth leaves the result untouched.
    if (planes.empty()) return;
    const int depth = planes[0].depth();
    if (planes[0].channels() != 1 || (depth != CV_8U && depth != CV_16U && depth != CV_32F)) return;
    cv::merge(planes, result);
}

QString iccProfileRefusal(const QByteArray& bytes) {
    // The length is tested first: the signature sits at bytes 36 to 39 of the 128-byte header, and
    // comparing it in a shorter array could read past the end.
    if (bytes.size() < 128) return QStringLiteral("profile shorter than its header");
    if (std::memcmp(bytes.constData() + 36, "acsp", 4) != 0)
        return QStringLiteral("no ICC profile signature");
    return {};
}

namespace {

// The profile that colour managers publish on X11: the root window's _ICC_PROFILE property
// (_ICC_PROFILE_n for the n-th monitor).
QByteArray x11MonitorProfile(int screenIndex) {
    int defaultScreen = 0;
    xcb_connection_t* c = xcb_connect(nullptr, &defaultScreen);
    QByteArray bytes;
    if (xcb_connection_has_error(c)) {
        xcb_disconnect(c);
        return bytes;
    }
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = 0; i < defaultScreen && it.rem; ++i) xcb_screen_next(&it);
    const QByteArray name =
        screenIndex > 0 ? "_ICC_PROFILE_" + QByteArray::number(screenIndex) : "_ICC_PROFILE";
    // The 1 asks for an existing atom, so an unknown property name yields XCB_ATOM_NONE and no
    // atom is created.
    xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
        c, xcb_intern_atom(c, 1, uint16_t(name.size()), name.constData()), nullptr);
    // it.rem is zero when the default screen was not found. The length limit of 16 << 20 units of
    // 4 bytes is 64 MiB.
    if (it.rem && atom && atom->atom != XCB_ATOM_NONE) {
        // Profiles are at most a few megabytes; the length is counted in 32-bit units.
        xcb_get_property_reply_t* prop =
            xcb_get_property_reply(c,
                                   xcb_get_property(c, 0, it.data->root, atom->atom,
                                                    XCB_GET_PROPERTY_TYPE_ANY, 0, 16u << 20),
                                   nullptr);
        if (prop) {
            const int len = xcb_get_property_value_length(prop);
            if (len > 0)
                bytes = QByteArray(static_cast<const char*>(xcb_get_property_value(prop)), len);
            free(prop);
        }
    }
    free(atom);
    xcb_disconnect(c);
    return bytes;
}

} // namespace

int getMonitorIccProfile(QWindow* window, QByteArray& bytes, QString* refusal) {
    // Cleared first, so a return of 0 leaves no earlier profile behind.
    bytes.clear();
    QByteArray found;
    const QString overrideFile = qEnvironmentVariable("ZRQ_MONITOR_PROFILE");
    if (!overrideFile.isEmpty()) {
        QFile f(overrideFile);
        if (!f.open(QIODevice::ReadOnly)) {
            if (refusal) *refusal = QStringLiteral("cannot read ") + overrideFile;
            return 0;
        }
        found = f.readAll();
    } else if (QGuiApplication::platformName() == QLatin1String("xcb")) {
        QScreen* screen = window ? window->screen() : QGuiApplication::primaryScreen();
        // A screen missing from the list has index -1, which is raised to 0, the first monitor,
        // whose property name has no number.
        found = x11MonitorProfile(std::max(0, QGuiApplication::screens().indexOf(screen)));
    }
    if (found.isEmpty()) return 0;
    const QString why = iccProfileRefusal(found);
    if (!why.isEmpty()) {
        if (refusal) *refusal = why;
        return 0;
    }
    bytes = found;
    return bytes.size();
}
