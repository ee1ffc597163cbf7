/*
 * Drives the block processor over synthetic host images and checks what it writes back. A walk is
 * init, then nextBlockC3 or nextBlockP3 and setBlock in turn until no block is left, then
 * freeBuffers; overlapping blocks are blended with the ramp weights on the way. Host supplies
 * images with sentinel bytes around the pixels, walk runs the loop and fillBlock gives a block a
 * known value. Further tests break the sequence, the pool's guard byte or its allocation and check
 * how the object reports that and whether it can be used again.
 */
#include "BlockProcC3P3.h"

#include "faultinject.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <vector>

namespace {

// Equals 42 / 512, which a float holds exactly.
constexpr float kOverlap = 0.08203125f;

// A packed host RGB image with padded rows and two spare rows below it (sentinels).
struct Host {
    // bytes has to stay declared after rowBytes, because members are initialised in declaration
    // order and its size is computed from rowBytes.
    int format, W, H, rowBytes;
    std::vector<uint8_t> bytes;
    // Each row ends in four spare samples. These and the two spare rows keep the fill 0xA5 in
    // every Host, so comparing whole vectors also catches writes outside the pixels. 16-bit
    // samples run from 0 to 32768 inclusive, 8-bit ones from 0 to 255.
    Host(int fmt, int w, int h, unsigned seed)
        : format(fmt), W(w), H(h), rowBytes((w * 3 + 4) * (fmt == 3 ? 2 : 1)),
          bytes(size_t(rowBytes) * (h + 2), 0xA5) {
        std::mt19937 rng(seed);
        for (int y = 0; y < H; ++y)
            for (int i = 0; i < 3 * W; ++i)
                set(y, i, fmt == 3 ? int(rng() % 32769) : int(rng() % 256));
    }
    // i counts samples, not pixels: channel c of pixel x is 3 * x + c.
    int get(int y, int i) const {
        if (format == 1) return bytes[size_t(y) * rowBytes + i];
        uint16_t v;
        std::memcpy(&v, &bytes[size_t(y) * rowBytes + 2 * i], 2);
        return v;
    }
    void set(int y, int i, int v) {
        if (format == 1) {
            bytes[size_t(y) * rowBytes + i] = uint8_t(v);
            return;
        }
        const uint16_t s = uint16_t(v);
        std::memcpy(&bytes[size_t(y) * rowBytes + 2 * i], &s, 2);
    }
};

// Walks the whole image, handing every block to `process` (block index, C3 image or planes).
using Process = std::function<void(int, IMG3<float>*, GIMG<float>**)>;
// Returns the number of blocks. Each block is given back before the next is fetched, as setBlock
// refuses one that leaves a gap to what has been written.
int walk(BlockProcC3P3& proc, const Process& process) {
    int blocks = 0;
    for (;;) {
        IMG3<float>* c3 = nullptr;
        GIMG<float>** p3 = nullptr;
        // Only the pointer for the processor's own form is filled; the other stays null, which is
        // how fillBlock knows the form.
        if (proc.planar ? !(p3 = proc.nextBlockP3()) : !(c3 = proc.nextBlockC3())) break;
        process(blocks, c3, p3);
        EXPECT_EQ(proc.setBlock(), 1) << "block " << blocks;
        ++blocks;
    }
    return blocks;
}

// Sets every sample of the block to v.
void fillBlock(IMG3<float>* c3, GIMG<float>** p3, float v) {
    if (c3) {
        // The extra parentheses keep the comma in the template arguments from splitting the
        // macro's arguments.
        EXPECT_EQ((prim::set<float, 3>(v, c3->data, c3->step, {c3->width, c3->height})), prim::kOk);
    }
    if (p3) {
        for (int c = 0; c < 3; ++c)
            EXPECT_EQ(prim::set<float>(v, p3[c]->data, p3[c]->step, {p3[c]->width, p3[c]->height}),
                      prim::kOk);
    }
}

// Up to three weights, the ends 0 and 1 are left out: three give 1/4, 2/4, 3/4. The pair is
// expected as 0.33333 and 0.66667, and exact thirds would miss the tolerance of 1e-6. For five at
// shape -0.05 the values are the running sums of 0, 0.45, 1, 0.45, 0 over their total 1.9, so the
// second is 0.45 / 1.9 = 0.236842. Shape 0 gives i / 4.
TEST(BlockProcC3P3, RampWeights) {
    struct Case {
        int n;
        float shape;
        std::vector<float> want;
    } cases[] = {{1, -0.05f, {0.5f}},
                 {2, -0.05f, {0.33333f, 0.66667f}},
                 {3, 0.0f, {0.25f, 0.5f, 0.75f}},
                 {5, -0.05f, {0, 0.236842f, 0.763158f, 1, 1}},
                 {5, 0.0f, {0, 0.25f, 0.5f, 0.75f, 1}},
                 {4, -30.0f, {0, 1 / 3.f, 2 / 3.f, 1}}}; // the window clamps to nothing: linear
    for (const Case& c : cases) {
        const std::vector<float> r = BlockProcC3P3::rampWeights(c.n, c.shape);
        ASSERT_EQ(r.size(), c.want.size());
        for (size_t i = 0; i < r.size(); ++i) EXPECT_NEAR(r[i], c.want[i], 1e-6) << c.n << " " << i;
    }
    // A long Blackman ramp rises from 0 to 1 without steps back, slowly at both ends.
    const std::vector<float> r = BlockProcC3P3::rampWeights(42, -0.05f);
    EXPECT_EQ(r.front(), 0.0f);
    EXPECT_EQ(r.back(), 1.0f);
    for (size_t i = 1; i < r.size(); ++i) EXPECT_GE(r[i], r[i - 1]);
    EXPECT_LT(r[1], 0.001f);
    EXPECT_GT(r[40], 0.999f);
    // Entries 0 to 20 cover half of the 42 window values, so the running sum is about one half
    // here.
    EXPECT_NEAR(r[20], 0.5f, 0.05f);
}

// Covers both formats and both block forms, with images that fit in one block, such as 50 x 40 at
// block 64, and images that need several. Blending two equal values must give the value back, so
// untouched blocks have to reproduce the source exactly.
TEST(BlockProcC3P3, IdentityPassReproducesTheImage) {
    struct Case {
        int format, planar, W, H, block;
    } cases[] = {
        {1, 0, 50, 40, 64},     {1, 1, 50, 40, 64},     {3, 0, 50, 40, 64},   {3, 1, 50, 40, 64},
        {1, 0, 150, 130, 64},   {1, 1, 150, 130, 64},   {3, 0, 150, 130, 64}, {3, 1, 150, 130, 64},
        {1, 0, 300, 211, 64},   {1, 1, 300, 211, 64},   {3, 0, 300, 211, 64}, {3, 1, 300, 211, 64},
        {3, 1, 1000, 700, 512}, {1, 0, 2000, 130, 512},
    };
    for (const Case& c : cases) {
        const Host src(c.format, c.W, c.H, c.W + c.H);
        // A different seed gives the destination other pixels, so a region that is never written
        // shows up in the comparison.
        Host dst(c.format, c.W, c.H, 99);
        BlockProcC3P3 proc(c.planar);
        ASSERT_EQ(proc.init(c.format, src.bytes.data(), src.rowBytes, dst.bytes.data(),
                            dst.rowBytes, c.W, c.H, c.block, c.block, kOverlap, nullptr, nullptr,
                            nullptr),
                  1);
        const int blocks = walk(proc, [](int, IMG3<float>*, GIMG<float>**) {});
        EXPECT_GE(blocks, 1);
        // Pixels, the row padding and the rows below the image: all as in the source.
        EXPECT_EQ(dst.bytes, src.bytes) << c.format << "/" << c.planar << " " << c.W << "x" << c.H;
        proc.freeBuffers();
    }
}

TEST(BlockProcC3P3, IdentityPassInPlaceWithLinearRamps) {
    for (int format : {1, 3}) {
        // Source and destination are the same buffer here, so later blocks read an image that
        // earlier ones have already written to.
        Host img(format, 300, 211, 5);
        const std::vector<uint8_t> before = img.bytes;
        BlockProcC3P3 proc(0);
        // Shape 0 selects the linear ramp in place of the default shape.
        proc.rampShape = 0.0f;
        ASSERT_EQ(proc.init(format, img.bytes.data(), img.rowBytes, img.bytes.data(), img.rowBytes,
                            300, 211, 64, 64, kOverlap, nullptr, nullptr, nullptr),
                  1);
        walk(proc, [](int, IMG3<float>*, GIMG<float>**) {});
        EXPECT_EQ(img.bytes, before) << format;
    }
}

TEST(BlockProcC3P3, StoreSaturatesToTheHostRange) {
    struct Case {
        int format;
        float value;
        int want;
    } cases[] = {{1, 2.0f, 255}, {1, -1.0f, 0}, {3, 2.0f, 32768}, {3, -1.0f, 0}, {3, 0.5f, 16384}};
    for (const Case& c : cases)
        for (int planar : {0, 1}) {
            const Host src(c.format, 150, 70, 1);
            Host dst(c.format, 150, 70, 2);
            BlockProcC3P3 proc(planar);
            proc.init(c.format, src.bytes.data(), src.rowBytes, dst.bytes.data(), dst.rowBytes, 150,
                      70, 64, 64, kOverlap, nullptr, nullptr, nullptr);
            walk(proc, [&](int, IMG3<float>* c3, GIMG<float>** p3) { fillBlock(c3, p3, c.value); });
            for (int y = 0; y < 70; ++y)
                for (int i = 0; i < 450; ++i)
                    ASSERT_EQ(dst.get(y, i), c.want) << c.format << " " << c.value;
        }
}

TEST(BlockProcC3P3, OverlapsCrossFadeWithTheRamp) {
    // 150 pixels at block 64: two blocks of 96 at 0 and 54, an overlap of 42.
    const int A = 40, B = 200;
    const std::vector<float> r = BlockProcC3P3::rampWeights(42, -0.05f);
    for (bool horizontal : {true, false}) {
        const int W = horizontal ? 150 : 60, H = horizontal ? 60 : 150;
        const Host src(1, W, H, 3);
        Host dst(1, W, H, 4);
        // The horizontal case uses the interleaved form and the vertical one the planar form, so
        // one test covers both forms and both directions.
        BlockProcC3P3 proc(horizontal ? 0 : 1);
        proc.init(1, src.bytes.data(), src.rowBytes, dst.bytes.data(), dst.rowBytes, W, H, 64, 64,
                  kOverlap, nullptr, nullptr, nullptr);
        EXPECT_EQ(proc.tileW, horizontal ? 96 : 64);
        const int blocks = walk(proc, [&](int k, IMG3<float>* c3, GIMG<float>** p3) {
            // Dividing by 256 is exact in float, so outside the overlap the bytes 40 and 200 come
            // back without a rounding error.
            fillBlock(c3, p3, (k == 0 ? A : B) / 256.0f);
        });
        ASSERT_EQ(blocks, 2);
        for (int p = 0; p < 150; ++p) {
            int want = p < 54 ? A : B;
            // Pixels 54 to 95 belong to both blocks. At 54 the weight is 0 and the result is still
            // 40, at 95 it is 1 and the result is 200, and near 74 it is about 120.
            if (p >= 54 && p < 96) {
                const float k = r[p - 54];
                // Left overlap: pool * (1 - r) + block * r; top overlap: pool * r + dst * (1 - r).
                want = int(std::nearbyint(horizontal ? float(A) * (1.0f - k) + float(B) * k
                                                     : float(B) * k + float(A) * (1.0f - k)));
            }
            // Reads the middle channel along the line through pixel 30 of the other axis.
            const int got = horizontal ? dst.get(30, 3 * p + 1) : dst.get(p, 3 * 30 + 1);
            ASSERT_EQ(got, want) << (horizontal ? "column " : "row ") << p;
        }
    }
}

TEST(BlockProcC3P3, SkippedBlockIsRefused) {
    const Host src(1, 300, 60, 3);
    Host dst(1, 300, 60, 4);
    BlockProcC3P3 proc(0);
    proc.init(1, src.bytes.data(), src.rowBytes, dst.bytes.data(), dst.rowBytes, 300, 60, 64, 64,
              kOverlap, nullptr, nullptr, nullptr);
    ASSERT_NE(proc.nextBlockC3(), nullptr);
    EXPECT_EQ(proc.setBlock(), 1);
    ASSERT_NE(proc.nextBlockC3(), nullptr); // not given back
    ASSERT_NE(proc.nextBlockC3(), nullptr);
    // The written part ends left of the current block, because the second block was fetched but
    // never stored. Storing now would leave a hole in the output, so setBlock returns 0.
    EXPECT_LT(proc.writtenRight - proc.curX, 0);
    EXPECT_EQ(proc.setBlock(), 0);
}

TEST(BlockProcC3P3, WrongFormAndFormatHandOutNothing) {
    const Host src(1, 40, 40, 3);
    Host dst(1, 40, 40, 4);
    // Each object is asked for the form it was not built for and must return null instead of
    // converting.
    BlockProcC3P3 c3(0), p3(1);
    c3.init(1, src.bytes.data(), src.rowBytes, dst.bytes.data(), dst.rowBytes, 40, 40, 64, 64,
            kOverlap, nullptr, nullptr, nullptr);
    p3.init(2, src.bytes.data(), src.rowBytes, dst.bytes.data(), dst.rowBytes, 40, 40, 64, 64,
            kOverlap, nullptr, nullptr, nullptr);
    EXPECT_EQ(c3.nextBlockP3(), nullptr);
    EXPECT_EQ(p3.nextBlockC3(), nullptr);
    EXPECT_EQ(p3.nextBlockP3(), nullptr); // format 2 cannot be cropped
    EXPECT_EQ(p3.setBlock(), 0);
    const std::vector<uint8_t> before = dst.bytes;
    // An image of zero width makes init return 0, and the destination must keep its bytes.
    EXPECT_EQ(c3.init(1, src.bytes.data(), src.rowBytes, dst.bytes.data(), dst.rowBytes, 0, 40, 64,
                      64, kOverlap, nullptr, nullptr, nullptr),
              0);
    EXPECT_EQ(dst.bytes, before);
}

TEST(BlockProcC3P3, BrokenGuardThrows104AfterFreeingEverything) {
    const Host src(3, 150, 70, 3);
    Host dst(3, 150, 70, 4);
    for (int planar : {0, 1}) {
        BlockProcC3P3 proc(planar);
        proc.init(3, src.bytes.data(), src.rowBytes, dst.bytes.data(), dst.rowBytes, 150, 70, 64,
                  64, kOverlap, nullptr, nullptr, nullptr);
        // The pool has one byte behind its usable size, filled with 'm'. freeBuffers compares it
        // to detect an overrun.
        ASSERT_EQ(proc.pool->buf[proc.pool->size], 'm');
        proc.pool->buf[proc.pool->size] = 0; // a write one byte past the pool
        try {
            proc.freeBuffers();
            FAIL() << "no exception";
        } catch (zr::Fault code) {
            EXPECT_EQ(code, zr::Fault::GuardBroken);
        }
        // The exception may only leave after the buffers are released and their pointers cleared;
        // otherwise the second freeBuffers below would free them again.
        EXPECT_EQ(proc.pool, nullptr);
        EXPECT_EQ(proc.block, nullptr);
        EXPECT_EQ(proc.planes[0], nullptr);
        EXPECT_NO_THROW(proc.freeBuffers()); // twice is harmless
        // The object can walk again after freeBuffers.
        ASSERT_EQ(proc.init(3, src.bytes.data(), src.rowBytes, dst.bytes.data(), dst.rowBytes, 150,
                            70, 64, 64, kOverlap, nullptr, nullptr, nullptr),
                  1);
        walk(proc, [](int, IMG3<float>*, GIMG<float>**) {});
        EXPECT_EQ(dst.bytes, src.bytes);
        // A broken guard of a previous walk surfaces at the next init; destruction never throws.
        proc.pool->buf[proc.pool->size] = 1;
        EXPECT_THROW(proc.init(3, src.bytes.data(), src.rowBytes, dst.bytes.data(), dst.rowBytes,
                               150, 70, 64, 64, kOverlap, nullptr, nullptr, nullptr),
                     zr::Fault);
    }
    {
        BlockProcC3P3 proc(0);
        proc.init(1, src.bytes.data(), src.rowBytes, dst.bytes.data(), dst.rowBytes, 50, 50, 64, 64,
                  kOverlap, nullptr, nullptr, nullptr);
        // Destructors are noexcept by default, so an exception leaving this one would end the
        // process.
        proc.pool->buf[proc.pool->size] = 0;
    } // destroyed with a broken guard: freed, no exception
}

// Counts the callbacks and remembers the latest buffer. The callbacks are static and find their
// object through the user pointer, so it has to outlive the processor that holds it.
struct Allocator {
    int allocs = 0, frees = 0;
    bool refuse = false;
    size_t lastBytes = 0;
    void* lastBuffer = nullptr;
    static void* alloc(size_t bytes, void* user) {
        auto* a = static_cast<Allocator*>(user);
        ++a->allocs;
        a->lastBytes = bytes;
        // A refused request still counts in allocs, but lastBuffer keeps its old value.
        return a->refuse ? nullptr : (a->lastBuffer = std::malloc(bytes));
    }
    static void release(void* p, void* user) {
        auto* a = static_cast<Allocator*>(user);
        ++a->frees;
        EXPECT_EQ(p, a->lastBuffer);
        std::free(p);
    }
};

TEST(BlockProcC3P3, PoolComesFromTheCallersAllocator) {
    const Host src(1, 150, 70, 3);
    Host dst(1, 150, 70, 4);
    Allocator a;
    {
        BlockProcC3P3 proc(1);
        ASSERT_EQ(proc.init(1, src.bytes.data(), src.rowBytes, dst.bytes.data(), dst.rowBytes, 150,
                            70, 64, 64, kOverlap, Allocator::alloc, Allocator::release, &a),
                  1);
        EXPECT_TRUE(proc.pool->external);
        // The request is one byte larger than the pool size, to hold the guard byte.
        EXPECT_EQ(a.lastBytes, size_t(proc.pool->size) + 1);
        // Rows of 450 bytes: stride 448 + 8 = 456; size 448 + 456 * tileH + 8.
        EXPECT_EQ(proc.poolStride, 456);
        EXPECT_EQ(proc.pool->size, 448 + 456 * proc.tileH + 8);
        walk(proc, [](int, IMG3<float>*, GIMG<float>**) {});
        EXPECT_EQ(dst.bytes, src.bytes);
        proc.freeBuffers();
        // Checked while proc still exists. The same count at the end of the test shows that its
        // destructor did not release the buffer a second time.
        EXPECT_EQ(a.frees, 1);
    }
    // A refusing allocator, or a missing callback, leaves the pool on the heap.
    a.refuse = true;
    BlockProcC3P3 proc(0);
    proc.init(1, src.bytes.data(), src.rowBytes, dst.bytes.data(), dst.rowBytes, 150, 70, 64, 64,
              kOverlap, Allocator::alloc, Allocator::release, &a);
    EXPECT_FALSE(proc.pool->external);
    // Without a release callback the allocator is not called at all. The two allocations counted
    // below are the first walk's and the refused one.
    proc.init(1, src.bytes.data(), src.rowBytes, dst.bytes.data(), dst.rowBytes, 150, 70, 64, 64,
              kOverlap, Allocator::alloc, nullptr, &a);
    EXPECT_EQ(a.allocs, 2);
    proc.freeBuffers();
    EXPECT_EQ(a.frees, 1);
}

TEST(BlockProcC3P3, PoolAllocationFailureThrows100) {
    const Host src(1, 150, 70, 3);
    Host dst(1, 150, 70, 4);
    BlockProcC3P3 proc(1);
    // Armed only after both images and the processor exist, so that the allocation that fails is
    // the one in init.
    zr::fault::arm(zr::fault::Site::Heap, 1);
    try {
        proc.init(1, src.bytes.data(), src.rowBytes, dst.bytes.data(), dst.rowBytes, 150, 70, 64,
                  64, kOverlap, nullptr, nullptr, nullptr);
        FAIL() << "no exception";
    } catch (zr::Fault code) {
        EXPECT_EQ(code, zr::Fault::PoolOutOfMemory);
    }
    // After the failed init the object has to stay in a state where both calls decline instead of
    // using a missing pool.
    EXPECT_EQ(proc.nextBlockP3(), nullptr);
    EXPECT_EQ(proc.setBlock(), 0);
}

TEST(BlockProcC3P3, OneAndFourThreadsGiveTheSameResult) {
    std::vector<uint8_t> results[2];
    const int saved = omp_get_max_threads();
    for (int t = 0; t < 2; ++t) {
        // The thread count is process-wide, so the old value is kept in saved and restored after
        // both rounds.
        omp_set_num_threads(t ? 4 : 1);
        const Host src(3, 1000, 700, 8);
        Host dst(3, 1000, 700, 9);
        BlockProcC3P3 proc(1);
        proc.init(3, src.bytes.data(), src.rowBytes, dst.bytes.data(), dst.rowBytes, 1000, 700, 512,
                  512, kOverlap, nullptr, nullptr, nullptr);
        walk(proc, [](int k, IMG3<float>*, GIMG<float>** p3) {
            // The gain grows with the block index, 0.8 for block 0 and 0.85 for block 1, so
            // neighbouring blocks disagree in their overlap. With equal values there, a
            // thread-dependent error in the blending could go unnoticed.
            for (int c = 0; c < 3; ++c)
                EXPECT_EQ(prim::mulC(0.8f + 0.05f * k, p3[c]->data, p3[c]->step, p3[c]->roiSize()),
                          prim::kOk);
        });
        results[t] = dst.bytes;
    }
    omp_set_num_threads(saved);
    EXPECT_EQ(results[0], results[1]);
}

} // namespace
