// The working image written to a file through OpenImageIO: the opened file's description with the
// save options applied, the colours converted from the working space into the output profile and
// the pixels turned back into the stored orientation.
#pragma once

#include "filecommit.h"

#include <OpenImageIO/imageio.h>
#include <opencv2/core.hpp>

#include <map>
#include <string>

// Option keys and values; the save dialogs hand over the values as their codes.
using SaveOptions = std::map<std::string, std::string>;

namespace saveoption {
constexpr char kFileUrl[] = "FILE_URL";
constexpr char kImageFormat[] = "IMAGE_FORMAT"; // "JPEG", "TIFF" or "PNG"
constexpr char kColorSpace[] = "COLOR_SPACE";
constexpr char kJpegQuality[] = "JPEG_QUALITY";
constexpr char kJpegFormat[] = "JPEG_FORMAT";
constexpr char kTiffCompression[] = "TIFF_COMPRESSION";
constexpr char kTiffBitDepth[] = "TIFF_BITDEPTH";
constexpr char kPngCompression[] = "PNG_COMPRESSION";
constexpr char kPngInterlace[] = "PNG_INTERLACE";
constexpr char kPngBitDepth[] = "PNG_BITDEPTH";
} // namespace saveoption

struct ImageOutputPlan {
    OIIO::ImageSpec spec; // what the file will describe; the writer sets its size
    bool optimiseJpegCoding = false;
};

// The written file's description: a copy of the opened file's with the output colour space and
// the format options applied; 8- or 16-bit samples (wider ones become 16-bit), untiled, grey
// kept as grey unless an RGB profile is written. Options beyond the path must hold every key of
// the chosen format. Without alphaWritten (a format that cannot hold alpha) the alpha channel is
// dropped. Raises ProgramError for a missing key and for a channel count other than 1 to 4
// ("wrong channels").
ImageOutputPlan planImageOutput(const OIIO::ImageSpec& spec, const SaveOptions& options,
                                bool alphaWritten = true);

// Which file a save may replace, and which it replaced and wrote.
struct SaveIdentity {
    FileIdentity required; // when known, the only file replaced (the photo that was opened)
    FileIdentity replaced; // after a save: the file the path held, unknown for a new one
    FileIdentity saved;    // after a save: the file the path holds now
};

// Writes the working image (CV_16UC4) to `path` (in the file system's encoding), OpenImageIO
// choosing the format from the path's extension. The file is written whole or not at all
// (FileCommit): read back, header and every pixel, before it replaces what was at `path`. A
// failure of any kind (options, layout, colour conversion, OpenImageIO, the file system, the
// read-back) returns false with one line on standard error and the reason in `error` (the
// system's text for a failed write, "No space left on device"); nothing is raised. With
// `identity`, a known `required` file is the only one replaced (FileCommit::requireFile).
bool writeImageFile(const std::string& path, const cv::Mat& image, const OIIO::ImageSpec& spec,
                    const SaveOptions& options, std::string* error = nullptr,
                    SaveIdentity* identity = nullptr);
