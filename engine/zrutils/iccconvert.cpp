/*
 * Runs pixel rows through one Little CMS transform shared by the whole team, with row buffers for
 * each thread. Both entry points go the same way: leave early when there is nothing to convert,
 * build the profiles and transform, allocate the buffers, then loop over the rows. Since
 * everything that can fail comes before the loop, a failure leaves the pixels unchanged. They
 * differ in layout: one reorders display pixels into RGB and back, the other transforms packed
 * rows directly.
 */
#include "iccconvert.h"

#include "primitives.h"

#include <lcms2.h>
#include <omp.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace {

// Little CMS handles are void pointers, hence the unique_ptr<void> with its own deleter. It isn't
// called for a null handle, so a failed open needs no special care.
struct ProfileCloser {
    void operator()(void* p) const { cmsCloseProfile(p); }
};
struct TransformDeleter {
    void operator()(void* t) const { cmsDeleteTransform(t); }
};
using Profile = std::unique_ptr<void, ProfileCloser>;
using Transform = std::unique_ptr<void, TransformDeleter>;

bool present(const uint8_t* bytes, int size) {
    return bytes && size > 0;
}

// Pointers and sizes are tested as pairs, not side by side. A null source with size 100 and a
// non-null destination with size 0 is therefore not "nothing": both sides open as sRGB and the
// conversion runs.
bool nothingToDo(const uint8_t* src, int srcSize, const uint8_t* dst, int dstSize) {
    return (!src && !dst) || (srcSize <= 0 && dstSize <= 0);
}

// Only an absent profile becomes sRGB. Bytes that are present but can't be parsed give a null
// handle, which ends as a return of 0.
Profile openProfile(const uint8_t* bytes, int size) {
    return Profile(present(bytes, size)
                       ? cmsOpenProfileFromMem(bytes, static_cast<cmsUInt32Number>(size))
                       : cmsCreate_sRGBProfile());
}

// Both profiles and the transform between them, released together (the transform first, by
// member order). Empty (ok() false) when any of them cannot be made.
struct Conversion {
    Profile src, dst;
    Transform transform;
    // Input and output use the same pixel format, so a converted row fits back where it came from.
    Conversion(const uint8_t* srcBytes, int srcSize, const uint8_t* dstBytes, int dstSize,
               cmsUInt32Number format) {
        src = openProfile(srcBytes, srcSize);
        if (!src) return;
        dst = openProfile(dstBytes, dstSize);
        if (!dst) return;
        // No transform cache: every thread of the row loop shares this one transform.
        transform.reset(cmsCreateTransform(src.get(), format, dst.get(), format,
                                           INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_NOCACHE));
    }
    // The transform is created only after both profiles have opened, so this one test covers all
    // three.
    bool ok() const { return transform != nullptr; }
};

// `perThread` byte buffers of `bytes` each per OpenMP thread number, sized for `threads`
// threads: the loop that uses them must run with num_threads(threads) at most, whatever the
// machine's thread count.
class RowBuffers {
public:
    RowBuffers(int threads, int perThread, size_t bytes) : perThread_(perThread), bytes_(bytes) {
        data_ = static_cast<uint8_t*>(prim::mallocVectorBytes(threads * perThread, bytes));
        // The destructor doesn't run when a constructor throws, but nothing is held at this point.
        if (!data_) throw zr::Fault::VectorOutOfMemory;
    }
    ~RowBuffers() { prim::freeVector(data_); }
    // The destructor frees data_, so a copy would free it twice.
    RowBuffers(const RowBuffers&) = delete;
    RowBuffers& operator=(const RowBuffers&) = delete;
    uint8_t* get(int thread, int k = 0) const {
        // With two buffers per thread, buffer 1 of thread 3 is block 3 * 2 + 1 = 7.
        return data_ + (static_cast<size_t>(thread) * perThread_ + k) * bytes_;
    }

private:
    uint8_t* data_ = nullptr;
    int perThread_;
    size_t bytes_;
};

uint8_t* rowOf(void* base, int rowBytes, int y) {
    return static_cast<uint8_t*>(base) + static_cast<ptrdiff_t>(y) * rowBytes;
}

} // namespace

int iccConvertQImage(const uint8_t* srcProfile, int srcSize, const uint8_t* dstProfile, int dstSize,
                     uint8_t* pixels, int rowBytes, int width, int height) {
    if (nothingToDo(srcProfile, srcSize, dstProfile, dstSize)) return 1;
    Conversion conv(srcProfile, srcSize, dstProfile, dstSize, TYPE_RGB_8);
    if (!conv.ok()) return 0;
    // Tested after the profiles, so an unusable profile returns 0 even for an empty image.
    if (width <= 0 || height <= 0) return 1;

    // In the size below, width 5 needs 15 bytes and gets 0 + 32; width 100 needs 300 and gets 288
    // + 32 = 320.
    const int nt = std::max(1, omp_get_max_threads());
    // Room for 3 * width bytes, rounded to whole 16-byte blocks.
    RowBuffers buffers(nt, 2, static_cast<size_t>(width) * 3 / 16 * 16 + 32);
    // A borrowed handle for the parallel region; conv still owns it and outlives the loop.
    void* const transform = conv.transform.get();
#pragma omp parallel for num_threads(nt) schedule(static) default(none)                            \
    shared(buffers, pixels, rowBytes, width, height, transform)
    for (int y = 0; y < height; ++y) {
        const int t = omp_get_thread_num();
        uint8_t* in = buffers.get(t, 0);
        uint8_t* out = buffers.get(t, 1);
        uint8_t* row = rowOf(pixels, rowBytes, y);
        for (int x = 0; x < width; ++x) {
            // TYPE_RGB_8 expects red first, while the display pixel holds red in byte 2. Byte 3,
            // the alpha, is skipped both here and on the way back.
            in[3 * x] = row[4 * x + 2];
            in[3 * x + 1] = row[4 * x + 1];
            in[3 * x + 2] = row[4 * x];
        }
        // The count is in pixels, not in bytes or samples.
        cmsDoTransform(transform, in, out, static_cast<cmsUInt32Number>(width));
        for (int x = 0; x < width; ++x) {
            row[4 * x] = out[3 * x + 2];
            row[4 * x + 1] = out[3 * x + 1];
            row[4 * x + 2] = out[3 * x];
        }
    }
    return 1;
}

int iccConvert(const uint8_t* srcProfile, int srcSize, const uint8_t* dstProfile, int dstSize,
               void* pixels, bool is8bit, int rowBytes, int width, int height) {
    if (nothingToDo(srcProfile, srcSize, dstProfile, dstSize)) return 1;
    Conversion conv(srcProfile, srcSize, dstProfile, dstSize, is8bit ? TYPE_RGB_8 : TYPE_RGB_16);
    if (!conv.ok()) return 0;
    if (width <= 0 || height <= 0) return 1;

    const int nt = std::max(1, omp_get_max_threads());
    // Counts samples, not bytes: width 10 gives 30, so a buffer has 30 + 64 = 94 bytes for 8-bit
    // and 60 + 64 = 124 for 16-bit.
    const size_t rowSamples = static_cast<size_t>(width) * 3;
    // One output row per thread; the input is the row itself.
    RowBuffers buffers(nt, 1, rowSamples * (is8bit ? 1 : 2) + 64);
    void* const transform = conv.transform.get();
    if (is8bit) {
#pragma omp parallel for num_threads(nt) schedule(static) default(none)                            \
    shared(buffers, pixels, rowBytes, width, height, transform, rowSamples)
        for (int y = 0; y < height; ++y) {
            uint8_t* row = rowOf(pixels, rowBytes, y);
            uint8_t* out = buffers.get(omp_get_thread_num());
            cmsDoTransform(transform, row, out, static_cast<cmsUInt32Number>(width));
            // Copies just the pixel bytes, so any padding at the end of the row keeps its content.
            std::memcpy(row, out, rowSamples);
        }
    } else {
        // Little CMS works on 0..65535: the 15-bit samples are doubled in the row itself, then
        // the results halved back.
#pragma omp parallel for num_threads(nt) schedule(static) default(none)                            \
    shared(buffers, pixels, rowBytes, width, height, transform, rowSamples)
        for (int y = 0; y < height; ++y) {
            // rowBytes is in bytes here as well, so pixels and rowBytes must both be even for the
            // rows to be aligned.
            uint16_t* row = reinterpret_cast<uint16_t*>(rowOf(pixels, rowBytes, y));
            uint16_t* out = reinterpret_cast<uint16_t*>(buffers.get(omp_get_thread_num()));
            // Without the cap, 32768 * 2 = 65536 would wrap to 0 and turn white into black.
            for (size_t i = 0; i < rowSamples; ++i)
                row[i] = static_cast<uint16_t>(std::min<unsigned>(row[i], 32767u) * 2u);
            cmsDoTransform(transform, row, out, static_cast<cmsUInt32Number>(width));
            // The largest result is 65535 >> 1 = 32767, so a converted sample never comes back as
            // 32768.
            for (size_t i = 0; i < rowSamples; ++i) row[i] = static_cast<uint16_t>(out[i] >> 1);
        }
    }
    return 1;
}
