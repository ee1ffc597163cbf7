// Noise estimation.
#include "Qv4NoiseEst.h"
#include "callframe.h"
#include "psformat.h"
#include "zrcodes.h"
#include "zriquenvar50.h"

// Refuses unusable arguments, then runs the noise estimate with any exception turned into the
// failure code.
ZR_API int zrQv4NoiseEst(const PSImage* hostImage, NoiseParams* estimateOut) {
    if (!estimateOut || !psIsPackedRgb(hostImage)) return zr::kRefused;
    return zr::catchAll(zr::kFailed, [&] { return qv4NoiseEstimate(hostImage, estimateOut); });
}
