/*
 * Keeps one process-wide progress report and reads the machine's memory figures, from which it
 * derives a working-size budget. The setters replace the shared report under the engine lock;
 * progressKick advances it there, then calls the callback from copies once that lock is released.
 * Memory requests go through a replaceable query, by default a parser of /proc text files combined
 * with the address-space limit. The trace functions only return constants.
 */
#include "zrlibutils.h"

#include "zrbase.h"

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace {

// Every access to the shared instance holds zr::engineLock(). The defaults are the idle state that
// resetProgress restores; with a null callback or context, kicks do nothing.
struct ProgressState {
    ProgressCallback callback = nullptr;
    void* context = nullptr;
    int total = 0;
    int position = 0;
    int step = 0;
};

ProgressState progress;
int libFlag = 0;
zr::MemoryQuery memoryQuery = nullptr;

// Serialises callback calls of progressKick. Recursive, so a callback may kick again.
std::recursive_mutex& callbackMutex() {
    static std::recursive_mutex m;
    return m;
}

// Value of a "Name:   123 kB" line of a /proc file, in bytes.
bool readKb(const char* path, const char* name, uint64_t* bytes) {
    FILE* f = std::fopen(path, "r");
    if (!f) return false;
    char line[256];
    const size_t len = std::strlen(name);
    bool found = false;
    while (std::fgets(line, sizeof line, f)) {
        unsigned long long kb = 0;
        // The colon test rejects longer labels that merely begin with the name. line[len] is in
        // bounds because the first len characters have already matched.
        if (std::strncmp(line, name, len) == 0 && line[len] == ':' &&
            std::sscanf(line + len + 1, "%llu", &kb) == 1) {
            *bytes = static_cast<uint64_t>(kb) * 1024u;
            found = true;
            break;
        }
    }
    std::fclose(f);
    return found;
}

bool queryMemory(zr::MemoryStatus* s) {
    return memoryQuery ? memoryQuery(s) : zr::systemMemoryStatus(s);
}

} // namespace

void* setupTrace() {
    return nullptr;
}

int traceValue(const char*, int) {
    return 0;
}

int closeTrace() {
    return 1;
}

int resetLibFlag() {
    libFlag = 0;
    return 1;
}

int resetProgress() {
    std::lock_guard<std::mutex> lock(zr::engineLock());
    progress = ProgressState{};
    return 1;
}

int setProgress(ProgressCallback callback, void* context, int total, int step) {
    std::lock_guard<std::mutex> lock(zr::engineLock());
    progress.callback = callback;
    progress.context = context;
    progress.total = total;
    progress.position = 0;
    progress.step = step;
    return 1;
}

int setProgressRange(int total, int step) {
    std::lock_guard<std::mutex> lock(zr::engineLock());
    const int position = progress.position;
    progress.total = total;
    progress.step = step;
    return position;
}

int progressKick() {
    // Taken before the engine lock and held through the callback. The reverse order could deadlock
    // with a callback that takes the engine lock.
    std::lock_guard<std::recursive_mutex> serial(callbackMutex());
    ProgressCallback callback;
    void* context;
    int position, total;
    {
        std::lock_guard<std::mutex> lock(zr::engineLock());
        if (!progress.callback || !progress.context) return 1;
        // The 64-bit sum cannot overflow. With total 100 and step 30 the positions run 30, 60, 90,
        // then 50 (120 reaches the total), 80, 50.
        int64_t p = static_cast<int64_t>(progress.position) + progress.step;
        if (p >= progress.total) p = progress.total / 2;
        progress.position = static_cast<int>(p);
        // The copies keep callback, context and figures consistent if another thread changes the
        // report. resetProgress does not wait for a running callback, so the context must outlive
        // it.
        callback = progress.callback;
        context = progress.context;
        position = progress.position;
        total = progress.total;
    }
    return callback(position, total, context);
}

int getMemoryStatus(double* availablePhysical, double* availableVirtual) {
    zr::MemoryStatus s;
    if (!queryMemory(&s)) return 0;
    if (availablePhysical) *availablePhysical = static_cast<double>(s.availablePhysical);
    if (availableVirtual) *availableVirtual = static_cast<double>(s.availableVirtual);
    return 1;
}

int memoryBudget() {
    zr::MemoryStatus s;
    if (!queryMemory(&s)) return 0;
    // The tightest of the three limits counts: 2,600,000,000 bytes give 2,000,000, and from
    // 4,550,000,000 bytes on the cap of 3,500,000 applies.
    uint64_t m = std::min({s.availableVirtual, s.availablePageFile, s.totalPhysical});
    m = std::min<uint64_t>(m, INT64_MAX); // the division is signed
    return static_cast<int>(std::min<int64_t>(3500000, static_cast<int64_t>(m) / 1300));
}

namespace zr {

bool systemMemoryStatus(MemoryStatus* s) {
    uint64_t memTotal = 0, memAvailable = 0, swapTotal = 0, swapFree = 0, vmSize = 0;
    // Both required figures are read before anything is stored, so a failure leaves *s untouched.
    if (!readKb("/proc/meminfo", "MemTotal", &memTotal)) return false;
    if (!readKb("/proc/meminfo", "MemAvailable", &memAvailable) &&
        !readKb("/proc/meminfo", "MemFree", &memAvailable))
        return false;
    readKb("/proc/meminfo", "SwapTotal", &swapTotal); // absent without swap support: 0
    readKb("/proc/meminfo", "SwapFree", &swapFree);
    readKb("/proc/self/status", "VmSize", &vmSize);

    // The address-space limit, or the 128 TiB user space of x86-64 without one.
    uint64_t addressSpace = uint64_t(1) << 47;
    rlimit rl{};
    if (getrlimit(RLIMIT_AS, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY)
        addressSpace = static_cast<uint64_t>(rl.rlim_cur);

    s->totalPhysical = memTotal;
    s->availablePhysical = memAvailable;
    s->totalPageFile = memTotal + swapTotal;
    s->availablePageFile = memAvailable + swapFree;
    s->totalVirtual = addressSpace;
    // The subtraction is unsigned: a process already larger than its limit would otherwise wrap to
    // a huge value.
    s->availableVirtual = addressSpace > vmSize ? addressSpace - vmSize : 0;
    return true;
}

void setMemoryQuery(MemoryQuery query) {
    memoryQuery = query;
}

} // namespace zr
