// Conversion of pixels between ICC colour spaces with Little CMS (relative colorimetric intent).
//
// Profiles are ICC bytes in memory with their size; a side whose pointer is null or whose size
// is 0 or less is the built-in sRGB profile. Both pointers null, or both sizes 0 or less, means
// there is nothing to convert.
#pragma once

#include <cstdint>

// Converts a 32-bit display image in place: rows of `width` pixels stored as blue, green, red,
// alpha bytes, `rowBytes` apart; alpha is never touched. Rows run in parallel over the current
// OpenMP thread count. Returns 1 when converted or when there is nothing to do, 0 when a profile
// or the transform cannot be made (the buffer is then unchanged). Throws VectorOutOfMemory when its
// row buffers cannot be allocated (nothing converted, everything released).
int iccConvertQImage(const uint8_t* srcProfile, int srcSize, const uint8_t* dstProfile, int dstSize,
                     uint8_t* pixels, int rowBytes, int width, int height);

// Converts packed RGB rows (red first) in place: 8-bit samples when is8bit is set, otherwise
// 16-bit samples on the host's 0..32768 scale (32768 is read as 32767). Returns 1 when converted
// or when there is nothing to do, 0 when a profile or the transform cannot be made (the pixels
// are then unchanged). Throws VectorOutOfMemory when its row buffers cannot be allocated.
int iccConvert(const uint8_t* srcProfile, int srcSize, const uint8_t* dstProfile, int dstSize,
               void* pixels, bool is8bit, int rowBytes, int width, int height);
