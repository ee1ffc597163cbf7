/*
 * Supplies test pictures and the steps that degrade them: photos from disk, drawn scenes,
 * textures, Gaussian noise and line offsets. Pictures are 8-bit RGB or floats meant for 0..1, and
 * the noisy samples for the engine are 16-bit values in 0..32767. Random content comes from a
 * seeded generator, so the number and order of draws are part of each picture: adding or moving
 * one changes the data that tests were tuned on.
 */
#include "test_images.h"

#include <OpenImageIO/imageio.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

namespace zrtest {

Rgb8 loadPhoto(const std::string& name) {
    Rgb8 img;
    const std::string path = std::string(ZR_TEST_DATA_DIR) + "/" + name;
    auto in = OIIO::ImageInput::open(path);
    if (!in) {
        ADD_FAILURE() << "cannot open " << path;
        return img;
    }
    const OIIO::ImageSpec& spec = in->spec();
    img.width = spec.width;
    img.height = spec.height;
    std::vector<uint8_t> all(static_cast<size_t>(spec.width) * spec.height * spec.nchannels);
    // ADD_FAILURE marks the test as failed but does not stop it, so the caller continues with an
    // image whose size is set and whose pixels are empty.
    if (!in->read_image(0, 0, 0, spec.nchannels, OIIO::TypeDesc::UINT8, all.data())) {
        ADD_FAILURE() << "cannot read " << path;
        return img;
    }
    img.pixels.resize(static_cast<size_t>(img.width) * img.height * 3);
    // The channel index is capped at the last one in the file: a grey image repeats its only
    // channel three times, and the alpha of an RGBA image is dropped.
    for (size_t i = 0; i < static_cast<size_t>(img.width) * img.height; ++i)
        for (int c = 0; c < 3; ++c)
            img.pixels[i * 3 + c] = all[i * spec.nchannels + std::min(c, spec.nchannels - 1)];
    return img;
}

std::vector<float> syntheticScene(int width, int height, unsigned seed) {
    std::vector<float> out(static_cast<size_t>(width) * height * 3);
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    struct Disc {
        float cx, cy, r, col[3];
    };
    std::vector<Disc> discs(6);
    for (Disc& d : discs) {
        d.cx = u(rng) * width;
        d.cy = u(rng) * height;
        d.r = (0.05f + 0.15f * u(rng)) * std::min(width, height);
        // The remainder keeps the index in 0..2 even if rounding makes the draw exactly 1.
        const int sat = static_cast<int>(u(rng) * 3) % 3; // one saturated channel
        for (int c = 0; c < 3; ++c) d.col[c] = c == sat ? 0.9f : 0.1f + 0.2f * u(rng);
    }
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const float fx = static_cast<float>(x) / width, fy = static_cast<float>(y) / height;
            float rgb[3] = {0.2f + 0.6f * fx, 0.3f + 0.4f * fy, 0.7f - 0.5f * fx * fy};
            // Discs are painted in order, so where they overlap the last one wins.
            for (const Disc& d : discs) {
                const float dx = x - d.cx, dy = y - d.cy;
                if (dx * dx + dy * dy < d.r * d.r)
                    for (int c = 0; c < 3; ++c) rgb[c] = d.col[c];
            }
            // Fine texture in the lower-right quarter.
            if (fx > 0.5f && fy > 0.5f) {
                // The waves repeat about every 7 pixels across and 9 down, and are added equally
                // to the three channels, on top of the discs as well.
                const float t = 0.08f * std::sin(x * 0.9f) * std::sin(y * 0.7f);
                for (float& v : rgb) v += t;
            }
            // A sharp bar across the top.
            if (fy > 0.1f && fy < 0.15f)
                for (float& v : rgb) v = 0.95f;
            for (int c = 0; c < 3; ++c)
                out[(static_cast<size_t>(y) * width + x) * 3 + c] =
                    std::min(std::max(rgb[c], 0.0f), 1.0f);
        }
    return out;
}

Rgb8 texturedPicture(int width, int height, float amplitude, unsigned seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<float> n(0.0f, 1.0f);
    const size_t count = static_cast<size_t>(width) * height;
    std::vector<float> grey(count, 120.0f), noise(count), along(count);
    // Two grain sizes are added to the same grey plane, each from freshly drawn noise.
    for (int r : {2, 6}) {
        // Sums over boxes of side 2r + 1 (ends repeated), scaled to a deviation of
        // amplitude / sqrt(2r + 1).
        for (float& v : noise) v = n(rng);
        const float side = static_cast<float>(2 * r + 1);
        // A sum of side * side unit deviates has a deviation of side. For r = 2 the scale is 0.089
        // * amplitude and the sum's deviation 5, which gives 0.447 * amplitude.
        const float scale = amplitude * std::sqrt(side) / (side * side);
        // The box sum is split into a pass along rows and one along columns, so the 13 x 13 box
        // needs 26 reads a pixel instead of 169. The second pass reads neighbouring rows of along,
        // so the first must be complete.
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                float sum = 0;
                for (int k = -r; k <= r; ++k)
                    sum += noise[static_cast<size_t>(y) * width + std::clamp(x + k, 0, width - 1)];
                along[static_cast<size_t>(y) * width + x] = sum;
            }
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                float sum = 0;
                for (int k = -r; k <= r; ++k)
                    sum += along[static_cast<size_t>(std::clamp(y + k, 0, height - 1)) * width + x];
                grey[static_cast<size_t>(y) * width + x] += sum * scale;
            }
    }
    Rgb8 img;
    img.width = width;
    img.height = height;
    img.pixels.resize(count * 3);
    // The channels share one texture and differ by a constant: a grey of 120 becomes 110, 120,
    // 130.
    for (size_t i = 0; i < count; ++i)
        for (int c = 0; c < 3; ++c)
            img.pixels[i * 3 + c] = static_cast<uint8_t>(
                std::lround(std::clamp(grey[i] + 10.0f * (c - 1), 0.0f, 255.0f)));
    return img;
}

void addGaussianNoise(std::vector<float>& data, float sigma, unsigned seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<float> n(0.0f, sigma);
    // Values are not clamped here and may leave 0..1; toBytes clamps them later.
    for (float& v : data) v += n(rng);
}

std::vector<uint16_t> noisyWorkingSamples(const Rgb8& photo, float sigma, unsigned seed,
                                          const std::vector<int>* rowOffsets,
                                          const std::vector<int>* columnOffsets) {
    std::mt19937 rng(seed);
    std::normal_distribution<float> n(0.0f, sigma);
    std::vector<uint16_t> out(photo.pixels.size());
    for (int y = 0; y < photo.height; ++y)
        for (int x = 0; x < photo.width; ++x)
            for (int c = 0; c < 3; ++c) {
                const size_t i = (static_cast<size_t>(y) * photo.width + x) * 3 + c;
                // Noise is drawn for each sample whether or not offsets are given, so one seed
                // yields the same noise with and without banding.
                float v = photo.pixels[i] + n(rng);
                // Offsets are in 8-bit levels, three entries a line, and are added before
                // clamping, so banding saturates at black and white.
                if (rowOffsets) v += (*rowOffsets)[3 * static_cast<size_t>(y) + c];
                if (columnOffsets) v += (*columnOffsets)[3 * static_cast<size_t>(x) + c];
                const long v8 = std::lround(std::min(std::max(v, 0.0f), 255.0f));
                // Multiplying by 257 and halving maps 0..255 onto 0..32767: 1 becomes 128 and 255
                // becomes 65535 >> 1 = 32767.
                out[i] = static_cast<uint16_t>((v8 * 257) >> 1);
            }
    return out;
}

std::vector<uint16_t> channelsDisagreeSamples() {
    const int w = kChannelsDisagreeWidth, h = kChannelsDisagreeHeight;
    std::mt19937 rng(5);
    std::normal_distribution<float> noise(0.0f, 200.0f);
    std::vector<uint16_t> out(static_cast<size_t>(w) * h * 3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c) {
                // A slow wave between 11000 and 17000 leaves room for the offsets below without
                // reaching the limits.
                float v = 14000 + 3000 * std::sin(x / 90.0f) + noise(rng);
                // The true band is 700 in every channel, but blue is raised by 3200 over 540
                // columns, which would mislead an estimate made from blue alone.
                if (y >= 60 && y <= 63)
                    v += c == 2 && (x < 250 || (x >= 700 && x < 990)) ? 3200 : 700;
                // Here blue is lowered along the whole row, as a band would be, while red and
                // green drop by 2500 over 660 columns and are unchanged elsewhere.
                if (y >= 148 && y <= 152) {
                    if (c == 2)
                        v -= 700;
                    else if (x < 330 || (x >= 500 && x < 830))
                        v -= 2500;
                }
                out[(static_cast<size_t>(y) * w + x) * 3 + c] =
                    static_cast<uint16_t>(std::clamp(std::lround(v), 0L, 32767L));
            }
    return out;
}

void expectChannelsDecidedTogether(const std::vector<int32_t>& rowTable) {
    // ASSERT returns from this function when the table is too short, so the loops below stay
    // within it.
    ASSERT_GE(rowTable.size(), 3u * kChannelsDisagreeHeight);
    const struct {
        const char* what;
        int first, last, offset;
    } lines[] = {
        {"grey band, blue across bright objects: corrected in every channel", 60, 63, 700},
        {"red and green across dark objects: blue's darker line is content too", 148, 152, 0},
    };
    // The band may be estimated anywhere in 550..850, but the content rows have a tolerance of 0:
    // any correction there fails.
    for (const auto& l : lines)
        for (int y = l.first; y <= l.last; ++y)
            for (int c = 0; c < 3; ++c)
                EXPECT_NEAR(rowTable[3 * static_cast<size_t>(y) + c], l.offset, l.offset ? 150 : 0)
                    << l.what << ", row " << y << " channel " << c;
}

std::vector<uint8_t> toBytes(const std::vector<float>& data) {
    std::vector<uint8_t> out(data.size());
    // Rounds to the nearest level after clamping, so 0.5 becomes 127.5 and then 128.
    for (size_t i = 0; i < data.size(); ++i)
        out[i] = static_cast<uint8_t>(std::lround(std::min(std::max(data[i], 0.0f), 1.0f) * 255));
    return out;
}

std::vector<float> fromBytes(const std::vector<uint8_t>& data) {
    std::vector<float> out(data.size());
    // The rounding in toBytes absorbs the float error of this division, so bytes survive a trip
    // through both functions.
    for (size_t i = 0; i < data.size(); ++i) out[i] = data[i] / 255.0f;
    return out;
}

} // namespace zrtest
