// The noise-reduction export.
#include "Qv4NoiseReduce.h"
#include "callframe.h"
#include "psformat.h"
#include "zriquenvar50.h"

ZR_API int zrQuenvarQv4(ProgressInfo* progressInfo, PSImage* hostImage,
                        const NoiseParams* noiseParams, float lumaSmoothing, float deblurStrength,
                        int chromaMedianLevel, float chromaSmoothing, float toneAmount,
                        float grainStrength, float /*reserved*/, const int32_t* rowBands,
                        const int32_t* columnBands) {
    if (!progressInfo || !noiseParams || !psIsPackedRgb(hostImage)) return -3;
    Qv4Settings settings;
    settings.lumaSmoothing = lumaSmoothing;
    settings.deblurStrength = deblurStrength;
    settings.chromaMedianLevel = chromaMedianLevel;
    settings.chromaSmoothing = chromaSmoothing;
    settings.toneAmount = toneAmount;
    settings.grainStrength = grainStrength;
    settings.rowBands = rowBands;
    settings.columnBands = columnBands;
    return zr::runEngineCall(progressInfo, true, [&] {
        const int r = qv4NoiseReduce(progressInfo, hostImage, *noiseParams, settings);
        // The working memory is freed by now; a last step whose answer no longer matters.
        if (r == 1) advanceProgress(progressInfo, 100000);
        return r;
    });
}
