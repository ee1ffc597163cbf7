// The program's one door to the engine library: loads it by its base name, binds six entry
// points, keeps the display and source ICC profiles, and turns editing parameters into the
// engine's noise levels.
#pragma once

#include "params.h"
#include "zriquenvar50.h"

#include <QByteArray>

class QLibrary;
class QWindow;

// The first five values of the engine's noise estimate of the current image.
struct NoiseEstimate {
    float lumaLevel = 0;      // E0
    float blueLevel = 0;      // E1
    float redLevel = 0;       // E2
    float shadowLevel = 0;    // E3
    float highlightLevel = 0; // E4
};

class ZrImProc {
public:
    // Throws ProgramError "cannot load image processing engine" or
    // "Failed to get <name> function!".
    ZrImProc();
    ~ZrImProc();
    ZrImProc(const ZrImProc&) = delete;
    ZrImProc& operator=(const ZrImProc&) = delete;

    // The display conversion with this binding's profiles.
    int PS2QImage(const PSImage* src, uint8_t* dst, int dstRowBytes, int dstWidth, int dstHeight,
                  float scale);

    // Absolute parameters into the engine's noise levels (RMD is not consulted).
    static void makeEngineParams(const piParam& params, NoiseParams& out);
    static void absoluteToRelative(const piParam& in, piParam& out, const NoiseEstimate& estimate);
    static void relativeToAbsolute(const piParam& in, piParam& out, const NoiseEstimate& estimate);

    // Fetches the profile of the monitor showing the window; none means sRGB.
    void setDisplayProfile(QWindow* window);

    // Where the library was loaded from (diagnostics).
    QString libraryPath() const;

    QLibrary* library = nullptr;
    int32_t displayProfileSize = 0;
    const uint8_t* displayProfile = nullptr; // points into displayProfileBytes
    int32_t sourceProfileSize = 0;
    const uint8_t* sourceProfile = nullptr; // the host's, borrowed; never freed here

    decltype(&zrRGBAutoLevel) rgbAutoLevelFn = nullptr;
    decltype(&zrRGB2YCbCrAutoLevel) rgb2YCbCrAutoLevelFn = nullptr;
    decltype(&PSImageICC2QImage) iccToDisplayFn = nullptr;
    decltype(&zrQuenvarQv4) quenvarQv4Fn = nullptr;
    decltype(&zrQv4NoiseEst) noiseEstFn = nullptr;
    decltype(&zrBandingEst) bandingEstFn = nullptr;

private:
    QByteArray displayProfileBytes;
};

// The process-wide binding; null before main creates it and after main deletes it.
extern ZrImProc* gImProc;
