#include "imagememory.h"

#include <QFile>

#include <limits>

namespace {

std::function<std::optional<uint64_t>()>& queryOverride() {
    static std::function<std::optional<uint64_t>()> query;
    return query;
}

std::optional<uint64_t> memAvailableOfProc() {
    QFile meminfo(QStringLiteral("/proc/meminfo"));
    if (!meminfo.open(QIODevice::ReadOnly)) return std::nullopt;
    // "MemAvailable:   23858300 kB"
    for (const QByteArray& line : meminfo.readAll().split('\n')) {
        if (!line.startsWith("MemAvailable:")) continue;
        const QList<QByteArray> fields = line.mid(13).simplified().split(' ');
        bool ok = false;
        const uint64_t kib = fields.value(0).toULongLong(&ok);
        if (ok && fields.value(1) == "kB") return kib * 1024;
    }
    return std::nullopt;
}

} // namespace

uint64_t imageMemoryNeed(int64_t width, int64_t height) {
    if (width <= 0 || height <= 0) return kImageFixedBytes;
    const uint64_t pixels = uint64_t(width) * uint64_t(height);
    // A size no file can declare (each side fits 32 bits); saturated all the same.
    if (pixels > (std::numeric_limits<uint64_t>::max() - kImageFixedBytes) / kImageBytesPerPixel)
        return std::numeric_limits<uint64_t>::max();
    return pixels * kImageBytesPerPixel + kImageFixedBytes;
}

bool withinEngineLimits(int64_t width, int64_t height) {
    constexpr int64_t maxInt = std::numeric_limits<int32_t>::max();
    constexpr int64_t widestRowBytes = 16; // four 32-bit floats a pixel
    return width > 0 && height > 0 && width <= (maxInt - 64) / widestRowBytes && height <= maxInt &&
           width * height <= maxInt;
}

std::optional<uint64_t> availableMemory() {
    const auto& query = queryOverride();
    return query ? query() : memAvailableOfProc();
}

void setAvailableMemoryQuery(std::function<std::optional<uint64_t>()> query) {
    queryOverride() = std::move(query);
}

QString memoryText(uint64_t bytes) {
    const double mb = double(bytes) / (1024.0 * 1024.0);
    if (mb < 1024.0) return QStringLiteral("%1 MB").arg(qRound64(mb));
    return QStringLiteral("%1 GB").arg(mb / 1024.0, 0, 'f', 1);
}
