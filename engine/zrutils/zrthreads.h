// The engine's thread cap for the duration of one exported call.
//
// Called on the calling thread outside parallel regions; they change the parallel regions that
// start afterwards. Not thread-safe (one engine call at a time).
#pragma once

#include "zrcodes.h"

#include <omp.h>

#include <algorithm>
#include <vector>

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

// Runs step(first, count) -> prim::Status over rows 0 .. rows - 1: in one strip per thread of
// the team when the rows hold enough samples and no region is open yet, else in one call. For
// steps that compute every row on its own and write disjoint rows, so the split never shows in
// the result. Returns the first failing status, in strip order.
template <class Step> prim::Status inRowStrips(int rows, long long rowSamples, const Step& step) {
    const bool worth = worthThreads(static_cast<long long>(rows) * rowSamples);
    const int team = worth && !omp_in_parallel() ? std::min(rows, omp_get_max_threads()) : 1;
    if (team <= 1) return step(0, rows);
    std::vector<int> status(static_cast<size_t>(team), prim::kOk);
#pragma omp parallel for num_threads(team) schedule(static) default(none)                          \
    shared(rows, team, step, status)
    for (int t = 0; t < team; ++t) {
        const int a = static_cast<int>(static_cast<long long>(rows) * t / team);
        const int b = static_cast<int>(static_cast<long long>(rows) * (t + 1) / team);
        if (b > a) status[static_cast<size_t>(t)] = step(a, b - a);
    }
    for (int s : status)
        if (s != prim::kOk) return static_cast<prim::Status>(s);
    return prim::kOk;
}

} // namespace zr
