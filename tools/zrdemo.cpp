// Reads a photo, takes it through the noise-normalising tables into padded luma/colour-difference
// planes and back, writes the result and prints how far it moved.
//
//   zrdemo INPUT [OUTPUT] [--noise LEVEL]
#include "NoiseNormalize.h"

#include <OpenImageIO/imageio.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

// Measures what the conversion to noise-normalised planes and back costs an 8-bit picture. The
// photo is read as 8-bit samples and brought to three channels, one set of tables is filled for
// the given noise level, and zrRGBToYUV and zrYUVToRGB run one after the other on the same planes
// and tables. The result is compared with the input sample by sample, and is written out only when
// an output name was given. Wrong usage returns 2, a failed read or write 1.
int main(int argc, char** argv) {
    std::string input, output;
    float noise = 0.02f;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--noise") && i + 1 < argc)
            noise = std::stof(argv[++i]);
        else if (input.empty())
            input = argv[i];
        else
            output = argv[i];
    }
    if (input.empty()) {
        std::fprintf(stderr, "usage: zrdemo INPUT [OUTPUT] [--noise LEVEL]\n");
        return 2;
    }
    auto in = OIIO::ImageInput::open(input);
    if (!in) {
        std::fprintf(stderr, "zrdemo: cannot open %s\n", input.c_str());
        return 1;
    }
    const OIIO::ImageSpec spec = in->spec();
    const int w = spec.width, h = spec.height, nc = spec.nchannels;
    std::vector<uint8_t> all(size_t(w) * h * nc), rgb(size_t(w) * h * 3);
    if (!in->read_image(0, 0, 0, nc, OIIO::TypeDesc::UINT8, all.data())) {
        std::fprintf(stderr, "zrdemo: cannot read %s\n", input.c_str());
        return 1;
    }
    // A single-channel photo gives the same value in red, green and blue; channels after the third
    // are dropped.
    for (size_t i = 0; i < size_t(w) * h; ++i)
        for (int c = 0; c < 3; ++c) rgb[i * 3 + c] = all[i * nc + std::min(c, nc - 1)];

    // The vectors own the memory that the tables point into, so they must live as long as the
    // tables are used.
    std::vector<int16_t> fwd(kNoiseTableSize), inv(kNoiseTableSize);
    NoiseNormTables tables;
    tables.forward = fwd.data();
    tables.inverse = inv.data();
    // The time covers table setup, plane allocation and both conversions, but not reading or
    // writing files.
    const auto t0 = std::chrono::steady_clock::now();
    const float normalised = tables.setup(noise, noise, noise, 0.95f);
    NoiseNormTables* t3[3] = {&tables, &tables, &tables};
    // Padded as the noise-reduction call pads: at least 48 pixels a side, multiple of 16.
    const int pw = std::max(256, 16 * ((w + 96) / 16) + 16);
    // A height of 1000 gives 16 * 68 + 16 = 1104; small pictures are raised to 256.
    const int ph = std::max(256, 16 * ((h + 96) / 16) + 16);
    std::unique_ptr<GIMG<short>> planes[3];
    IMG<short, 1>* p[3];
    for (int c = 0; c < 3; ++c) {
        planes[c] = std::make_unique<GIMG<short>>(pw, ph);
        p[c] = planes[c].get();
    }
    std::vector<uint8_t> out(rgb.size());
    zrRGBToYUV(rgb.data(), w * 3, w, h, p, t3);
    zrYUVToRGB(p, out.data(), w * 3, w, h, t3);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();

    double sumSq = 0, bias = 0;
    int maxErr = 0;
    for (size_t i = 0; i < rgb.size(); ++i) {
        // The difference keeps its sign, so errors in both directions cancel in the bias but not
        // in the rms.
        const int d = int(out[i]) - int(rgb[i]);
        sumSq += double(d) * d;
        bias += d;
        maxErr = std::max(maxErr, std::abs(d));
    }
    std::printf("%s: %d x %d, normalised noise %.4f, round trip max error %d, bias %.4f, "
                "rms %.4f, %.1f ms\n",
                input.c_str(), w, h, normalised, maxErr, bias / rgb.size(),
                std::sqrt(sumSq / rgb.size()), seconds * 1000);
    if (!output.empty()) {
        auto o = OIIO::ImageOutput::create(output);
        OIIO::ImageSpec os(w, h, 3, OIIO::TypeDesc::UINT8);
        if (!o || !o->open(output, os) || !o->write_image(OIIO::TypeDesc::UINT8, out.data())) {
            std::fprintf(stderr, "zrdemo: cannot write %s\n", output.c_str());
            return 1;
        }
        o->close();
        std::printf("wrote %s\n", output.c_str());
    }
    return 0;
}
