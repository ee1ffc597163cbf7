// Library-wide utilities: a global progress reporter, the machine's memory figures, the flag and
// progress resets of library load, and trace entry points (which do nothing).
#pragma once

#include "zrrecords.h"

#include <cstdint>

// Trace entry points: no log is kept. setupTrace returns null, traceValue 0, closeTrace 1.
void* setupTrace();
int traceValue(const char* name, int value);
int closeTrace();

// Clears the library flag; returns 1.
int resetLibFlag();

// The global progress reporter. resetProgress clears callback, context, total, position and
// step; setProgress starts a report at position 0; setProgressRange returns the position, then
// changes total and step and keeps the position. All return 1 unless stated.
int resetProgress();
int setProgress(ProgressCallback callback, void* context, int total, int step);
int setProgressRange(int total, int step);

// Advances the position by the step (a position that would reach or pass the total drops to
// total / 2 instead) and calls the callback with (position, total, context); returns its
// result, or 1 when callback or context is null (nothing changes then). Safe from any thread:
// the update happens under the engine lock, the callback after the lock is released but with
// calls serialised, so the callback is never entered by two threads at once and may itself
// kick or take the engine lock. Must not be called while holding the engine lock.
int progressKick();

// Available physical memory and available virtual address space, in bytes. Returns nonzero on
// success; on failure the outputs are unchanged.
int getMemoryStatus(double* availablePhysical, double* availableVirtual);

// A working-size budget: min(3500000, m / 1300) with m the smallest of available virtual
// address space, available page file and total physical memory in bytes; 0 when the query
// fails.
int memoryBudget();

namespace zr {

// What the operating system reports about memory, in bytes.
struct MemoryStatus {
    uint64_t totalPhysical = 0;
    uint64_t availablePhysical = 0;
    uint64_t totalPageFile = 0;     // physical memory plus swap
    uint64_t availablePageFile = 0; // available memory plus free swap
    uint64_t totalVirtual = 0;      // the process's address-space limit
    uint64_t availableVirtual = 0;  // that limit minus the process's current size
};

// Fills the status from /proc/meminfo, /proc/self/status and the address-space limit; false
// when they cannot be read.
bool systemMemoryStatus(MemoryStatus* status);

// Replaces the query behind getMemoryStatus and memoryBudget (tests); null restores the
// system's.
using MemoryQuery = bool (*)(MemoryStatus*);
void setMemoryQuery(MemoryQuery query);

} // namespace zr
