/*
 * Checks the one-dimensional running median, saturating and float elementwise operations, and the
 * even-level histogram. The median is compared with two references: a direct selection per window
 * and a sorted window updated step by step. Its state is allocated once per test and passed
 * through many calls, so anything left over from one vector would show in the next. The other
 * tests use small tables and direct counts, with bytes outside the region that must stay unread or
 * unchanged.
 */
#include "prim_signal.h"

#include "prim_elementwise.h"
#include "prim_histogram.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <vector>

namespace {

// The running median the banding estimation used before the histogram: the window kept
// sorted, each step moving one sample. The reference the new one must equal exactly.
void sortedWindowMedian(const int16_t* src, int16_t* dst, int len, int r) {
    if (r == 0) {
        std::copy(src, src + len, dst);
        return;
    }
    const int n = 2 * r + 1;
    // Indexes beyond either end repeat the end sample. The signed type matters, as positions
    // before the start are negative.
    auto at = [src, len](ptrdiff_t i) { return src[i < 0 ? 0 : (i >= len ? len - 1 : i)]; };
    std::vector<int16_t> work(n);
    for (int k = 0; k < n; ++k) work[k] = at(ptrdiff_t(k) - r);
    std::sort(work.begin(), work.end());
    dst[0] = work[r];
    // Moving to i drops the sample at i - r - 1 and takes in the one at i + r. With r = 1 and i =
    // 1 these are position -1, which repeats sample 0, and position 2.
    for (int i = 1; i < len; ++i) {
        const int16_t out = at(ptrdiff_t(i) - r - 1);
        const int16_t in = at(ptrdiff_t(i) + r);
        // If the same value leaves and enters, the sorted window is already right.
        if (in != out) {
            // p becomes the first place holding the outgoing value and q the insertion point. For
            // a smaller incoming value the key is in + 1, so it goes after its equals; in is below
            // out there, so the addition cannot overflow.
            const int16_t inKey = in > out ? in : int16_t(in + 1);
            int p = 0, q = 0;
            for (int k = 0; k < n; ++k) {
                p += work[k] < out;
                q += work[k] < inKey;
            }
            if (in > out) {
                // The incoming value is larger, so the entries between move down over the outgoing
                // one. From {1, 3, 5} with 1 leaving and 4 entering, p = 0 and q = 2, which gives
                // {3, 4, 5}.
                for (int k = p; k < q - 1; ++k) work[k] = work[k + 1];
                work[q - 1] = in;
            } else {
                // The mirror case moves entries up, working from the top so none is overwritten
                // early. From {1, 3, 5} with 5 leaving and 2 entering, p = 2 and q = 1, which
                // gives {1, 2, 3}.
                for (int k = p; k > q; --k) work[k] = work[k - 1];
                work[q] = in;
            }
        }
        dst[i] = work[r];
    }
}

// Owns one filter state for the length of a test. Freeing it in the destructor also covers the
// early return a failed ASSERT makes.
class MedianState {
public:
    MedianState() { EXPECT_EQ(prim::medianFilter1DInitAlloc(&state_), prim::kOk); }
    ~MedianState() { prim::medianFilter1DFree(state_); }
    prim::MedianFilter1DState* get() const { return state_; }

private:
    prim::MedianFilter1DState* state_ = nullptr;
};

TEST(PrimMedian1D, MatchesWindowMedianWithRepeatedEnds) {
    std::mt19937 rng(1);
    MedianState state;
    for (int range : {3, 60000}) // many ties, and nearly none
        for (int len : {1, 2, 5, 16, 33, 200})
            for (int r : {0, 1, 2, 7, 40, 300}) {
                std::vector<int16_t> src(len), dst(len, 12345);
                // Centres the values on zero: a range of 3 gives -1 to 1, and 60000 gives -30000
                // to 29999.
                for (auto& v : src) v = int16_t(int(rng() % range) - range / 2);
                ASSERT_EQ(prim::medianFilter1D(src.data(), dst.data(), len, r, state.get()),
                          prim::kOk);
                for (int i = 0; i < len; ++i) {
                    std::vector<int16_t> win;
                    for (int k = i - r; k <= i + r; ++k)
                        win.push_back(src[std::clamp(k, 0, len - 1)]);
                    // A window has 2r + 1 entries, so the median is the one at index r, and a
                    // partial selection is enough to find it.
                    std::nth_element(win.begin(), win.begin() + r, win.end());
                    ASSERT_EQ(dst[i], win[r]) << "len " << len << " r " << r << " at " << i;
                }
            }
}

// One state through a table of signals, lengths and windows (down to 1 sample, up to windows
// several times the vector), always equal to the sorted-window median: the state must come
// back empty after every vector.
TEST(PrimMedian1D, EqualsTheSortedWindowMedianOnATableOfWindowsAndLengths) {
    // Each generator gets the sample index and the shared random engine. The signals go from
    // nearly no ties to nothing but ties, and include jumps between the two ends of the 16-bit
    // range.
    struct Signal {
        const char* what;
        std::function<int16_t(int, std::mt19937&)> at;
    } signals[] = {
        {"noise over the full range",
         [](int, std::mt19937& g) { return int16_t(int(g() % 65536) - 32768); }},
        {"photo row: slope, edges and noise",
         [](int i, std::mt19937& g) {
             return int16_t(8000 + 3 * i + (i / 97 % 2) * 6000 + int(g() % 401) - 200);
         }},
        {"few levels", [](int, std::mt19937& g) { return int16_t(int(g() % 4) * 10000); }},
        {"extremes", [](int i, std::mt19937&) { return int16_t(i % 3 ? 32767 : -32768); }},
        {"constant", [](int, std::mt19937&) { return int16_t(508); }},
    };
    std::mt19937 rng(5);
    MedianState state;
    for (const Signal& sig : signals)
        for (int len : {1, 3, 64, 401, 1500})
            for (int r : {1, 2, 5, 40, 80, 160, 400, 4000}) {
                std::vector<int16_t> src(len), got(len), want(len);
                for (int i = 0; i < len; ++i) src[i] = sig.at(i, rng);
                // Both filters get the same source. For a length of 1 and a half-width of 4000,
                // the window is 8001 copies of that one sample.
                sortedWindowMedian(src.data(), want.data(), len, r);
                ASSERT_EQ(prim::medianFilter1D(src.data(), got.data(), len, r, state.get()),
                          prim::kOk);
                ASSERT_EQ(got, want) << sig.what << ", length " << len << ", half-width " << r;
            }
}

TEST(PrimMedian1D, BadArguments) {
    int16_t a[4] = {1, 2, 3, 4}, b[4] = {};
    MedianState state;
    EXPECT_EQ(prim::medianFilter1D(a, b, 4, -1, state.get()), prim::kSizeErr);
    EXPECT_EQ(prim::medianFilter1D(a, b, 0, 1, state.get()), prim::kSizeErr);
    EXPECT_EQ(prim::medianFilter1D(nullptr, b, 4, 1, state.get()), prim::kNullPtrErr);
    EXPECT_EQ(prim::medianFilter1D(a, b, 4, 1, nullptr), prim::kNullPtrErr);
    EXPECT_EQ(prim::medianFilter1D(a, b, 4, 0, nullptr), prim::kOk); // no state needed
    // With a half-width of 0 the filter copies its input, so the last element changes from 0 to 4
    // even though no state was given.
    EXPECT_EQ(b[3], 4);
    EXPECT_EQ(prim::medianFilter1DInitAlloc(nullptr), prim::kNullPtrErr);
}

TEST(PrimElementwise, SubSaturatesAbsAndAdd) {
    struct Case {
        int16_t a, b, expected; // a - b
    } cases[] = {{100, 30, 70}, {-32768, 1, -32768},    {32767, -1, 32767},
                 {-5, -5, 0},   {32000, -32000, 32767}, {-32000, 32000, -32768}};
    for (const Case& c : cases) {
        // The result replaces the second operand, so a is copied in and b subtracted from it.
        // 32000 - (-32000) would be 64000 and clamps to 32767.
        int16_t d = c.a;
        ASSERT_EQ(prim::subSat(&c.b, &d, 1), prim::kOk);
        EXPECT_EQ(d, c.expected) << c.a << " - " << c.b;
    }
    float img[2][3] = {{-1.5f, 2, -0.0f}, {3, -4, 9}}; // step 12 bytes, region 2 x 2
    ASSERT_EQ(prim::abs(&img[0][0], 12, {2, 2}), prim::kOk);
    EXPECT_EQ(img[0][0], 1.5f);
    EXPECT_EQ(img[1][1], 4.0f);
    EXPECT_EQ(img[0][2], -0.0f); // outside the region
    // Packed rows of 8 bytes are added to rows of 12, so each operand must be walked with its own
    // step. The third column is outside the region: img[1][2] stays 9.
    const float add[2][2] = {{1, 1}, {2, 2}};
    ASSERT_EQ(prim::add(&add[0][0], 8, &img[0][0], 12, {2, 2}), prim::kOk);
    EXPECT_EQ(img[0][0], 2.5f);
    EXPECT_EQ(img[1][1], 6.0f);
    EXPECT_EQ(img[1][2], 9.0f);
}

TEST(PrimHistogram, EvenLevelsAgainstDirectCount) {
    std::mt19937 rng(3);
    const int w = 37, h = 11, step = 40;
    // Pixels stay below 220 and the three padding columns hold 255. With 256 one-value bins,
    // reading the padding would show up as a nonzero last bin.
    std::vector<uint8_t> img(size_t(step) * h, 255);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) img[size_t(y) * step + x] = uint8_t(rng() % 220);
    struct Case {
        int nLevels, lower, upper;
    } cases[] = {{257, 0, 256}, {5, 10, 200}, {2, 0, 256}, {4, 100, 103}, {11, -50, 50}};
    for (const Case& c : cases) {
        std::vector<int32_t> hist(c.nLevels - 1, -1), levels(c.nLevels, -1);
        ASSERT_EQ(prim::histogramEven(img.data(), step, {w, h}, hist.data(), levels.data(),
                                      c.nLevels, c.lower, c.upper),
                  prim::kOk);
        // The product is divided as an integer, so uneven spacing is rounded. Five levels from 10
        // to 200 become 10, 57, 105, 152 and 200.
        for (int k = 0; k < c.nLevels; ++k)
            EXPECT_EQ(levels[k], c.lower + k * (c.upper - c.lower) / (c.nLevels - 1));
        // Counts each bin directly as half-open, using the levels the call returned. Pixels
        // outside the lower and upper limits belong to no bin.
        for (int k = 0; k + 1 < c.nLevels; ++k) {
            int n = 0;
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    const int v = img[size_t(y) * step + x]; // the 255 padding is never counted
                    n += levels[k] <= v && v < levels[k + 1];
                }
            EXPECT_EQ(hist[k], n) << c.nLevels << " levels, bin " << k;
        }
    }
    // The refusals cover a single level, which makes no bin, equal limits, an empty region and a
    // missing histogram. The first three are given hist and must not touch it.
    int32_t hist[4] = {9, 9, 9, 9}, levels[5];
    EXPECT_EQ(prim::histogramEven(img.data(), step, {w, h}, hist, levels, 1, 0, 256),
              prim::kSizeErr);
    EXPECT_EQ(prim::histogramEven(img.data(), step, {w, h}, hist, levels, 5, 10, 10),
              prim::kSizeErr);
    EXPECT_EQ(prim::histogramEven(img.data(), step, {0, h}, hist, levels, 5, 0, 256),
              prim::kSizeErr);
    EXPECT_EQ(prim::histogramEven(img.data(), step, {w, h}, nullptr, levels, 5, 0, 256),
              prim::kNullPtrErr);
    EXPECT_EQ(hist[0], 9);
}

} // namespace
