// An engine with scripted answers, put in place of the real entry points of a binding: each
// call is recorded, can run code from inside (as the real one runs the event loop through its
// progress callback) and returns the next scripted result, or calls the real engine.
#pragma once

#include "zrimproc.h"

#include <deque>
#include <functional>
#include <memory>
#include <vector>

namespace zrqtest {

// The real engine bound for the test process and published as the program's binding.
class ProcessBinding {
public:
    ProcessBinding() : binding_(std::make_unique<ZrImProc>()) { gImProc = binding_.get(); }
    ~ProcessBinding() { gImProc = nullptr; }

private:
    std::unique_ptr<ZrImProc> binding_;
};

struct NoiseCall {
    int width = 0, height = 0, format = 0, spare = 0;
    NoiseParams levels{};
    float deblur = 0, chromaSmoothing = 0, tone = 0, grain = 0;
    int chromaMedian = 0;
    bool hasRows = false, hasColumns = false;
    std::vector<int32_t> rowTriples;    // first value of each triple the engine would read
    std::vector<int32_t> columnTriples; // likewise
    bool hadCallback = false;
};

struct BandingCall {
    int direction = 0, strength = 0, width = 0, height = 0;
};

struct AutoLevelCall {
    int view = 0, target = 0, width = 0, height = 0;
};

class FakeEngine {
public:
    // Replaces the binding's entry points; the real ones stay reachable for `passThrough`.
    explicit FakeEngine(ZrImProc& binding);
    ~FakeEngine();
    static FakeEngine* current();

    // Results, taken in order; empty: 1 (or the real engine's answer with passThrough). A
    // display result of 0 converts for real.
    std::deque<int> noiseResults, bandingResults, displayResults, levelResults;
    bool passThrough = false;
    // Run from inside a noise-reduction call after its first progress report.
    std::function<void()> duringNoiseReduction;
    // Banding estimates fill row or column i's triple with this value + i.
    int bandingBase = 0;
    // Noise reduction adds this to every sample it processes (without passThrough).
    int addToSamples = 0;
    // Noise estimates, taken in order; empty: a fixed estimate (without passThrough).
    std::deque<NoiseParams> estimates;

    std::vector<NoiseCall> noiseCalls;
    std::vector<BandingCall> bandingCalls;
    std::vector<AutoLevelCall> levelCalls;
    int estimateCalls = 0, displayCalls = 0;

    ZrImProc& binding;
    struct {
        decltype(&zrQuenvarQv4) noise;
        decltype(&zrQv4NoiseEst) estimate;
        decltype(&zrBandingEst) banding;
        decltype(&zrRGB2YCbCrAutoLevel) level;
        decltype(&PSImageICC2QImage) display;
    } real;
};

} // namespace zrqtest
