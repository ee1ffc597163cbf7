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

// Quantises [0, 1] floats to 8-bit, and back.
std::vector<uint8_t> toBytes(const std::vector<float>& data);
std::vector<float> fromBytes(const std::vector<uint8_t>& data);

} // namespace zrtest
