/*
 * Weighs the memory an image of a given width and height will need against what the system can
 * give, both in bytes. The available figure comes from an installed query if there is one,
 * otherwise from the meminfo text checked against the kernel's own account, with that account
 * alone as the fallback. The query and the sources sit in function-local statics, so what a setter
 * installs holds for later calls until it is replaced. Sums and products of reported figures stop
 * at the 64-bit maximum instead of wrapping to a small number.
 */
#include "imagememory.h"

#include <QFile>

#include <sys/sysinfo.h>

#include <algorithm>
#include <cstdio>
#include <limits>

namespace {

std::function<std::optional<MemoryFigures>()>& queryOverride() {
    static std::function<std::optional<MemoryFigures>()> query;
    return query;
}

MemorySources& sources() {
    static MemorySources s;
    return s;
}

constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();

uint64_t saturatedSum(uint64_t a, uint64_t b) {
    // Tested before adding, since the unsigned sum would wrap: a = kMax - 1 with b = 3 exceeds
    // kMax - 3 and gives kMax.
    return a > kMax - b ? kMax : a + b;
}

uint64_t saturatedProduct(uint64_t a, uint64_t b) {
    return b != 0 && a > kMax / b ? kMax : a * b;
}

std::optional<QByteArray> procMeminfo() {
    QFile meminfo(QStringLiteral("/proc/meminfo"));
    if (!meminfo.open(QIODevice::ReadOnly)) return std::nullopt;
    return meminfo.readAll();
}

std::optional<KernelMemory> kernelMemory() {
    struct sysinfo info;
    if (::sysinfo(&info) != 0) return std::nullopt;
    // sysinfo counts in blocks of mem_unit bytes; a unit of 0 is taken as 1 so the figures do not
    // all become 0.
    const uint64_t unit = info.mem_unit ? info.mem_unit : 1;
    return KernelMemory{
        saturatedProduct(uint64_t(info.totalram), unit),
        saturatedProduct(uint64_t(info.totalswap), unit),
        {saturatedProduct(saturatedSum(uint64_t(info.freeram), uint64_t(info.bufferram)), unit),
         saturatedProduct(uint64_t(info.freeswap), unit)}};
}

std::optional<MemoryFigures> systemFigures() {
    const MemorySources& from = sources();
    // An installed source that returns nothing counts as an unreadable file; the real one is not
    // tried instead.
    const std::optional<QByteArray> text = from.meminfo ? from.meminfo() : procMeminfo();
    const std::optional<KernelMemory> kernel = from.kernel ? from.kernel() : kernelMemory();
    if (std::optional<MemoryFigures> figures = text ? memoryFiguresOf(*text, kernel) : std::nullopt)
        return figures;
    // Without a figure the check would be off, and a tiny file declaring a huge size would be
    // allocated before it is found out.
    std::fputs("No usable MemAvailable in /proc/meminfo: the memory check takes the kernel's "
               "figures (free memory, buffers and free swap)\n",
               stderr);
    if (!kernel) return std::nullopt;
    return kernel->free;
}

} // namespace

std::optional<MemoryFigures> memoryFiguresOf(const QByteArray& meminfo,
                                             const std::optional<KernelMemory>& kernel) {
    // "MemAvailable:   23858300 kB"
    const auto bytesOf = [](const QByteArray& line, int keyLength) -> std::optional<uint64_t> {
        // The key length includes the colon, so the example leaves "23858300" and "kB". value()
        // yields an empty field where one is missing, so a line cut short is refused by the test
        // below.
        const QList<QByteArray> fields = line.mid(keyLength).simplified().split(' ');
        bool ok = false;
        const uint64_t kib = fields.value(0).toULongLong(&ok);
        if (!ok || fields.value(1) != "kB") return std::nullopt;
        return saturatedProduct(kib, 1024);
    };
    // If a key repeats, its last line wins, even when that one is unreadable.
    std::optional<uint64_t> available;
    std::optional<uint64_t> total;
    uint64_t swapTotal = 0;
    uint64_t swapFree = 0;
    for (const QByteArray& line : meminfo.split('\n')) {
        if (line.startsWith("MemAvailable:"))
            available = bytesOf(line, 13);
        else if (line.startsWith("MemTotal:"))
            total = bytesOf(line, 9);
        else if (line.startsWith("SwapTotal:"))
            swapTotal = bytesOf(line, 10).value_or(0);
        else if (line.startsWith("SwapFree:"))
            swapFree = bytesOf(line, 9).value_or(0);
    }
    // Nothing available, or more than the machine has, is no figure: the first would refuse every
    // photo, the second let through any size a header declares. The text's totals are no judge
    // when they are absurd themselves: the kernel's own are.
    if (!total) return std::nullopt;
    uint64_t machine = saturatedSum(*total, swapTotal);
    if (kernel) {
        machine = std::min(machine, saturatedSum(kernel->total, kernel->swapTotal));
        swapTotal = std::min(swapTotal, kernel->swapTotal);
    }
    if (!available || *available == 0 || *available > machine) return std::nullopt;
    // swapTotal may already be lowered to the kernel's: 6 GB free of a stated 8 GB counts as 0 if
    // the kernel has 2 GB.
    if (swapFree > swapTotal) swapFree = 0;
    return MemoryFigures{*available, swapFree};
}

uint64_t imageMemoryNeed(int64_t width, int64_t height) {
    if (width <= 0 || height <= 0) return kImageFixedBytes;
    const uint64_t pixels = uint64_t(width) * uint64_t(height);
    // A size no file can declare (each side fits 32 bits); saturated all the same.
    if (pixels > (kMax - kImageFixedBytes) / kImageBytesPerPixel) return kMax;
    // 6000 x 4000 pixels: 24,000,000 x 54 + 268,435,456 = 1,564,435,456 bytes, which memoryText
    // shows as "1.5 GB".
    return pixels * kImageBytesPerPixel + kImageFixedBytes;
}

bool withinEngineLimits(int64_t width, int64_t height) {
    constexpr int64_t maxInt = std::numeric_limits<int32_t>::max();
    constexpr int64_t widestRowBytes = 16; // four 32-bit floats a pixel
    // The side limits come first and keep the 64-bit product from overflowing. A square of 46340
    // passes, one of 46341 does not.
    return width > 0 && height > 0 && width <= (maxInt - 64) / widestRowBytes && height <= maxInt &&
           width * height <= maxInt;
}

std::optional<uint64_t> availableMemory() {
    const auto& query = queryOverride();
    const std::optional<MemoryFigures> figures = query ? query() : systemFigures();
    if (!figures) return std::nullopt;
    return saturatedSum(figures->available, figures->swapFree);
}

void setMemoryFiguresQuery(std::function<std::optional<MemoryFigures>()> query) {
    queryOverride() = std::move(query);
}

void setMemorySources(MemorySources from) {
    sources() = std::move(from);
}

QString memoryText(uint64_t bytes) {
    const double mb = double(bytes) / (1024.0 * 1024.0);
    if (mb < 1024.0) return QStringLiteral("%1 MB").arg(qRound64(mb));
    return QStringLiteral("%1 GB").arg(mb / 1024.0, 0, 'f', 1);
}
