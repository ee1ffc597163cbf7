// The engine's thread cap for the duration of one exported call.
//
// Called on the calling thread outside parallel regions; they change the parallel regions that
// start afterwards. Not thread-safe (one engine call at a time).
#pragma once

// Remembers the current maximum thread count and nesting depth, then caps the thread count at
// n (never raising it) and turns nested parallelism off. Each call overwrites what the previous
// one remembered, so a second limit before a restore remembers the limited settings.
void limitThreads(int n);

// Reinstates the settings remembered by the last limitThreads; before any limitThreads, 4
// threads without nesting.
void restoreThreads();

namespace zr {

// Whether a loop over `elements` pixels or samples is worth a team of threads. Starting a
// parallel region and waking its threads costs a few microseconds, about what one thread spends
// on some tens of thousands of the engine's per-element steps; a smaller loop runs faster on the
// calling thread alone. The engine's results never depend on the answer.
constexpr long long kMinElementsForThreads = 1 << 15;
inline bool worthThreads(long long elements) {
    return elements >= kMinElementsForThreads;
}

} // namespace zr
