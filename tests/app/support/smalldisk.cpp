/*
 * Mounts a tmpfs of limited size, fills it to a chosen level or turns it read-only. The
 * constructor does not fail when mounting is refused but keeps the reason, and the later calls
 * then return false.
 */
#include "smalldisk.h"

#include "zrqtest.h"

#include <QDir>
#include <QFile>

#include <sys/mount.h>
#include <sys/statvfs.h>

#include <cerrno>
#include <cstring>

namespace zrqtest {

SmallDisk::SmallDisk(const QString& name, qint64 sizeBytes)
    : path_(environment().root() + QLatin1Char('/') + name) {
    QDir().mkpath(path_);
    const QByteArray options = "size=" + QByteArray::number(sizeBytes) + ",mode=0755";
    if (::mount("zrqtest", QFile::encodeName(path_).constData(), "tmpfs", MS_NOSUID | MS_NODEV,
                options.constData()) == 0)
        mounted_ = true;
    else
        refusal_ = QString::fromLocal8Bit(std::strerror(errno));
}

SmallDisk::~SmallDisk() {
    if (mounted_) ::umount2(QFile::encodeName(path_).constData(), MNT_DETACH);
}

bool SmallDisk::fillLeaving(qint64 freeBytes) {
    struct statvfs fs;
    if (!mounted_ || ::statvfs(QFile::encodeName(path_).constData(), &fs) != 0) return false;
    // Counts what is open to unprivileged writers. With 1048576 bytes available and 8192 to leave,
    // the filler gets 1040384.
    const qint64 available = qint64(fs.f_bavail) * qint64(fs.f_frsize);
    if (available <= freeBytes) return true;
    QFile filler(path_ + QStringLiteral("/.filler"));
    if (!filler.open(QIODevice::WriteOnly)) return false;
    const QByteArray block(int(available - freeBytes), 'f');
    // flush() pushes out what QFile still buffers, so a lack of room shows in the result.
    return filler.write(block) == block.size() && filler.flush();
}

bool SmallDisk::makeReadOnly() {
    // A remount sets the flags anew, so those of the first mount are repeated.
    return mounted_ && ::mount(nullptr, QFile::encodeName(path_).constData(), nullptr,
                               MS_REMOUNT | MS_RDONLY | MS_NOSUID | MS_NODEV, nullptr) == 0;
}

} // namespace zrqtest
