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

// Adds Gaussian noise of standard deviation sigma (same units as the data), fixed seed.
void addGaussianNoise(std::vector<float>& data, float sigma, unsigned seed);

// Quantises [0, 1] floats to 8-bit, and back.
std::vector<uint8_t> toBytes(const std::vector<float>& data);
std::vector<float> fromBytes(const std::vector<uint8_t>& data);

} // namespace zrtest
