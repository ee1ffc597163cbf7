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

/* The records (PSImage, ProgressInfo, IccProfiles, NoiseParams) live with the engine's inside,
 * which shares them; the relative path keeps this header usable from any include path. */
#include "../../zrutils/zrrecords.h"

/* Exported functions. Result codes as each comment says; no exception ever leaves them. */

/* Set-up entries kept for callers that expect them: they do nothing and return 0. */
ZR_API int zrSetupLib(int unused);
ZR_API int setDebugTrace(void);

/* 8-bit to 15-bit single-channel planes, d = (s + 1) * 128, and back,
 * d = min(255, round(max(0, s - 128) / 128)) with ties to even (the round trip returns every
 * 8-bit value). Strides in bytes; buffers must not overlap. Return 1; -3, touching nothing, for
 * a null pointer, a width or height of 0 or less, a stride of either plane shorter than its row,
 * or 16-bit samples at odd addresses (an odd 16-bit stride or pointer); psC1U15toU8: -1000 when
 * its temporary plane cannot be allocated. */
ZR_API int psC1U8toU15(const uint8_t* src, int srcRowBytes, int width, int height, uint16_t* dst,
                       int dstRowBytes);
ZR_API int psC1U15toU8(const uint16_t* src, int srcRowBytes, int width, int height, uint8_t* dst,
                       int dstRowBytes);

/* Banding offsets of every row (direction 1) or column (direction 2) into bandTable, one R, G, B
 * triple per line, in the image's sample units. 1 done, or nothing done for a direction outside
 * 1..2 or while another banding or noise-reduction call runs; 0 cancelled by the callback; -3
 * refused (null record or table, format other than 1 and 3, empty image, short rows);
 * n - 1000 for an internal failure n, -1000 for any other failure. */
ZR_API int zrBandingEst(ProgressInfo* progressInfo, const PSImage* hostImage, int direction,
                        int strength, int32_t* bandTable);

/* Reduces the noise of a host image (format 1 or 3) in place: banding tables subtracted (rows
 * then columns, when given), noise-normalised luma/chroma planes, chroma median (level > 0),
 * the multiscale transform filter, Richardson-Lucy deblurring (deblurStrength > 0.01), film
 * grain (grainStrength > 1e-5), the back conversion and the black-level tone curve
 * (toneAmount >= 0.01). reserved is never read. Noise levels above 2 (twice full scale) count as
 * 2, grain above 1 as 1, other strengths beyond +-1e6 as +-1e6 and a strength that is not a
 * number as 0. 1 done, or nothing done while another banding or noise-reduction call runs; 0
 * cancelled by the callback; -3 refused, touching nothing (null record, format other than 1 and
 * 3, empty image, short rows, a noise level that is not finite or is negative); -600 the filter
 * failed; n - 1000 for another internal failure n, -1000 for any other failure. At most 4
 * threads; the thread count is restored. */
ZR_API int zrQuenvarQv4(ProgressInfo* progressInfo, PSImage* hostImage,
                        const NoiseParams* noiseParams, float lumaSmoothing, float deblurStrength,
                        int chromaMedianLevel, float chromaSmoothing, float toneAmount,
                        float grainStrength, float reserved, const int32_t* rowBands,
                        const int32_t* columnBands);

/* Noise levels of a host image. 1 measured; 0 for an image under 148 pixels in width or height
 * (defaults 1e-5 five times and detail 0.3 written); -3 refused as for zrBandingEst; -1000 out of
 * memory (defaults written). */
ZR_API int zrQv4NoiseEst(const PSImage* hostImage, NoiseParams* estimateOut);

/* Host image to a 32-bit display image (bytes B, G, R, A = 255), copied at a scale within
 * [0.99, 1.01], otherwise resized by scale. 1 done; -3 refused (format without three channels,
 * non-positive scale, null or empty buffers); -1001 out of memory. The ICC form then converts the
 * display region from srcProfile to dstProfile (a missing side is sRGB, both pointers null means
 * no conversion): 1, 0 when a profile or the transform cannot be made, -500 when the conversion
 * failed. */
ZR_API int PSImage2QImage(const PSImage* src, uint8_t* dst, int dstRowBytes, int dstWidth,
                          int dstHeight, float scale);
ZR_API int PSImageICC2QImage(const IccProfiles* profiles, const PSImage* src, uint8_t* dst,
                             int dstRowBytes, int dstWidth, int dstHeight, float scale);

/* Preview views of a packed 8-bit RGB buffer in place, with automatic level or chroma stretch
 * when target >= 2. 1 done; 0 for a view out of range (RGB 0..3, the plane families 0..4); -3
 * for a null or empty buffer; -1000 out of memory. */
ZR_API int zrPreviewAutoLevel(uint8_t* rgb, int rowBytes, int width, int height, float target);
ZR_API int zrRGBAutoLevel(uint8_t* rgb, int rowBytes, int width, int height, int view, int target);
ZR_API int zrRGB2YCbCrAutoLevel(uint8_t* rgb, int rowBytes, int width, int height, int view,
                                int target);
ZR_API int zrRGB2GDbDrAutoLevel(uint8_t* rgb, int rowBytes, int width, int height, int view,
                                int target);

#endif
