// Banding estimation.
#include "BandingEst.h"
#include "callframe.h"
#include "psformat.h"
#include "zrcodes.h"
#include "zriquenvar50.h"

// Checks the arguments and runs the banding estimate as a guarded engine call. The direction is
// tested first, so one out of range reports done even with null pointers.
ZR_API int zrBandingEst(ProgressInfo* progressInfo, const PSImage* hostImage, int direction,
                        int strength, int32_t* bandTable) {
    if (direction < 1 || direction > 2) return zr::kDone;
    if (!progressInfo || !bandTable || !psIsPackedRgb(hostImage)) return zr::kRefused;
    return zr::runEngineCall(progressInfo, false, [&] {
        return bandingEstimate(progressInfo, hostImage, direction == 2, strength, bandTable);
    });
}
