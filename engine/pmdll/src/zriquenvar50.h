/* The engine library's boundary: the records and exported C functions that the desktop program
 * binds. Only what is declared with ZR_EXPORT is visible outside the library. */
#ifndef ZRIQUENVAR50_H
#define ZRIQUENVAR50_H

#ifdef ZR_BUILDING_ENGINE
#define ZR_EXPORT __attribute__((visibility("default")))
#else
#define ZR_EXPORT
#endif

#ifdef __cplusplus
#define ZR_EXTERN_C extern "C"
#else
#define ZR_EXTERN_C
#endif

#define ZR_API ZR_EXTERN_C ZR_EXPORT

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
    int32_t srcSize;
    const uint8_t* dstProfile;
    int32_t dstSize;
} IccProfiles;

/* Noise levels (fractions of full scale) and the detail/blend strength: the result of noise
 * estimation and the parameter block of noise reduction. */
typedef struct NoiseParams {
    float luma;
    float chromaBlue;
    float chromaRed;
    float shadow;
    float highlight;
    float detail;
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
