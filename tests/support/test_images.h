// Test images: the sample photographs and synthetic photo-like scenes, with seeded noise.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zrtest {

// Packed RGB, 8 bits per sample.
struct Rgb8 {
    int width = 0, height = 0;
    std::vector<uint8_t> pixels; // width * height * 3
};

// Reads a photo from the test data folder (tests/data) as 8-bit RGB; fails the test if missing.
Rgb8 loadPhoto(const std::string& name);

// A photo-like scene on [0, 1]: smooth gradients, sharp-edged shapes, fine texture and saturated
// colours, channels interleaved (3 per pixel).
std::vector<float> syntheticScene(int width, int height, unsigned seed = 1);

// A textured 8-bit picture, like grass or gravel seen from above: mid-grey plus Gaussian noise
// smoothed over boxes of 5 x 5 and of 13 x 13 pixels, deviations amplitude / sqrt(5) and
// amplitude / sqrt(13) levels, the channels 10 levels apart. Fixed seed.
Rgb8 texturedPicture(int width, int height, float amplitude, unsigned seed);

// Adds Gaussian noise of standard deviation sigma (same units as the data), fixed seed.
void addGaussianNoise(std::vector<float>& data, float sigma, unsigned seed);

// A photo as the program keeps a loaded 8-bit file: packed 16-bit RGB samples, 8-bit v becoming
// (v * 257) >> 1 (so one 8-bit level is 128.5 units). Before that, Gaussian noise of sigma 8-bit
// levels (fixed seed) and, when given, an offset in 8-bit levels per row and per column and
// channel (entries 3i + c) are added and the sum is rounded to 8 bits, as a saved photo would be.
std::vector<uint16_t> noisyWorkingSamples(const Rgb8& photo, float sigma, unsigned seed,
                                          const std::vector<int>* rowOffsets = nullptr,
                                          const std::vector<int>* columnOffsets = nullptr);

// Packed 16-bit RGB samples (plane units, up to 32767) of 1200 x 300 pixels on which a line's
// channels stand differently: 14000 + 3000 sin(x / 90) plus Gaussian noise of 200 in every
// channel (fixed seed). Rows 60-63 are a grey band, +700 in all three channels, and the blue
// channel crosses bright objects there (+2500 over 45 % of the row), so that blue alone would
// call the row content. Rows 148-152 cross dark objects in red and green (-2500 over 55 % of the
// row, content), where blue alone is 700 darker along its whole length.
std::vector<uint16_t> channelsDisagreeSamples();
constexpr int kChannelsDisagreeWidth = 1200, kChannelsDisagreeHeight = 300;
// Checks a table of rows of those samples at banding width 20: the channels decided together, so
// rows 60-63 hold the band in all three channels (within 150: blue's own median leans toward
// its objects) and rows 148-152 nothing.
void expectChannelsDecidedTogether(const std::vector<int32_t>& rowTable);

// Quantises [0, 1] floats to 8-bit, and back.
std::vector<uint8_t> toBytes(const std::vector<float>& data);
std::vector<float> fromBytes(const std::vector<uint8_t>& data);

} // namespace zrtest
