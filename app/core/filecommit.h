// A file replaced only whole: written under a temporary name beside it with every write checked,
// flushed to the disk, closed, read back, and only then renamed over the target. Whatever goes
// wrong, the temporary file goes and the target stays as it was. Images, preset files and the
// trace dump are all written this way.
#pragma once

#include <QByteArray>
#include <QCryptographicHash>
#include <QString>

#include <cstdint>
#include <functional>
#include <string>

class FileCommit {
public:
    // `target`: the path asked for. Through a symbolic link the file it names is replaced and
    // the link stays.
    explicit FileCommit(const QString& target);
    // Removes the temporary file unless it was renamed over the target.
    ~FileCommit();
    FileCommit(const FileCommit&) = delete;
    FileCommit& operator=(const FileCommit&) = delete;

    // Makes the temporary file in the target's folder, with an existing target's mode, owner and
    // group (as far as the system lets this user give them). False when the target may not be
    // written (an existing read-only file) or the folder takes no new file.
    bool open();
    // Appends; false, with the system's reason, unless every byte was written.
    bool write(const void* data, size_t bytes);
    // The temporary file's path in the file system's encoding.
    const QByteArray& temporaryPath() const { return tempPath_; }

    // Looks at the closed temporary file; false with the reason when it is not what was meant.
    using Check = std::function<bool(const QByteArray& path, std::string& why)>;
    // Syncs and closes the temporary file, reads it back and compares it with what was written
    // (length and content), runs `check` on it, and renames it over the target. False, with the
    // reason, at the first step that fails; the target is then untouched.
    bool commit(const Check& check = {});

    // Why the last step failed: the system's text ("No space left on device") or the check's.
    const std::string& error() const { return error_; }

    // Test seam: the sink fails as a full disk would once `failAfterBytes` bytes are written
    // (the write that crosses the mark fails with `errorNumber`); after the close the file loses
    // its last `lostTailBytes`, cut off or (lostAsHole) read as zeros, as when a file system
    // dropped a write. The defaults change nothing.
    struct Faults {
        int64_t failAfterBytes = -1;
        int errorNumber = 0;
        int64_t lostTailBytes = 0;
        bool lostAsHole = false;
    };
    static void setFaults(const Faults& faults);

private:
    bool fail(const std::string& why);
    bool failWithErrno();
    bool holdsWhatWasWritten(std::string& why) const;

    QString target_;
    QByteArray targetPath_; // resolved, in the file system's encoding
    QByteArray tempPath_;
    int fd_ = -1;
    uint64_t size_ = 0; // bytes written
    QCryptographicHash written_{QCryptographicHash::Md5};
    bool committed_ = false;
    std::string error_;
};

// Writes `bytes` as the whole file at `path` through a FileCommit. False with the reason in
// `why`.
bool commitFileBytes(const QString& path, const QByteArray& bytes, std::string& why);
