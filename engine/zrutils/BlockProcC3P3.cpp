/*
 * Walks an RGB image in overlapping blocks and merges the processed blocks back through a pool
 * that holds one band of rows. After init, nextBlockC3 or nextBlockP3 moves the cursor and crops
 * the source. The caller edits that block in place, then setBlock fades it into the pool. The
 * block that reaches the right edge makes setBlock write the band to the destination. Progress is
 * kept in curX, curY, writtenRight and writtenBottom: the gap between written edge and cursor is
 * the overlap to fade, so each block must be returned before the next is requested.
 */
#include "BlockProcC3P3.h"

#include "BlockProcPmPnT.h"
#include "faultinject.h"
#include "prim_channel.h"
#include "psimage.h"
#include "zrthreads.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

namespace {} // namespace

// --- pool -------------------------------------------------------------------------------------

BlockPool::~BlockPool() {
    freeBuffer();
}

void BlockPool::freeBuffer() noexcept {
    if (!buf) return;
    // The flag records which allocator really supplied buf, since allocate can fall back to the
    // heap even when callbacks were given.
    if (external)
        freeFn(buf, userData);
    else
        std::free(buf);
    buf = nullptr;
}

void BlockPool::allocate(int32_t bytes, BlockPoolAlloc alloc, BlockPoolFree free, void* user) {
    // Must come before the fields change: the old buffer has to go back through the freeFn,
    // userData and external it was allocated with.
    freeBuffer();
    size = bytes;
    allocFn = alloc;
    freeFn = free;
    userData = user;
    external = false;
    // bytes is a multiple of 8, so bytes | 1 asks for the guard byte as well.
    if (alloc && free) {
        buf = static_cast<uint8_t*>(alloc(static_cast<size_t>(bytes) | 1, user));
        external = buf != nullptr;
    }
    if (!buf) {
        if (!zr::fault::shouldFail(zr::fault::Site::Heap))
            buf = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(bytes) + 1));
        if (!buf) throw zr::Fault::PoolOutOfMemory;
    }
    buf[size] = kGuard;
}

void BlockPool::release() {
    if (!buf) return;
    // The guard has to be read while the buffer still exists; the throw waits until after the
    // free, so a broken guard leaks nothing.
    const bool intact = buf[size] == kGuard;
    freeBuffer();
    if (!intact) throw zr::Fault::GuardBroken;
}

// --- processor --------------------------------------------------------------------------------

BlockProcC3P3::BlockProcC3P3(int planarForm) : planar(planarForm) {}

BlockProcC3P3::~BlockProcC3P3() {
    deleteImages();
    delete pool; // no guard check: a destructor must not throw
}

void BlockProcC3P3::deleteImages() noexcept {
    delete block;
    block = nullptr;
    for (GIMG<float>*& p : planes) {
        delete p;
        p = nullptr;
    }
}

void BlockProcC3P3::freeBuffers() {
    deleteImages();
    std::unique_ptr<BlockPool> old(pool); // deleted even when the guard check throws
    // Cleared before release can throw, so the destructor does not delete the same pool again.
    pool = nullptr;
    if (old) old->release();
}

int BlockProcC3P3::init(int fmt, const uint8_t* src, int srcRow, uint8_t* dst, int dstRow, int w,
                        int h, int blockW, int blockH, float overlap, BlockPoolAlloc allocFn,
                        BlockPoolFree freeFn, void* userData) {
    if (w <= 0 || h <= 0 || blockW <= 0 || blockH <= 0) return 0;
    format = fmt;
    srcBase = src;
    srcRowBytes = srcRow;
    dstBase = dst;
    dstRowBytes = dstRow;
    width = w;
    height = h;
    // For width 1000, blockW 512 and overlap 0.08203125 this gives tileW 544 and stepX 512.
    tilesX = BlockProcPmPnT::blockLayout(width, blockW, overlap, &tileW, &stepX);
    tilesY = BlockProcPmPnT::blockLayout(height, blockH, overlap, &tileH, &stepY);

    deleteImages();
    if (planar) {
        for (GIMG<float>*& p : planes) {
            p = new (std::nothrow) GIMG<float>(tileW, tileH);
            if (!p) {
                deleteImages();
                return 0;
            }
        }
    } else {
        block = new (std::nothrow) IMG3<float>(tileW, tileH);
        if (!block) return 0;
    }

    // Pool rows hold 3 samples per pixel, padded to a multiple of 8 bytes plus 8.
    const int64_t rowLen = int64_t(3) * psBytesPerChannel(format) * width;
    const int64_t stride = rowLen / 8 * 8 + 8;
    // Equals stride * (tileH + 1), one row more than a block needs. The sum is made in 64 bits
    // because allocate takes an int32_t, which the next check protects.
    const int64_t bytes = rowLen / 8 * 8 + stride * tileH + 8;
    if (bytes >= INT32_MAX) throw zr::Fault::PoolOutOfMemory;
    poolStride = static_cast<int32_t>(stride);
    {
        // The old pool is freed before the new one is allocated, so the two never coexist. If
        // release throws, pool is already null and the nextBlock methods return null.
        std::unique_ptr<BlockPool> old(pool);
        pool = nullptr;
        if (old) old->release(); // a broken guard of the previous walk surfaces here
    }
    std::unique_ptr<BlockPool> fresh(new (std::nothrow) BlockPool);
    if (!fresh) {
        deleteImages();
        return 0;
    }
    // While fresh owns the pool, a throw here deletes it and leaves the member null.
    fresh->allocate(static_cast<int32_t>(bytes), allocFn, freeFn,
                    userData); // may throw PoolOutOfMemory
    pool = fresh.release();

    curX = curY = writtenRight = writtenBottom = 0;
    return 1;
}

int BlockProcC3P3::advance() {
    if (curX + tileW < width) {
        // A step that would pass the right edge is replaced by one ending exactly on it, which
        // widens the overlap. With width 1000, tileW 544 and stepX 512, 0 + 544 + 512 exceeds
        // 1000, so curX becomes 456 and columns 456 to 543 are blended, 88 instead of 32.
        curX = curX + tileW + stepX > width ? width - tileW : curX + stepX;
        curX = std::max(curX, 0);
        return 1;
    }
    // At the end of the walk the cursor stays where it is, so further calls return 0 too.
    if (curY + tileH >= height) return 0;
    curX = 0;
    writtenRight = 0;
    // Needs the old curY, so it must precede the cursor change. Being above 0, it also keeps
    // firstBlock false while writtenRight is 0 at the start of a new band.
    writtenBottom = std::min(height, curY + tileH);
    curY = curY + tileH + stepY > height ? height - tileH : curY + stepY;
    curY = std::max(curY, 0);
    return 1;
}

bool BlockProcC3P3::crop() {
    if (planar) {
        // An array of GIMG pointers does not convert to an array of IMG pointers, so each one is
        // converted separately.
        IMG<float, 1>* p[3] = {planes[0], planes[1], planes[2]};
        return cropPSToFloatPlanes(format, srcBase, srcRowBytes, width, height, curX, curY, p) != 0;
    }
    return cropPSToFloatC3(format, srcBase, srcRowBytes, width, height, curX, curY, block) != 0;
}

IMG3<float>* BlockProcC3P3::nextBlockC3() {
    if (planar || !block || !pool) return nullptr;
    // The first block is handed out without a step. Until setBlock raises writtenRight, another
    // call crops that same block again.
    if (!firstBlock() && !advance()) return nullptr;
    return crop() ? block : nullptr;
}

GIMG<float>** BlockProcC3P3::nextBlockP3() {
    if (!planar || !planes[0] || !pool) return nullptr;
    if (!firstBlock() && !advance()) return nullptr;
    return crop() ? planes : nullptr;
}

// Builds the ramp as the running sum of a window, rescaled to 0..1. For n = 5 a flat window gives
// 0, 0.25, 0.5, 0.75, 1. Shape -0.05 has the window 0, 0.45, 1, 0.45, 0 with sums 0, 0.45, 1.45,
// 1.9, 1.9, hence about 0, 0.24, 0.76, 1, 1.
std::vector<float> BlockProcC3P3::rampWeights(int n, float shape) {
    if (n <= 0) return {};
    if (n == 1) return {0.5f};
    if (n == 2) return {0.33333f, 0.66667f};
    if (n == 3) return {0.25f, 0.5f, 0.75f};
    std::vector<double> w(n, 1.0);
    if (shape < 0) {
        const double a = shape, pi = 3.14159265358979323846;
        for (int i = 0; i < n; ++i)
            w[i] = (a + 1) / 2 - 0.5 * std::cos(2 * pi * i / (n - 1)) -
                   (a / 2) * std::cos(4 * pi * i / (n - 1));
        const double first = w[0];
        for (double& v : w) v -= first;
    }
    // Runs in ascending order because w[i - 1] must already hold its sum. Clamping negatives to 0
    // keeps the ramp from falling.
    for (int i = 0; i < n; ++i) w[i] = std::max(w[i], 0.0) + (i ? w[i - 1] : 0.0);
    const double span = w[n - 1] - w[0];
    std::vector<float> r(n);
    for (int i = 0; i < n; ++i)
        // A window that clamps to nothing (a very negative shape) falls back to a linear ramp.
        r[i] = static_cast<float>(span > 0 ? (w[i] - w[0]) / span : double(i) / (n - 1));
    return r;
}

namespace {

// Rounded store of a float sample into the host range: 0..255, or 0..32768 for 16 bits.
template <class S> inline S toHost(float v) {
    // The cap matters for 16 bits, where the type itself would accept up to 65535. In 8 bits a
    // float of 1.0 scales to 256 and is stored as 255.
    constexpr float hi = sizeof(S) == 1 ? 255.0f : 32768.0f;
    return prim::saturateCast<S>(v > hi ? hi : v, prim::Round::Near);
}

template <class S> inline S* poolRow(uint8_t* buf, int stride, int row) {
    return reinterpret_cast<S*>(buf + static_cast<ptrdiff_t>(row) * stride);
}

} // namespace

template <class S> void BlockProcC3P3::blendAndStore(int w, int h, int ovlX, float scale) {
    // Back to the host scale, in every channel of the whole block.
    if (planar)
        for (GIMG<float>* p : planes)
            p->status = prim::mulC(scale, p->roiData, p->step, p->roiSize());
    else
        block->status = prim::mulC<3>(scale, block->roiData, block->step, block->roiSize());

    // Left overlap: the pool keeps (1 - r) of what the previous block left there.
    if (ovlX > 0) {
        const std::vector<float> r = rampWeights(ovlX, rampShape);
        const float* rw = r.data();
        const int x0 = curX, isPlanar = planar, stride = poolStride;
        uint8_t* buf = pool->buf;
        IMG3<float>* blk = block;
        GIMG<float>* const* pl = planes;
        const bool parallel = zr::worthThreads(static_cast<long long>(h) * ovlX * 3);
#pragma omp parallel for schedule(static) if (parallel) default(none) shared(rw, pl, blk)          \
    firstprivate(h, ovlX, x0, isPlanar, buf, stride)
        for (int row = 0; row < h; ++row) {
            const S* pr = poolRow<S>(buf, stride, row) + static_cast<ptrdiff_t>(x0) * 3;
            for (int i = 0; i < ovlX; ++i)
                for (int c = 0; c < 3; ++c) {
                    // At the overlap's left edge a ramp of four or more samples has weight 0, so
                    // the pool's value stays; at its right end the weight is 1 and the new block
                    // takes over.
                    float& v = isPlanar ? pl[c]->roiRow(row)[i] : blk->roiRow(row)[3 * i + c];
                    v = static_cast<float>(pr[3 * i + c]) * (1.0f - rw[i]) + v * rw[i];
                }
        }
    }

    // Store w x h pixels into the pool from column curX.
    S* dst = poolRow<S>(pool->buf, poolStride, 0) + static_cast<ptrdiff_t>(curX) * 3;
    // Clipped to the image: columns and rows of a block beyond the edge are scaled above but not
    // stored.
    const prim::Size roi{w, h};
    if (planar) {
        // Planes are rounded into this scratch image first, then interleaved into the pool one
        // channel at a time.
        GIMG<S> tmp(tileW, tileH);
        for (int c = 0; c < 3; ++c) {
            const GIMG<float>* p = planes[c];
            tmp.status =
                prim::mapRegion<1>(p->roiData, p->step, tmp.roiData, tmp.step, roi, toHost<S>);
            tmp.status =
                prim::copyC1ToChannel<S, 3>(tmp.roiData, tmp.step, dst + c, poolStride, roi);
        }
    } else {
        block->status =
            prim::mapRegion<3>(block->roiData, block->step, dst, poolStride, roi, toHost<S>);
    }
}

template <class S> void BlockProcC3P3::writeBand(int h, int ovlY) {
    const std::vector<float> r = rampWeights(std::max(ovlY, 0), rampShape);
    const float* rw = r.data();
    // Full pool rows are written, whatever the width of the last block.
    const int n = 3 * width, y0 = curY, rows = std::min(h, height - curY);
    uint8_t* dst = dstBase;
    const int dstStep = dstRowBytes, stride = poolStride;
    uint8_t* buf = pool->buf;
    const bool parallel = zr::worthThreads(static_cast<long long>(n) * std::max(rows, 0));
#pragma omp parallel for schedule(static) if (parallel) default(none) shared(rw, dst)              \
    firstprivate(n, y0, rows, ovlY, dstStep, buf, stride)
    for (int i = 0; i < rows; ++i) {
        const S* pr = poolRow<S>(buf, stride, i);
        S* d = reinterpret_cast<S*>(dst + static_cast<ptrdiff_t>(y0 + i) * dstStep);
        // These destination rows already hold the previous band's result, so d is both read and
        // written. With ovlY 0 the ramp is empty and rw is not read.
        if (i < ovlY) {
            const float k = rw[i];
            // Rounded, like the horizontal blend: equal inputs give the input back.
            for (int x = 0; x < n; ++x)
                d[x] = toHost<S>(static_cast<float>(pr[x]) * k +
                                 static_cast<float>(d[x]) * (1.0f - k));
        } else {
            std::memcpy(d, pr, static_cast<size_t>(n) * sizeof(S));
        }
    }
}

int BlockProcC3P3::setBlock() {
    if (!pool || !pool->buf) return 0;
    // Blocks are rounded up to 16 and can exceed the image: width 500 with blockW 512 gives tileW
    // 512, but w is 500.
    const int w = std::min(tileW, width - curX), h = std::min(tileH, height - curY);
    const int ovlX = writtenRight - curX;
    // Negative when the cursor went beyond the written edge, which would leave a gap in the band.
    // Checked before the block is scaled or the pool touched.
    if (ovlX < 0) return 0;
    if (format != 1 && format != 3) return 0;
    if (format == 1)
        blendAndStore<uint8_t>(w, h, ovlX, 256.0f);
    else
        blendAndStore<uint16_t>(w, h, ovlX, 32768.0f);

    // The band is complete only once its rightmost block is in the pool, because that block may
    // still change columns it shares with its left neighbour.
    if (curX + tileW >= width) {
        const int ovlY = writtenBottom - curY;
        if (ovlY < 0) return 0;
        if (format == 1)
            writeBand<uint8_t>(h, ovlY);
        else
            writeBand<uint16_t>(h, ovlY);
    }
    writtenRight = std::min(width, curX + w);
    return 1;
}
