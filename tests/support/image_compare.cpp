/*
 * Turns comparison results into PSNR and readable text, and writes byte images to a folder named
 * by the environment.
 */
#include "image_compare.h"

#include <cstdio>
#include <cstdlib>
#include <limits>

namespace zrtest {

double CompareResult::psnr(double peak) const {
    // Identical images would divide by zero. Otherwise a peak of 255 with an RMS error of 2.55
    // gives 40 dB.
    if (rmsError <= 0) return std::numeric_limits<double>::infinity();
    return 20.0 * std::log10(peak / rmsError);
}

std::ostream& operator<<(std::ostream& os, const CompareResult& r) {
    return os << "max " << r.maxError << " at (" << r.maxX << ", " << r.maxY << ") channel "
              << r.maxChannel << ", mean " << r.meanError << ", mean abs " << r.meanAbsError
              << ", rms " << r.rmsError << ", over threshold " << r.overThreshold << " of "
              << r.samples;
}

void dumpBytes(const std::string& name, const std::vector<uint8_t>& bytes, int width, int height,
               int channels) {
    const char* dir = std::getenv("ZR_TEST_DUMP");
    // An unset or empty variable disables dumping, and a file that cannot be opened is skipped
    // silently, so dumping does not fail a test.
    if (!dir || !*dir) return;
    const std::string path = std::string(dir) + "/" + name + (channels == 3 ? ".ppm" : ".pgm");
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return;
    std::fprintf(f, "P%d\n%d %d\n255\n", channels == 3 ? 6 : 5, width, height);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

} // namespace zrtest
