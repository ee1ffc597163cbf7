// 3x3 morphology of one-channel float regions, in place.
#pragma once

#include "primitives.h"

namespace prim {

// Each sample of the region becomes the maximum (dilate) or minimum (erode) of its 3x3
// neighbourhood in the original image. Border rule: the neighbourhood reaches one sample outside
// the region on every side, so the caller keeps a one-sample frame readable around it (the frame
// is read, never written). In place: the original rows are kept in a two-row buffer, so results
// equal the out-of-place operation. kMemAllocErr when that buffer cannot be allocated.
Status dilate3x3(float* srcDst, int step, Size roi);
Status erode3x3(float* srcDst, int step, Size roi);

} // namespace prim
