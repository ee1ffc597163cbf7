// What happens when the library is loaded: the loading thread flushes denormal results to zero
// and treats denormal inputs as zero (the filters' float work slows badly on denormals).
#include "zriquenvar50.h"

#include <xmmintrin.h>

namespace {

__attribute__((constructor)) void onLibraryLoad() {
    // FTZ (bit 15) and DAZ (bit 6); underflow stays masked.
    _mm_setcsr(_mm_getcsr() | 0x8040);
}

} // namespace
