// Banding tables of host images: estimation of one offset per row or column and colour channel,
// and their subtraction.
//
// A banding table holds one triple per line (entries 3i, 3i + 1, 3i + 2: red, green, blue of
// line i); a line is an image row (direction 1) or column (direction 2), line 0 the top row or
// left column. Offsets are in the image's sample units (0..255 for format 1, 0..32768 for
// format 3); a positive offset is a line brighter than it should be.
#pragma once

#include "Debanding.h"
#include "zrrecords.h"

#include <cstdint>

// Settings of the line estimator for banding width `strength` (the row median spans
// 4 min(s, 80) + 1 samples, the column median 2 min(s, 80) + 1; a width below 0 counts as 0).
BandingParams bandingParams(int strength);

// The body of the banding estimation call, run inside the engine's call frame: writes
// 3 x (lines) entries of `table`, lines being rows or (columns set) columns. The export has
// checked the record, the table and the image (psIsPackedRgb). Returns 1 when done; 0 when the
// callback cancels after a channel (earlier channels written, the rest untouched). Progress
// positions: 2, 33334, 66666, 99998, 100000. Throws what its allocations throw; never writes
// the image, does not change the thread count.
int bandingEstimate(ProgressInfo* progressInfo, const PSImage* hostImage, bool columns,
                    int strength, int32_t* table);

// Subtracts a table of rows (rows nonzero: row y loses triple y) or of columns (rows 0: column x
// loses triple x) from the image in place; results clamped to 0..255 or 0..32768 (a 16-bit
// sample above 32768 comes out as 32768). Rows in parallel. Returns 1; -3, touching nothing,
// for an image psIsPackedRgb refuses or a null table.
int zrBandingSub(PSImage* hostImage, int rows, const int32_t* table);
