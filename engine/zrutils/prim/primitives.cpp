/*
 * Hands out 32-byte aligned image and vector buffers over posix_memalign. Both allocators refuse
 * bad sizes, then ask the fault injector, then share one helper; either release function is a
 * plain free, which posix_memalign memory allows.
 */
#include "primitives.h"

#include "faultinject.h"

#include <cstdlib>

namespace prim {

namespace {
constexpr size_t kAlign = 32;

void* alignedBytes(size_t bytes) {
    void* p = nullptr;
    // posix_memalign accepts any size; round to the alignment so the tail is addressable by
    // whole vectors.
    bytes = (bytes + kAlign - 1) / kAlign * kAlign;
    if (posix_memalign(&p, kAlign, bytes ? bytes : kAlign) != 0) return nullptr;
    return p;
}
} // namespace

uint8_t* mallocImage8u(int widthBytes, int height, int* step) {
    if (widthBytes <= 0 || height <= 0) {
        if (step) *step = 0;
        return nullptr;
    }
    // Computed in size_t so the padding cannot overflow int: a width of 33 gives 64, while one
    // just under 2^31 rounds up to 2^31, which the next test refuses because a step is an int.
    const size_t rounded = (static_cast<size_t>(widthBytes) + kAlign - 1) / kAlign * kAlign;
    if (rounded > static_cast<size_t>(std::numeric_limits<int>::max())) {
        if (step) *step = 0;
        return nullptr;
    }
    if (step) *step = static_cast<int>(rounded);
    if (zr::fault::shouldFail(zr::fault::Site::KitImage)) return nullptr;
    return static_cast<uint8_t*>(alignedBytes(rounded * static_cast<size_t>(height)));
}

void freeImage(void* p) {
    std::free(p);
}

void* mallocVectorBytes(int count, size_t elemBytes) {
    if (count <= 0 || elemBytes == 0) return nullptr;
    if (zr::fault::shouldFail(zr::fault::Site::KitVector)) return nullptr;
    return alignedBytes(static_cast<size_t>(count) * elemBytes);
}

void freeVector(void* p) {
    std::free(p);
}

} // namespace prim
