#include "filecommit.h"

#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

FileCommit::Faults gFaults;

// A name component longer than this, with the temporary suffix, would pass NAME_MAX.
constexpr int kMaxTempStem = 200;

// A new file gets the permissions the user's umask gives; a replaced one keeps its own.
mode_t permissionsFor(const struct stat* target) {
    if (target) return target->st_mode & 07777;
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

// A replaced file keeps its owner and group as far as the system lets this user give them: root
// both, a member of the file's group that group. False where the file stays the user's, which
// does not stop the save.
bool keepOwnership(int fd, const struct stat& target) {
    return ::fchown(fd, target.st_uid, target.st_gid) == 0 ||
           ::fchown(fd, uid_t(-1), target.st_gid) == 0;
}

// The test seam's lost end of a written file.
void loseTail(const QByteArray& path, uint64_t size, const FileCommit::Faults& faults) {
    const uint64_t lost = std::min<uint64_t>(size, uint64_t(faults.lostTailBytes));
    const int fd = ::open(path.constData(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return;
    if (faults.lostAsHole) {
        const std::string zeros(lost, '\0');
        if (::pwrite(fd, zeros.data(), zeros.size(), off_t(size - lost)) < 0) std::perror("seam");
    } else if (::ftruncate(fd, off_t(size - lost)) != 0) {
        std::perror("seam");
    }
    ::close(fd);
}

} // namespace

void FileCommit::setFaults(const Faults& faults) {
    gFaults = faults;
}

FileCommit::FileCommit(const QString& target) : target_(target) {
    QFileInfo info(target);
    if (info.exists())
        info.setFile(info.canonicalFilePath());
    else if (info.isSymLink())
        info.setFile(info.symLinkTarget());
    targetPath_ = QFile::encodeName(info.absoluteFilePath());
}

FileCommit::~FileCommit() {
    if (fd_ >= 0) ::close(fd_);
    if (!tempPath_.isEmpty() && !committed_) ::unlink(tempPath_.constData());
}

bool FileCommit::fail(const std::string& why) {
    error_ = why;
    return false;
}

bool FileCommit::failWithErrno() {
    return fail(std::strerror(errno));
}

bool FileCommit::open() {
    if (target_.isEmpty()) {
        errno = ENOENT;
        return failWithErrno();
    }
    // A read-only file stays read-only, although its folder would let it be replaced.
    if (::access(targetPath_.constData(), F_OK) == 0 &&
        ::access(targetPath_.constData(), W_OK) != 0)
        return failWithErrno();
    const int slash = targetPath_.lastIndexOf('/');
    const QByteArray folder = targetPath_.left(slash + 1);
    const QByteArray name = targetPath_.mid(slash + 1).left(kMaxTempStem);
    QByteArray pattern = folder + '.' + name + ".XXXXXX";
    fd_ = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd_ < 0) return failWithErrno();
    tempPath_ = pattern;
    struct stat target;
    const bool replacing = ::stat(targetPath_.constData(), &target) == 0;
    // Owner first: a change of owner clears the set-user and set-group bits the mode restores.
    if (replacing) keepOwnership(fd_, target);
    if (::fchmod(fd_, permissionsFor(replacing ? &target : nullptr)) != 0) return failWithErrno();
    return true;
}

bool FileCommit::write(const void* data, size_t bytes) {
    if (fd_ < 0) return fail(std::strerror(EBADF));
    const char* p = static_cast<const char*>(data);
    while (bytes > 0) {
        size_t chunk = bytes;
        if (gFaults.failAfterBytes >= 0) {
            const uint64_t mark = uint64_t(gFaults.failAfterBytes);
            if (size_ >= mark) {
                errno = gFaults.errorNumber ? gFaults.errorNumber : ENOSPC;
                return failWithErrno();
            }
            chunk = size_t(std::min<uint64_t>(chunk, mark - size_));
        }
        const ssize_t n = ::write(fd_, p, std::min<size_t>(chunk, 1 << 30));
        if (n < 0) {
            if (errno == EINTR) continue;
            return failWithErrno();
        }
        // No progress and no error: the file system takes nothing more.
        if (n == 0) return fail(std::strerror(ENOSPC));
        written_.addData(p, int(n));
        p += n;
        bytes -= size_t(n);
        size_ += uint64_t(n);
    }
    return true;
}

bool FileCommit::commit(const Check& check) {
    if (fd_ < 0) return fail(error_.empty() ? std::strerror(EBADF) : error_);
    // Delayed write errors (a full disk, a lost network share) come out of the sync or the close.
    const bool synced = ::fsync(fd_) == 0;
    const int syncError = errno;
    const bool closed = ::close(fd_) == 0;
    fd_ = -1;
    if (!synced) {
        errno = syncError;
        return failWithErrno();
    }
    if (!closed) return failWithErrno();
    if (gFaults.lostTailBytes > 0) loseTail(tempPath_, size_, gFaults);

    std::string why;
    if (!holdsWhatWasWritten(why)) return fail(why);
    if (check && !check(tempPath_, why))
        return fail(why.empty() ? std::string("the file written does not read back") : why);
    if (::rename(tempPath_.constData(), targetPath_.constData()) != 0) return failWithErrno();
    committed_ = true;
    // The new name itself reaches the disk with its folder.
    const QByteArray folder = targetPath_.left(targetPath_.lastIndexOf('/') + 1);
    const int dir = ::open(folder.isEmpty() ? "." : folder.constData(), O_RDONLY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return true;
}

bool FileCommit::holdsWhatWasWritten(std::string& why) const {
    const int fd = ::open(tempPath_.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        why = std::strerror(errno);
        return false;
    }
    QCryptographicHash back(QCryptographicHash::Md5);
    std::vector<char> chunk(1 << 20);
    uint64_t length = 0;
    ssize_t n = 0;
    while ((n = ::read(fd, chunk.data(), chunk.size())) > 0) {
        back.addData(chunk.data(), int(n));
        length += uint64_t(n);
    }
    const int readError = n < 0 ? errno : 0;
    ::close(fd);
    if (readError != 0)
        why = std::string("the file written cannot be read back: ") + std::strerror(readError);
    else if (length != size_)
        why = "the file written holds " + std::to_string(length) + " of its " +
              std::to_string(size_) + " bytes";
    else if (back.result() != written_.result())
        why = "the file written does not hold what was written";
    return why.empty();
}

bool commitFileBytes(const QString& path, const QByteArray& bytes, std::string& why) {
    FileCommit file(path);
    const bool ok =
        file.open() && file.write(bytes.constData(), size_t(bytes.size())) && file.commit();
    if (!ok) why = file.error();
    return ok;
}
