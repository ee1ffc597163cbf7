// Banding estimation.
#include "BandingEst.h"
#include "zriquenvar50.h"

ZR_API int zrBandingEst(ProgressInfo* progressInfo, const PSImage* hostImage, int direction,
                        int strength, int32_t* bandTable) {
    return bandingEstimate(progressInfo, hostImage, direction, strength, bandTable);
}
