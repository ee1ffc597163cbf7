// What an opened image costs in memory, decided from the file's header before anything is
// allocated: the program's copies and the engine's working set against the memory the system has
// available, and the engine's 32-bit sizes.
#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

// Bytes per pixel of an image in the standalone road (16-bit engine layout), at its peak:
// held while it is open: the engine layout 6, its alpha plane 2, the source and view images of
// the preview 4 + 4; on top at the worst moment, a save: the processed copy 6, the working image
// 8, the output image 8 and its turned copy 8 (four 16-bit channels), the coded file 8. Loading
// (16 more) and the full-size processing (the copy 6 plus the engine's 11, measured with
// engine_bench: 10.3 bytes per pixel over 4 to 24 megapixels) stay below the save. Measured on
// the program (peak resident memory over 3 and 24 megapixels, opened, processed and saved): a
// 16-bit RGBA TIFF turned by its orientation 46.7 bytes per pixel, an 8-bit JPEG 35.2.
constexpr uint64_t kImageBytesPerPixel = 16 + 38;
// What the engine takes whatever the size (its tables and tile buffers; engine_bench: about
// 110 MB at 4 threads), and the program's own working memory besides the image (the program
// above: about 290 MB at 3 megapixels less their pixels).
constexpr uint64_t kImageFixedBytes = uint64_t(256) << 20;

// The memory an image of width x height pixels needs in the program.
uint64_t imageMemoryNeed(int64_t width, int64_t height);

// Within the engine's 32-bit sizes: rows of four 32-bit floats a pixel within a signed 32-bit
// row step, and a pixel count within a signed 32-bit count.
bool withinEngineLimits(int64_t width, int64_t height);

// What the system reports of its memory, in bytes.
struct MemoryFigures {
    uint64_t available = 0; // what it can give without swapping ("MemAvailable")
    uint64_t swapFree = 0;  // unused swap space ("SwapFree"; 0 without swap)
};
// The kernel's own account of its memory (sysinfo), in bytes.
struct KernelMemory {
    uint64_t total = 0;     // the machine's memory
    uint64_t swapTotal = 0; // its swap space
    MemoryFigures free;     // free memory and buffers, free swap
};
// The figures of a /proc/meminfo text; none without a usable "MemAvailable" (missing, not a
// number, not in kB, 0, above "MemTotal" and "SwapTotal" together, or without a "MemTotal" to
// tell). With the kernel's account, above the kernel's memory and swap together too: the text's
// totals alone would vouch for any figure when they are absurd themselves. A "SwapFree" above
// "SwapTotal" (or the kernel's swap) counts as none. Figures too large for 64 bits are saturated.
std::optional<MemoryFigures> memoryFiguresOf(const QByteArray& meminfo,
                                             const std::optional<KernelMemory>& kernel = {});

// The memory an image may take: the available memory and the free swap together (a photo that
// fits only with the swap opens, more slowly). Without a usable /proc/meminfo the kernel's own
// figures count (free memory and buffers, free swap), which standard error says. None when
// neither can be told.
std::optional<uint64_t> availableMemory();
// Replaces the system's figures (tests); an empty function restores them.
void setMemoryFiguresQuery(std::function<std::optional<MemoryFigures>()> query);
// Replaces where the figures come from (tests): the text of /proc/meminfo (none: it cannot be
// read) and the kernel's account (sysinfo). Empty functions restore the system's.
struct MemorySources {
    std::function<std::optional<QByteArray>()> meminfo;
    std::function<std::optional<KernelMemory>()> kernel;
};
void setMemorySources(MemorySources sources);

// "1.4 GB", "512 MB": a size for a message, in units of 1024.
QString memoryText(uint64_t bytes);
