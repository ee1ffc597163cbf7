// The noise-reduction export through the C boundary, as the desktop program calls it.
#include "engine_lib.h"
#include "image_compare.h"
#include "test_images.h"

#include <gtest/gtest.h>

#include <omp.h>

#include <cmath>
#include <limits>
#include <random>

namespace {

using zrtest::HostImage;
using zrtest::ProgressLog;

struct Call {
    float lumaSmoothing = 0, deblur = 0, chromaSmoothing = 0, tone = 0, grain = 0;
    int median = 0;
    const int32_t* rows = nullptr;
    const int32_t* columns = nullptr;
};

int reduce(ProgressInfo* info, PSImage* image, const NoiseParams& p, const Call& c = {}) {
    static auto fn = ZR_ENTRY(zrQuenvarQv4);
    return fn(info, image, &p, c.lumaSmoothing, c.deblur, c.median, c.chromaSmoothing, c.tone,
              c.grain, std::nanf(""), c.rows, c.columns);
}

NoiseParams estimate(PSImage* image) {
    static auto fn = ZR_ENTRY(zrQv4NoiseEst);
    NoiseParams p{};
    EXPECT_EQ(fn(image, &p), 1);
    return p;
}

// A photo-like 8-bit (format 1) or 16-bit (format 3) image with noise of sigma (of 255); the
// scene's tones are squeezed into [lo, 1 - lo].
HostImage noisyScene(int format, int w, int h, float sigma, unsigned seed = 4, float lo = 0) {
    const std::vector<float> scene = zrtest::syntheticScene(w, h, seed);
    HostImage img(format, w, h, 6);
    std::mt19937 rng(seed);
    std::normal_distribution<float> n(0.0f, sigma / 255.0f);
    const float peak = format == 1 ? 255.0f : 32768.0f;
    img.fill([&](int x, int y, int c) {
        const float v = lo + (1 - 2 * lo) * scene[(size_t(y) * w + x) * 3 + c] + n(rng);
        return static_cast<int>(std::lround(std::min(1.0f, std::max(0.0f, v)) * peak));
    });
    return img;
}

NoiseParams levels(float luma) {
    return NoiseParams{luma, luma, luma, luma, luma, 0.0f};
}

TEST(NoiseReductionExport, ProgressRunsFromTwoToTheEndOnTheCallingThread) {
    HostImage img = noisyScene(1, 300, 280, 12);
    ProgressLog log;
    ProgressInfo info = log.info();
    const int threads = omp_get_max_threads();
    Call c;
    c.deblur = 0.5f;
    c.tone = 1.0f;
    ASSERT_EQ(reduce(&info, &img.image, levels(0.03f), c), 1);
    const std::vector<int> pos = log.positions();
    ASSERT_GE(pos.size(), 8u);
    EXPECT_EQ(pos.front(), 2);
    EXPECT_EQ(pos.back(), 100000);
    for (size_t i = 0; i < log.calls.size(); ++i) {
        EXPECT_EQ(log.calls[i].total, 100000);
        EXPECT_EQ(log.calls[i].thread, std::this_thread::get_id());
        EXPECT_FALSE(log.calls[i].inParallel);
        EXPECT_LE(log.calls[i].maxThreads, 4);
        if (i > 0) {
            EXPECT_GE(pos[i], pos[i - 1]) << i;
        }
    }
    EXPECT_EQ(omp_get_max_threads(), threads);
    EXPECT_TRUE(img.paddingIs(0xA5));
}

// Cancelling at every callback after the first: the call returns 0, restores the thread count,
// accepts the next call, and leaves the image as far as the stages before the stop took it:
// unchanged up to the filter and deblurring, filtered from the back conversion on.
TEST(NoiseReductionExport, CancelAtEachStepReturnsZeroWithTheBufferAsFarAsItGot) {
    const HostImage original = noisyScene(1, 260, 256, 15);
    Call c;
    c.deblur = 0.3f;
    c.tone = 1.0f;
    ProgressLog full;
    {
        HostImage img = original;
        ProgressInfo info = full.info();
        ASSERT_EQ(reduce(&info, &img.image, levels(0.03f), c), 1);
    }
    const int threads = omp_get_max_threads();
    const int calls = static_cast<int>(full.calls.size());
    for (int k = 2; k < calls; ++k) { // the last call comes after the work; its answer is ignored
        HostImage img = original;
        ProgressLog log;
        log.cancelAt = k;
        ProgressInfo info = log.info();
        ASSERT_EQ(reduce(&info, &img.image, levels(0.03f), c), 0) << "cancel at call " << k;
        EXPECT_EQ(static_cast<int>(log.calls.size()), k) << "no callback after the cancel";
        EXPECT_EQ(omp_get_max_threads(), threads);
        // The last three callbacks of a full run follow the deblurring, the back conversion and
        // the tone curve; the image is written from the second of them on. (Positions do not
        // tell: the late steps all clamp at 100000.)
        const bool written = k >= calls - 2;
        EXPECT_EQ(img.bytes != original.bytes, written)
            << "cancel at call " << k << " of " << calls;
    }
    HostImage img = original;
    ProgressInfo info{0, 0, nullptr, nullptr, 0};
    EXPECT_EQ(reduce(&info, &img.image, levels(0.03f), c), 1) << "the flag was cleared";
}

TEST(NoiseReductionExport, ReentryFromTheCallbackIsRefusedAndChangesNothing) {
    HostImage img = noisyScene(1, 256, 256, 10);
    HostImage other = noisyScene(1, 256, 256, 10, 9);
    const std::vector<uint8_t> otherBefore = other.bytes;
    ProgressLog log;
    int inner = -1, innerBanding = -1;
    std::vector<int32_t> table(3 * 256, 7);
    log.duringAt = 3;
    log.during = [&] {
        ProgressLog innerLog;
        ProgressInfo innerInfo = innerLog.info();
        inner = reduce(&innerInfo, &other.image, levels(0.03f));
        static auto banding = ZR_ENTRY(zrBandingEst);
        innerBanding = banding(&innerInfo, &other.image, 1, 20, table.data());
        EXPECT_TRUE(innerLog.calls.empty());
        EXPECT_EQ(innerInfo.position, 0); // the record is not touched either
    };
    ProgressInfo info = log.info();
    ASSERT_EQ(reduce(&info, &img.image, levels(0.03f)), 1);
    EXPECT_EQ(inner, 1);
    EXPECT_EQ(innerBanding, 1);
    EXPECT_EQ(other.bytes, otherBefore);
    EXPECT_EQ(table, std::vector<int32_t>(3 * 256, 7));
}

TEST(NoiseReductionExport, RefusesWhatItCannotReadWithoutTouchingAnything) {
    HostImage img = noisyScene(1, 64, 64, 10);
    const std::vector<uint8_t> before = img.bytes;
    ProgressInfo info{0, 0, nullptr, nullptr, 0};
    const NoiseParams p = levels(0.02f);
    struct Case {
        const char* what;
        PSImage image;
        bool nullInfo, nullParams;
    } cases[] = {
        {"format 5", {5, img.image.pixels, img.image.rowBytes, 16, 16, 0}, false, false},
        {"format 7", {7, img.image.pixels, img.image.rowBytes, 64, 64, 0}, false, false},
        {"format 0", {0, img.image.pixels, img.image.rowBytes, 64, 64, 0}, false, false},
        {"zero width", {1, img.image.pixels, img.image.rowBytes, 0, 64, 0}, false, false},
        {"short rows", {1, img.image.pixels, 100, 64, 64, 0}, false, false},
        {"null pixels", {1, nullptr, img.image.rowBytes, 64, 64, 0}, false, false},
        {"null progress", img.image, true, false},
        {"null levels", img.image, false, true},
    };
    static auto fn = ZR_ENTRY(zrQuenvarQv4);
    for (Case& c : cases) {
        EXPECT_EQ(fn(c.nullInfo ? nullptr : &info, &c.image, c.nullParams ? nullptr : &p, 0, 0, 0,
                     0, 0, 0, 0, nullptr, nullptr),
                  -3)
            << c.what;
        EXPECT_EQ(info.position, 0) << c.what;
    }
    EXPECT_EQ(fn(&info, nullptr, &p, 0, 0, 0, 0, 0, 0, 0, nullptr, nullptr), -3);
    EXPECT_EQ(img.bytes, before);
}

// Noise levels that are not numbers, infinite or negative are refused before anything is
// touched; the record and the image stay as they were.
TEST(NoiseReductionExport, RefusesNoiseLevelsThatAreNotFiniteOrAreNegative) {
    HostImage img = noisyScene(3, 64, 64, 10);
    const std::vector<uint8_t> before = img.bytes;
    float NoiseParams::*const fields[] = {&NoiseParams::lumaLevel, &NoiseParams::blueLevel,
                                          &NoiseParams::redLevel, &NoiseParams::shadowLevel,
                                          &NoiseParams::highlightLevel};
    const float bad[] = {std::nanf(""), INFINITY, -INFINITY, -1e-6f, -1.0f};
    ProgressLog log;
    ProgressInfo info = log.info();
    Call c;
    c.tone = 1.0f;
    for (float NoiseParams::*field : fields)
        for (float v : bad) {
            NoiseParams p = levels(0.02f);
            p.*field = v;
            EXPECT_EQ(reduce(&info, &img.image, p, c), -3)
                << "field " << (&(p.*field) - &p.lumaLevel) << " = " << v;
        }
    EXPECT_TRUE(log.calls.empty());
    EXPECT_EQ(info.position, 0);
    EXPECT_EQ(img.bytes, before);
}

// Mean of every sample and the count of samples at 0 over the image.
struct SampleStats {
    double mean = 0;
    long zeros = 0;
};

SampleStats sampleStats(const HostImage& img) {
    SampleStats s;
    const int w = img.image.width, h = img.image.height;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c) {
                const int v = img.get(x, y, c);
                s.mean += v;
                s.zeros += v == 0;
            }
    s.mean /= 3.0 * w * h;
    return s;
}

// Finite levels far beyond full scale are limited instead: the call succeeds and the picture
// survives (unlimited, a luma level of 1e6 zeroed a third of the samples and overflowed the
// tone curve's amount). The scene keeps away from black, so any zero is damage.
TEST(NoiseReductionExport, HugeNoiseLevelsAreLimitedAndTheImageSurvives) {
    const HostImage original = noisyScene(3, 300, 260, 6, 4, 0.2f);
    const SampleStats in = sampleStats(original);
    ASSERT_EQ(in.zeros, 0);
    const float big = std::numeric_limits<float>::max();
    struct Case {
        const char* what;
        NoiseParams p;
    } cases[] = {
        {"luma 1e6", {1e6f, 0.02f, 0.02f, 0.02f, 0.02f, 0.3f}},
        {"all five 1e6", {1e6f, 1e6f, 1e6f, 1e6f, 1e6f, 0.3f}},
        {"all five at the float maximum", {big, big, big, big, big, 0.3f}},
        {"shadow and highlight at the float maximum", {0.02f, 0.02f, 0.02f, big, big, 0.3f}},
    };
    for (const Case& c : cases) {
        HostImage img = original;
        ProgressInfo info{0, 0, nullptr, nullptr, 0};
        Call call;
        call.tone = 1.0f;
        ASSERT_EQ(reduce(&info, &img.image, c.p, call), 1) << c.what;
        const SampleStats out = sampleStats(img);
        EXPECT_EQ(out.zeros, 0) << c.what;
        EXPECT_NEAR(out.mean, in.mean, 0.05 * in.mean) << c.what;
    }
}

// Strengths at the float limits (and beyond) are limited or, when they are not numbers, do
// nothing; no float-to-integer conversion may overflow on the way (the sanitizer build traps
// one). With zero noise levels and no smoothing the filter does not run, so runs repeat
// exactly.
TEST(NoiseReductionExport, ExtremeStrengthsAreLimitedOrIgnored) {
    const HostImage original = noisyScene(3, 260, 256, 6);
    const float big = std::numeric_limits<float>::max();
    HostImage plain = original;
    ProgressInfo info{0, 0, nullptr, nullptr, 0};
    ASSERT_EQ(reduce(&info, &plain.image, levels(0.0f)), 1);
    struct Case {
        const char* what;
        Call call;
        bool samePlain; // the result equals the run without any strength
    } cases[] = {
        {"deblur NaN", {0, std::nanf("")}, true},
        {"deblur -inf", {0, -INFINITY}, true},
        {"deblur +inf", {0, INFINITY}, false},
        {"deblur at the float maximum", {0, big}, false},
        {"grain NaN", {0, 0, 0, 0, std::nanf("")}, true},
        {"grain -inf", {0, 0, 0, 0, -INFINITY}, true},
        {"grain at the float maximum", {0, 0, 0, 0, big}, false},
        {"tone NaN", {0, 0, 0, std::nanf("")}, true},
        {"tone +inf", {0, 0, 0, INFINITY}, false},
        {"luma smoothing NaN", {std::nanf("")}, true},
        {"luma smoothing +inf", {INFINITY}, false},
        {"chroma smoothing NaN", {0, 0, std::nanf("")}, true},
        {"chroma smoothing +inf", {0, 0, INFINITY}, false},
        {"chroma smoothing -inf with a level", {0, 0, -INFINITY}, false},
    };
    for (const Case& c : cases) {
        HostImage img = original;
        // The last case runs the filter (a luma level) so the chroma stage sees the smoothing.
        const NoiseParams p = c.call.chromaSmoothing < 0 ? levels(0.02f) : levels(0.0f);
        ASSERT_EQ(reduce(&info, &img.image, p, c.call), 1) << c.what;
        if (c.samePlain) {
            EXPECT_EQ(img.bytes, plain.bytes) << c.what;
        } else if (c.call.grain == 0) {
            EXPECT_NEAR(sampleStats(img).mean, sampleStats(original).mean,
                        0.05 * sampleStats(original).mean)
                << c.what;
        }
    }
}

// At zero strength nothing filters: the round trip through the normalising tables must leave
// an 8-bit image as it was, without darkening it.
TEST(NoiseReductionExport, ZeroStrengthLeavesAnEightBitImageUnchanged) {
    HostImage img = noisyScene(1, 300, 200, 20);
    const HostImage before = img;
    ProgressInfo info{0, 0, nullptr, nullptr, 0};
    ASSERT_EQ(reduce(&info, &img.image, levels(0.0f)), 1);
    double bias = 0;
    int worst = 0;
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 300; ++x)
            for (int c = 0; c < 3; ++c) {
                const int d = img.get(x, y, c) - before.get(x, y, c);
                worst = std::max(worst, std::abs(d));
                bias += d;
            }
    EXPECT_LE(worst, 1);
    EXPECT_LT(std::fabs(bias / (300 * 200 * 3)), 0.02);
    EXPECT_TRUE(img.paddingIs(0xA5));
}

TEST(NoiseReductionExport, SixteenBitFullScaleComesBackWithinTheTables) {
    HostImage img(3, 280, 260, 4);
    img.fill([](int x, int y, int c) { return (x / 40 + y / 40 + c) % 2 ? 32768 : 9000; });
    ProgressInfo info{0, 0, nullptr, nullptr, 0};
    ASSERT_EQ(reduce(&info, &img.image, levels(0.01f)), 1);
    int maxSample = 0;
    for (int y = 0; y < 260; ++y)
        for (int x = 0; x < 280; ++x)
            for (int c = 0; c < 3; ++c) maxSample = std::max(maxSample, img.get(x, y, c));
    EXPECT_LE(maxSample, 32767);
    EXPECT_GT(maxSample, 32000);
    EXPECT_TRUE(img.paddingIs(0xA5));
}

TEST(NoiseReductionExport, BandingTablesAreSubtractedFirst) {
    HostImage img(1, 256, 256);
    img.fill([](int, int y, int) { return 100 + (y % 2 ? 6 : 0); });
    std::vector<int32_t> rows(3 * 256);
    for (int y = 0; y < 256; ++y) rows[3 * y] = rows[3 * y + 1] = rows[3 * y + 2] = y % 2 ? 6 : 0;
    ProgressLog log;
    log.cancelAt = 2; // the step after the conversion
    ProgressInfo info = log.info();
    Call c;
    c.rows = rows.data();
    EXPECT_EQ(reduce(&info, &img.image, levels(0.02f), c), 0);
    for (int y = 0; y < 256; ++y) ASSERT_EQ(img.get(7, y, 1), 100) << y;
}

// With every noise level at 0 no filter runs, so the runs repeat exactly and each optional stage
// shows as a difference from a plain run. 16-bit samples show the smallest change.
TEST(NoiseReductionExport, DeblurAndGrainRunOnlyAboveTheirGates) {
    struct Case {
        const char* what;
        Call call;
        bool changes;
    } cases[] = {{"deblur 0.01 does nothing", {0, 0.01f}, false},
                 {"deblur 0.0101 runs", {0, 0.0101f}, true},
                 {"deblur 1.0 runs", {0, 1.0f}, true},
                 {"grain 1e-5 does nothing", {0, 0, 0, 0, 1e-5f}, false},
                 {"grain 0.05 runs", {0, 0, 0, 0, 0.05f}, true}};
    const HostImage base = noisyScene(3, 256, 256, 8);
    HostImage plain = base;
    ProgressInfo info{0, 0, nullptr, nullptr, 0};
    ASSERT_EQ(reduce(&info, &plain.image, levels(0.0f)), 1);
    for (const Case& c : cases) {
        HostImage img = base;
        ASSERT_EQ(reduce(&info, &img.image, levels(0.0f), c.call), 1) << c.what;
        EXPECT_EQ(img.bytes != plain.bytes, c.changes) << c.what;
    }
}

// The tone curve is the last stage: what it changed is the difference between the image at
// the callback after the back conversion and the finished image of the same run.
TEST(NoiseReductionExport, ToneCurveRunsFromOneHundredthAndDarkensOnlyTheShadows) {
    struct Snapshots {
        HostImage* img;
        std::vector<std::vector<uint8_t>> seen;
        static int callback(int, int, void* ctx) {
            auto* s = static_cast<Snapshots*>(ctx);
            s->seen.push_back(s->img->bytes);
            return 1;
        }
    };
    for (float tone : {0.0099f, 0.01f, 10.0f, 20.0f}) {
        HostImage img = noisyScene(3, 256, 256, 4);
        img.fill([&](int x, int y, int c) { return x < 32 ? 40 + (x + y) % 5 : img.get(x, y, c); });
        Snapshots snaps{&img, {}};
        ProgressInfo info{0, 0, &Snapshots::callback, &snaps, 0};
        Call c;
        c.tone = tone;
        ASSERT_EQ(reduce(&info, &img.image, levels(0.2f), c), 1);
        ASSERT_GE(snaps.seen.size(), 3u);
        const std::vector<uint8_t>& beforeTone = snaps.seen[snaps.seen.size() - 3];
        HostImage written = img;
        written.bytes = beforeTone;
        written.image.pixels = written.bytes.data();
        int darker = 0, brighter = 0;
        for (int y = 0; y < 256; ++y)
            for (int x = 0; x < 256; ++x)
                for (int ch = 0; ch < 3; ++ch) {
                    darker += img.get(x, y, ch) < written.get(x, y, ch);
                    brighter += img.get(x, y, ch) > written.get(x, y, ch);
                }
        EXPECT_EQ(brighter, 0) << tone;
        if (tone < 0.01f)
            EXPECT_EQ(darker, 0) << tone;
        else
            EXPECT_GT(darker, 0) << tone;
    }
}

// The same photo with the same settings gives the same bytes: twice in one process and at 1, 2
// and 4 threads, estimate included, with the program's default settings and with every
// optional stage on. The crop makes a dozen full-resolution tiles: several batches of the tile
// loop at one thread, one at four.
TEST(NoiseReductionExport, SamePhotoAndSettingsGiveTheSameBytesAtAnyThreadCount) {
    const zrtest::Rgb8 photo = zrtest::loadPhoto("rocket.jpg");
    const int w = 400, h = 300, x0 = 120, y0 = 60;
    HostImage source(1, w, h, 4);
    std::mt19937 rng(8);
    std::normal_distribution<float> n(0.0f, 12.0f);
    source.fill([&](int x, int y, int c) {
        const float v = photo.pixels[(size_t(y + y0) * photo.width + x + x0) * 3 + c] + n(rng);
        return static_cast<int>(std::lround(std::min(255.0f, std::max(0.0f, v))));
    });
    struct Case {
        const char* what;
        Call call;
    } cases[] = {
        {"default settings", {0, 0, 0, 1.0f, 0}},
        {"smoothing, deblurring, chroma median and grain", {0.02f, 0.5f, 0.05f, 1.0f, 0.03f, 2}}};
    const int threads = omp_get_max_threads();
    for (const Case& c : cases) {
        auto run = [&](int t) {
            omp_set_num_threads(t);
            HostImage img = source;
            NoiseParams p = estimate(&img.image);
            ProgressInfo info{0, 0, nullptr, nullptr, 0};
            EXPECT_EQ(reduce(&info, &img.image, p, c.call), 1) << c.what;
            omp_set_num_threads(threads);
            return img.bytes;
        };
        const std::vector<uint8_t> first = run(4);
        EXPECT_NE(first, source.bytes) << c.what;
        EXPECT_TRUE(run(4) == first) << c.what << ": second run at 4 threads";
        EXPECT_TRUE(run(2) == first) << c.what << ": 2 threads";
        EXPECT_TRUE(run(1) == first) << c.what << ": 1 thread";
    }
}

// The exact output of a fixed input, as a 64-bit FNV-1a checksum of the processed bytes. It exists
// so that work on speed or memory cannot move a single pixel unnoticed: such work must leave these
// values as they are. A deliberate change of the output updates them, and its commit says why.
// The input is made with integer arithmetic only (no library random or maths functions), so it
// is the same on every machine; it is wide enough for two tiles of the wavelet chroma stage and
// a few dozen full-resolution tiles of the block-matching layers.
HostImage fixedInput(int format, int w, int h) {
    HostImage img(format, w, h, 2);
    uint64_t state = 0x2545F4914F6CDD1DULL;
    auto next = [&state] { // xorshift64
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return static_cast<int>(state >> 40) & 0xFFFF;
    };
    const int peak = format == 1 ? 255 : 32768;
    img.fill([&](int x, int y, int c) {
        int v = 40 + 150 * x / w + 40 * c * y / h; // gradients, per channel
        const int dx = x - w / 3, dy = y - h / 2;
        if (dx * dx + dy * dy < (h / 4) * (h / 4)) v = c == 0 ? 220 : 60; // a saturated disc
        if (x > w / 2 && y > h / 2) v += ((x / 3 + y / 2) % 5) * 6 - 12;  // fine texture
        if (y > h / 8 && y < h / 6) v = 235;                              // a sharp bar
        const int noise = (next() % 25 + next() % 25 + next() % 25 + next() % 25) / 2 - 24;
        v = std::min(255, std::max(0, v + noise));
        return format == 1 ? v : v * peak / 255;
    });
    return img;
}

uint64_t fnv1a(const std::vector<uint8_t>& bytes) {
    uint64_t h = 1469598103934665603ULL;
    for (uint8_t b : bytes) h = (h ^ b) * 1099511628211ULL;
    return h;
}

struct ChecksumCase {
    const char* what;
    int format;
    bool estimated; // noise levels from the estimate export, else the fixed levels below
    Call call;
    uint64_t checksum;
};

void PrintTo(const ChecksumCase& c, std::ostream* os) {
    *os << c.what;
}

class NoiseReductionChecksum : public testing::TestWithParam<ChecksumCase> {};

TEST_P(NoiseReductionChecksum, FixedInputGivesTheRecordedBytes) {
    const ChecksumCase& c = GetParam();
    HostImage img = fixedInput(c.format, 1000, 360);
    const NoiseParams p = c.estimated ? estimate(&img.image)
                                      : NoiseParams{0.02f, 0.012f, 0.015f, 0.03f, 0.015f, 0.8f};
    ProgressInfo info{0, 0, nullptr, nullptr, 0};
    ASSERT_EQ(reduce(&info, &img.image, p, c.call), 1);
    EXPECT_EQ(fnv1a(img.bytes), c.checksum)
        << c.what << ": the output changed; actual checksum 0x" << std::hex << fnv1a(img.bytes);
}

INSTANTIATE_TEST_SUITE_P(Recorded, NoiseReductionChecksum,
                         testing::Values(ChecksumCase{"eight_bit_estimate_default_settings",
                                                      1,
                                                      true,
                                                      {0, 0, 0, 1.0f, 0},
                                                      0x846df680b079573bULL},
                                         ChecksumCase{"sixteen_bit_every_stage",
                                                      3,
                                                      false,
                                                      {0.02f, 0.5f, 0.05f, 1.0f, 0.03f, 2},
                                                      0x19a29d75c8c2ba1bULL}),
                         [](const testing::TestParamInfo<ChecksumCase>& info) {
                             return info.param.what;
                         });

// Quality at relative strength 1 (noise levels = the estimate) on the sample photos.
struct QualityCase {
    const char* photo;
    float sigma; // of 255; 0: signal-dependent noise
    double minGain;
};

double psnr8(const HostImage& a, const std::vector<uint8_t>& clean) {
    const int w = a.image.width, h = a.image.height;
    return zrtest::compare(a.bytes.data(), a.image.rowBytes, clean.data(), 3 * w, w, h, 3)
        .psnr(255.0);
}

class NoiseReductionQuality : public testing::TestWithParam<QualityCase> {};

TEST_P(NoiseReductionQuality, RaisesThePsnrOfANoisyPhoto) {
    const QualityCase q = GetParam();
    const zrtest::Rgb8 photo = zrtest::loadPhoto(q.photo);
    HostImage img(1, photo.width, photo.height, 0);
    std::mt19937 rng(2024);
    std::normal_distribution<double> n(0.0, 1.0);
    img.fill([&](int x, int y, int c) {
        const double v = photo.pixels[(size_t(y) * photo.width + x) * 3 + c];
        double noisy;
        if (q.sigma > 0) {
            noisy = v + q.sigma * n(rng);
        } else {
            // Poisson-like: in linear light the variance grows with the signal (about 400
            // photons at white), then back through the gamma.
            const double lin = std::pow(v / 255.0, 2.2);
            const double photons = lin * 400.0;
            const double shot = (photons + std::sqrt(photons) * n(rng)) / 400.0;
            noisy = 255.0 * std::pow(std::max(0.0, shot), 1 / 2.2);
        }
        return static_cast<int>(std::lround(std::min(255.0, std::max(0.0, noisy))));
    });
    const double before = psnr8(img, photo.pixels);
    const NoiseParams est = estimate(&img.image);
    NoiseParams p = est;
    p.detail = 0; // the program's default detail
    ProgressInfo info{0, 0, nullptr, nullptr, 0};
    Call c;
    c.tone = 1.0f; // the default black level
    ASSERT_EQ(reduce(&info, &img.image, p, c), 1);
    const double after = psnr8(img, photo.pixels);
    EXPECT_GT(after - before, q.minGain)
        << q.photo << " sigma " << q.sigma << ": " << before << " -> " << after << " dB";
}

INSTANTIATE_TEST_SUITE_P(
    Photos, NoiseReductionQuality,
    testing::Values(QualityCase{"astronaut.png", 25, 6.0}, QualityCase{"rocket.jpg", 25, 6.0},
                    QualityCase{"astronaut.png", 10, 3.0}, QualityCase{"rocket.jpg", 10, 3.0},
                    QualityCase{"astronaut.png", 0, 3.0}, QualityCase{"rocket.jpg", 0, 3.0}),
    [](const testing::TestParamInfo<QualityCase>& info) {
        std::string name = info.param.photo;
        name = name.substr(0, name.find('.'));
        return name + (info.param.sigma > 0 ? "_sigma" + std::to_string(int(info.param.sigma))
                                            : std::string("_signal_dependent"));
    });

} // namespace
