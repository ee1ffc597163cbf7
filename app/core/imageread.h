// Image files into the two forms the program holds an opened image in: the working image
// (16-bit RGBA in the working colour space, orientation applied) and the engine layout (packed
// 16-bit RGB samples 0..32767 plus a separate 16-bit alpha plane).
#pragma once

#include "filecommit.h"

#include <OpenImageIO/imageio.h>
#include <QString>
#include <opencv2/core.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <string>

// The description of the last file readImageFile opened (stored size, attributes); the open
// command copies it after a successful open.
extern OIIO::ImageSpec gReadImageSpec;

// Why a file was not read.
struct ReadFailure {
    enum Cause {
        None,
        Unreadable,        // the file cannot be read: missing, permission, not a regular file
        NotAnImage,        // no image format the program knows of
        UnsupportedFormat, // an image format the program does not read
        Damaged,           // damaged or incomplete
        Layout,            // channels, sample format or colour profile the program does not read
        TooLarge,          // more memory than is available, or more than the engine takes
    };
    Cause cause = None;
    // For the user: "Permission denied", "5 channels"; for TooLarge what it is too large for,
    // with the sizes ("for this computer's memory: 65000 x 65000 pixels need ...").
    std::string detail;
    std::string technical; // the image library's own words, when it gave any
};

// The cause for the user, one clause: "the file is damaged or incomplete", "the file cannot be
// read (Permission denied)", "it is too large for this computer's memory: ...".
QString readFailureReason(const ReadFailure& failure);
// The first line of the load-failure box: "This image failed to load because <reason>.", and
// for a format the program does not read "This image failed to load due to unsupported format.".
QString loadFailureMessage(const ReadFailure& failure);

// Reads JPEG, TIFF and PNG files (and whatever else the image library knows) into `image`
// (CV_16UC4); `path` is in the file system's encoding. The header comes first: an image whose
// buffers would need more memory than is available (imagememory.h), or more than the engine
// takes, is refused before anything is allocated. False, with one line on standard error and
// the cause in `failure`, when the file cannot be read, is no image, is damaged (the library
// reports an error while reading), has a layout the program does not read, is too large, or
// cannot be colour-converted or closed. Nothing is raised. `identity` gets which file was read.
bool readImageFile(const std::string& path, cv::Mat& image, OIIO::ImageSpec& spec,
                   ReadFailure* failure = nullptr, FileIdentity* identity = nullptr);

// The EXIF orientation of a file description ("Orientation", any type or letter case), 1 without
// one.
int fileOrientation(const OIIO::ImageSpec& spec);
// Turns stored pixels into what a viewer sees for an orientation 1..8 (other values change
// nothing), or with `undo` back from what a viewer sees into the stored order.
void reorient(int orientation, cv::Mat& m, bool undo);

// OpenImageIO's human-readable text of every attribute, by name.
bool specAttributesToMap(const OIIO::ImageSpec& spec, std::map<std::string, std::string>& map);

// Row sizes of the engine layout: a multiple of 16 always larger than the samples of a row.
inline int32_t engineRowBytes(int width) {
    return (6 * width / 16 + 1) * 16;
}
inline int32_t engineAlphaRowBytes(int width) {
    return (2 * width / 16 + 1) * 16;
}

void toEngineLayout(const cv::Mat& image, uint8_t* pixels, uint8_t* alphaPlane, int rowBytes,
                    int alphaRowBytes);
// Engine samples doubled, saturating at 65535 (the engine's full scale 32768 stays white).
void fromEngineLayout(int width, int height, const uint8_t* pixels, const uint8_t* alphaPlane,
                      int rowBytes, int alphaRowBytes, cv::Mat& image);

// A loaded file in the engine layout: pixel type 3 (packed 16-bit RGB).
struct EngineImage {
    int32_t pixelType = 3;
    int32_t width = 0;
    int32_t height = 0;
    int32_t rowBytes = 0;
    int32_t alphaRowBytes = 0;
    std::unique_ptr<uint8_t[]> pixels;
    std::unique_ptr<uint8_t[]> alphaPlane;
    FileIdentity file; // the file read: a save over it replaces only that file
};

// readImageFile (the path in the file system's encoding), then the engine layout in fresh
// buffers; `out` changes only on success.
bool loadImageFile(const QString& path, EngineImage& out, ReadFailure* failure = nullptr);
