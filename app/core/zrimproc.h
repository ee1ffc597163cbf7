// The program's one door to the engine library: loads it by its base name, binds six entry
// points, keeps the display and source ICC profiles, and turns editing parameters into the
// engine's noise levels.
#pragma once

#include "params.h"
#include "zriquenvar50.h"

#include <QByteArray>

#include <functional>
#include <vector>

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

// What the long engine calls report to while they run: the window's progress displays. Both
// let the event loop run, so the GUI stays alive between the engine's stages.
class ProgressTarget {
public:
    virtual ~ProgressTarget() = default;
    // False when the user cancelled.
    virtual bool updateProgressDialog(int done, int total, bool closeWhenDone) = 0;
    virtual void updateProgressBar(int done, int total) = 0;
};

// Progress callbacks for the engine; the context is a ProgressTarget.
int progressDialogCallback(int position, int total, void* context);
int progressBarCallback(int position, int total, void* context);

class ZrImProc {
public:
    // Throws ProgramError "cannot load image processing engine" or
    // "Failed to get <name> function!".
    ZrImProc();
    ~ZrImProc();
    ZrImProc(const ZrImProc&) = delete;
    ZrImProc& operator=(const ZrImProc&) = delete;

    // Every engine call of the program goes through these, so that the binding knows whether
    // one runs (they pump events through their progress callbacks).
    // The display conversion with this binding's profiles.
    int PS2QImage(const PSImage* src, uint8_t* dst, int dstRowBytes, int dstWidth, int dstHeight,
                  float scale);
    int estimateNoise(const PSImage* image, NoiseParams* estimate);
    int estimateBanding(ProgressInfo* progress, const PSImage* image, int direction, int strength,
                        int32_t* table);
    int reduceNoise(ProgressInfo* progress, PSImage* image, const NoiseParams* levels,
                    float deblurStrength, int chromaMedianLevel, float chromaSmoothing,
                    float toneAmount, float grainStrength, const int32_t* rowBands,
                    const int32_t* columnBands);
    int autoLevel(uint8_t* rgb, int rowBytes, int width, int height, int view, int target);

    // True while an engine call runs (its callbacks let the event loop run meanwhile).
    bool engineBusy() const { return depth > 0; }
    // Runs f now when no engine call runs, otherwise once the outermost call has returned
    // (from the event loop).
    void runWhenIdle(std::function<void()> f);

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
    class CallGuard;
    void idle();

    QByteArray displayProfileBytes;
    int depth = 0;
    std::vector<std::function<void()>> whenIdle;
};

// The process-wide binding; null before main creates it and after main deletes it.
extern ZrImProc* gImProc;
