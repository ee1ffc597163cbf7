// A file replaced only whole: written under a temporary name beside it with every write checked,
// flushed to the disk, read back, and only then renamed over the target. Whatever goes wrong
// before the rename, the temporary file goes and the target stays as it was. Images, preset files
// and the trace dump are all written this way.
//
// A save may run as root in a folder other users write to, so nothing of theirs may steer it:
// the target's folder is held open from the moment its path is resolved; in a sticky,
// world-writable folder a link is followed and a file replaced only when it is the saver's or the
// folder owner's (as the kernel's protected_symlinks and protected_regular do, whatever the
// machine's settings); only a regular file is replaced; the temporary file is read back through
// its own descriptor. The rules hold until the rename: a new name is installed without replacing
// anything, and an existing target must still be the file checked at the start.
#pragma once

#include <QByteArray>
#include <QCryptographicHash>
#include <QString>

#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

// Which file a name holds: its device and inode. One taken from a descriptor also keeps the file
// open (without any access) while it lives, so that its inode is not given to a file made in its
// place.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    std::shared_ptr<const int> hold;
    bool known() const { return inode != 0; }
    bool operator==(const FileIdentity& o) const { return device == o.device && inode == o.inode; }
    bool operator!=(const FileIdentity& o) const { return !(*this == o); }
};
FileIdentity identityOf(const struct stat& st);
// The identity of the file open at `fd`, held; unknown when it cannot be told.
FileIdentity heldIdentity(int fd);

class FileCommit {
public:
    // `target`: the path asked for. Through a symbolic link (or a chain of them) the file it
    // names is replaced and the links stay.
    explicit FileCommit(const QString& target);
    // Removes the temporary file unless it was renamed over the target.
    ~FileCommit();
    FileCommit(const FileCommit&) = delete;
    FileCommit& operator=(const FileCommit&) = delete;

    // Binds the save to a file seen before (the photo that was opened): the target is replaced
    // only while its name, links followed, still leads to that very file. Call before open().
    void requireFile(const FileIdentity& opened) { required_ = opened; }

    // Resolves the target and makes the temporary file in its folder, held under an exclusive
    // lock while it lives; our own hidden temporary files of the same target that no live save
    // holds (a killed save's) are removed first, and nothing else. False when the target may not
    // be written (a read-only file, for root too; a folder, pipe, socket or device; another
    // user's file or link in a sticky shared folder; a file the sticky folder lets only others
    // replace; not the file required), or the folder takes no new file or lets none be replaced
    // (append-only). Every reason names the file or folder.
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
    // control list included; not those that vouch for the old content) and then its owner, group
    // and mode (as far as the system lets this user give them, never more access than before), or
    // a new file what its folder gives a new file (the default access list, else the umask).
    // Then, the target still being the file checked at the start (or a new name still free), it
    // takes the target's name. False, with the reason, at the first step that fails; up to the
    // rename the target is untouched and the temporary file removed (a temporary file that cannot
    // be removed is named). A step after the rename that fails says that the target was replaced
    // and what is lost.
    bool commit(const Check& check = {});

    // The step that failed last.
    enum class Step { None, Open, Write, Close, ReadBack, Replace };
    Step failedStep() const { return step_; }
    // Why the last step failed: the system's text ("No space left on device") or the check's.
    const std::string& error() const { return error_; }
    // The file the target's name held when the save began (unknown for a new name), and the file
    // it holds after a commit.
    FileIdentity replaced() const;
    FileIdentity saved() const { return saved_; }

    // Test seam: the sink fails as a full disk would once `failAfterBytes` bytes are written
    // (the write that crosses the mark fails with `errorNumber`); after the sync the file loses
    // its last `lostTailBytes`, cut off or (lostAsHole) read as zeros, as when a file system
    // dropped a write. The defaults change nothing.
    // Further steps fail with an error number as the system would: the handover of owner and
    // mode (`handoverError`); the rename that keeps an existing name (`noReplaceError`, EINVAL as
    // on a file system without it) and the hard link taking its place (`linkError`); the removal
    // of the temporary name after that link (`unlinkError`); reading or setting one extended
    // attribute (`attribute`, `attributeReadError`, `attributeSetError`).
    struct Faults {
        int64_t failAfterBytes = -1;
        int errorNumber = 0;
        int64_t lostTailBytes = 0;
        bool lostAsHole = false;
        int handoverError = 0;
        int noReplaceError = 0;
        int linkError = 0;
        int unlinkError = 0;
        std::string attribute = {};
        int attributeReadError = 0;
        int attributeSetError = 0;
    };
    static void setFaults(const Faults& faults);
    // Test seam: runs with the temporary file's path once its data is synced (to put something
    // else in its place, or at the target's); an empty function runs nothing.
    static void setAfterSync(std::function<void(const QByteArray& temporaryPath)> hook);
    // Test seam: runs with the temporary file's path once it has the target's owner, group and
    // mode (to move it away as that owner could); an empty function runs nothing.
    static void setAfterHandover(std::function<void(const QByteArray& temporaryPath)> hook);
    // Test seam: runs with the target's path once the saved file has its name.
    static void setAfterRename(std::function<void(const QByteArray& path)> hook);

private:
    bool fail(Step step, const std::string& why);
    bool failWithErrno(Step step);
    bool resolve();
    bool isRequiredFile();
    bool mayReplace();
    bool folderLetsFilesGo();
    void removeAbandonedTemporaries() const;
    bool createTemporary();
    bool holdsWhatWasWritten(std::string& why) const;
    bool holds(const QByteArray& name) const;
    bool stillOurs() const;
    bool carryAttributes();
    bool giveOwnershipAndMode();
    bool giveNewFileAccess();
    bool targetUnchanged();
    bool install();
    bool installNew();
    bool failToInstall(const char* what);
    bool failAfterRename(const std::string& lost);
    std::string targetPath() const;
    std::string askedPath() const;
    std::string replacedText() const;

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
    FileIdentity required_;
    FileIdentity saved_;
    bool committed_ = false;
    Step step_ = Step::None;
    std::string error_;
};

// Writes `bytes` as the whole file at `path` through a FileCommit. False with the reason in
// `why`.
bool commitFileBytes(const QString& path, const QByteArray& bytes, std::string& why);
