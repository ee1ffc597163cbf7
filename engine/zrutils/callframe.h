// What the long exported calls share: the busy flag, the progress start, the mapping of an
// exception to a result code, and the frame that puts them together.
//
// Result codes (zrcodes.h): a thrown zr::Fault becomes exportResult(fault) (so the containers'
// ImageOutOfMemory, 102, gives -898); any other exception (std::bad_alloc, ...) becomes kFailed.
#pragma once

#include "progress.h"
#include "zrcodes.h"
#include "zrthreads.h"

#include <atomic>

namespace zr {

// Set while a noise-reduction or banding call runs. Taken with an exchange, so a second call
// (from the first one's progress callback, or from another thread) sees it set and is refused.
extern std::atomic<bool> engineBusy;

// Takes the busy flag; false (flag untouched) when it is already held.
inline bool tryEnterEngine() noexcept {
    return !engineBusy.exchange(true, std::memory_order_acquire);
}
inline void leaveEngine() noexcept {
    engineBusy.store(false, std::memory_order_release);
}

// Progress start: total 100000, position 2, and the first callback, whose result is ignored
// (a call cannot be cancelled there).
inline void startProgress(ProgressInfo* info) noexcept {
    if (!info) return;
    info->total = 100000;
    info->position = 2;
    if (info->callback && info->context) info->callback(2, 100000, info->context);
}

// Result code of the exception being handled; call only inside a catch block.
int currentExceptionCode() noexcept;

// Runs body() and returns its result; any exception gives `code` instead.
template <class Body> int catchAll(int code, Body&& body) noexcept {
    try {
        return body();
    } catch (...) {
        return code;
    }
}

// The frame of a call that takes the busy flag: returns 1 at once when the flag is held;
// otherwise takes it, caps the thread count at 4 when capThreads is set, and runs body(). An
// exception from body ends in the progress step 100000 (its result ignored) and the mapped code.
// Every exit then clears the flag and, with capThreads, restores the thread count. body owns
// everything else: the progress start, its steps and cancellation, its final step.
template <class Body> int runEngineCall(ProgressInfo* info, bool capThreads, Body&& body) noexcept {
    if (!tryEnterEngine()) return kDone;
    if (capThreads) limitThreads(4);
    int result;
    try {
        result = body();
    } catch (...) {
        result = currentExceptionCode();
        advanceProgress(info, 100000);
    }
    leaveEngine();
    if (capThreads) restoreThreads();
    return result;
}

} // namespace zr
