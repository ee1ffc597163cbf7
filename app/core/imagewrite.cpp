#include "imagewrite.h"

#include "colourmanagement.h"
#include "imageread.h"
#include "jpegcoding.h"
#include "outputprofiles.h"
#include "programerror.h"

#include <OpenImageIO/filesystem.h>
#include <OpenImageIO/strutil.h>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <new>

namespace {

using OIIO::TypeDesc;

constexpr int kJpegMaxDimension = 65500;

struct NumberCode {
    const char* code;
    int value;
};
struct TextCode {
    const char* code;
    const char* value;
};

const NumberCode kJpegQualities[] = {
    {"JPEG_QUALITYSUPERB", 100}, {"JPEG_QUALITYGOOD", 80}, {"JPEG_QUALITYNORMAL", 50},
    {"JPEG_QUALITYAVERAGE", 25}, {"JPEG_QUALITYBAD", 10},
};
// OpenImageIO calls Adobe's deflate "zip" and knows neither "tiff_deflate" nor "deflate"; the
// older deflate code is obsolete, so both choices write Adobe's.
const TextCode kTiffCompressions[] = {
    {"TIFF_ADOBE_DEFLATE", "zip"},
    {"TIFF_DEFLATE", "zip"},
    {"TIFF_NONE", "none"},
    {"TIFF_LZW", "lzw"},
};
// An integer: OpenImageIO would also store a text value in the file as a text chunk.
const NumberCode kPngLevels[] = {
    {"PNG_DEFAULT", 6},
    {"PNG_Z_BEST_SPEED", 1},
    {"PNG_Z_DEFAULT_COMPRESSION", 6},
    {"PNG_Z_Best_COMPRESSION", 9},
    {"PNG_Z_NO_COMPRESSION", 0},
};

template <class Code, size_t N>
const Code* findCode(const Code (&table)[N], const std::string& code) {
    for (const Code& c : table)
        if (code == c.code) return &c;
    return nullptr;
}

const std::string& option(const SaveOptions& options, const char* key) {
    const auto it = options.find(key);
    if (it == options.end()) throw ProgramError(std::string("missing save option ") + key);
    return it->second;
}

TypeDesc bitDepth(const std::string& bits) {
    return bits == "8" ? TypeDesc::UINT8 : TypeDesc::UINT16;
}

void applyColourSpace(OIIO::ImageSpec& out, const SaveOptions& options) {
    const auto it = options.find(saveoption::kColorSpace);
    if (it == options.end()) return;
    const OutputColourSpace* space = findOutputColourSpace(it->second);
    if (!space) return;
    const QByteArray icc = outputProfileBytes(it->second);
    if (icc.isEmpty()) throw ProgramError("cannot make the profile of " + it->second);
    out.erase_attribute("ICCProfile");
    out.attribute("ICCProfile", TypeDesc(TypeDesc::UINT8, icc.size()), icc.constData());
    const bool srgb = *space->oiioName == '\0';
    if (!srgb)
        out.attribute("oiio:ColorSpace", space->oiioName);
    else if (!OIIO::Strutil::iequals(out.get_string_attribute("oiio:ColorSpace", "sRGB"), "sRGB"))
        out.erase_attribute("oiio:ColorSpace"); // the name of the space the file was in
    // EXIF knows only sRGB; anything else is "uncalibrated".
    out.attribute("Exif:ColorSpace", srgb ? 1 : 65535);
}

void applyFormatOptions(ImageOutputPlan& plan, const SaveOptions& options) {
    if (options.size() <= 1) return; // the path alone: the opened file's choices stand
    OIIO::ImageSpec& out = plan.spec;
    const std::string& format = option(options, saveoption::kImageFormat);
    if (format == "JPEG") {
        out.set_format(TypeDesc::UINT8);
        out.nchannels = 3;
        const NumberCode* quality =
            findCode(kJpegQualities, option(options, saveoption::kJpegQuality));
        // "Compression" would override the quality when it carries one ("jpeg:90").
        out.erase_attribute("Compression");
        out.attribute("CompressionQuality", quality ? quality->value : 100);
        const std::string& coding = option(options, saveoption::kJpegFormat);
        out.erase_attribute("jpeg:progressive");
        if (coding == "JPEG_PROGRESSIVE")
            out.attribute("jpeg:progressive", 1);
        else if (coding == "JPEG_OPTIMIZE")
            plan.optimiseJpegCoding = true;
    } else if (format == "TIFF") {
        out.set_format(bitDepth(option(options, saveoption::kTiffBitDepth)));
        if (const TextCode* c =
                findCode(kTiffCompressions, option(options, saveoption::kTiffCompression)))
            out.attribute("Compression", c->value);
    } else if (format == "PNG") {
        out.set_format(bitDepth(option(options, saveoption::kPngBitDepth)));
        if (const NumberCode* c =
                findCode(kPngLevels, option(options, saveoption::kPngCompression)))
            out.attribute("png:compressionLevel", c->value);
    }
}

// Grey stays grey unless an RGB profile goes into the file; samples are 8 or 16 bits (float
// and 32-bit sources become 16-bit, fewer bits per sample are not kept); no tiles.
void settleLayout(OIIO::ImageSpec& out) {
    const int n = out.nchannels;
    if (n < 1 || n > 4) throw ProgramError("wrong channels");
    const bool alpha = n == 2 || n == 4;
    const cmsColorSpaceSignature space = fileProfileColourSpace(out);
    int channels = n;
    if (space == cmsSigGrayData)
        channels = alpha ? 2 : 1;
    else if (space != 0)
        channels = alpha ? 4 : 3;
    out.nchannels = channels;
    out.channelformats.clear();
    out.set_format(out.format.size() == 1 ? TypeDesc::UINT8 : TypeDesc::UINT16);
    out.default_channel_names();
    if (channels <= 2) {
        out.channelnames = {"Y"};
        if (alpha) out.channelnames.push_back("A");
    }
    out.alpha_channel = alpha ? channels - 1 : -1;
    out.z_channel = -1;
    // The working image's colour under transparent pixels is not premultiplied.
    if (alpha) out.attribute("oiio:UnassociatedAlpha", 1);
    out.erase_attribute("oiio:BitsPerSample");
    // The reader's account of the old profile's header; PNG would store it as text.
    out.erase_attribute("ICCProfile:.*");
    out.tile_width = out.tile_height = 0;
    out.tile_depth = 1;
}

cmsUInt32Number pixelFormat(int channels, bool wide) {
    switch (channels) {
    case 1:
        return wide ? TYPE_GRAY_16 : TYPE_GRAY_8;
    case 2:
        return wide ? TYPE_GRAYA_16 : TYPE_GRAYA_8;
    case 3:
        return wide ? TYPE_RGB_16 : TYPE_RGB_8;
    default:
        return wide ? TYPE_RGBA_16 : TYPE_RGBA_8;
    }
}

// The output matrix in the file's layout and colours. Grey without a grey profile is the
// working space's grey, so a grey file saved unchanged keeps its values.
cv::Mat convertForOutput(const cv::Mat& image, const OIIO::ImageSpec& out) {
    const int n = out.nchannels;
    const bool wide = out.format == TypeDesc::UINT16;
    cv::Mat m(image.rows, image.cols, CV_MAKETYPE(wide ? CV_16U : CV_8U, n));
    const bool alpha = n == 2 || n == 4;
    if (n <= 2 && fileProfileColourSpace(out) != cmsSigGrayData) {
        OIIO::ImageSpec grey;
        const QByteArray icc = workingGreyProfileBytes();
        grey.attribute("ICCProfile", TypeDesc(TypeDesc::UINT8, icc.size()), icc.constData());
        convertIccTransform(image, m, grey, TYPE_RGBA_16, pixelFormat(n, wide), 1, alpha);
    } else {
        convertIccTransform(image, m, out, TYPE_RGBA_16, pixelFormat(n, wide), 1, alpha);
    }
    return m;
}

std::string systemError() {
    return std::strerror(errno);
}

// A new file gets the permissions the user's umask gives; a replaced one keeps its own.
mode_t permissionsFor(const QFileInfo& target) {
    struct stat st;
    if (target.exists() && ::stat(QFile::encodeName(target.filePath()).constData(), &st) == 0)
        return st.st_mode & 07777;
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

bool writeFileAtomically(const std::string& path, const ImageOutputPlan& plan,
                         const cv::Mat& pixels, std::string& why) {
    // Through a link the file it names is replaced, and the link stays.
    QFileInfo target(QString::fromStdString(path));
    if (target.exists())
        target.setFile(target.canonicalFilePath());
    else if (target.isSymLink())
        target.setFile(target.symLinkTarget());
    if (target.exists() && !target.isWritable()) {
        why = std::strerror(EACCES);
        return false;
    }
    // The extension of the path asked for decides the format, not the temporary name.
    std::unique_ptr<OIIO::ImageOutput> out = OIIO::ImageOutput::create(path);
    if (!out) {
        why = OIIO::geterror();
        return false;
    }
    // Removed again unless renamed over the target.
    QTemporaryFile temp(target.absolutePath() + "/." + target.fileName() + ".XXXXXX");
    if (!temp.open()) {
        why = temp.errorString().toStdString();
        return false;
    }
    const std::string tempPath = QFile::encodeName(temp.fileName()).toStdString();
    // libjpeg ends the whole process on an error of its own (a size it cannot code, a failed
    // file write), so JPEG is refused beyond its limit and coded in memory.
    const bool jpeg = std::strcmp(out->format_name(), "jpeg") == 0;
    OIIO::Filesystem::IOVecOutput memory;
    if (jpeg) {
        if (plan.spec.width > kJpegMaxDimension || plan.spec.height > kJpegMaxDimension) {
            why = "Maximum supported image dimension is 65500 pixels";
            return false;
        }
        if (!out->set_ioproxy(&memory)) {
            why = "the JPEG writer cannot code into memory";
            return false;
        }
    }
    const TypeDesc format = pixels.depth() == CV_8U ? TypeDesc::UINT8 : TypeDesc::UINT16;
    if (!out->open(tempPath, plan.spec) ||
        !out->write_image(format, pixels.data, OIIO::AutoStride, OIIO::stride_t(pixels.step)) ||
        !out->close()) {
        why = out->geterror();
        if (why.empty()) why = "the image could not be written";
        return false;
    }
    if (jpeg) {
        const std::vector<unsigned char>& bytes = memory.buffer();
        if (plan.optimiseJpegCoding) {
            if (!writeOptimisedJpeg(bytes, tempPath, why)) return false;
        } else if (temp.write(reinterpret_cast<const char*>(bytes.data()), qint64(bytes.size())) !=
                       qint64(bytes.size()) ||
                   !temp.flush()) {
            why = temp.errorString().toStdString();
            return false;
        }
    }
    if (::fchmod(temp.handle(), permissionsFor(target)) != 0 || ::fsync(temp.handle()) != 0) {
        why = systemError();
        return false;
    }
    temp.close();
    if (std::rename(tempPath.c_str(), QFile::encodeName(target.filePath()).constData()) != 0) {
        why = systemError();
        return false;
    }
    return true;
}

} // namespace

ImageOutputPlan planImageOutput(const OIIO::ImageSpec& spec, const SaveOptions& options) {
    ImageOutputPlan plan;
    plan.spec = spec;
    applyColourSpace(plan.spec, options);
    applyFormatOptions(plan, options);
    settleLayout(plan.spec);
    return plan;
}

bool writeImageFile(const std::string& path, const cv::Mat& image, const OIIO::ImageSpec& spec,
                    const SaveOptions& options, std::string* error) {
    const auto fail = [&](const std::string& line, const std::string& why) {
        std::cerr << line << why << "\n";
        if (error) *error = why;
        return false;
    };
    const std::string refused = "Could not write" + path + ", error = ";
    ImageOutputPlan plan;
    cv::Mat pixels;
    try {
        if (image.empty() || image.type() != CV_16UC4) return fail(refused, "not a working image");
        plan = planImageOutput(spec, options);
        try {
            pixels = convertForOutput(image, plan.spec);
        } catch (const ProgramError& e) {
            return fail("Could not do color conversion because of ", e.what());
        }
        reorient(fileOrientation(spec), pixels, true);
    } catch (const ProgramError& e) {
        return fail(refused, e.what());
    } catch (const cv::Exception&) {
        return fail(refused, "out of memory");
    } catch (const std::bad_alloc&) {
        return fail(refused, "out of memory");
    }
    OIIO::ImageSpec& out = plan.spec;
    out.x = out.y = out.z = out.full_x = out.full_y = out.full_z = 0;
    out.width = out.full_width = pixels.cols;
    out.height = out.full_height = pixels.rows;
    out.depth = out.full_depth = 1;

    std::string why;
    if (!writeFileAtomically(path, plan, pixels, why))
        return fail("Error closing" + path + ",error = ", why);
    return true;
}
