#include "imageread.h"

#include "colourmanagement.h"
#include "imagememory.h"
#include "programerror.h"

#include <QDebug>
#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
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

// The formats known by their first bytes, each with the name of the image library's reader
// for it: the library reading some of them or not decides between a damaged file and a format
// the program does not read.
struct Signature {
    const char* format;
    int offset;
    const char* bytes;
    int length;
};
const Signature kSignatures[] = {
    {"jpeg", 0, "\xFF\xD8\xFF", 3},
    {"png", 0, "\x89PNG\r\n\x1A\n", 8},
    {"tiff", 0, "II*\0", 4},
    {"tiff", 0, "MM\0*", 4},
    {"tiff", 0, "II+\0", 4},
    {"tiff", 0, "MM\0+", 4},
    {"jpeg2000", 0, "\0\0\0\x0CjP  \r\n\x87\n", 12},
    {"jpeg2000", 0, "\xFF\x4F\xFF\x51", 4},
    {"gif", 0, "GIF8", 4},
    {"bmp", 0, "BM", 2},
    {"webp", 8, "WEBP", 4},
    {"heif", 4, "ftyp", 4},
    {"psd", 0, "8BPS", 4},
    {"openexr", 0, "\x76\x2F\x31\x01", 4},
    {"jpegxl", 0, "\xFF\x0A", 2},
    {"jpegxl", 0, "\0\0\0\x0CJXL \r\n\x87\n", 12},
    {"ico", 0, "\0\0\1\0", 4},
    {"hdr", 0, "#?RADIANCE", 10},
    {"dpx", 0, "SDPX", 4},
    {"dpx", 0, "XPDS", 4},
};

const Signature* formatByContent(const std::string& head) {
    for (const Signature& s : kSignatures)
        if (head.size() >= size_t(s.offset + s.length) &&
            head.compare(size_t(s.offset), size_t(s.length), s.bytes, size_t(s.length)) == 0)
            return &s;
    return nullptr;
}

bool refuse(ReadFailure* failure, ReadFailure::Cause cause, const std::string& detail,
            const std::string& technical = std::string()) {
    if (failure) *failure = ReadFailure{cause, detail, technical};
    return false;
}

// What can be told before the image library sees the file: that it is there, a regular file,
// readable and not empty. Its first bytes go to `head`, which file it is to `identity`.
bool checkFile(const std::string& path, std::string& head, FileIdentity& identity,
               ReadFailure* failure) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0)
        return refuse(failure, ReadFailure::Unreadable, std::strerror(errno));
    // A folder, a pipe or a device: reading one could hang or never end.
    if (!S_ISREG(st.st_mode)) return refuse(failure, ReadFailure::Unreadable, "not a regular file");
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return refuse(failure, ReadFailure::Unreadable, std::strerror(errno));
    // The file looked at, not whatever the name holds by the end of the read: a file swapped in
    // meanwhile is then refused by a save over the opened one.
    identity = heldIdentity(fd);
    char bytes[16];
    const ssize_t n = ::read(fd, bytes, sizeof bytes);
    const int readError = errno;
    ::close(fd);
    if (n < 0) return refuse(failure, ReadFailure::Unreadable, std::strerror(readError));
    if (n == 0) return refuse(failure, ReadFailure::Damaged, "it is empty");
    head.assign(bytes, size_t(n));
    return true;
}

// Why the image library opened no reader for a file that is there and readable.
ReadFailure notOpened(const std::string& head, const std::string& technical) {
    const Signature* known = formatByContent(head);
    if (!known) return {ReadFailure::NotAnImage, std::string(), technical};
    // A reader of its format that cannot open it: the file is at fault.
    if (OIIO::ImageInput::create(known->format))
        return {ReadFailure::Damaged, std::string(), technical};
    return {ReadFailure::UnsupportedFormat, known->format, technical};
}

// The layouts the reader takes; the reason otherwise.
std::string layoutRefusal(const OIIO::ImageSpec& spec) {
    if (spec.deep) return "deep samples";
    if (spec.depth > 1) return std::to_string(spec.depth) + " slices";
    if (spec.nchannels < 1 || spec.nchannels > 4)
        return std::to_string(spec.nchannels) + " channels";
    if (spec.format.basetype == OIIO::TypeDesc::UNKNOWN ||
        spec.format.basetype == OIIO::TypeDesc::NONE)
        return "samples of an unknown type";
    return std::string();
}

std::string sizeText(int width, int height) {
    return std::to_string(width) + " x " + std::to_string(height) + " pixels";
}

std::string sizeText(const OIIO::ImageSpec& spec) {
    return sizeText(spec.width, spec.height);
}

// Before any buffer: what the image will cost against what there is.
bool checkSize(const OIIO::ImageSpec& spec, ReadFailure* failure) {
    if (spec.width <= 0 || spec.height <= 0)
        return refuse(failure, ReadFailure::Damaged, "no pixels");
    const uint64_t need = imageMemoryNeed(spec.width, spec.height);
    const std::optional<uint64_t> available = availableMemory();
    if (available && need > *available)
        return refuse(failure, ReadFailure::TooLarge,
                      "for this computer's memory: " + sizeText(spec) + " need " +
                          memoryText(need).toStdString() + ", " +
                          memoryText(*available).toStdString() + " are available");
    if (!withinEngineLimits(spec.width, spec.height))
        return refuse(failure, ReadFailure::TooLarge,
                      "for the processing engine: " + sizeText(spec) + " need " +
                          memoryText(need).toStdString() + " and more pixels than it counts");
    return true;
}

ReadFailure outOfMemory(int width, int height) {
    return {ReadFailure::TooLarge,
            "for this computer's memory: " + sizeText(width, height) + " found no memory",
            std::string()};
}

ReadFailure outOfMemory(const OIIO::ImageSpec& spec) {
    return outOfMemory(spec.width, spec.height);
}

// A profile that cannot be opened is damage; one that opens but does not fit the pixels (a
// CMYK profile on what is read as RGB) is a layout the program does not read.
ReadFailure conversionFailure(const OIIO::ImageSpec& spec, const std::string& technical) {
    const bool profiled = spec.find_attribute("ICCProfile", OIIO::TypeUnknown, false) != nullptr;
    if (profiled && fileProfileColourSpace(spec) == 0)
        return {ReadFailure::Damaged, "its colour profile", technical};
    return {ReadFailure::Layout, "a colour profile that does not fit its pixels", technical};
}

} // namespace

QString readFailureReason(const ReadFailure& f) {
    const QString detail = QString::fromStdString(f.detail);
    const QString inBrackets = detail.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(detail);
    switch (f.cause) {
    case ReadFailure::Unreadable:
        return QStringLiteral("the file cannot be read") + inBrackets;
    case ReadFailure::NotAnImage:
        return QStringLiteral("the file is not an image file");
    case ReadFailure::UnsupportedFormat:
        return QStringLiteral("its format is not supported") + inBrackets;
    case ReadFailure::Damaged:
        return QStringLiteral("the file is damaged or incomplete") + inBrackets;
    case ReadFailure::Layout:
        return QStringLiteral("the program does not read its layout") + inBrackets;
    case ReadFailure::TooLarge:
        return QStringLiteral("it is too large ") + detail;
    case ReadFailure::None:
        break;
    }
    return QStringLiteral("it could not be read");
}

QString loadFailureMessage(const ReadFailure& f) {
    if (f.cause == ReadFailure::UnsupportedFormat)
        return QStringLiteral("This image failed to load due to unsupported format.");
    return QStringLiteral("This image failed to load because %1.").arg(readFailureReason(f));
}

bool readImageFile(const std::string& path, cv::Mat& image, OIIO::ImageSpec& spec,
                   ReadFailure* failure, FileIdentity* identity) {
    const auto refused = [&](const ReadFailure& why) {
        std::cerr << "Could not read pixels from " << path
                  << ", error = " << readFailureReason(why).toStdString()
                  << (why.technical.empty() ? "" : ": " + why.technical) << "\n";
        if (failure) *failure = why;
        return false;
    };
    ReadFailure why;
    std::string head;
    FileIdentity file;
    if (!checkFile(path, head, file, &why)) return refused(why);
    // Colour under transparent pixels is kept: no premultiplication on read.
    OIIO::ImageSpec config;
    config.attribute("oiio:UnassociatedAlpha", 1);
    auto in = OIIO::ImageInput::open(path, &config);
    if (!in) {
        const std::string error = OIIO::geterror();
        std::cerr << "Could not create an Image Input for " << path << ", error = " << error
                  << "\n";
        if (failure) *failure = notOpened(head, error);
        return false;
    }
    spec = in->spec();
    const int o = fileOrientation(spec);

    const std::string layout = layoutRefusal(spec);
    if (!layout.empty()) return refused({ReadFailure::Layout, layout, std::string()});
    if (!checkSize(spec, &why)) return refused(why);

    const int channels = spec.nchannels;
    // 8-bit samples stay 8-bit; everything wider (16-bit, half, float, 32-bit) is read as 16-bit.
    const bool wide = spec.channel_bytes() != 1;
    cv::Mat read;
    try {
        read.create(spec.height, spec.width, CV_MAKETYPE(wide ? CV_16U : CV_8U, channels));
        // The library may fill what it could not decode and say so only as an error after.
        if (!in->read_image(0, 0, 0, channels,
                            wide ? OIIO::TypeDesc::UINT16 : OIIO::TypeDesc::UINT8, read.data) ||
            in->has_error()) {
            const std::string error = in->geterror();
            std::cerr << "Could not read pixels from " << path << ", error = " << error << "\n";
            if (failure) *failure = ReadFailure{ReadFailure::Damaged, std::string(), error};
            return false;
        }
        reorient(o, read, false);
        image.create(read.rows, read.cols, CV_16UC4);
    } catch (const cv::Exception&) {
        return refused(outOfMemory(spec));
    } catch (const std::bad_alloc&) {
        return refused(outOfMemory(spec));
    }

    try {
        const cmsUInt32Number format = prepareForConversion(read, fileProfileIsGrey(spec));
        convertIccTransform(read, image, spec, format, TYPE_RGBA_16, 0, true);
    } catch (const ProgramError& e) {
        std::cerr << "Could not do color conversion because of " << e.what() << std::endl;
        if (failure) *failure = conversionFailure(spec, e.what());
        return false;
    } catch (const cv::Exception&) {
        std::cerr << "Could not do color conversion because of out of memory" << std::endl;
        if (failure) *failure = outOfMemory(spec);
        return false;
    }

    if (!in->close()) {
        const std::string error = in->geterror();
        std::cerr << "Error closing " << path << ", error = " << error << "\n";
        if (failure) *failure = ReadFailure{ReadFailure::Damaged, std::string(), error};
        return false;
    }
    if (identity) *identity = file;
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

bool loadImageFile(const QString& path, EngineImage& out, ReadFailure* failure) {
    const std::string name = QFile::encodeName(path).toStdString();
    cv::Mat image;
    FileIdentity file;
    if (!readImageFile(name, image, gReadImageSpec, failure, &file)) return false;
    EngineImage e;
    e.file = file;
    e.width = image.cols;
    e.height = image.rows;
    e.rowBytes = engineRowBytes(e.width);
    e.alphaRowBytes = engineAlphaRowBytes(e.width);
    e.pixels.reset(new (std::nothrow) uint8_t[size_t(e.height) * size_t(e.rowBytes)]);
    e.alphaPlane.reset(new (std::nothrow) uint8_t[size_t(e.height) * size_t(e.alphaRowBytes)]);
    if (!e.pixels || !e.alphaPlane) {
        std::cerr << "Could not read pixels from " << name << ", error = out of memory\n";
        if (failure) *failure = outOfMemory(e.width, e.height);
        return false;
    }
    toEngineLayout(image, e.pixels.get(), e.alphaPlane.get(), e.rowBytes, e.alphaRowBytes);
    out = std::move(e);
    return true;
}
