/*
 * Exercises the image and vector allocators, the argument checks, and the in-place and converting
 * pixel operations. Images come back with a row step in bytes rounded up to a multiple of 32, and
 * each buffer goes back through the free function of its own kind. Operations take a byte step and
 * a width by height region, and report a status. Allocation failures are forced by arming a fault
 * site just before the call under test.
 */
#include "primitives.h"

#include "faultinject.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace {

TEST(PrimitivesAlloc, ImageRowsArePaddedTo32BytesAndAligned) {
    // The step is the smallest multiple of 32 that holds the row: 33 bytes need 64, 200 need 7 *
    // 32 = 224, and 32 stays 32.
    struct Case {
        int widthBytes, height, step;
    } cases[] = {{1, 1, 32}, {20, 3, 32}, {32, 2, 32}, {33, 2, 64}, {200, 5, 224}, {1000, 1, 1024}};
    for (const Case& c : cases) {
        int step = -1;
        uint8_t* p = prim::mallocImage8u(c.widthBytes, c.height, &step);
        ASSERT_NE(p, nullptr) << c.widthBytes;
        EXPECT_EQ(step, c.step) << c.widthBytes;
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 32, 0u);
        p[static_cast<size_t>(step) * c.height - 1] = 1; // the whole padded buffer is ours
        prim::freeImage(p);
    }
}

TEST(PrimitivesAlloc, EmptyImageGivesNothingAndStepZero) {
    const int sizes[][2] = {{0, 5}, {5, 0}, {-3, 4}};
    for (const auto& wh : sizes) {
        // 99 is a starting value that must be overwritten: an empty image reports step 0 as well
        // as returning null.
        int step = 99;
        EXPECT_EQ(prim::mallocImage8u(wh[0], wh[1], &step), nullptr);
        EXPECT_EQ(step, 0);
    }
}

TEST(PrimitivesAlloc, FailedImageStillReportsRoundedStep) {
    zr::fault::arm(zr::fault::Site::KitImage, 1);
    int step = 0;
    EXPECT_EQ(prim::mallocImage8u(200, 4, &step), nullptr);
    EXPECT_EQ(step, 224);
    // Only the armed allocation fails.
    uint8_t* p = prim::mallocImage8u(200, 4, &step);
    EXPECT_NE(p, nullptr);
    prim::freeImage(p);
}

TEST(PrimitivesAlloc, VectorsAreAlignedAndRefuseEmptyCounts) {
    float* v = prim::mallocVector<float>(7);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(v) % 32, 0u);
    prim::freeVector(v);
    EXPECT_EQ(prim::mallocVector<short>(0), nullptr);
    EXPECT_EQ(prim::mallocVector<short>(-1), nullptr);
    zr::fault::arm(zr::fault::Site::KitVector, 1);
    EXPECT_EQ(prim::mallocVector<int>(16), nullptr);
}

TEST(PrimitivesStatus, BadArgumentsAreRefusedWithoutTouchingMemory) {
    short buf[4] = {1, 2, 3, 4};
    struct Case {
        const char* what;
        short* p;
        int step;
        prim::Size roi;
        prim::Status expected;
    } cases[] = {
        {"null", nullptr, 4, {2, 2}, prim::kNullPtrErr},
        {"zero width", buf, 4, {0, 2}, prim::kSizeErr},
        {"negative height", buf, 4, {2, -1}, prim::kSizeErr},
        {"zero step", buf, 0, {2, 2}, prim::kStepErr},
        {"negative step", buf, -4, {2, 2}, prim::kStepErr},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(prim::set<short>(9, c.p, c.step, c.roi), c.expected) << c.what;
        // The case is the destination here; the source stays valid, so the expected status can
        // only come from the destination or the region.
        EXPECT_EQ(prim::copy<short>(buf, 4, c.p, c.step, c.roi), c.expected) << c.what;
        EXPECT_EQ((prim::thresholdLT<1, short>(c.p, c.step, c.roi, 3)), c.expected) << c.what;
    }
    EXPECT_EQ(buf[0], 1);
    EXPECT_EQ(buf[3], 4);
}

TEST(PrimitivesConvert, FloatToShortRoundsToNearestEvenAndSaturates) {
    const float in[] = {
        0.5f,    1.5f,    2.5f,     -0.5f,    -1.5f,
        2.4999f, 40000.f, -40000.f, 32767.5f, std::numeric_limits<float>::quiet_NaN()};
    // Ties go to the even neighbour, so 0.5 gives 0 while 1.5 and 2.5 both give 2. Values beyond
    // the short range stop at its ends, and NaN becomes 0.
    const short want[] = {0, 2, 2, 0, -2, 2, 32767, -32768, 32767, 0};
    short out[10];
    ASSERT_EQ(prim::convertFromFloat(in, sizeof in, out, sizeof out, {10, 1}, prim::Round::Near),
              prim::kOk);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(out[i], want[i]) << in[i];
    // Rounding toward zero cuts 1.5 to 1 and -1.5 to -1, where the nearest-even mode gave 2 and
    // -2.
    ASSERT_EQ(prim::convertFromFloat(in, sizeof in, out, sizeof out, {10, 1}, prim::Round::Zero),
              prim::kOk);
    EXPECT_EQ(out[1], 1);
    EXPECT_EQ(out[4], -1);
}

TEST(PrimitivesArith, ThresholdsLeaveNaNAndInRangeValues) {
    float v[] = {-40000.f, -5.f, 5.f, 40000.f, std::numeric_limits<float>::quiet_NaN()};
    // NaN compares false with both limits, so it passes through the two in-place calls unchanged.
    EXPECT_EQ(prim::thresholdGT(v, sizeof v, {5, 1}, 32767.f), prim::kOk);
    EXPECT_EQ(prim::thresholdLT(v, sizeof v, {5, 1}, -32767.f), prim::kOk);
    EXPECT_EQ(v[0], -32767.f);
    EXPECT_EQ(v[1], -5.f);
    EXPECT_EQ(v[2], 5.f);
    EXPECT_EQ(v[3], 32767.f);
    EXPECT_TRUE(std::isnan(v[4]));
}

TEST(PrimitivesRegion, OperationsStayInsideTheRegionOfAPaddedImage) {
    // 3 x 2 region inside rows of 5 floats: the padding must not change.
    std::vector<float> img(10, 7.0f);
    EXPECT_EQ(prim::mulC(2.0f, img.data(), 5 * sizeof(float), {3, 2}), prim::kOk);
    EXPECT_EQ(prim::addC(1.0f, img.data(), 5 * sizeof(float), {3, 2}), prim::kOk);
    // Inside the region 7 * 2 + 1 = 15; the last two floats of each row stay 7.
    const float want[] = {15, 15, 15, 7, 7, 15, 15, 15, 7, 7};
    for (int i = 0; i < 10; ++i) EXPECT_EQ(img[i], want[i]) << i;
}

} // namespace
