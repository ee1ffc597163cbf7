// The program's preview road, timed: the image data object samples the view rectangle, has the
// engine reduce its noise through the binding, converts the result for a monitor profile and lays
// it over the view image, as the editor window has it done for a photo it opens and for every
// slider change. Two views of a 16-bit photo (24 MP by default): fitted into the viewport (the
// whole photo, sampled at the view's decimation) and at 100 % (the viewport's own pixels).
//
//   preview_bench [--megapixels M] [--viewport WxH] [--repeat N]
//
// Per view: the first preview after opening (the source view, the noise estimate, the colour-
// managed source view and the first processing) and the median, minimum and maximum of N slider
// changes (the overall strength stepping up and down), plus a checksum of the view image after
// the last change, so that a faster road that paints other pixels shows. The monitor profile is
// Adobe RGB (1998), so the display conversion does its colour step as it does on a
// colour-managed desktop.
#include "benchscene.h"
#include "imagedata.h"
#include "outputprofiles.h"
#include "zrimproc.h"

#include <QCoreApplication>
#include <QImage>

#include <omp.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double since(Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
}

// The window's side of the preview: the current parameters, no preview channel, no progress.
class BenchOwner : public ImageDataOwner {
public:
    piParam params = piParam::defaults();
    const piParam& currentParams() const override { return params; }
    int previewChannelId() const override { return 0; }
    int brightnessId() const override { return 0; }
    void setProgressText(const QString&) override {}
    void setParameters(const piParam& p) override { params = p; }
    bool updateProgressDialog(int, int, bool) override { return true; }
    void updateProgressBar(int, int) override {}
};

struct View {
    const char* name;
    QRect rect;
    int decimation;
};

struct Figures {
    double open = 0, estimate = 0, setup = 0, first = 0;
    std::vector<double> changes;
    uint64_t checksum = 0;
};

uint64_t viewChecksum(const QImage& img) {
    uint64_t h = 1469598103934665603ull;
    for (int y = 0; y < img.height(); ++y) {
        const uint8_t* row = img.constScanLine(y);
        for (int x = 0; x < 4 * img.width(); ++x) h = (h ^ row[x]) * 1099511628211ull;
    }
    return h;
}

// Opens the photo as the window does, shows the view, then moves the overall strength slider.
Figures runView(zrbench::HostImage& photo, const View& view, int repeat) {
    Figures f;
    BenchOwner owner;
    auto t = Clock::now();
    auto data = std::make_unique<MyImageData>(&owner);
    data->setSourceImage(photo.width, photo.height, photo.bytes.data(), photo.rowBytes(), 3);
    f.open = since(t);

    t = Clock::now();
    const PSImage whole = photo.record();
    NoiseParams estimate{};
    gImProc->estimateNoise(&whole, &estimate);
    f.estimate = since(t);
    // Strength 1 relative to the estimate, as the default preset has it.
    piParam relative = piParam::defaults();
    relative.RMD = 1;
    relative.MST = 1.0;
    ZrImProc::relativeToAbsolute(relative, owner.params,
                                 {estimate.lumaLevel, estimate.blueLevel, estimate.redLevel,
                                  estimate.shadowLevel, estimate.highlightLevel});

    t = Clock::now();
    data->setup();
    f.setup = since(t);

    t = Clock::now();
    data->setInRectDec(view.rect, view.decimation);
    data->requestUpdate(view.rect);
    f.first = since(t);

    const double base = owner.params.MST;
    for (int i = 0; i < repeat; ++i) {
        owner.params.MST = base * (i % 2 ? 0.95 : 1.05);
        t = Clock::now();
        data->doParamChanged(&owner.params);
        f.changes.push_back(since(t));
    }
    f.checksum = viewChecksum(*data->viewImagePtr());
    return f;
}

[[noreturn]] void usage(const char* what) {
    std::fprintf(stderr, "preview_bench: %s\n", what);
    std::exit(1);
}

} // namespace

int main(int argc, char** argv) {
    double megapixels = 24;
    int vw = 1250, vh = 800, repeat = 7;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (i + 1 >= argc) usage("missing value");
        if (a == "--megapixels")
            megapixels = std::stod(argv[++i]);
        else if (a == "--viewport" && std::sscanf(argv[++i], "%dx%d", &vw, &vh) == 2)
            continue;
        else if (a == "--repeat")
            repeat = std::max(1, std::stoi(argv[++i]));
        else
            usage(("unknown option " + a).c_str());
    }

    // The preview's debug lines would drown the figures.
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& text) {
        if (type != QtDebugMsg) std::fprintf(stderr, "%s\n", qPrintable(text));
    });
    QCoreApplication app(argc, argv);
    ZrImProc binding; // the engine beside this program, as the program loads it
    gImProc = &binding;
    const QByteArray monitor = outputProfileBytes("Adobe RGB(1998)");
    binding.displayProfile = reinterpret_cast<const uint8_t*>(monitor.constData());
    binding.displayProfileSize = monitor.size();

    zrbench::HostImage photo = zrbench::makeScene(megapixels, 16);
    const int W = photo.width, H = photo.height;
    // Fit: the zoom that shows the whole photo in the viewport; the view's decimation is the
    // whole part of its inverse. 100 %: the viewport's pixels from the photo's centre.
    const double fit = std::min({1.0, double(vw) / W, double(vh) / H});
    const int cw = std::min(vw, W), ch = std::min(vh, H);
    const View views[] = {
        {"fit", QRect(0, 0, W, H), std::max(1, int(1.0 / fit))},
        {"100%", QRect((W - cw) / 2, (H - ch) / 2, cw, ch), 1},
    };
    std::printf("photo %d x %d, 16-bit; viewport %d x %d; monitor profile Adobe RGB (1998); "
                "engine threads %d\n",
                W, H, vw, vh, std::min(4, omp_get_max_threads()));
    for (const View& v : views) {
        const Figures f = runView(photo, v, repeat);
        std::vector<double> c = f.changes;
        std::sort(c.begin(), c.end());
        const int sw = v.rect.width() / v.decimation, sh = v.rect.height() / v.decimation;
        std::printf("%s: rectangle %d x %d, decimation %d, sample %d x %d\n", v.name,
                    v.rect.width(), v.rect.height(), v.decimation, sw, sh);
        std::printf("  first preview %.3f s (source view %.3f, estimate %.3f, colour-managed "
                    "view %.3f, first processing %.3f)\n",
                    f.open + f.estimate + f.setup + f.first, f.open, f.estimate, f.setup, f.first);
        std::printf("  slider change: median %.3f s, min %.3f, max %.3f over %d\n", c[c.size() / 2],
                    c.front(), c.back(), repeat);
        std::printf("view=%s first_s=%.3f change_median_s=%.3f checksum=%016llx\n", v.name,
                    f.open + f.estimate + f.setup + f.first, c[c.size() / 2],
                    static_cast<unsigned long long>(f.checksum));
    }
    gImProc = nullptr;
    return 0;
}
