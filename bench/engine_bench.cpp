// Drives the engine library the way the desktop program does: loads it by its base name, binds
// the program's six entry points in the program's order, estimates the noise of a photo and
// reduces it at relative strength 1 (noise levels = the estimate times --strength, the other
// arguments as the program derives them from default editing parameters), and reports.
//
//   engine_bench --input PHOTO [--output OUT.png|.tif] [--strength K] [--repeat N]
//   engine_bench --megapixels M [--depth 8|16] [--repeat N]
//   options per engine argument: --luma-smoothing F --deblur F --median N --chroma-smoothing F
//     --tone F --grain F --detail F; --add-noise SIGMA adds Gaussian noise (of 255) first and
//     reports the PSNR against the clean image before and after.
//
// Last line: megapixels=M seconds=S seconds_per_mp=R peak_rss_mb=P threads=T checksum=C
// (seconds: median over the repeats of estimate plus noise reduction, without file I/O).
#include "benchengine.h"
#include "zriquenvar50.h"

#include <OpenImageIO/imageio.h>
#include <omp.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

using zrbench::fail;
using zrbench::HostImage;
using zrbench::makeScene;
using zrbench::readPhoto;
using zrbench::setSample;
using QuenvarFn = decltype(&zrQuenvarQv4);
using NoiseEstFn = decltype(&zrQv4NoiseEst);

struct Options {
    std::string input, output;
    double megapixels = 0;
    int depth = 8;
    int repeat = 3;
    float strength = 1.0f;
    // The program's derivation from default editing parameters: MAG 0, MDB 0, ACC 0, NCB 1,
    // AAG 0, and lumaSmoothing always 0.
    float lumaSmoothing = 0, deblur = 0, chromaSmoothing = 0, tone = 1.0f, grain = 0, detail = 0;
    int median = -1; // -1: from chromaSmoothing as the program does
    float addNoise = 0;
};

Options parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) fail("missing value after " + a);
            return argv[++i];
        };
        if (a == "--input")
            o.input = value();
        else if (a == "--output")
            o.output = value();
        else if (a == "--megapixels")
            o.megapixels = std::stod(value());
        else if (a == "--depth")
            o.depth = std::stoi(value());
        else if (a == "--repeat")
            o.repeat = std::max(1, std::stoi(value()));
        else if (a == "--strength")
            o.strength = std::stof(value());
        else if (a == "--luma-smoothing")
            o.lumaSmoothing = std::stof(value());
        else if (a == "--deblur")
            o.deblur = std::stof(value());
        else if (a == "--median")
            o.median = std::stoi(value());
        else if (a == "--chroma-smoothing")
            o.chromaSmoothing = std::stof(value());
        else if (a == "--tone")
            o.tone = std::stof(value());
        else if (a == "--grain")
            o.grain = std::stof(value());
        else if (a == "--detail")
            o.detail = std::stof(value());
        else if (a == "--add-noise")
            o.addNoise = std::stof(value());
        else
            fail("unknown option " + a);
    }
    if (o.input.empty() && o.megapixels <= 0) fail("give --input PHOTO or --megapixels M");
    if (o.depth != 8 && o.depth != 16) fail("--depth is 8 or 16");
    if (o.median < 0)
        o.median = o.chromaSmoothing > 0.02f ? 2 : (o.chromaSmoothing > 0.01f ? 1 : 0);
    return o;
}

void writePhoto(const std::string& path, const HostImage& img) {
    auto out = OIIO::ImageOutput::create(path);
    if (!out) fail("cannot write " + path);
    const OIIO::TypeDesc type = img.depth == 8 ? OIIO::TypeDesc::UINT8 : OIIO::TypeDesc::UINT16;
    OIIO::ImageSpec spec(img.width, img.height, 3, type);
    std::vector<uint16_t> wide;
    const void* data = img.bytes.data();
    if (img.depth == 16) { // 0..32768 to the file's 0..65535
        wide.resize(img.samples());
        for (size_t i = 0; i < wide.size(); ++i)
            wide[i] = static_cast<uint16_t>(
                std::min(65535.0, std::round(img.sample(i) * 65535.0 / 32768.0)));
        data = wide.data();
    }
    if (!out->open(path, spec) || !out->write_image(type, data) || !out->close())
        fail("cannot write " + path);
}

// Resident memory now, in MB (from /proc/self/status).
double currentRssMb() {
    FILE* f = std::fopen("/proc/self/status", "r");
    if (!f) return 0;
    char line[256];
    double kb = 0;
    while (std::fgets(line, sizeof line, f))
        if (std::sscanf(line, "VmRSS: %lf kB", &kb) == 1) break;
    std::fclose(f);
    return kb / 1024.0;
}

double psnr(const HostImage& a, const HostImage& b) {
    double s = 0;
    for (size_t i = 0; i < a.samples(); ++i) {
        const double d = a.sample(i) - b.sample(i);
        s += d * d;
    }
    return 10.0 * std::log10(a.peak() * a.peak() / (s / a.samples()));
}

} // namespace

int main(int argc, char** argv) {
    const Options o = parse(argc, argv);
    void* lib = zrbench::loadEngine();
    const char* names[] = {"zrQuenvarQv4",   "zrQv4NoiseEst",        "zrBandingEst",
                           "zrRGBAutoLevel", "zrRGB2YCbCrAutoLevel", "PSImageICC2QImage"};
    void* fns[6];
    for (int i = 0; i < 6; ++i) fns[i] = zrbench::engineEntry<void*>(lib, names[i]);
    const auto quenvar = reinterpret_cast<QuenvarFn>(fns[0]);
    const auto noiseEst = reinterpret_cast<NoiseEstFn>(fns[1]);

    // Copies kept only where needed, so that the peak memory is mostly the engine's: the clean
    // image for the PSNR, the unprocessed one for further repeats.
    HostImage source = o.input.empty() ? makeScene(o.megapixels, o.depth) : readPhoto(o.input);
    HostImage clean;
    if (o.addNoise > 0) {
        clean = source;
        std::mt19937 rng(12345);
        std::normal_distribution<double> n(0.0, o.addNoise / 255.0 * clean.peak());
        for (size_t i = 0; i < source.samples(); ++i)
            setSample(source, i, source.sample(i) + n(rng));
    }
    const double mp = double(source.width) * source.height / 1e6;
    const double noisyPsnr = o.addNoise > 0 ? psnr(source, clean) : 0;

    HostImage work;
    // What the process holds before the engine runs: its libraries (the image reader brings many)
    // and the images of this program.
    const double baselineMb = currentRssMb() + (o.repeat > 1 ? source.bytes.size() / 1048576.0 : 0);
    std::vector<double> times;
    NoiseParams estimate{}, params{};
    for (int r = 0; r < o.repeat; ++r) {
        if (r + 1 < o.repeat)
            work = source;
        else
            work = std::move(source);
        PSImage img = work.record();
        ProgressInfo progress{0, 10000000, nullptr, nullptr, 0};
        const auto t0 = std::chrono::steady_clock::now();
        const int e = noiseEst(&img, &estimate);
        if (e != 1) fail("zrQv4NoiseEst returned " + std::to_string(e));
        params =
            NoiseParams{estimate.lumaLevel * o.strength,      estimate.blueLevel * o.strength,
                        estimate.redLevel * o.strength,       estimate.shadowLevel * o.strength,
                        estimate.highlightLevel * o.strength, o.detail};
        const int q = quenvar(&progress, &img, &params, o.lumaSmoothing, o.deblur, o.median,
                              o.chromaSmoothing, o.tone, o.grain, 0.0f, nullptr, nullptr);
        times.push_back(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
        if (q != 1) fail("zrQuenvarQv4 returned " + std::to_string(q));
    }
    std::sort(times.begin(), times.end());
    const double seconds = times[times.size() / 2];

    uint64_t checksum = 1469598103934665603ull; // FNV-1a of the result
    for (uint8_t b : work.bytes) checksum = (checksum ^ b) * 1099511628211ull;
    std::printf("image %d x %d, %d-bit; estimate luma %.5f blue %.5f red %.5f shadow %.5f "
                "highlight %.5f\n",
                work.width, work.height, work.depth, estimate.lumaLevel, estimate.blueLevel,
                estimate.redLevel, estimate.shadowLevel, estimate.highlightLevel);
    std::printf("times: min %.3f s, median %.3f s, max %.3f s over %d runs\n", times.front(),
                seconds, times.back(), o.repeat);
    if (o.addNoise > 0)
        std::printf(
            "psnr against the clean image: noisy %.2f dB, processed %.2f dB, gain %.2f dB\n",
            noisyPsnr, psnr(work, clean), psnr(work, clean) - noisyPsnr);
    if (!o.output.empty()) writePhoto(o.output, work);

    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const double peakMb = usage.ru_maxrss / 1024.0;
    std::printf("memory: peak %.1f MB, %.1f MB before the engine ran, engine share %.1f bytes per "
                "pixel\n",
                peakMb, baselineMb, (peakMb - baselineMb) * 1048576.0 / (mp * 1e6));
    std::printf("megapixels=%.3f seconds=%.3f seconds_per_mp=%.3f peak_rss_mb=%.1f threads=%d "
                "checksum=%016llx\n",
                mp, seconds, seconds / mp, peakMb, std::min(4, omp_get_max_threads()),
                static_cast<unsigned long long>(checksum));
    return 0;
}
