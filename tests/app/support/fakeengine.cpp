#include "fakeengine.h"

namespace zrqtest {

namespace {

FakeEngine* active = nullptr;

// Takes the front result off the queue, so each scripted answer serves one call; `otherwise` is
// for an empty queue.
int next(std::deque<int>& results, int otherwise) {
    if (results.empty()) return otherwise;
    const int r = results.front();
    results.pop_front();
    return r;
}

int fakeNoise(ProgressInfo* progress, PSImage* image, const NoiseParams* levels, float lumaSmooth,
              float deblur, int median, float chromaSmooth, float tone, float grain, float reserved,
              const int32_t* rows, const int32_t* columns) {
    FakeEngine& f = *active;
    NoiseCall c;
    c.width = image->width;
    c.height = image->height;
    c.format = image->format;
    c.spare = image->spare;
    c.levels = *levels;
    c.deblur = deblur;
    c.chromaSmoothing = chromaSmooth;
    c.tone = tone;
    c.grain = grain;
    c.chromaMedian = median;
    c.hasRows = rows != nullptr;
    c.hasColumns = columns != nullptr;
    // The tables hold three values per row or column, hence the step of 3; a null table is
    // skipped. A table that is given must have a triple for each row or column of the image.
    for (int i = 0; rows && i < image->height; ++i) c.rowTriples.push_back(rows[3 * i]);
    for (int j = 0; columns && j < image->width; ++j) c.columnTriples.push_back(columns[3 * j]);
    c.hadCallback = progress && progress->callback;
    // Logged before the first progress report, so a call that is cancelled below still appears in
    // noiseCalls.
    f.noiseCalls.push_back(c);
    // A callback that answers false cancels: the call returns 0 and leaves noiseResults untouched.
    if (progress && progress->callback) {
        progress->total = 100000;
        if (!progress->callback(1, progress->total, progress->context)) return 0;
    }
    if (f.duringNoiseReduction) {
        // The hook is copied and cleared before it runs, so a noise call made from inside it does
        // not start it again, and the hook may set a new one.
        auto during = f.duringNoiseReduction;
        f.duringNoiseReduction = nullptr; // once
        during();
        // The next stage reports: a cancel made meanwhile takes effect here.
        if (progress && progress->callback &&
            !progress->callback(progress->total / 2, progress->total, progress->context))
            return 0;
    }
    // Scripted results go first: the real engine runs only once the queue is empty. It gets the
    // same progress object, so the caller sees its reports after those made here.
    if (f.passThrough && f.noiseResults.empty())
        return f.real.noise(progress, image, levels, lumaSmooth, deblur, median, chromaSmooth, tone,
                            grain, reserved, rows, columns);
    const int rc = next(f.noiseResults, 1);
    // Format 1 has one byte per sample, other formats are treated as 16-bit. Sums wrap around:
    // with 8 bits, 250 plus 10 gives 4.
    if (rc == 1 && f.addToSamples) {
        const int bpp = image->format == 1 ? 3 : 6;
        for (int y = 0; y < image->height; ++y) {
            uint8_t* row = image->pixels + ptrdiff_t(y) * image->rowBytes;
            for (int x = 0; x < image->width * 3; ++x) {
                if (bpp == 3)
                    row[x] = uint8_t(row[x] + f.addToSamples);
                else
                    reinterpret_cast<uint16_t*>(row)[x] += uint16_t(f.addToSamples);
            }
        }
    }
    if (progress && progress->callback && rc == 1)
        progress->callback(progress->total, progress->total, progress->context);
    return rc;
}

// Unlike the noise fake, passThrough wins here even when estimates are queued.
int fakeEstimate(const PSImage* image, NoiseParams* out) {
    FakeEngine& f = *active;
    ++f.estimateCalls;
    if (f.passThrough) return f.real.estimate(image, out);
    *out = NoiseParams{0.02f, 0.03f, 0.025f, 0.015f, 0.01f, 0.3f};
    if (!f.estimates.empty()) {
        *out = f.estimates.front();
        f.estimates.pop_front();
    }
    return 1;
}

// Has no way through to the real engine. Direction 1 fills a triple per row, any other a triple
// per column, all three values alike: with bandingBase 100, row 2 puts 102 into entries 6 to 8. A
// result other than 1 leaves the table as it was.
int fakeBanding(ProgressInfo* progress, const PSImage* image, int direction, int strength,
                int32_t* table) {
    FakeEngine& f = *active;
    f.bandingCalls.push_back({direction, strength, image->width, image->height});
    const int rc = next(f.bandingResults, 1);
    if (rc == 1) {
        const int n = direction == 1 ? image->height : image->width;
        for (int i = 0; i < n; ++i)
            for (int c = 0; c < 3; ++c) table[3 * i + c] = f.bandingBase + i;
    }
    if (progress && progress->callback && rc == 0) progress->callback(0, 100000, progress->context);
    return rc;
}

// A scripted or default result leaves the pixels alone; they change only if the real function
// runs.
int fakeLevel(uint8_t* rgb, int rowBytes, int w, int h, int view, int target) {
    FakeEngine& f = *active;
    f.levelCalls.push_back({view, target, w, h});
    if (f.passThrough && f.levelResults.empty())
        return f.real.level(rgb, rowBytes, w, h, view, target);
    return next(f.levelResults, 1);
}

// Here 0 is the default and leads to the real conversion, even without passThrough. Any other
// result is returned at once, with dst not written.
int fakeDisplay(const IccProfiles* profiles, const PSImage* src, uint8_t* dst, int dstRowBytes,
                int w, int h, float scale) {
    FakeEngine& f = *active;
    ++f.displayCalls;
    const int rc = next(f.displayResults, 0);
    if (rc != 0) return rc;
    return f.real.display(profiles, src, dst, dstRowBytes, w, h, scale);
}

} // namespace

// The real pointers must be saved before they are replaced. Use one instance at a time: a second
// on the same binding would save the fakes as its real functions.
FakeEngine::FakeEngine(ZrImProc& b) : binding(b) {
    real = {b.quenvarQv4Fn, b.noiseEstFn, b.bandingEstFn, b.rgb2YCbCrAutoLevelFn, b.iccToDisplayFn};
    b.quenvarQv4Fn = fakeNoise;
    b.noiseEstFn = fakeEstimate;
    b.bandingEstFn = fakeBanding;
    b.rgb2YCbCrAutoLevelFn = fakeLevel;
    b.iccToDisplayFn = fakeDisplay;
    active = this;
}

// Writes through the reference, so the binding has to outlive this object.
FakeEngine::~FakeEngine() {
    binding.quenvarQv4Fn = real.noise;
    binding.noiseEstFn = real.estimate;
    binding.bandingEstFn = real.banding;
    binding.rgb2YCbCrAutoLevelFn = real.level;
    binding.iccToDisplayFn = real.display;
    active = nullptr;
}

FakeEngine* FakeEngine::current() {
    return active;
}

} // namespace zrqtest
