// A program that takes the plug-in road through the real exchange with a scripted window in
// place of the editor, so that the test host and the exchange meet across two processes.
// ZRQ_FAKE_WINDOW says what the window does: invert (the default; applies), cancel, fail,
// overrun (writes one byte past the image), throw-text, throw-code, or refuse (the launch is
// refused as a second instance). It reports what it received on standard error.
#include "pluginrun.h"
#include "programerror.h"
#include "startup.h"
#include "tracelog.h"

#include <QCoreApplication>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

class FakeWindow : public ProgramPluginHost {
public:
    explicit FakeWindow(const QByteArray& behaviour) : behaviour(behaviour) {}

    void setSourceProfile(const uint8_t* bytes, int32_t size) override {
        std::fprintf(stderr, "fake: profile %d\n", size);
        ProgramPluginHost::setSourceProfile(bytes, size);
    }
    void buildWindow(const HostImage& i, const piParam& p, bool noUI) override {
        image = i;
        current = p;
        std::fprintf(stderr, "fake: window %dx%d type %d noUI %d MST %g DSS %g\n", i.width,
                     i.height, i.pixelType, int(noUI), p.MST, p.DSS);
    }
    void showWindow() override {}
    bool doPreProcessing(bool) override { return true; }
    void runEventLoop() override { process(); }
    void okClicked() override { process(); }
    int errorCode() const override { return code; }
    piParam params() const override { return current; }
    void destroyWindow() override {}

private:
    void invert() {
        for (int y = 0; y < image.height; ++y) {
            uint8_t* row = image.pixels + size_t(y) * size_t(image.rowBytes);
            if (image.pixelType == 1) {
                for (int i = 0; i < image.width * 3; ++i) row[i] = uint8_t(255 - row[i]);
            } else {
                for (int i = 0; i < image.width * 3; ++i) {
                    uint16_t v;
                    std::memcpy(&v, row + 2 * i, 2);
                    v = uint16_t(32768 - std::min<int>(v, 32768));
                    std::memcpy(row + 2 * i, &v, 2);
                }
            }
        }
    }
    void process() {
        if (behaviour == "throw-text") throw ProgramError("ProcEngine Error");
        if (behaviour == "throw-code") throw 7;
        if (behaviour == "cancel") {
            code = 1;
            return;
        }
        if (behaviour == "fail") return;
        invert();
        if (behaviour == "overrun") image.pixels[size_t(image.rowBytes) * size_t(image.height)]++;
        current.MAG = 0.75; // the window's parameters after the run
        code = 0;
    }

    QByteArray behaviour;
    HostImage image;
    piParam current;
    int code = -1;
};

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (chooseRoad(argc, argv) != Road::Plugin) {
        std::fprintf(stderr, "fake: not started as a plug-in\n");
        return 3;
    }
    gTraceLog = new TraceLog;
    const QByteArray behaviour = qgetenv("ZRQ_FAKE_WINDOW");
    if (behaviour == "refuse") {
        const int code = reportAlreadyRunningToHost();
        delete gTraceLog;
        gTraceLog = nullptr;
        return code;
    }
    FakeWindow window(behaviour);
    return runPluginExchange(window);
}
