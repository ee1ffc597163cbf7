#include "filecommit.h"

#include <QFile>

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <random>
#include <vector>

namespace {

FileCommit::Faults gFaults;
std::function<void(const QByteArray&)> gAfterSync;
std::function<void(const QByteArray&)> gAfterHandover;

// A name component longer than this, with the temporary marker and suffix, would pass NAME_MAX.
constexpr int kMaxTempStem = 200;
// Temporary files are ".NAME" + kTempMarker + random letters + kTempEnd: a form no other tool
// uses, so that the sweep of abandoned ones never takes a user's ".photo.jpg.backup" or another
// program's half-written copy.
constexpr char kTempMarker[] = ".zrq6-saving-";
constexpr char kTempEnd[] = ".tmp";
constexpr int kTempSuffixLength = 10;
// As many links as the kernel follows in one path before it says ELOOP.
constexpr int kMaxLinks = 40;

// The kernel's protected_symlinks and protected_regular rules: in a sticky folder that everybody
// may write to, a link is followed and a file replaced only when it is the saver's own or the
// folder owner's.
bool mayUse(const struct stat& entry, const struct stat& folder) {
    const bool shared = (folder.st_mode & S_ISVTX) && (folder.st_mode & S_IWOTH);
    return !shared || entry.st_uid == ::geteuid() || entry.st_uid == folder.st_uid;
}

std::string userText(uid_t uid) {
    std::vector<char> buffer(4096);
    struct passwd entry;
    struct passwd* found = nullptr;
    const std::string number = "uid " + std::to_string(uid);
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found)
        return std::string(found->pw_name) + " (" + number + ")";
    return number;
}

std::deque<QByteArray> components(const QByteArray& path) {
    std::deque<QByteArray> parts;
    for (const QByteArray& part : path.split('/'))
        if (!part.isEmpty() && part != ".") parts.push_back(part);
    return parts;
}

QByteArray joined(const QByteArray& folder, const QByteArray& name) {
    return folder.endsWith('/') ? folder + name : folder + '/' + name;
}

QByteArray parentOf(const QByteArray& folder) {
    const int slash = folder.lastIndexOf('/');
    return slash <= 0 ? QByteArray("/") : folder.left(slash);
}

QByteArray currentFolder() {
    std::vector<char> buffer(4096);
    while (!::getcwd(buffer.data(), buffer.size())) {
        if (errno != ERANGE) return QByteArray(".");
        buffer.resize(buffer.size() * 2);
    }
    return QByteArray(buffer.data());
}

bool readLink(int dir, const QByteArray& name, QByteArray& text) {
    std::vector<char> buffer(256);
    for (;;) {
        const ssize_t n = ::readlinkat(dir, name.constData(), buffer.data(), buffer.size());
        if (n < 0) return false;
        if (size_t(n) < buffer.size()) {
            text = QByteArray(buffer.data(), int(n));
            return true;
        }
        buffer.resize(buffer.size() * 2);
    }
}

// Opens a folder to walk on from: no link is followed on the way in.
int openFolder(int dir, const char* name) {
    return ::openat(dir, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

void replaceFd(int& fd, int with) {
    if (fd >= 0) ::close(fd);
    fd = with;
}

bool sameInode(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

QByteArray randomSuffix() {
    static const char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device random;
    std::uniform_int_distribution<int> pick(0, int(sizeof kAlphabet) - 2);
    QByteArray suffix(kTempSuffixLength, 'X');
    for (char& c : suffix) c = kAlphabet[pick(random)];
    return suffix;
}

// How the temporary files of the target `name` begin (the name cut to fit).
QByteArray temporaryStem(const QByteArray& name) {
    return '.' + name.left(kMaxTempStem) + kTempMarker;
}

// Whether `name` is one of our temporary files for the target whose temporary names start with
// `stem`: the stem, the random suffix, the end mark.
bool isTemporaryOf(const QByteArray& name, const QByteArray& stem) {
    const int end = int(sizeof kTempEnd) - 1;
    if (name.size() != stem.size() + kTempSuffixLength + end || !name.startsWith(stem) ||
        !name.endsWith(kTempEnd))
        return false;
    for (int i = stem.size(); i < stem.size() + kTempSuffixLength; ++i) {
        const char c = name.at(i);
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')))
            return false;
    }
    return true;
}

// An attribute's value; false with errno when it cannot be read.
bool attributeOf(const char* path, const char* name, QByteArray& value) {
    for (;;) {
        const ssize_t size = ::getxattr(path, name, nullptr, 0);
        if (size < 0) return false;
        value.resize(int(size));
        const ssize_t got = ::getxattr(path, name, value.data(), size_t(value.size()));
        if (got >= 0) {
            value.resize(int(got));
            return true;
        }
        if (errno != ERANGE) return false;
    }
}

// The names of a file's extended attributes; false with errno when they cannot be listed. A
// file system without them lists none.
bool attributeNames(const char* path, std::vector<QByteArray>& names) {
    QByteArray list;
    for (;;) {
        const ssize_t size = ::listxattr(path, nullptr, 0);
        if (size < 0) return errno == ENOTSUP;
        list.resize(int(size));
        const ssize_t got = ::listxattr(path, list.data(), size_t(list.size()));
        if (got >= 0) {
            list.resize(int(got));
            break;
        }
        if (errno != ERANGE) return false;
    }
    for (const QByteArray& name : list.split('\0'))
        if (!name.isEmpty()) names.push_back(name);
    return true;
}

// Attributes that say who may use the file (access control lists): one that cannot be carried
// would leave the new file open to whoever the old one kept out.
bool grantsAccess(const QByteArray& name) {
    return name.startsWith("system.");
}

constexpr char kAccessAcl[] = "system.posix_acl_access";

// A new file gets the permissions the user's umask gives; a replaced one keeps its own, less
// whatever would widen access: the set-user bit when the owner could not be kept, the group's
// bits and the set-group bit when the group could not be kept (the file is then in the saver's
// group, which the old bits were never meant for).
mode_t permissionsFor(const struct stat* target, bool ownerKept, bool groupKept) {
    if (!target) {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        return 0666 & ~mask;
    }
    mode_t mode = target->st_mode & 07777;
    if (!ownerKept) mode &= ~mode_t(S_ISUID);
    if (!groupKept) mode &= ~mode_t(S_ISGID | S_IRWXG);
    return mode;
}

} // namespace

void FileCommit::setFaults(const Faults& faults) {
    gFaults = faults;
}

void FileCommit::setAfterSync(std::function<void(const QByteArray&)> hook) {
    gAfterSync = std::move(hook);
}

void FileCommit::setAfterHandover(std::function<void(const QByteArray&)> hook) {
    gAfterHandover = std::move(hook);
}

FileCommit::FileCommit(const QString& target) : target_(target) {}

FileCommit::~FileCommit() {
    // Someone else's file in our temporary file's place is left alone.
    if (!tempName_.isEmpty() && !committed_ && stillOurs())
        ::unlinkat(dirFd_, tempName_.constData(), 0);
    if (fd_ >= 0) ::close(fd_);
    if (targetFd_ >= 0) ::close(targetFd_);
    if (dirFd_ >= 0) ::close(dirFd_);
}

bool FileCommit::fail(Step step, const std::string& why) {
    step_ = step;
    error_ = why;
    return false;
}

bool FileCommit::failWithErrno(Step step) {
    return fail(step, std::strerror(errno));
}

// Walks the path a component at a time from a held folder, as the kernel would, so that a
// folder swapped for a link on the way is never entered. Ends with the target's folder held in
// dirFd_ and its name in name_.
bool FileCommit::resolve() {
    const QByteArray path = QFile::encodeName(target_);
    std::deque<QByteArray> parts = components(path);
    const bool absolute = path.startsWith('/');
    int dir = openFolder(AT_FDCWD, absolute ? "/" : ".");
    QByteArray dirPath = absolute ? QByteArray("/") : currentFolder();
    int links = 0;
    const auto failHere = [&](const std::string& why) {
        if (dir >= 0) ::close(dir);
        return fail(Step::Open, why);
    };
    // The target's folder stays held; `existing` is the target's own status, if it is there.
    const auto found = [&](const QByteArray& name, const struct stat* existing) {
        dirFd_ = dir;
        dirPath_ = dirPath;
        name_ = name;
        replacing_ = existing != nullptr;
        if (existing) targetStat_ = *existing;
        return true;
    };
    if (dir < 0) return failHere(std::strerror(errno));
    while (!parts.empty()) {
        const QByteArray part = parts.front();
        parts.pop_front();
        if (part == "..") {
            const int up = openFolder(dir, "..");
            if (up < 0) return failHere(std::strerror(errno));
            replaceFd(dir, up);
            dirPath = parentOf(dirPath);
            continue;
        }
        const bool last = parts.empty();
        struct stat st;
        if (::fstatat(dir, part.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            // A name that is not there yet is the new file; a missing folder is an error.
            if (errno == ENOENT && last) return found(part, nullptr);
            return failHere(std::strerror(errno));
        }
        if (S_ISLNK(st.st_mode)) {
            if (++links > kMaxLinks) return failHere(std::strerror(ELOOP));
            struct stat folder;
            if (::fstat(dir, &folder) != 0) return failHere(std::strerror(errno));
            if (!mayUse(st, folder))
                return failHere("Not following the symbolic link " +
                                joined(dirPath, part).toStdString() +
                                ": it belongs to another user in a folder others may write to");
            QByteArray text;
            if (!readLink(dir, part, text)) return failHere(std::strerror(errno));
            if (text.isEmpty()) return failHere(std::strerror(ENOENT));
            std::deque<QByteArray> spliced = components(text);
            // A link ending in "/" still names what it names; a link to "/" names a folder.
            if (spliced.empty() && last) return failHere(std::strerror(EISDIR));
            parts.insert(parts.begin(), spliced.begin(), spliced.end());
            if (text.startsWith('/')) {
                const int top = openFolder(AT_FDCWD, "/");
                if (top < 0) return failHere(std::strerror(errno));
                replaceFd(dir, top);
                dirPath = "/";
            }
            continue;
        }
        if (last) {
            if (S_ISDIR(st.st_mode)) return failHere(std::strerror(EISDIR));
            return found(part, &st);
        }
        if (!S_ISDIR(st.st_mode)) return failHere(std::strerror(ENOTDIR));
        const int down = openFolder(dir, part.constData());
        if (down < 0) return failHere(std::strerror(errno));
        replaceFd(dir, down);
        dirPath = joined(dirPath, part);
    }
    // The path named a folder ("/", "..").
    return failHere(std::strerror(EISDIR));
}

// A killed save leaves its temporary file; it is the saver's, and its lock went with the process.
// A temporary file that some save still holds is never touched.
void FileCommit::removeAbandonedTemporaries() const {
    const QByteArray stem = temporaryStem(name_);
    const int listing = ::openat(dirFd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing < 0) return;
    DIR* folder = ::fdopendir(listing);
    if (!folder) {
        ::close(listing);
        return;
    }
    std::vector<QByteArray> candidates;
    while (const dirent* entry = ::readdir(folder))
        if (isTemporaryOf(QByteArray(entry->d_name), stem)) candidates.emplace_back(entry->d_name);
    ::closedir(folder);
    for (const QByteArray& name : candidates) {
        struct stat seen;
        if (::fstatat(dirFd_, name.constData(), &seen, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(seen.st_mode) || seen.st_uid != ::geteuid())
            continue;
        const int fd = ::openat(dirFd_, name.constData(),
                                O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat held;
        if (::fstat(fd, &held) == 0 && sameInode(held, seen) &&
            ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            struct stat now;
            if (::fstatat(dirFd_, name.constData(), &now, AT_SYMLINK_NOFOLLOW) == 0 &&
                sameInode(now, held))
                ::unlinkat(dirFd_, name.constData(), 0);
        }
        ::close(fd);
    }
}

bool FileCommit::createTemporary() {
    const QByteArray stem = temporaryStem(name_);
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QByteArray name = stem + randomSuffix() + kTempEnd;
        // Private until it is complete; the target's mode comes last.
        const int fd = ::openat(dirFd_, name.constData(),
                                O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            // The file may well be writable; its folder is what takes no new name.
            if (errno == EACCES || errno == EPERM)
                return fail(Step::Open, "the folder " + dirPath_.toStdString() +
                                            " cannot be written: " + std::strerror(errno));
            return failWithErrno(Step::Open);
        }
        fd_ = fd;
        tempName_ = name;
        tempPath_ = joined(dirPath_, name);
        // Held until the file is renamed or removed: the next save of this target then knows
        // that it is in use.
        if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) return failWithErrno(Step::Open);
        return true;
    }
    errno = EEXIST;
    return failWithErrno(Step::Open);
}

// Only a regular file is replaced, and only one this save may write: nothing else of another
// user's steers it.
bool FileCommit::mayReplace() {
    const std::string path = joined(dirPath_, name_).toStdString();
    // Held from here on, so that the attributes carried over are those of the file checked.
    targetFd_ = ::openat(dirFd_, name_.constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    struct stat held;
    if (targetFd_ < 0 || ::fstat(targetFd_, &held) != 0) return failWithErrno(Step::Open);
    if (!sameInode(held, targetStat_))
        return fail(Step::Open, "the file " + path + " was replaced while the save began");
    // Replacing a pipe, socket or device would make a regular file of it with its mode (a
    // world-writable image in place of a copy of the null device), or replace the system's own.
    if (!S_ISREG(targetStat_.st_mode)) return fail(Step::Open, path + " is not a regular file");
    struct stat folder;
    if (::fstat(dirFd_, &folder) != 0) return failWithErrno(Step::Open);
    if (!mayUse(targetStat_, folder))
        return fail(Step::Open, "Not replacing " + path + ": it belongs to the user " +
                                    userText(targetStat_.st_uid) +
                                    " in a folder others may write to");
    // A read-only file stays read-only, although its folder would let it be replaced; for root,
    // whom the system lets write anything, too.
    const bool readOnly = (targetStat_.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
    if (readOnly || ::faccessat(dirFd_, name_.constData(), W_OK, 0) != 0) {
        if (readOnly) errno = EACCES;
        return fail(Step::Open, "the file " + path + " cannot be written: " + std::strerror(errno));
    }
    return true;
}

bool FileCommit::open() {
    if (target_.isEmpty()) {
        errno = ENOENT;
        return failWithErrno(Step::Open);
    }
    if (fd_ >= 0 || dirFd_ >= 0) {
        errno = EBUSY;
        return failWithErrno(Step::Open);
    }
    if (!resolve() || (replacing_ && !mayReplace())) return false;
    removeAbandonedTemporaries();
    return createTemporary();
}

bool FileCommit::write(const void* data, size_t bytes) {
    if (fd_ < 0) return fail(Step::Write, std::strerror(EBADF));
    const char* p = static_cast<const char*>(data);
    while (bytes > 0) {
        size_t chunk = bytes;
        if (gFaults.failAfterBytes >= 0) {
            const uint64_t mark = uint64_t(gFaults.failAfterBytes);
            if (size_ >= mark) {
                errno = gFaults.errorNumber ? gFaults.errorNumber : ENOSPC;
                return failWithErrno(Step::Write);
            }
            chunk = size_t(std::min<uint64_t>(chunk, mark - size_));
        }
        const ssize_t n = ::write(fd_, p, std::min<size_t>(chunk, 1 << 30));
        if (n < 0) {
            if (errno == EINTR) continue;
            return failWithErrno(Step::Write);
        }
        // No progress and no error: the file system takes nothing more.
        if (n == 0) return fail(Step::Write, std::strerror(ENOSPC));
        written_.addData(p, int(n));
        p += n;
        bytes -= size_t(n);
        size_ += uint64_t(n);
    }
    return true;
}

bool FileCommit::stillOurs() const {
    return fd_ >= 0 && holds(tempName_);
}

// Whether `name` in the target's folder is the file this save wrote.
bool FileCommit::holds(const QByteArray& name) const {
    struct stat mine;
    struct stat named;
    return ::fstat(fd_, &mine) == 0 &&
           ::fstatat(dirFd_, name.constData(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
           sameInode(mine, named);
}

// The replaced file's extended attributes go to the new one while it is still the saver's: those
// the saver may not set stay behind, but an access control list that cannot be carried fails the
// save. A list the new file inherited from its folder goes where the old file had none.
bool FileCommit::carryAttributes() {
    if (targetFd_ < 0) return true;
    const std::string path = joined(dirPath_, name_).toStdString();
    const QByteArray from = "/proc/self/fd/" + QByteArray::number(targetFd_);
    std::vector<QByteArray> names;
    if (!attributeNames(from.constData(), names))
        return fail(Step::Replace, "the extended attributes of " + path +
                                       " cannot be read: " + std::strerror(errno));
    const auto failed = [&](const QByteArray& name) {
        return fail(Step::Replace, "the extended attribute " + name.toStdString() + " of " + path +
                                       " cannot be carried over: " + std::strerror(errno));
    };
    bool hadAcl = false;
    for (const QByteArray& name : names) {
        hadAcl |= name == kAccessAcl;
        QByteArray value;
        const bool read = attributeOf(from.constData(), name.constData(), value);
        if (!read && errno == ENODATA) continue;
        if (read &&
            ::fsetxattr(fd_, name.constData(), value.constData(), size_t(value.size()), 0) == 0)
            continue;
        // What the saver may not read or set stays behind, unless it guards access.
        const bool notOurs = errno == EPERM || errno == EACCES || errno == ENOTSUP;
        if (grantsAccess(name) || !notOurs) return failed(name);
    }
    if (!hadAcl && ::fremovexattr(fd_, kAccessAcl) != 0 && errno != ENODATA && errno != ENOTSUP)
        return failed(kAccessAcl);
    return true;
}

// Owner, group and mode are given after the rename, through the descriptor: until then the file
// is the saver's alone, so nobody else can move it or put something else under its name. The
// mode comes after owner and group (a change of owner clears the set-user and set-group bits) and
// after the data (a write by a user without the right to keep them clears them too).
bool FileCommit::giveOwnershipAndMode() {
    bool ownerKept = true;
    bool groupKept = true;
    if (replacing_) {
        if (::fchown(fd_, targetStat_.st_uid, targetStat_.st_gid) != 0)
            (void)::fchown(fd_, uid_t(-1), targetStat_.st_gid);
        struct stat now;
        if (::fstat(fd_, &now) != 0) return failWithErrno(Step::Replace);
        ownerKept = now.st_uid == targetStat_.st_uid;
        groupKept = now.st_gid == targetStat_.st_gid;
    }
    if (::fchmod(fd_, permissionsFor(replacing_ ? &targetStat_ : nullptr, ownerKept, groupKept)) !=
        0)
        return failWithErrno(Step::Replace);
    return true;
}

bool FileCommit::commit(const Check& check) {
    if (fd_ < 0) return fail(Step::Write, error_.empty() ? std::strerror(EBADF) : error_);
    // Delayed write errors (a full disk, a lost network share) come out of the sync.
    if (::fsync(fd_) != 0) return failWithErrno(Step::Close);
    if (gFaults.lostTailBytes > 0) {
        const uint64_t lost = std::min<uint64_t>(size_, uint64_t(gFaults.lostTailBytes));
        if (gFaults.lostAsHole) {
            const std::string zeros(lost, '\0');
            if (::pwrite(fd_, zeros.data(), zeros.size(), off_t(size_ - lost)) < 0)
                std::perror("seam");
        } else if (::ftruncate(fd_, off_t(size_ - lost)) != 0) {
            std::perror("seam");
        }
    }
    if (gAfterSync) gAfterSync(tempPath_);

    std::string why;
    if (!holdsWhatWasWritten(why)) return fail(Step::ReadBack, why);
    // The check reads the file through its descriptor: whatever is at its name by now is never
    // opened.
    const QByteArray own = "/proc/self/fd/" + QByteArray::number(fd_);
    if (check && !check(own, why))
        return fail(Step::ReadBack,
                    why.empty() ? std::string("the file written does not read back") : why);
    if (!stillOurs())
        return fail(Step::Replace, "the temporary file " + tempPath_.toStdString() +
                                       " was replaced by another file");
    if (!carryAttributes()) return false;
    if (::renameat(dirFd_, tempName_.constData(), dirFd_, name_.constData()) != 0)
        return failWithErrno(Step::Replace);
    // The temporary name is gone: nothing is left to remove.
    committed_ = true;
    const bool given = giveOwnershipAndMode();
    if (gAfterHandover) gAfterHandover(joined(dirPath_, name_));
    // Once it is theirs, the target's owner may move the file in a sticky folder and put
    // something else in its place; that is not what was saved.
    if (given && !holds(name_))
        return fail(Step::Replace, "the file saved as " + joined(dirPath_, name_).toStdString() +
                                       " was moved away and replaced by another file");
    ::close(fd_);
    fd_ = -1;
    // The new name itself reaches the disk with its folder.
    const int dir = ::openat(dirFd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return given;
}

bool FileCommit::holdsWhatWasWritten(std::string& why) const {
    QCryptographicHash back(QCryptographicHash::Md5);
    std::vector<char> chunk(1 << 20);
    uint64_t length = 0;
    ssize_t n = 0;
    while ((n = ::pread(fd_, chunk.data(), chunk.size(), off_t(length))) != 0) {
        if (n < 0) {
            if (errno == EINTR) continue;
            why = std::string("the file written cannot be read back: ") + std::strerror(errno);
            return false;
        }
        back.addData(chunk.data(), int(n));
        length += uint64_t(n);
    }
    if (length != size_)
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
