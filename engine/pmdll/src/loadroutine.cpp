// What happens when the library is loaded and unloaded, and the two set-up entries that do
// nothing. Loading flushes denormal results to zero and treats denormal inputs as zero on the
// loading thread (the filters' float work slows badly on denormals) and clears the library-wide
// progress reporter and flag.
#include "zriquenvar50.h"
#include "zrlibutils.h"

#include <xmmintrin.h>

namespace {

__attribute__((constructor)) void onLibraryLoad() {
    setupTrace();
    resetLibFlag();
    resetProgress();
    // One code path for every processor: processor detection and primitives set-up both
    // report success (0).
    traceValue("kit init", 0);
    traceValue("kit init", 0);
    // FTZ (bit 15) and DAZ (bit 6); underflow stays masked.
    _mm_setcsr(_mm_getcsr() | 0x8040);
}

__attribute__((destructor)) void onLibraryUnload() {
    closeTrace();
}

} // namespace

ZR_API int zrSetupLib(int) {
    setupTrace();
    return 0;
}

ZR_API int setDebugTrace() {
    setupTrace();
    return 0;
}
