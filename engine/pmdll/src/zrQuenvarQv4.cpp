// The noise-reduction export.
#include "Qv4NoiseReduce.h"
#include "callframe.h"
#include "psformat.h"
#include "zrcodes.h"
#include "zriquenvar50.h"

// Validates the call, gathers the loose strengths into one settings record, limits the values and
// runs the noise reduction on the host image as a guarded engine call.
ZR_API int zrQuenvarQv4(ProgressInfo* progressInfo, PSImage* hostImage,
                        const NoiseParams* noiseParams, float lumaSmoothing, float deblurStrength,
                        int chromaMedianLevel, float chromaSmoothing, float toneAmount,
                        float grainStrength, float /*reserved*/, const int32_t* rowBands,
                        const int32_t* columnBands) {
    if (!progressInfo || !noiseParams || !psIsPackedRgb(hostImage)) return zr::kRefused;
    // Tested before limiting, so that a negative or non-finite level is refused rather than pulled
    // into range.
    if (!qv4LevelsAccepted(*noiseParams)) return zr::kRefused;
    // A copy, because limiting changes the levels and the caller's record is const.
    NoiseParams levels = *noiseParams;
    Qv4Settings settings;
    settings.lumaSmoothing = lumaSmoothing;
    settings.deblurStrength = deblurStrength;
    settings.chromaMedianLevel = chromaMedianLevel;
    settings.chromaSmoothing = chromaSmoothing;
    settings.toneAmount = toneAmount;
    settings.grainStrength = grainStrength;
    settings.rowBands = rowBands;
    settings.columnBands = columnBands;
    // Has to follow the assignments above, since it limits the values already stored.
    qv4Limit(&levels, &settings);
    return zr::runEngineCall(progressInfo, true, [&] {
        const int r = qv4NoiseReduce(progressInfo, hostImage, levels, settings);
        // The working memory is freed by now; a last step whose answer no longer matters.
        if (r == zr::kDone) advanceProgress(progressInfo, 100000);
        return r;
    });
}
