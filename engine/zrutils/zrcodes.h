// Every code the engine reports, each named once: the results of the exported functions, the
// failures raised inside the engine and the statuses of the primitives.
//
// Inside the engine a failure is thrown as a zr::Fault, the one type the engine throws itself.
// The only other exception is std::bad_alloc: from new and the standard containers, and raised
// on purpose where a failed allocation must give the plain -1000 (the banding call's line buffer,
// the noise estimate's copy). Exports catch both at their boundary and turn a fault into its
// result with exportResult().
#pragma once

namespace zr {

// Results of the exported functions; the boundary header says which of them each export gives.
enum Result : int {
    kDone = 1,              // done; also a call refused because another one is running
    kNotDone = 0,           // cancelled, too small to measure, a view or profile it cannot make
    kRefused = -3,          // an argument the call cannot work with; nothing was touched
    kIccFailed = -500,      // the display conversion's colour step failed
    kFailed = -1000,        // any other failure; a fault n gives n - 1000
    kDisplayFailed = -1001, // the display conversion's copy or resize failed
};

// Below this value the internal faults: a bug of the engine rather than a condition of the call
// (no valid call reaches them). Their low digits keep the filter's enumerated codes.
constexpr int kInternalFaults = 10000;

// Failures raised inside the engine. An export turns fault n into the result n - 1000, the
// internal faults into kFailed. Some filter routines also return these codes (converted with
// code()) instead of throwing them.
enum class Fault : int {
    BufferOutOfMemory = 1,   // a group-filter or bilateral-grid buffer could not be allocated
    OddWaveletBand = 2,      // a wavelet band of odd size, or bands that do not fit together
    WaveletFilterBank = 4,   // a wavelet transform has no filter pair for a level (returned)
    WaveletLevelCount = 5,   // a wavelet transform with a level count outside 0..7
    WaveletFir = 6,          // a wavelet filtering step failed (returned)
    PoolOutOfMemory = 100,   // the guarded block pool could not be allocated
    ImageOutOfMemory = 102,  // an image container got no memory from the primitives or the heap
    WorkBufferGuard = 103,   // a non-local work buffer's guard word was overwritten
    GuardBroken = 104,       // a guarded buffer was written past its end (found on release)
    NoFftPlan = 106,         // FFTW returned no plan
    FftOutOfMemory = 107,    // an FFT buffer could not be allocated
    VectorOutOfMemory = 108, // a vector of the primitives could not be allocated
    ShareOutOfMemory = 111,  // a per-share FFT buffer of the non-local sweep
    WaveletSetUp = 115,      // the wavelet chroma stage could not set up its transforms
    WaveletShrink = 116,     // the wavelet chroma stage's shrinkage refused a tile
    FilterFailed = 400,      // the multiscale filter reported a failure
    MatcherFailed = -302,    // the half-resolution matcher refused a tile of layer 0
    // Internal faults.
    PlaneCount = kInternalFaults + 4,       // a fifth plane for the filter, or a run without one
    SchedulerRefused = kInternalFaults + 7, // a tile scheduler refused its set-up, or a pyramid
                                            // is at the wrong level
    PrimitiveRefused = kInternalFaults + 9, // a primitive refused arguments its caller made valid
};

// What a stage of a long computation that can be cancelled reports.
enum StageResult : int {
    kStageDone = 0,
    kStageCancelled = -1, // the progress callback asked to stop
};

// The wavelet stages of the multiscale filter answer in codes of their own.
enum WaveletStageResult : int {
    kWaveletDone = 1,
    kWaveletNothingToDo = 0,   // the chroma stage: fewer than three planes, nothing changed
    kWaveletCancelled = -1,    // the chroma stage: the progress callback asked to stop
    kWaveletLumaCancelled = 0, // the luma stage: the progress callback asked to stop
};

constexpr int code(Fault f) {
    return static_cast<int>(f);
}

// The result an export gives for a fault.
constexpr int exportResult(Fault f) {
    return code(f) >= kInternalFaults ? kFailed : code(f) + kFailed;
}

} // namespace zr

namespace prim {

// Status of a primitive: 0 success, negative errors, positive warnings. Arguments are checked
// before any memory is touched, so an error means nothing was written. A caller checks the
// status, keeps it in the image it wrote (the containers' informational status field), or drops
// it with dropStatus where the call cannot fail.
enum [[nodiscard]] Status : int{
    kOk = 0,
    kSizeErr = -6,                // a region width or height of 0 or less
    kNullPtrErr = -8,             // a null pointer operand
    kMemAllocErr = -9,            // an internal or caller-sized buffer could not be allocated
    kStepErr = -14,               // a row step of 0 or less
    kAnchorErr = -34,             // a kernel anchor outside the kernel
    kBadDivisorErr = -50,         // a divisor of 0 or less
    kBorderModeErr = -121,        // a border mode the filter does not offer
    kNotSupportedModeErr = -9999, // a mode the operation does not offer
    kDivByZeroWarn = 6,           // a division by zero happened; the result is still defined
};

// For a call that cannot fail where it stands (operands the caller owns or has checked, with
// sizes it made): its status carries nothing.
inline void dropStatus(Status) {}

} // namespace prim

namespace zr {

// For a call whose failure would leave wrong pixels behind: a primitive that ran out of memory
// raises VectorOutOfMemory, any other error the internal fault PrimitiveRefused; warnings pass.
inline void check(prim::Status s) {
    if (s == prim::kMemAllocErr) throw Fault::VectorOutOfMemory;
    if (s < 0) throw Fault::PrimitiveRefused;
}

} // namespace zr
