#include "imagewrite.h"

#include "colourmanagement.h"
#include "filecommit.h"
#include "imageread.h"
#include "jpegcoding.h"
#include "outputprofiles.h"
#include "programerror.h"

#include <OpenImageIO/filesystem.h>
#include <OpenImageIO/strutil.h>
#include <QFile>

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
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
void settleLayout(OIIO::ImageSpec& out, bool alphaWritten) {
    const int n = out.nchannels;
    if (n < 1 || n > 4) throw ProgramError("wrong channels");
    const bool alpha = alphaWritten && (n == 2 || n == 4);
    const cmsColorSpaceSignature space = fileProfileColourSpace(out);
    int channels = alpha || n % 2 == 1 ? n : n - 1;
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

// An anonymous file in memory that OpenImageIO writes by name, as it would a file on disk: its
// writers check little of what they write (a full disk has PNG and TIFF report success) and TIFF
// cannot write its Exif directory through an I/O proxy. The coded bytes then go to the disk
// through the file commit, which checks every write.
class MemoryFile {
public:
    MemoryFile() : fd_(::memfd_create("zrq-coded-image", MFD_CLOEXEC)) {}
    ~MemoryFile() {
        if (view_) ::munmap(view_, size_);
        if (fd_ >= 0) ::close(fd_);
    }
    MemoryFile(const MemoryFile&) = delete;
    MemoryFile& operator=(const MemoryFile&) = delete;
    bool valid() const { return fd_ >= 0; }
    std::string path() const { return "/proc/self/fd/" + std::to_string(fd_); }
    // The whole content as written, seen in place (no copy); false when it cannot be.
    bool view(const unsigned char*& data, size_t& size) {
        struct stat st;
        if (::fstat(fd_, &st) != 0) return false;
        size_ = size_t(st.st_size);
        if (size_ == 0) {
            data = nullptr;
            size = 0;
            return true;
        }
        void* p = ::mmap(nullptr, size_, PROT_READ, MAP_SHARED, fd_, 0);
        if (p == MAP_FAILED) return false;
        view_ = p;
        data = static_cast<const unsigned char*>(p);
        size = size_;
        return true;
    }

private:
    int fd_;
    void* view_ = nullptr;
    size_t size_ = 0;
};

// The read-back of a written image: a reader of the format the writer used takes the header
// and every pixel, and the size, channels and sample depth must be those that were written.
bool readsBackAs(const QByteArray& path, const char* format, const OIIO::ImageSpec& meant,
                 std::string& why) {
    std::unique_ptr<OIIO::ImageInput> in = OIIO::ImageInput::create(format);
    OIIO::ImageSpec got;
    if (!in || !in->open(path.toStdString(), got)) {
        why = "the file written cannot be read back: " + (in ? in->geterror() : OIIO::geterror());
        return false;
    }
    if (got.width != meant.width || got.height != meant.height ||
        got.nchannels != meant.nchannels || got.format.size() != meant.format.size()) {
        why = OIIO::Strutil::fmt::format(
            "the file written reads back as {} x {}, {} channels of {} bits instead of {} x {}, "
            "{} channels of {} bits",
            got.width, got.height, got.nchannels, 8 * got.format.size(), meant.width, meant.height,
            meant.nchannels, 8 * meant.format.size());
        return false;
    }
    // In bands of rows: the whole image again would double what a save holds.
    const int band = 64;
    std::vector<unsigned char> rows(got.scanline_bytes() * size_t(band));
    for (int y = 0; y < got.height; y += band) {
        const int end = std::min(got.height, y + band);
        if (!in->read_scanlines(0, 0, y, end, 0, 0, got.nchannels, got.format, rows.data()) ||
            in->has_error()) {
            why = "the file written does not read back: " + in->geterror();
            return false;
        }
    }
    in->close();
    return true;
}

// The standard-error line of a failed save names the step that failed.
std::string failureLine(FileCommit::Step step, const std::string& path) {
    switch (step) {
    case FileCommit::Step::Open:
        return "Could not open " + path + " for writing, error = ";
    case FileCommit::Step::Write:
        return "Could not write " + path + ", error = ";
    case FileCommit::Step::ReadBack:
        return "Could not read back " + path + ", error = ";
    case FileCommit::Step::Replace:
        return "Could not replace " + path + ", error = ";
    case FileCommit::Step::None:
    case FileCommit::Step::Close:
        break;
    }
    return "Error closing " + path + ", error = ";
}

// Codes the image and commits it; on failure `line` is the standard-error line of the step.
bool writeImageWhole(const std::string& path, OIIO::ImageOutput& out, const ImageOutputPlan& plan,
                     const cv::Mat& pixels, SaveIdentity* identity, std::string& line,
                     std::string& why) {
    line = failureLine(FileCommit::Step::Close, path);
    const std::string format = out.format_name();
    // libjpeg ends the whole process on a size it cannot code.
    const bool jpeg = format == "jpeg";
    if (jpeg && (plan.spec.width > kJpegMaxDimension || plan.spec.height > kJpegMaxDimension)) {
        why = "Maximum supported image dimension is 65500 pixels";
        return false;
    }
    FileCommit file(QFile::decodeName(QByteArray::fromStdString(path)));
    if (identity) file.requireFile(identity->required);
    if (!file.open()) {
        line = failureLine(file.failedStep(), path);
        why = file.error();
        return false;
    }
    MemoryFile coded;
    if (!coded.valid()) {
        why = std::strerror(errno);
        return false;
    }
    const TypeDesc type = pixels.depth() == CV_8U ? TypeDesc::UINT8 : TypeDesc::UINT16;
    const bool written =
        out.open(coded.path(), plan.spec) &&
        out.write_image(type, pixels.data, OIIO::AutoStride, OIIO::stride_t(pixels.step));
    if (!out.close() || !written) {
        why = out.geterror();
        if (why.empty()) why = "the image could not be written";
        return false;
    }
    const unsigned char* bytes = nullptr;
    size_t size = 0;
    if (!coded.view(bytes, size)) {
        why = std::strerror(errno);
        return false;
    }
    std::vector<unsigned char> optimised;
    if (jpeg && plan.optimiseJpegCoding) {
        if (!optimiseJpegCoding(bytes, size, optimised, why)) return false;
        bytes = optimised.data();
        size = optimised.size();
    }
    const bool committed =
        file.write(bytes, size) && file.commit([&](const QByteArray& written, std::string& reason) {
            return readsBackAs(written, format.c_str(), plan.spec, reason);
        });
    if (!committed) {
        line = failureLine(file.failedStep(), path);
        why = file.error();
    } else if (identity) {
        identity->replaced = file.replaced();
        identity->saved = file.saved();
    }
    return committed;
}

} // namespace

ImageOutputPlan planImageOutput(const OIIO::ImageSpec& spec, const SaveOptions& options,
                                bool alphaWritten) {
    ImageOutputPlan plan;
    plan.spec = spec;
    applyColourSpace(plan.spec, options);
    applyFormatOptions(plan, options);
    settleLayout(plan.spec, alphaWritten);
    return plan;
}

bool writeImageFile(const std::string& path, const cv::Mat& image, const OIIO::ImageSpec& spec,
                    const SaveOptions& options, std::string* error, SaveIdentity* identity) {
    const auto fail = [&](const std::string& line, const std::string& why) {
        std::cerr << line << why << "\n";
        if (error) *error = why;
        return false;
    };
    const std::string refused = "Could not write " + path + ", error = ";
    // The extension of the path asked for decides the format.
    std::unique_ptr<OIIO::ImageOutput> out = OIIO::ImageOutput::create(path);
    if (!out) return fail(failureLine(FileCommit::Step::Open, path), OIIO::geterror());
    ImageOutputPlan plan;
    cv::Mat pixels;
    try {
        if (image.empty() || image.type() != CV_16UC4) return fail(refused, "not a working image");
        // A format without alpha gets none, rather than whatever its writer makes of it.
        plan = planImageOutput(spec, options, out->supports("alpha") != 0);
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
    OIIO::ImageSpec& written = plan.spec;
    written.x = written.y = written.z = written.full_x = written.full_y = written.full_z = 0;
    written.width = written.full_width = pixels.cols;
    written.height = written.full_height = pixels.rows;
    written.depth = written.full_depth = 1;

    std::string line;
    std::string why;
    if (!writeImageWhole(path, *out, plan, pixels, identity, line, why)) return fail(line, why);
    return true;
}
