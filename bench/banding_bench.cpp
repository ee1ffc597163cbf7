// How well the banding estimate tells banding from picture content, on any photos given, against
// the plain per-line median (the reference arm kept with the tests), and what the estimate costs.
// Photos are used as the desktop program keeps a loaded 8-bit file (16-bit working samples, one
// 8-bit level = 128.5 units); noise and synthetic banding are added in 8-bit levels before the
// rounding to 8 bits, as a saved photo would carry them. Tables at banding width 20, the preset
// "Banding Cleanup"'s; every figure per channel, in 8-bit levels.
//
//   banding_bench [--draws N] [--repeat N] PHOTO...
//
// 1. Streaks: each photo without banding, clean and with Gaussian noise of sigma 5, 10 and 25,
//    both tables estimated and the photo processed with the "Banding Cleanup" values through the
//    exports, against the same processing without tables: the largest shift of a whole row or
//    column (its mean difference) in any channel, and how many lines move by more than 3 levels.
// 2. Removal: runs of 1 to 20 adjacent rows and columns offset by 2 to 8 levels of either sign
//    (drawn per channel), about 15 % of the lines, sigma 0, 5, 10 and 20, --draws draws (3):
//    the RMS banding left after subtracting the tables (offset added minus offset subtracted)
//    on the banded lines and over all lines, pooled over the draws, and the estimate's ratio to
//    the reference on the banded lines.
// 3. Regular patterns at sigma 5: 4 levels on every 2nd and on every 4th column, and row runs as
//    in 2 whose offset grows along the row from half to one and a half times its value (the
//    banding of a line is then its mean offset): the RMS banding left over all lines of that
//    direction.
// Then the time of the estimate of both tables, median over --repeat runs (5).
#include "benchengine.h"
#include "plain_banding.h"
#include "synthetic_banding.h"
#include "zriquenvar50.h"

#include <omp.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace {

using zrbench::fail;
using zrbench::HostImage;

constexpr double kLevel = 128.5; // one 8-bit level in the working samples
constexpr int kBandingWidth = 20;
constexpr double kStreakLevels = 3.0;

using BandingEstFn = decltype(&zrBandingEst);
using QuenvarFn = decltype(&zrQuenvarQv4);

struct Engine {
    BandingEstFn estimate;
    QuenvarFn reduce;
};

// An offset in 8-bit levels for (line, position along the line, channel).
using Offsets = std::function<double(int, int, int)>;

// The working samples of an 8-bit photo with noise of sigma levels (fixed seed) and offsets of
// rows and of columns, rounded to 8 bits first.
std::vector<uint16_t> workingSamples(const HostImage& photo, double sigma, unsigned seed,
                                     const Offsets& rows, const Offsets& columns) {
    std::mt19937 rng(seed);
    std::normal_distribution<double> noise(0.0, sigma);
    std::vector<uint16_t> out(photo.samples());
    for (int y = 0; y < photo.height; ++y)
        for (int x = 0; x < photo.width; ++x)
            for (int c = 0; c < 3; ++c) {
                const size_t i = (size_t(y) * photo.width + x) * 3 + c;
                double v = photo.bytes[i] + (sigma > 0 ? noise(rng) : 0.0);
                if (rows) v += rows(y, x, c);
                if (columns) v += columns(x, y, c);
                const long v8 = std::lround(std::clamp(v, 0.0, 255.0));
                out[i] = static_cast<uint16_t>((v8 * 257) >> 1);
            }
    return out;
}

PSImage record(std::vector<uint16_t>& samples, int w, int h) {
    return PSImage{3, reinterpret_cast<uint8_t*>(samples.data()), w * 6, w, h, 1};
}

// Runs of 1 to 20 lines offset by 2 to 8 levels of either sign per channel, between gaps of 10
// to 110 lines (about 15 % of the lines banded).
constexpr zrtest::BandingDraw kRuns{0, 60, 1, 20, 2, 7, 10, 101};

Offsets fromTable(const std::vector<int>& t) {
    return [&t](int line, int, int c) { return double(t[3 * size_t(line) + c]); };
}

// The two ways a table comes: the library's estimate through its export, and the reference.
struct Arm {
    const char* name;
    std::function<std::vector<int32_t>(std::vector<uint16_t>&, int, int, bool)> table;
};

std::vector<Arm> arms(const Engine& engine) {
    return {{"median",
             [](std::vector<uint16_t>& s, int w, int h, bool columns) {
                 return zrref::plainBandingTable(record(s, w, h), columns, kBandingWidth);
             }},
            {"estimate", [&engine](std::vector<uint16_t>& s, int w, int h, bool columns) {
                 std::vector<int32_t> t(3 * size_t(columns ? w : h) + 32, 0);
                 ProgressInfo info{0, 0, nullptr, nullptr, 0};
                 const PSImage img = record(s, w, h);
                 if (engine.estimate(&info, &img, columns ? 2 : 1, kBandingWidth, t.data()) != 1)
                     fail("zrBandingEst failed");
                 t.resize(t.size() - 32);
                 return t;
             }}};
}

// The photo processed with the "Banding Cleanup" values (overall strength 0.45, shadows 0.2,
// recover detail 0.2, clean colour 0.3, black level 1), with the tables when given.
std::vector<uint16_t> cleanup(const Engine& engine, std::vector<uint16_t> samples, int w, int h,
                              const int32_t* rows, const int32_t* columns) {
    const float e = 0.45f * 0.15f;
    const NoiseParams levels{e, e, e, (1 + 7 * 0.2f) * e, e, 0.2f * 1.5f};
    ProgressInfo info{0, 100000, nullptr, nullptr, 0};
    PSImage img = record(samples, w, h);
    if (engine.reduce(&info, &img, &levels, 0, 0, 1, 0.3f * 0.05f, 1, 0, 0, rows, columns) != 1)
        fail("zrQuenvarQv4 failed");
    return samples;
}

struct Streaks {
    double worst = 0;
    int lines = 0;
};

// Whole-line shifts of `with` against `without`, every row and column and channel.
Streaks lineShifts(const std::vector<uint16_t>& with, const std::vector<uint16_t>& without, int w,
                   int h) {
    Streaks s;
    for (int c = 0; c < 3; ++c) {
        std::vector<double> rows(size_t(h), 0.0), columns(size_t(w), 0.0);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const size_t i = (size_t(y) * w + x) * 3 + c;
                const double d = (double(with[i]) - double(without[i])) / kLevel;
                rows[size_t(y)] += d / w;
                columns[size_t(x)] += d / h;
            }
        for (const std::vector<double>* lines : {&rows, &columns})
            for (double v : *lines) {
                s.worst = std::max(s.worst, std::abs(v));
                s.lines += std::abs(v) > kStreakLevels;
            }
    }
    return s;
}

// Squared banding left, in levels, on the banded lines and on all lines.
struct Left {
    double banded = 0, all = 0;
    long bandedLines = 0, lines = 0;
    // `truth` per line and channel (levels), `table` in working units.
    void add(const std::vector<double>& truth, const std::vector<int32_t>& table) {
        for (size_t i = 0; i < truth.size(); ++i) {
            const double e = truth[i] - table[i] / kLevel;
            all += e * e;
            ++lines;
            if (truth[i] == 0) continue;
            banded += e * e;
            ++bandedLines;
        }
    }
    double rmsBanded() const { return bandedLines ? std::sqrt(banded / bandedLines) : 0; }
    double rmsAll() const { return lines ? std::sqrt(all / lines) : 0; }
};

std::vector<double> levels(const std::vector<int>& t) {
    return std::vector<double>(t.begin(), t.end());
}

void pointOne(const Engine& engine, const std::vector<Arm>& as, const std::string& name,
              const HostImage& photo) {
    const int w = photo.width, h = photo.height;
    for (double sigma : {0.0, 5.0, 10.0, 25.0}) {
        std::vector<uint16_t> s = workingSamples(photo, sigma, 11 + unsigned(sigma), {}, {});
        const std::vector<uint16_t> off = cleanup(engine, s, w, h, nullptr, nullptr);
        std::printf("%-24s %5.0f", name.c_str(), sigma);
        for (const Arm& a : as) {
            const std::vector<int32_t> rows = a.table(s, w, h, false);
            const std::vector<int32_t> columns = a.table(s, w, h, true);
            const Streaks st =
                lineShifts(cleanup(engine, s, w, h, rows.data(), columns.data()), off, w, h);
            std::printf("   %7.2f %5d", st.worst, st.lines);
        }
        std::printf("\n");
    }
}

void pointTwo(const std::vector<Arm>& as, const std::string& name, const HostImage& photo,
              int draws) {
    const int w = photo.width, h = photo.height;
    for (double sigma : {0.0, 5.0, 10.0, 20.0}) {
        std::vector<Left> left(as.size());
        for (int d = 0; d < draws; ++d) {
            const unsigned seed = 100 * unsigned(d) + unsigned(sigma);
            const std::vector<int> rb = zrtest::syntheticBanding(h, 2 * seed + 1, kRuns);
            const std::vector<int> cb = zrtest::syntheticBanding(w, 2 * seed + 2, kRuns);
            std::vector<uint16_t> s =
                workingSamples(photo, sigma, seed + 7, fromTable(rb), fromTable(cb));
            for (size_t k = 0; k < as.size(); ++k) {
                left[k].add(levels(rb), as[k].table(s, w, h, false));
                left[k].add(levels(cb), as[k].table(s, w, h, true));
            }
        }
        std::printf("%-24s %5.0f", name.c_str(), sigma);
        for (const Left& l : left) std::printf("   %6.3f %6.3f", l.rmsBanded(), l.rmsAll());
        std::printf("   %6.3f\n", left.back().rmsBanded() / std::max(1e-9, left[0].rmsBanded()));
    }
}

void pointThree(const std::vector<Arm>& as, const std::string& name, const HostImage& photo) {
    const int w = photo.width, h = photo.height;
    const double sigma = 5;
    struct Pattern {
        const char* what;
        bool columns;
        std::function<double(int, int, int)> offset; // (line, along, channel)
        std::function<double(int, int)> truth;       // (line, channel): the line's mean offset
    };
    const std::vector<int> runs = zrtest::syntheticBanding(h, 77, kRuns);
    const auto ramp = [w](int x) { return 0.5 + double(x) / std::max(1, w - 1); };
    const std::vector<Pattern> patterns = {
        {"every 2nd column", true, [](int x, int, int) { return x % 2 ? 4.0 : 0.0; },
         [](int x, int) { return x % 2 ? 4.0 : 0.0; }},
        {"every 4th column", true, [](int x, int, int) { return x % 4 == 1 ? 4.0 : 0.0; },
         [](int x, int) { return x % 4 == 1 ? 4.0 : 0.0; }},
        {"rows growing along", false,
         [&](int y, int x, int c) { return runs[3 * size_t(y) + c] * ramp(x); },
         [&](int y, int c) { return double(runs[3 * size_t(y) + c]); }},
    };
    for (const Pattern& p : patterns) {
        std::vector<uint16_t> s = workingSamples(photo, sigma, 5, p.columns ? Offsets{} : p.offset,
                                                 p.columns ? p.offset : Offsets{});
        const int lines = p.columns ? w : h;
        std::vector<double> truth(3 * size_t(lines));
        for (int i = 0; i < lines; ++i)
            for (int c = 0; c < 3; ++c) truth[3 * size_t(i) + c] = p.truth(i, c);
        std::printf("%-24s %-20s", name.c_str(), p.what);
        for (const Arm& a : as) {
            Left l;
            l.add(truth, a.table(s, w, h, p.columns));
            std::printf("   %6.3f", l.rmsAll());
        }
        std::printf("\n");
    }
}

double estimateSeconds(const Engine& engine, const HostImage& photo, int repeat) {
    std::vector<uint16_t> s = workingSamples(photo, 5, 3, {}, {});
    std::vector<int32_t> rows(3 * size_t(photo.height) + 32), columns(3 * size_t(photo.width) + 32);
    const PSImage img = record(s, photo.width, photo.height);
    std::vector<double> times;
    for (int r = 0; r < repeat; ++r) {
        ProgressInfo info{0, 0, nullptr, nullptr, 0};
        const auto t0 = std::chrono::steady_clock::now();
        if (engine.estimate(&info, &img, 1, kBandingWidth, rows.data()) != 1 ||
            engine.estimate(&info, &img, 2, kBandingWidth, columns.data()) != 1)
            fail("zrBandingEst failed");
        times.push_back(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    int draws = 3, repeat = 5;
    std::vector<std::string> paths;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if ((a == "--draws" || a == "--repeat") && i + 1 < argc)
            (a == "--draws" ? draws : repeat) = std::max(1, std::stoi(argv[++i]));
        else if (a.rfind("--", 0) == 0)
            fail("unknown option " + a +
                 "; usage: banding_bench [--draws N] [--repeat N] PHOTO...");
        else
            paths.push_back(a);
    }
    if (paths.empty()) fail("usage: banding_bench [--draws N] [--repeat N] PHOTO...");

    void* lib = zrbench::loadEngine();
    const Engine engine{zrbench::engineEntry<BandingEstFn>(lib, "zrBandingEst"),
                        zrbench::engineEntry<QuenvarFn>(lib, "zrQuenvarQv4")};
    const std::vector<Arm> as = arms(engine);
    std::vector<HostImage> photos;
    std::vector<std::string> names;
    for (const std::string& p : paths) {
        photos.push_back(zrbench::readPhoto(p));
        if (photos.back().depth != 8) fail(p + ": give 8-bit photos");
        names.push_back(p.substr(p.rfind('/') + 1));
    }

    std::printf("1. Streaks on photos without banding: largest whole-line shift (levels) and "
                "lines over %.0f levels\n%-24s %5s   %13s   %13s\n",
                kStreakLevels, "photo", "sigma", as[0].name, as[1].name);
    for (size_t i = 0; i < photos.size(); ++i) pointOne(engine, as, names[i], photos[i]);

    std::printf("\n2. Synthetic banding, %d draws: RMS left on banded lines and on all lines "
                "(levels), ratio on banded lines\n%-24s %5s   %13s   %13s   %6s\n",
                draws, "photo", "sigma", as[0].name, as[1].name, "ratio");
    for (size_t i = 0; i < photos.size(); ++i) pointTwo(as, names[i], photos[i], draws);

    std::printf("\n3. Regular patterns, sigma 5: RMS left on all lines of the direction "
                "(levels)\n%-24s %-20s   %6s   %6s\n",
                "photo", "pattern", as[0].name, as[1].name);
    for (size_t i = 0; i < photos.size(); ++i) pointThree(as, names[i], photos[i]);

    std::printf("\nCost of the estimate (rows and columns), median of %d runs, %d threads\n",
                repeat, omp_get_max_threads());
    for (size_t i = 0; i < photos.size(); ++i) {
        const double s = estimateSeconds(engine, photos[i], repeat);
        const double mp = double(photos[i].width) * photos[i].height / 1e6;
        std::printf("%-24s %8.2f ms %8.2f ms/MP\n", names[i].c_str(), s * 1e3, s * 1e3 / mp);
    }
    return 0;
}
