// A small file system of its own for one test: a tmpfs mounted in the test's temporary folder
// and filled until only a little room is left, so that writes fail part-way as on a full disk.
// Mounting needs root (CI runs as root); where it is not allowed the test skips.
#pragma once

#include <QString>

namespace zrqtest {

class SmallDisk {
public:
    // Mounts a tmpfs of `sizeBytes` at a new folder `name` of the test's temporary folder.
    explicit SmallDisk(const QString& name, qint64 sizeBytes = 1 << 20);
    // Unmounts (lazily, so that files still open do not keep it).
    ~SmallDisk();
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    bool mounted() const { return mounted_; }
    // Why it is not mounted: the system's reason.
    const QString& refusal() const { return refusal_; }
    const QString& path() const { return path_; }
    // Fills the disk with a file of its own until about `freeBytes` are left (to the page).
    bool fillLeaving(qint64 freeBytes);
    // Mounts it again read-only.
    bool makeReadOnly();

private:
    QString path_;
    QString refusal_;
    bool mounted_ = false;
};

} // namespace zrqtest

// Skips the test unless the disk is mounted.
#define ZRQ_REQUIRE_SMALL_DISK(disk)                                                               \
    do {                                                                                           \
        if (!(disk).mounted())                                                                     \
            QSKIP(                                                                                 \
                qPrintable(QStringLiteral("no tmpfs may be mounted here: ") + (disk).refusal()));  \
    } while (false)
