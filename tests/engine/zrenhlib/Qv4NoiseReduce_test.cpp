/*
 * Checks the size rule for padded image sides and the error path of the noise reduction. The
 * second test arms a fault, runs the filter through the engine's call frame and then looks at the
 * returned code, the last progress position, the thread count and the busy flag. Progress arrives
 * through a callback that stores into a file-level variable.
 */
#include "Qv4NoiseReduce.h"

#include "callframe.h"
#include "faultinject.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <random>
#include <vector>

namespace {

struct Image8 {
    std::vector<uint8_t> bytes;
    PSImage image;
    // The bytes are random values from 100 to 139. The image borrows the vector's storage, so the
    // struct has to outlive the call and must not be copied.
    Image8(int w, int h) : bytes(size_t(w) * h * 3) {
        std::mt19937 rng(3);
        for (auto& b : bytes) b = static_cast<uint8_t>(100 + rng() % 40);
        image = PSImage{1, bytes.data(), w * 3, w, h, 0};
    }
};

int lastPosition = 0;
int recordPosition(int position, int, void*) {
    lastPosition = position;
    return 1;
}

TEST(Qv4NoiseReduce, PaddedSidesKeepAMarginOfAtLeast48) {
    // Sides of 1 and 100 both give 256. A side of 160 would fit 256 with its two margins of 48 but
    // gets 272, and 161 shares that size.
    const int sides[][2] = {{1, 256}, {100, 256}, {160, 272}, {161, 272}, {4000, 4112}};
    for (const auto& s : sides) {
        EXPECT_EQ(qv4PaddedSide(s[0]), s[1]) << s[0];
        EXPECT_GE(qv4PaddedSide(s[0]) - s[0], 96);
        EXPECT_EQ(qv4PaddedSide(s[0]) % 16, 0);
    }
}

// Failures anywhere in the call, outside or inside the filter's parallel regions, come out of
// the call frame as their codes; the frame restores the thread count, ends the progress and
// frees the busy flag for the next call.
TEST(Qv4NoiseReduce, FailuresBecomeCodesAndTheFrameIsRestored) {
    struct Case {
        const char* what;
        zr::fault::Site site;
        int nth;
        bool heapToo;
        int expected;
    } cases[] = {{"first plane", zr::fault::Site::KitImage, 1, true, -898},
                 {"a filter image", zr::fault::Site::KitImage, 12, true, -898},
                 {"a worker buffer", zr::fault::Site::Worker, 20, false, -1000}};
    const int threads = omp_get_max_threads();
    for (const Case& c : cases) {
        Image8 img(300, 260);
        ProgressInfo info{0, 0, &recordPosition, &lastPosition, 0};
        NoiseParams p{0.03f, 0.03f, 0.03f, 0.03f, 0.03f, 0.3f};
        Qv4Settings s;
        // The nth pass through the site is the one that fails; a higher number moves the failure
        // deeper into the call.
        zr::fault::arm(c.site, c.nth, true);
        if (c.heapToo) zr::fault::arm(zr::fault::Site::Heap, 1, true);
        const int r =
            zr::runEngineCall(&info, true, [&] { return qv4NoiseReduce(&info, &img.image, p, s); });
        zr::fault::disarmAll();
        EXPECT_EQ(r, c.expected) << c.what;
        EXPECT_EQ(lastPosition, 100000) << c.what;
        EXPECT_EQ(omp_get_max_threads(), threads) << c.what;
        // Entering succeeds only if the failed call gave the busy flag back. It is released at
        // once, otherwise the next case could not run.
        ASSERT_TRUE(zr::tryEnterEngine()) << c.what;
        zr::leaveEngine();
    }
}

} // namespace
