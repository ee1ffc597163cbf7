// Noise estimation.
#include "Qv4NoiseEst.h"
#include "callframe.h"
#include "zriquenvar50.h"

ZR_API int zrQv4NoiseEst(const PSImage* hostImage, NoiseParams* estimateOut) {
    return zr::catchAll(-1000, [&] { return qv4NoiseEstimate(hostImage, estimateOut); });
}
