// The benchmarks' photo-like test image in the engine's host layout, made the same way every
// time so that their checksums can be compared from run to run.
#pragma once

#include "zriquenvar50.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

namespace zrbench {

// Packed RGB in the engine's host layout: 8-bit, or 16-bit with 0..32768.
struct HostImage {
    int width = 0, height = 0, depth = 8;
    std::vector<uint8_t> bytes;
    int rowBytes() const { return width * 3 * (depth / 8); }
    PSImage record() {
        return PSImage{depth == 8 ? 1 : 3, bytes.data(), rowBytes(), width, height, 0};
    }
    double sample(size_t i) const {
        return depth == 8 ? bytes[i] : reinterpret_cast<const uint16_t*>(bytes.data())[i];
    }
    size_t samples() const { return size_t(width) * height * 3; }
    double peak() const { return depth == 8 ? 255.0 : 32768.0; }
};

inline void setSample(HostImage& img, size_t i, double v) {
    v = std::min(img.peak(), std::max(0.0, v));
    if (img.depth == 8)
        img.bytes[i] = static_cast<uint8_t>(std::lround(v));
    else
        reinterpret_cast<uint16_t*>(img.bytes.data())[i] = static_cast<uint16_t>(std::lround(v));
}

// A photo-like scene: gradients, sharp-edged discs in saturated colours, fine texture, and a
// little sensor-like noise.
inline HostImage makeScene(double megapixels, int depth) {
    HostImage img;
    img.depth = depth;
    img.width = static_cast<int>(std::sqrt(megapixels * 1e6 * 1.5));
    img.height = static_cast<int>(megapixels * 1e6 / img.width);
    img.bytes.resize(img.samples() * (depth / 8));
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    struct Disc {
        float x, y, r, c[3];
    };
    std::vector<Disc> discs(24);
    for (Disc& d : discs) {
        d.x = u(rng) * img.width;
        d.y = u(rng) * img.height;
        d.r = (0.02f + 0.08f * u(rng)) * img.height;
        for (float& c : d.c) c = u(rng) < 0.3f ? 0.9f : 0.15f + 0.4f * u(rng);
    }
    std::normal_distribution<float> noise(0.0f, 0.02f);
    for (int y = 0; y < img.height; ++y)
        for (int x = 0; x < img.width; ++x) {
            const float fx = float(x) / img.width, fy = float(y) / img.height;
            float rgb[3] = {0.2f + 0.6f * fx, 0.3f + 0.4f * fy, 0.7f - 0.5f * fx * fy};
            for (const Disc& d : discs)
                if ((x - d.x) * (x - d.x) + (y - d.y) * (y - d.y) < d.r * d.r)
                    std::copy(d.c, d.c + 3, rgb);
            const float tex =
                fx > 0.5f && fy > 0.5f ? 0.06f * std::sin(x * 0.9f) * std::sin(y * 0.7f) : 0;
            for (int c = 0; c < 3; ++c)
                setSample(img, (size_t(y) * img.width + x) * 3 + c,
                          (rgb[c] + tex + noise(rng)) * img.peak());
        }
    return img;
}

} // namespace zrbench
