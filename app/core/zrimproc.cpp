/*
 * Loads the engine library at run time, resolves its entry points into function pointers and wraps
 * the calls the program makes. Each wrapper holds a CallGuard, which counts calls in progress;
 * work that must not overlap one is handed to runWhenIdle and waits until the count is back at
 * zero. The parameter functions convert between absolute and noise-relative settings. Relative
 * settings have to pass through relativeToAbsolute before makeEngineParams turns them into the
 * levels reduceNoise takes.
 */
#include "zrimproc.h"

#include "appidentity.h"
#include "colourmanagement.h"
#include "programerror.h"
#include "tracelog.h"

#include <QCoreApplication>
#include <QLibrary>
#include <QTimer>

#include <algorithm>
#include <string>

ZrImProc* gImProc = nullptr;

namespace {

// The cast takes its type from the field passed in, so nothing checks that the name and the field
// belong together: a mismatched pair compiles and fails only when called.
template <class F> void bind(QLibrary* lib, const char* name, F& fn) {
    fn = reinterpret_cast<F>(lib->resolve(name));
    if (!fn) throw ProgramError(std::string("Failed to get ") + name + " function!");
}

// s(x, k) and its inverse: how a colour, shadow or highlight slider scales the overall level.
float shape(float x, float k) {
    // With k = 3, x = 0.5 gives 2.5 and x = -0.4 gives 0.6; at -1 and below the result is 0.
    return x >= 0 ? 1 + k * x : std::max(0.0f, 1 + x);
}

float unshape(float y, float k) {
    return y >= 1 ? (y - 1) / k : y - 1;
}

} // namespace

// The context comes back from void*, so it must have been passed as a ProgressTarget*, not as a
// pointer to a derived class whose base may lie at another offset. A cancel reaches the engine as
// 0.
int progressDialogCallback(int position, int total, void* context) {
    return static_cast<ProgressTarget*>(context)->updateProgressDialog(position, total, true) ? 1
                                                                                              : 0;
}

int progressBarCallback(int position, int total, void* context) {
    // The result is fixed at 1, so a call reporting here cannot be cancelled through its progress.
    static_cast<ProgressTarget*>(context)->updateProgressBar(position, total);
    return 1;
}

// Marks an engine call as running for its whole duration, exceptions included.
class ZrImProc::CallGuard {
public:
    explicit CallGuard(ZrImProc& p) : p_(p) { ++p_.depth; }
    ~CallGuard() {
        // Calls can nest, because a progress callback may let the event loop start another one;
        // only the outermost guard releases the waiting work.
        if (--p_.depth == 0) p_.idle();
    }

private:
    ZrImProc& p_;
};

void ZrImProc::runWhenIdle(std::function<void()> f) {
    if (depth == 0) {
        f();
        return;
    }
    whenIdle.push_back(std::move(f));
}

void ZrImProc::idle() {
    if (whenIdle.empty()) return;
    // Run from the event loop, after the caller of the engine has finished with its result.
    std::vector<std::function<void()>> pending;
    // Emptying the queue first keeps this batch apart from anything queued later.
    pending.swap(whenIdle);
    QTimer::singleShot(0, [this, pending] {
        // Going through runWhenIdle again matters: if another engine call is running when the
        // timer fires, the work is queued once more instead of running inside it.
        for (const auto& f : pending) runWhenIdle(f);
    });
}

ZrImProc::ZrImProc() {
    trace("ZQ-ZrImProc() - load library", TraceMarker::Begin);
    // The loader does not search the program's folder on Linux: look beside the program first,
    // then by the base name through the usual search.
    library = new QLibrary(QCoreApplication::applicationDirPath() +
                           QStringLiteral("/" ZRQ_ENGINE_BASENAME));
    if (!library->load()) library->setFileName(QStringLiteral(ZRQ_ENGINE_BASENAME));
    if (!library->isLoaded() && !library->load()) {
        delete library;
        library = nullptr;
        throw ProgramError("cannot load image processing engine");
    }
    // A constructor that throws never reaches the destructor, so a missing entry point has to
    // release the library object here.
    try {
        bind(library, "zrQuenvarQv4", quenvarQv4Fn);
        bind(library, "zrQv4NoiseEst", noiseEstFn);
        bind(library, "zrBandingEst", bandingEstFn);
        bind(library, "zrRGBAutoLevel", rgbAutoLevelFn);
        bind(library, "zrRGB2YCbCrAutoLevel", rgb2YCbCrAutoLevelFn);
        bind(library, "PSImageICC2QImage", iccToDisplayFn);
    } catch (...) {
        delete library;
        library = nullptr;
        throw;
    }
    trace("ZQ-ZrImProc() - load library", TraceMarker::End);
}

ZrImProc::~ZrImProc() {
    delete library; // the library itself stays mapped
}

QString ZrImProc::libraryPath() const {
    return library ? library->fileName() : QString();
}

int ZrImProc::PS2QImage(const PSImage* src, uint8_t* dst, int dstRowBytes, int dstWidth,
                        int dstHeight, float scale) {
    trace("ZQ-ZrImProc() - PS2QImage", TraceMarker::Begin);
    // The engine gets raw pointers to both profiles, so their bytes must stay in place until the
    // call returns.
    IccProfiles profiles{sourceProfile, sourceProfileSize, displayProfile, displayProfileSize};
    traceValue("ZQ-ZrImProc() - PS2QImage, srcICCDataSize", sourceProfileSize);
    CallGuard running(*this);
    return iccToDisplayFn(&profiles, src, dst, dstRowBytes, dstWidth, dstHeight, scale);
}

int ZrImProc::estimateNoise(const PSImage* image, NoiseParams* estimate) {
    CallGuard running(*this);
    return noiseEstFn(image, estimate);
}

int ZrImProc::estimateBanding(ProgressInfo* progress, const PSImage* image, int direction,
                              int strength, int32_t* table) {
    CallGuard running(*this);
    return bandingEstFn(progress, image, direction, strength, table);
}

int ZrImProc::reduceNoise(ProgressInfo* progress, PSImage* image, const NoiseParams* levels,
                          float deblurStrength, int chromaMedianLevel, float chromaSmoothing,
                          float toneAmount, float grainStrength, const int32_t* rowBands,
                          const int32_t* columnBands) {
    CallGuard running(*this);
    return quenvarQv4Fn(progress, image, levels, 0.0f, deblurStrength, chromaMedianLevel,
                        chromaSmoothing, toneAmount, grainStrength, 0.0f, rowBands, columnBands);
}

int ZrImProc::autoLevel(uint8_t* rgb, int rowBytes, int width, int height, int view, int target) {
    CallGuard running(*this);
    return rgb2YCbCrAutoLevelFn(rgb, rowBytes, width, height, view, target);
}

// Expects absolute values. MST 0.5 gives e = 0.075, and NGD 0.5 then gives a blue level of 2.5 *
// 0.075 = 0.1875.
void ZrImProc::makeEngineParams(const piParam& p, NoiseParams& out) {
    const float e = float(p.MST) * 0.15f;
    out.lumaLevel = e;
    out.blueLevel = shape(float(p.NGD), 3) * e;
    out.redLevel = shape(float(p.NRB), 3) * e;
    out.shadowLevel = shape(float(p.ASN), 7) * e;
    out.highlightLevel = shape(float(p.AHN), 7) * e;
    out.detail = float(p.MAG * 1.5);
}

// Divides each level by its estimate; the small constants keep an estimate of 0 from dividing by
// zero. MST 0.5 against a luma estimate of 0.0299 becomes 0.075 / 0.03 = 2.5, so relative values
// are not confined to 0..1. In and out may be the same record, since each input is read before it
// is overwritten.
void ZrImProc::absoluteToRelative(const piParam& in, piParam& out, const NoiseEstimate& est) {
    out = in;
    if (in.RMD != 0) return;
    out.RMD = 1;
    const float e = float(in.MST) * 0.15f;
    out.MST = e / (est.lumaLevel + 0.0001f);
    // The colour levels carry the same small constant that the way back adds to the overall
    // level, so that a strength of 0 keeps its colour ratios instead of losing them.
    const float ec = e + 1e-12f;
    out.NGD = shape(float(in.NGD), 3) * ec / (est.blueLevel + 0.0001f);
    out.NRB = shape(float(in.NRB), 3) * ec / (est.redLevel + 0.0001f);
    // Shadows and highlights are compared with the estimate's own ratio to luma, so the overall
    // strength plays no part in them.
    out.ASN = shape(float(in.ASN), 7) / (est.shadowLevel / (est.lumaLevel + 0.0000001f) + 0.0001f);
    out.AHN =
        shape(float(in.AHN), 7) / (est.highlightLevel / (est.lumaLevel + 0.0000001f) + 0.0001f);
}

void ZrImProc::relativeToAbsolute(const piParam& in, piParam& out, const NoiseEstimate& est) {
    out = in;
    if (in.RMD == 0) return;
    out.RMD = 0;
    // The tiny addend keeps the divisions by e below finite when the strength is 0.
    const float e = float((double(est.lumaLevel) + 0.0001) * in.MST) + 1e-12f;
    // Zero is tested separately because the addend in e would otherwise leave a trace of strength.
    // The colour ratios below use the unclamped e, so they hold even when the strength is cut to
    // 1.
    out.MST = in.MST == 0 ? 0.0 : std::clamp(e / 0.15, 0.0, 1.0);
    const float rb = float((double(est.blueLevel) + 0.0001) * in.NGD) / e;
    // A ratio of 2.5 returns 0.5; a ratio of 6 would give 1.67 and is limited to 1.
    out.NGD = std::clamp(double(unshape(rb, 3)), -1.0, 1.0);
    const float rr = float((double(est.redLevel) + 0.0001) * in.NRB) / e;
    out.NRB = std::clamp(double(unshape(rr, 3)), -1.0, 1.0);
    const float ts = float((est.shadowLevel / (est.lumaLevel + 0.0000001) + 0.0001) * in.ASN);
    out.ASN = std::clamp(double(unshape(ts, 7)), -1.0, 1.0);
    const float th = float((est.highlightLevel / (est.lumaLevel + 0.0000001) + 0.0001) * in.AHN);
    out.AHN = std::clamp(double(unshape(th, 7)), -1.0, 1.0);
}

void ZrImProc::setDisplayProfile(QWindow* window) {
    QString refusal;
    const int size = getMonitorIccProfile(window, displayProfileBytes, &refusal);
    if (!refusal.isEmpty())
        traceValue("ZQ-ZrImProc::setDisplayProfile(), no monitor profile", refusal);
    displayProfileSize = size;
    // The pointer is taken anew after each fetch, since refilling the byte array may move its
    // storage.
    displayProfile =
        size > 0 ? reinterpret_cast<const uint8_t*>(displayProfileBytes.constData()) : nullptr;
}
