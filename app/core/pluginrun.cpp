#include "pluginrun.h"

#include "appidentity.h"
#include "hostexchange.h"
#include "programerror.h"
#include "tracelog.h"
#include "zrimproc.h"

#include <QDateTime>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <memory>

void ProgramPluginHost::setSourceProfile(const uint8_t* bytes, int32_t size) {
    if (!gImProc) return;
    gImProc->sourceProfile = bytes;
    gImProc->sourceProfileSize = size;
}

void ProgramPluginHost::showFatalError(int code, const QString& heading, const QString& detail) {
    showFatalErrorDialog(gTraceLog, code, heading, detail);
}

void ProgramPluginHost::deleteBindingAndTrace() {
    // The binding borrows the host's profile bytes, so it goes before the blocks are unmapped.
    delete gImProc;
    gImProc = nullptr;
    delete gTraceLog;
    gTraceLog = nullptr;
}

int defaultLockTimeoutMs() {
    bool ok = false;
    const int ms = qEnvironmentVariableIntValue("ZRQ_IPC_LOCK_TIMEOUT_MS", &ok);
    return ok && ms > 0 ? ms : 30000;
}

namespace {

enum HostStatus : uint8_t { kApplied = 0, kCancelled = 1, kError = 2 };

// Runs a step of a failure path or of the teardown: nothing it throws may stop the rest.
template <class Step> bool guarded(Step step) {
    try {
        step();
        return true;
    } catch (...) {
        return false;
    }
}

void writeHostStatus(HostParamRecord* record, HostStatus status, const char* text) {
    record->status = status;
    if (status == kError) setHostErrorText(record, text);
}

// The host's parameter block, not yet locked; null when there is none to write a status into,
// and then standard error and the trace say why.
std::unique_ptr<CZRIPCParams> openParamBlock() {
    std::unique_ptr<CZRIPCParams> block;
    std::string why;
    guarded([&] { block = std::make_unique<CZRIPCParams>(kParamBlockName, 0, &why); });
    if (block && block->size() >= 1) return block;
    if (block) why = std::string(kParamBlockName) + " holds no record";
    std::fprintf(stderr, "%s: no parameter block from the host in %s: %s\n", ZRQ_PRODUCT,
                 exchangeFolderPath().c_str(), why.c_str());
    traceValue("ZQ-Main(), get param from IPC, no block", QString::fromLocal8Bit(why.c_str()));
    return nullptr;
}

// Opens a block the host placed beside the parameter block; what is missing or short there
// fails the run with a status naming the block.
std::unique_ptr<CZRIPC> openHostBlock(const char* name, const char* kind) {
    std::string why;
    try {
        return std::make_unique<CZRIPC>(name, 0, 1, &why);
    } catch (int) {
        throw ProgramError(std::string("IPC ") + kind + " block: " + why);
    }
}

class PluginRun {
public:
    PluginRun(PluginHost& host, const PluginRunOptions& options) : host(host), options(options) {}
    int run();

private:
    int processBlocks();
    // Status 2 with the text, both locks released, then the dialog when a code is given, then
    // the teardown; returns the exit code -1.
    int fail(const char* text, int code = 0, const QString& heading = QString(),
             const QString& detail = QString());
    void releaseLocks();
    bool tearDown();
    void writeParams(const piParam& p);

    PluginHost& host;
    const PluginRunOptions options;
    std::unique_ptr<CZRIPCParams> param;
    std::unique_ptr<CZRIPC> pixels;
    std::unique_ptr<CZRIPC> profile;
    bool paramLocked = false;
    bool pixelLocked = false;
    bool windowBuilt = false;
    bool delivered = false; // the final status is written and the host may read it
};

int PluginRun::run() {
    trace("ZQ-Main(), get param from IPC", TraceMarker::Begin);
    param = openParamBlock();
    if (!param) {
        tearDown();
        return -1;
    }
    if (!param->lock(options.lockTimeoutMs)) return fail(kHostTextLockTimeout);
    paramLocked = true;
    trace("ZQ-Main(), get param from IPC - end", param->record());
    try {
        return processBlocks();
    } catch (const ProgramError& e) {
        return fail(e.what());
    } catch (const char* text) {
        return fail(text ? text : "");
    } catch (...) {
        // Integer codes of the shared-memory layer, allocation failures and anything else.
        return fail("unknown throw from GUI", kFatalPluginException,
                    QStringLiteral("Unknown Exception from GUI"));
    }
}

int PluginRun::processBlocks() {
    trace("ZQ-Main(), get image from IPC", TraceMarker::Begin);
    pixels = openHostBlock(kPixelBlockName, "pixel");
    if (!pixels->lock(options.lockTimeoutMs)) return fail(kHostTextLockTimeout);
    pixelLocked = true;
    if (!pixels->memVerify()) {
        trace("ZQ-Main(), memVerify(), rgb_p", pixels->data());
        return fail("IPC memory verify fail", kFatalGuardBytes,
                    QStringLiteral("IPC Memory Verify Failed"));
    }
    trace("ZQ-Main(), get image from IPC - end", pixels->data());

    trace("ZQ-Main(), get color profile from IPC", TraceMarker::Begin);
    profile = openHostBlock(kProfileBlockName, "color profile");
    trace("ZQ-Main(), get color profile from IPC - end", profile->data());

    // One reading of what the host wrote: the checks and the run use these values only, whatever
    // the mapping holds later.
    HostParamRecord header;
    std::memcpy(static_cast<void*>(&header), param->record(), sizeof header);

    const std::string profileMismatch = hostProfileMismatch(header.iccSize, profile->dataBytes());
    if (!profileMismatch.empty()) return fail(profileMismatch.c_str());
    const bool hasProfile = header.iccSize > 0;
    host.setSourceProfile(hasProfile ? profile->data() : nullptr, hasProfile ? header.iccSize : 0);

    const int pixelType = header.depth == 1 ? 1 : header.depth == 2 ? 3 : 0;
    if (pixelType == 0)
        return fail("Unsupported image type", kFatalHostDepth,
                    QStringLiteral("Unsupported image type"), QString::number(header.depth));
    const std::string imageMismatch = hostImageMismatch(
        header.width, header.height, header.rowBytes, header.depth, pixels->dataBytes());
    if (!imageMismatch.empty()) return fail(imageMismatch.c_str());

    const piParam params = header.mode == 3 ? piParam::defaults() : sanitized(header.params);
    const bool noUI = header.mode == 0;
    // Set first: a window that throws half-built is still destroyed on the way out.
    windowBuilt = true;
    host.buildWindow(
        HostImage{header.width, header.height, pixels->data(), header.rowBytes, pixelType}, params,
        noUI);
    if (!noUI) {
        trace("ZQ-Main(), show window", TraceMarker::Begin);
        host.showWindow();
        trace("ZQ-Main(), show window", TraceMarker::End);
    }
    if (host.doPreProcessing(!noUI)) {
        if (noUI) {
            host.okClicked();
        } else {
            trace("ZQ-Main(), app.exec()", TraceMarker::Begin);
            host.runEventLoop();
            trace("ZQ-Main(), app.exec()", TraceMarker::End);
        }
    }

    if (!pixels->memVerify()) {
        trace("ZQ-Main(), memVerify(), rgb_p", pixels->data());
        return fail("IPC memory verify fail after processing", kFatalGuardBytes,
                    QStringLiteral("IPC Memory Verify Failed after processing"));
    }
    pixels->unlock();
    pixelLocked = false;

    const int errorCode = host.errorCode();
    traceValue("ZQ-main(), errorCode", errorCode);
    if (errorCode == 0) {
        writeParams(host.params());
        writeHostStatus(param->record(), kApplied, "");
    } else if (errorCode == 1) {
        writeHostStatus(param->record(), kCancelled, "");
    } else {
        writeHostStatus(param->record(), kError, "unknown error from GUI");
    }
    param->unlock();
    paramLocked = false;
    delivered = true;

    traceValue("ZQ-Main() Quenvar - end", QDateTime::currentDateTime().toString(Qt::TextDate));
    if (tearDown()) return 0;
    // The host has its status already; the record is no longer the program's to change.
    std::fprintf(stderr, "%s: the plug-in window failed to close cleanly\n", ZRQ_PRODUCT);
    return -1;
}

int PluginRun::fail(const char* text, int code, const QString& heading, const QString& detail) {
    if (!delivered) writeHostStatus(param->record(), kError, text);
    releaseLocks();
    if (code != 0) guarded([&] { host.showFatalError(code, heading, detail); });
    tearDown();
    return -1;
}

void PluginRun::releaseLocks() {
    if (pixelLocked) pixels->unlock();
    if (paramLocked) param->unlock();
    pixelLocked = paramLocked = false;
}

// Binding and trace, then the window, then the blocks (profile, pixels, parameters), each
// removing its files.
bool PluginRun::tearDown() {
    bool clean = guarded([&] { host.deleteBindingAndTrace(); });
    if (windowBuilt) clean = guarded([&] { host.destroyWindow(); }) && clean;
    windowBuilt = false;
    profile.reset();
    pixels.reset();
    param.reset();
    return clean;
}

void PluginRun::writeParams(const piParam& p) {
    std::memcpy(static_cast<void*>(&param->record()->params), &p, sizeof p);
    // The padding goes out as zeros, whatever the window's copy held there.
    auto* bytes = reinterpret_cast<unsigned char*>(&param->record()->params);
    const size_t afterRMD = offsetof(piParam, RMD) + sizeof(int32_t);
    const size_t afterDMD = offsetof(piParam, DMD) + sizeof(int32_t);
    std::memset(bytes + afterRMD, 0, offsetof(piParam, MST) - afterRMD);
    std::memset(bytes + afterDMD, 0, offsetof(piParam, DSS) - afterDMD);
}

} // namespace

int runPluginExchange(PluginHost& host, const PluginRunOptions& options) {
    PluginRun run(host, options);
    return run.run();
}

int reportAlreadyRunningToHost(const PluginRunOptions& options) {
    std::unique_ptr<CZRIPCParams> param = openParamBlock();
    if (!param) return -1;
    const bool locked = param->lock(options.lockTimeoutMs);
    writeHostStatus(param->record(), kError, kHostTextAlreadyRunning);
    if (locked) param->unlock();
    return -1;
}
