/* The records the library's boundary (zriquenvar50.h) shares with the engine inside it: host
 * images, progress, ICC profiles and noise levels. C-compatible, since the boundary header is.
 * The engine's own code includes this header, never the boundary header. */
#ifndef ZRRECORDS_H
#define ZRRECORDS_H

#include <stddef.h>
#include <stdint.h>

/* Host image formats: 1 packed 8-bit RGB, 3 packed 16-bit RGB (samples 0..32768), 5 and 6 a
 * colourless sample then R, G, B (8 and 16 bits), 7 and 8 grey (8 and 16 bits). */
typedef struct PSImage {
    int32_t format;
    uint8_t* pixels; /* first byte of the top row */
    int32_t rowBytes;
    int32_t width;
    int32_t height;
    int32_t spare; /* never read by the engine */
} PSImage;

/* Nonzero to go on, 0 to cancel. Called only on the thread that called the engine. */
typedef int (*ProgressCallback)(int position, int total, void* context);

/* Progress and cancel record of the long engine calls; owned by the caller. */
typedef struct ProgressInfo {
    int32_t stageBudget; /* position units handed to the multiscale filter */
    int32_t total;       /* the finished position: 100000 */
    ProgressCallback callback;
    void* context; /* when null the callback is never called */
    int32_t position;
} ProgressInfo;

/* Source and destination ICC profiles of the display conversion; a missing side is sRGB. */
typedef struct IccProfiles {
    const uint8_t* srcProfile;
    int32_t srcProfileSize;
    const uint8_t* dstProfile;
    int32_t dstProfileSize;
} IccProfiles;

/* Noise levels (fractions of full scale) and the detail/blend strength: the result of noise
 * estimation and the parameter block of noise reduction. */
typedef struct NoiseParams {
    float lumaLevel;      /* mid-tone luma */
    float blueLevel;      /* blue-difference chroma */
    float redLevel;       /* red-difference chroma */
    float shadowLevel;    /* luma at black */
    float highlightLevel; /* luma at white */
    float detail;         /* blend of the filter's threshold tables */
} NoiseParams;

#ifdef __cplusplus
static_assert(sizeof(PSImage) == 32, "PSImage layout");
static_assert(offsetof(PSImage, pixels) == 8 && offsetof(PSImage, spare) == 28, "PSImage layout");
static_assert(sizeof(ProgressInfo) == 32, "ProgressInfo layout");
static_assert(offsetof(ProgressInfo, callback) == 8 && offsetof(ProgressInfo, position) == 24,
              "ProgressInfo layout");
static_assert(sizeof(IccProfiles) == 32 && offsetof(IccProfiles, dstProfile) == 16,
              "IccProfiles layout");
static_assert(sizeof(NoiseParams) == 24, "NoiseParams layout");
#endif

#endif
