// The plug-in road: the program takes a host image editor's image, parameters and source
// profile from the shared blocks, has the editor window process the pixels in place, and hands
// a status with the parameters or a message back to the host.
#pragma once

#include "params.h"

#include <QString>

#include <cstdint>

// The host's image as the plug-in window receives it.
struct HostImage {
    int width = 0;
    int height = 0;
    uint8_t* pixels = nullptr; // the host's buffer: processed in place, never freed
    int rowBytes = 0;
    int pixelType = 0; // 1 packed 8-bit RGB; 3 packed 16-bit RGB, samples 0..32768
};

// What a plug-in run needs of the program around it: the editor window, the engine binding and
// the fatal-error dialog. main supplies the real ones; tests supply a fake.
class PluginHost {
public:
    virtual ~PluginHost() = default;

    // The binding's source profile: the host's bytes, borrowed for the run, or none (null, 0).
    virtual void setSourceProfile(const uint8_t* bytes, int32_t size) = 0;
    // Builds the plug-in window over the host's pixels and installs it as the application's
    // event filter; noUI: the host asked for processing without the window.
    virtual void buildWindow(const HostImage& image, const piParam& params, bool noUI) = 0;
    // Shows and raises the window, then fetches the display profile for it (runs with a window).
    virtual void showWindow() = 0;
    virtual bool doPreProcessing(bool showUI) = 0;
    // Runs the event loop until the window closes through OK or CANCEL; an exception thrown by an
    // event handler comes out of here.
    virtual void runEventLoop() = 0;
    // The full-size processing of a run without the window.
    virtual void okClicked() = 0;
    // 0 applied, 1 cancelled, anything else failed.
    virtual int errorCode() const = 0;
    virtual piParam params() const = 0;
    virtual void showFatalError(int code, const QString& heading, const QString& detail) = 0;
    // Deletes the engine binding and the trace log; they go before the window.
    virtual void deleteBindingAndTrace() = 0;
    virtual void destroyWindow() = 0;
};

// The parts of a run that live outside the window, through the program's globals: the engine
// binding's source profile, the fatal-error dialog, and deleting the binding and the trace log.
// The editor window supplies the rest.
class ProgramPluginHost : public PluginHost {
public:
    void setSourceProfile(const uint8_t* bytes, int32_t size) override;
    void showFatalError(int code, const QString& heading, const QString& detail) override;
    void deleteBindingAndTrace() override;
};

// How long the run waits for each of the host's locks before it gives up with status 2:
// ZRQ_IPC_LOCK_TIMEOUT_MS when set to a positive number, otherwise 30 s.
int defaultLockTimeoutMs();

struct PluginRunOptions {
    int lockTimeoutMs = defaultLockTimeoutMs();
};

// Status texts the run writes for the host besides those the window's layers raise.
constexpr char kHostTextLockTimeout[] = "IPC lock timeout";
// (Size mismatches and missing or short blocks name what is wrong: hostexchange.h.)
constexpr char kHostTextAlreadyRunning[] = "already running";

// The whole run over the host's blocks. Returns the exit code: 0 when the run ended with its
// status written after processing, -1 otherwise (also when the parameter block cannot be opened:
// then only a line on standard error and the trace say why, as there is nowhere to write a
// status).
int runPluginExchange(PluginHost& host, const PluginRunOptions& options = {});

// A plug-in launch refused because another instance runs: when the host's parameter block opens,
// its status becomes 2 with "already running". Returns the exit code, -1.
int reportAlreadyRunningToHost(const PluginRunOptions& options = {});
