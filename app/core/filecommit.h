// A file replaced only whole: written under a temporary name beside it with every write checked,
// flushed to the disk, read back, and only then renamed over the target. Whatever goes wrong, the
// temporary file goes and the target stays as it was. Images, preset files and the trace dump
// are all written this way.
//
// A save may run as root in a folder other users write to, so nothing of theirs may steer it:
// the target's folder is held open from the moment its path is resolved; in a sticky,
// world-writable folder a link is followed and a file replaced only when it is the saver's or the
// folder owner's (as the kernel's protected_symlinks and protected_regular do, whatever the
// machine's settings); only a regular file is replaced; the temporary file is read back through
// its own descriptor and is the saver's alone until it has its final name.
#pragma once

#include <QByteArray>
#include <QCryptographicHash>
#include <QString>

#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <string>

class FileCommit {
public:
    // `target`: the path asked for. Through a symbolic link (or a chain of them) the file it
    // names is replaced and the links stay.
    explicit FileCommit(const QString& target);
    // Removes the temporary file unless it was renamed over the target.
    ~FileCommit();
    FileCommit(const FileCommit&) = delete;
    FileCommit& operator=(const FileCommit&) = delete;

    // Resolves the target and makes the temporary file in its folder, held under an exclusive
    // lock while it lives; our own hidden temporary files of the same target that no live save
    // holds (a killed save's) are removed first, and nothing else. False when the target may not
    // be written (a read-only file, for root too; a folder, pipe, socket or device; another
    // user's file or link in a sticky shared folder) or the folder takes no new file.
    bool open();
    // Appends; false, with the system's reason, unless every byte was written.
    bool write(const void* data, size_t bytes);
    // The temporary file's path in the file system's encoding.
    const QByteArray& temporaryPath() const { return tempPath_; }

    // Looks at the written temporary file through `path` (which names its open descriptor);
    // false with the reason when it is not what was meant.
    using Check = std::function<bool(const QByteArray& path, std::string& why)>;
    // Syncs the temporary file, reads it back and compares it with what was written (length and
    // content), runs `check` on it, gives it an existing target's extended attributes (its access
    // control list included), renames it over the target, and then gives it the target's owner,
    // group and mode (as far as the system lets this user give them, never more access than
    // before). False, with the reason, at the first step that fails; up to the rename the target
    // is then untouched. False too when the name no longer holds the file saved once it was
    // handed over.
    bool commit(const Check& check = {});

    // The step that failed last.
    enum class Step { None, Open, Write, Close, ReadBack, Replace };
    Step failedStep() const { return step_; }
    // Why the last step failed: the system's text ("No space left on device") or the check's.
    const std::string& error() const { return error_; }

    // Test seam: the sink fails as a full disk would once `failAfterBytes` bytes are written
    // (the write that crosses the mark fails with `errorNumber`); after the sync the file loses
    // its last `lostTailBytes`, cut off or (lostAsHole) read as zeros, as when a file system
    // dropped a write. The defaults change nothing.
    struct Faults {
        int64_t failAfterBytes = -1;
        int errorNumber = 0;
        int64_t lostTailBytes = 0;
        bool lostAsHole = false;
    };
    static void setFaults(const Faults& faults);
    // Test seam: runs with the temporary file's path once its data is synced (to put something
    // else in its place); an empty function runs nothing.
    static void setAfterSync(std::function<void(const QByteArray& temporaryPath)> hook);
    // Test seam: runs with the path of the saved file once it has the target's owner, group and
    // mode (to move it away as that owner could); an empty function runs nothing.
    static void setAfterHandover(std::function<void(const QByteArray& path)> hook);

private:
    bool fail(Step step, const std::string& why);
    bool failWithErrno(Step step);
    bool resolve();
    bool mayReplace();
    void removeAbandonedTemporaries() const;
    bool createTemporary();
    bool holdsWhatWasWritten(std::string& why) const;
    bool holds(const QByteArray& name) const;
    bool stillOurs() const;
    bool carryAttributes();
    bool giveOwnershipAndMode();

    QString target_;
    int dirFd_ = -1;      // the target's folder, held from resolution on
    QByteArray dirPath_;  // its path, for messages
    QByteArray name_;     // the target's name in it
    QByteArray tempName_; // the temporary file's name in it
    QByteArray tempPath_;
    bool replacing_ = false;
    struct stat targetStat_ {};
    int targetFd_ = -1; // the file replaced, held (O_PATH) from the checks on
    int fd_ = -1;
    uint64_t size_ = 0; // bytes written
    QCryptographicHash written_{QCryptographicHash::Md5};
    bool committed_ = false;
    Step step_ = Step::None;
    std::string error_;
};

// Writes `bytes` as the whole file at `path` through a FileCommit. False with the reason in
// `why`.
bool commitFileBytes(const QString& path, const QByteArray& bytes, std::string& why);
