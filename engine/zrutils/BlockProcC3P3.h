// Guarded block processor: walks a packed RGB host image (format 1: 8-bit, format 3: 16-bit
// with samples 0..32768) in overlapping blocks, hands each block out as float (one
// three-channel image, or three planes) scaled to 0..1, and takes it back after the caller has
// processed it in place. Returned blocks are cross-faded into a band buffer of whole rows over
// their left overlap; when a band's last block is back, the band is cross-faded into the
// destination over its top overlap and copied there below it.
//
// The band buffer lives in a pool the caller may supply through allocation callbacks; a guard
// byte after it catches overruns when the pool is released (freeBuffers throws GuardBroken then,
// after freeing everything). One caller thread drives the object; the blends run in parallel over
// rows.
//
//   BlockProcC3P3 proc(1);
//   proc.init(3, src, srcRowBytes, dst, dstRowBytes, w, h, 512, 512, 0.08203125f, 0, 0, 0);
//   while (GIMG<float>** planes = proc.nextBlockP3()) { process(planes); proc.setBlock(); }
//   proc.freeBuffers();
#pragma once

#include "zrimage.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// Caller's pool allocator: returns a buffer of the given bytes or null; frees one it returned.
using BlockPoolAlloc = void* (*)(size_t bytes, void* userData);
using BlockPoolFree = void (*)(void* buffer, void* userData);

// Thrown when the pool cannot be allocated, and when its guard byte was overwritten.

struct BlockPool {
    static constexpr uint8_t kGuard = 'm';

    uint8_t* buf = nullptr; // size + 1 bytes, buf[size] holds the guard
    int32_t size = 0;       // usable bytes
    bool external = false;  // buf came from allocFn and goes back through freeFn
    BlockPoolAlloc allocFn = nullptr;
    BlockPoolFree freeFn = nullptr;
    void* userData = nullptr;

    BlockPool() = default;
    BlockPool(const BlockPool&) = delete;
    BlockPool& operator=(const BlockPool&) = delete;
    // Frees the buffer without checking the guard; never throws.
    ~BlockPool();

    // Allocates size + 1 bytes (through the callbacks when both are given and succeed, else from
    // the heap) and sets the guard. Throws PoolOutOfMemory when the heap has no memory.
    void allocate(int32_t bytes, BlockPoolAlloc alloc, BlockPoolFree free, void* user);
    // Frees the buffer and clears buf; throws GuardBroken afterwards when the guard was
    // overwritten.
    void release();

private:
    void freeBuffer() noexcept;
};

class BlockProcC3P3 {
public:
    int32_t planar = 0; // 1: three planes (P3), 0: one three-channel image (C3)
    int32_t format = 0; // host format of source and destination: 1 or 3
    int32_t width = 0, height = 0;
    int32_t tileW = 0, tileH = 0;
    const uint8_t* srcBase = nullptr;
    uint8_t* dstBase = nullptr;
    int32_t srcRowBytes = 0, dstRowBytes = 0;
    int32_t stepX = 0, stepY = 0;
    int32_t tilesX = 0, tilesY = 0;
    int32_t curX = 0, curY = 0; // origin of the current block
    int32_t writtenRight = 0;   // right edge (exclusive) of the current band in the pool
    int32_t writtenBottom = 0;  // bottom edge (exclusive) of the previous band in dst
    IMG3<float>* block = nullptr;
    GIMG<float>* planes[3] = {};
    BlockPool* pool = nullptr;
    int32_t poolStride = 0;   // bytes per pool row
    float rampShape = -0.05f; // < 0: Blackman-shaped blend ramps; otherwise linear

    explicit BlockProcC3P3(int planar);
    // Frees what is left without checking the pool's guard; never throws.
    ~BlockProcC3P3();
    BlockProcC3P3(const BlockProcC3P3&) = delete;
    BlockProcC3P3& operator=(const BlockProcC3P3&) = delete;

    // Prepares a walk over width x height pixels with blocks of about blockW x blockH whose
    // overlap is the fraction `overlap` of a block. Returns 1, or 0 when a block image cannot be
    // made or a size is not positive. Throws ImageOutOfMemory (block pixels) or PoolOutOfMemory
    // (pool), and GuardBroken when the pool of a previous walk had its guard overwritten. Source
    // and destination may be the same.
    int init(int format, const uint8_t* srcBase, int srcRowBytes, uint8_t* dstBase, int dstRowBytes,
             int width, int height, int blockW, int blockH, float overlap, BlockPoolAlloc allocFn,
             BlockPoolFree freeFn, void* userData);

    // The next block, cropped from the source (edges beyond the image repeat the last column and
    // row), or null at the end of the walk, in the other form, or for a format other than 1 and 3.
    IMG3<float>* nextBlockC3();
    GIMG<float>** nextBlockP3();

    // Takes the handed-out block back (the caller calls it once per block). Returns 1, or 0 with
    // nothing more written when the block does not follow what was written (a block was skipped)
    // or the format is not 1 or 3. Samples are rounded to nearest and saturated to 0..255 or
    // 0..32768.
    int setBlock();

    // Frees the block images and the pool and clears the pointers (a second call, or init after
    // it, is safe). Throws GuardBroken after freeing when the pool's guard byte was overwritten.
    void freeBuffers();

    // The cursor step alone: 1 when it moved to the next block, 0 at the end of the walk.
    int advance();

    // Blend weights of the new data over an overlap of n >= 1 samples, rising from the old edge:
    // 0.5 for n = 1; 1/3, 2/3 (to 5 digits) for n = 2; 1/4, 1/2, 3/4 for n = 3; from 0 to 1 for
    // n >= 4, linear, or Blackman-shaped (parameter shape) when shape < 0.
    static std::vector<float> rampWeights(int n, float shape);

private:
    bool firstBlock() const { return writtenRight == 0 && writtenBottom == 0; }
    bool crop();
    template <class S> void blendAndStore(int w, int h, int ovlX, float scale);
    template <class S> void writeBand(int h, int ovlY);
    void deleteImages() noexcept;
};
