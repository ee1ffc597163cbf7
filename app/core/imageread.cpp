#include "imageread.h"

#include "colourmanagement.h"
#include "programerror.h"

#include <QDebug>

#include <iostream>
#include <new>

OIIO::ImageSpec gReadImageSpec;

int fileOrientation(const OIIO::ImageSpec& spec) {
    const OIIO::ParamValue* orientation =
        spec.find_attribute("Orientation", OIIO::TypeUnknown, false);
    return orientation ? orientation->get_int(1) : 1;
}

void reorient(int orientation, cv::Mat& m, bool undo) {
    if (orientation == 1) {
        qDebug() << "Don't need auto reorientation";
        return;
    }
    qDebug() << "Needs auto reorientation";
    // Mirrors undo themselves; the turns of 6 to 8 run their steps the other way round.
    cv::Mat t;
    switch (orientation) {
    case 2:
        qDebug() << "2 flipped horizontally";
        cv::flip(m, t, 1);
        break;
    case 3:
        qDebug() << "3 rotate 180";
        cv::flip(m, t, -1);
        break;
    case 4:
        qDebug() << "4 flipped vertically";
        cv::flip(m, t, 0);
        break;
    case 5:
        qDebug() << "5 transposed, left to right, top to bottom";
        cv::transpose(m, t);
        break;
    case 6:
        qDebug() << "6 rotated 90 clockwise, we have to rotate 90 counter clockwise";
        cv::transpose(m, t);
        cv::flip(t, t, undo ? 0 : 1);
        break;
    case 7:
        qDebug() << "7 transverse, right to left, top to bottom";
        if (undo) {
            cv::Mat h;
            cv::flip(m, h, -1);
            cv::transpose(h, t);
        } else {
            cv::transpose(m, t);
            cv::flip(t, t, -1);
        }
        break;
    case 8:
        qDebug() << "rotate 90";
        cv::transpose(m, t);
        cv::flip(t, t, undo ? 1 : 0);
        break;
    default:
        return;
    }
    m = t;
}

namespace {

// Colour input format of a read matrix; grey is expanded to RGB (alpha kept) unless the file's
// own profile is a grey one, which then converts the grey samples itself.
cmsUInt32Number prepareForConversion(cv::Mat& m, bool greyProfile) {
    const bool wide = m.depth() == CV_16U;
    switch (m.channels()) {
    case 1:
        if (greyProfile) return wide ? TYPE_GRAY_16 : TYPE_GRAY_8;
        mergeChannels({m, m, m}, m);
        return wide ? TYPE_RGB_16 : TYPE_RGB_8;
    case 2: {
        if (greyProfile) return wide ? TYPE_GRAYA_16 : TYPE_GRAYA_8;
        std::vector<cv::Mat> ga;
        cv::split(m, ga);
        mergeChannels({ga[0], ga[0], ga[0], ga[1]}, m);
        return wide ? TYPE_RGBA_16 : TYPE_RGBA_8;
    }
    case 3:
        return wide ? TYPE_RGB_16 : TYPE_RGB_8;
    default:
        return wide ? TYPE_RGBA_16 : TYPE_RGBA_8;
    }
}

} // namespace

bool readImageFile(const std::string& path, cv::Mat& image, OIIO::ImageSpec& spec) {
    // Colour under transparent pixels is kept: no premultiplication on read.
    OIIO::ImageSpec config;
    config.attribute("oiio:UnassociatedAlpha", 1);
    auto in = OIIO::ImageInput::open(path, &config);
    if (!in) {
        std::cerr << "Could not create an Image Input for" << path
                  << ", error = " << OIIO::geterror() << "\n";
        return false;
    }
    spec = in->spec();
    const int o = fileOrientation(spec);

    const int channels = spec.nchannels;
    if (channels < 1 || channels > 4) throw ProgramError("wrong channels");
    // 8-bit samples stay 8-bit; everything wider (16-bit, half, float, 32-bit) is read as 16-bit.
    const bool wide = spec.channel_bytes() != 1;
    cv::Mat read;
    try {
        read.create(spec.height, spec.width, CV_MAKETYPE(wide ? CV_16U : CV_8U, channels));
        if (!in->read_image(0, 0, 0, channels,
                            wide ? OIIO::TypeDesc::UINT16 : OIIO::TypeDesc::UINT8, read.data)) {
            std::cerr << "Could not read pixels from" << path << ",error=" << in->geterror()
                      << "\n";
            return false;
        }
        reorient(o, read, false);
        image.create(read.rows, read.cols, CV_16UC4);
    } catch (const cv::Exception&) {
        std::cerr << "Could not read pixels from" << path << ",error=out of memory\n";
        return false;
    } catch (const std::bad_alloc&) {
        std::cerr << "Could not read pixels from" << path << ",error=out of memory\n";
        return false;
    }

    try {
        const cmsUInt32Number format = prepareForConversion(read, fileProfileIsGrey(spec));
        convertIccTransform(read, image, spec, format, TYPE_RGBA_16, 0, true);
    } catch (const ProgramError& e) {
        std::cerr << "Could not do color conversion because of " << e.what() << std::endl;
        return false;
    } catch (const cv::Exception&) {
        std::cerr << "Could not do color conversion because of out of memory" << std::endl;
        return false;
    }

    if (!in->close()) {
        std::cerr << "Error closing" << path << ", error = " << in->geterror() << "\n";
        return false;
    }
    return true;
}

bool specAttributesToMap(const OIIO::ImageSpec& spec, std::map<std::string, std::string>& map) {
    for (const OIIO::ParamValue& p : spec.extra_attribs)
        map[p.name().string()] = spec.metadata_val(p, true);
    return true;
}

void toEngineLayout(const cv::Mat& image, uint8_t* pixels, uint8_t* alphaPlane, int rowBytes,
                    int alphaRowBytes) {
    if (image.empty()) return;
    for (int r = 0; r < image.rows; ++r) {
        const uint16_t* s = image.ptr<uint16_t>(r);
        uint16_t* d = reinterpret_cast<uint16_t*>(pixels + size_t(r) * rowBytes);
        uint16_t* a = reinterpret_cast<uint16_t*>(alphaPlane + size_t(r) * alphaRowBytes);
        for (int x = 0; x < image.cols; ++x) {
            d[3 * x] = uint16_t(s[4 * x] >> 1);
            d[3 * x + 1] = uint16_t(s[4 * x + 1] >> 1);
            d[3 * x + 2] = uint16_t(s[4 * x + 2] >> 1);
            a[x] = s[4 * x + 3];
        }
    }
}

void fromEngineLayout(int width, int height, const uint8_t* pixels, const uint8_t* alphaPlane,
                      int rowBytes, int alphaRowBytes, cv::Mat& image) {
    image.create(height, width, CV_16UC4);
    for (int r = 0; r < height; ++r) {
        const uint16_t* s = reinterpret_cast<const uint16_t*>(pixels + size_t(r) * rowBytes);
        const uint16_t* a =
            reinterpret_cast<const uint16_t*>(alphaPlane + size_t(r) * alphaRowBytes);
        uint16_t* d = image.ptr<uint16_t>(r);
        for (int x = 0; x < width; ++x) {
            for (int c = 0; c < 3; ++c) d[4 * x + c] = uint16_t(std::min(65535, 2 * s[3 * x + c]));
            d[4 * x + 3] = a[x];
        }
    }
}

bool loadImageFile(const QString& path, EngineImage& out) {
    const std::string name = path.toUtf8().toStdString();
    cv::Mat image;
    if (!readImageFile(name, image, gReadImageSpec)) return false;
    EngineImage e;
    e.width = image.cols;
    e.height = image.rows;
    e.rowBytes = engineRowBytes(e.width);
    e.alphaRowBytes = engineAlphaRowBytes(e.width);
    e.pixels.reset(new (std::nothrow) uint8_t[size_t(e.height) * size_t(e.rowBytes)]);
    e.alphaPlane.reset(new (std::nothrow) uint8_t[size_t(e.height) * size_t(e.alphaRowBytes)]);
    if (!e.pixels || !e.alphaPlane) {
        std::cerr << "Could not read pixels from" << name << ",error=out of memory\n";
        return false;
    }
    toEngineLayout(image, e.pixels.get(), e.alphaPlane.get(), e.rowBytes, e.alphaRowBytes);
    out = std::move(e);
    return true;
}
