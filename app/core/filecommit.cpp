#include "filecommit.h"

#include <QFile>

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <optional>
#include <random>
#include <vector>

namespace {

FileCommit::Faults gFaults;
std::function<void(const QByteArray&)> gAfterSync;
std::function<void(const QByteArray&)> gAfterHandover;
std::function<void(const QByteArray&)> gAfterRename;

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

// A sticky folder that everybody may write to (such as /tmp).
bool sharedFolder(const struct stat& folder) {
    return (folder.st_mode & S_ISVTX) && (folder.st_mode & S_IWOTH);
}

// The kernel's protected_symlinks and protected_regular rules: in a shared folder, a link is
// followed and a file replaced only when it is the saver's own or the folder owner's.
bool mayUse(const struct stat& entry, const struct stat& folder) {
    return !sharedFolder(folder) || entry.st_uid == ::geteuid() || entry.st_uid == folder.st_uid;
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
    if (gFaults.attributeReadError && gFaults.attribute == name) {
        errno = gFaults.attributeReadError;
        return false;
    }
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

bool setAttribute(int fd, const QByteArray& name, const QByteArray& value) {
    if (gFaults.attributeSetError && gFaults.attribute == name.toStdString()) {
        errno = gFaults.attributeSetError;
        return false;
    }
    return ::fsetxattr(fd, name.constData(), value.constData(), size_t(value.size()), 0) == 0;
}

// Attributes that say who may use the file (access control lists): one that cannot be carried
// would leave the new file open to whoever the old one kept out.
bool grantsAccess(const QByteArray& name) {
    return name.startsWith("system.");
}

// Attributes that vouch for the old content (its measured hash and signature): on the new content
// they would be false.
bool describesOldContent(const QByteArray& name) {
    return name == "security.ima" || name == "security.evm";
}

constexpr char kAccessAcl[] = "system.posix_acl_access";
constexpr char kDefaultAcl[] = "system.posix_acl_default";

// An access control list in the kernel's attribute form: a version, then (tag, permissions, id)
// entries, little-endian.
struct AclEntry {
    uint16_t tag;
    uint16_t perm;
    uint32_t id;
};
constexpr uint32_t kAclVersion = 2;
enum : uint16_t {
    kAclUserObj = 0x01,
    kAclUser = 0x02,
    kAclGroupObj = 0x04,
    kAclGroup = 0x08,
    kAclMask = 0x10,
    kAclOther = 0x20,
};

uint32_t littleEndian(const char* p, int bytes) {
    uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | uint8_t(p[i]);
    return v;
}

std::optional<std::vector<AclEntry>> aclEntries(const QByteArray& value) {
    if (value.size() < 4 || (value.size() - 4) % 8 != 0 ||
        littleEndian(value.constData(), 4) != kAclVersion)
        return std::nullopt;
    std::vector<AclEntry> entries;
    for (int at = 4; at < value.size(); at += 8) {
        const char* p = value.constData() + at;
        entries.push_back({uint16_t(littleEndian(p, 2)), uint16_t(littleEndian(p + 2, 2)),
                           littleEndian(p + 4, 4)});
    }
    return entries;
}

QByteArray aclValue(const std::vector<AclEntry>& entries) {
    QByteArray value;
    const auto put = [&value](uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) value.append(char((v >> (8 * i)) & 0xff));
    };
    put(kAclVersion, 4);
    for (const AclEntry& e : entries) {
        put(e.tag, 2);
        put(e.perm, 2);
        put(e.id, 4);
    }
    return value;
}

// What open(O_CREAT, 0666) gives a new file: the mode and, where the folder's default list names
// users or groups, the access list (empty where the mode says it all).
struct NewFileAccess {
    mode_t mode = 0;
    QByteArray acl;
};

// As the kernel makes a new file's list from its folder's default one: every entry limited by the
// requested mode 0666, and the mode limited by the entries; the umask does not count.
std::optional<NewFileAccess> inheritedAccess(const QByteArray& defaultAcl) {
    std::optional<std::vector<AclEntry>> entries = aclEntries(defaultAcl);
    if (!entries) return std::nullopt;
    mode_t mode = 0666;
    AclEntry* groupObj = nullptr;
    AclEntry* mask = nullptr;
    bool named = false;
    for (AclEntry& e : *entries) {
        switch (e.tag) {
        case kAclUserObj:
            e.perm &= (mode >> 6) & 7;
            mode &= (mode_t(e.perm) << 6) | ~mode_t(S_IRWXU);
            break;
        case kAclUser:
        case kAclGroup:
            named = true;
            break;
        case kAclGroupObj:
            groupObj = &e;
            break;
        case kAclOther:
            e.perm &= mode & 7;
            mode &= mode_t(e.perm) | ~mode_t(S_IRWXO);
            break;
        case kAclMask:
            mask = &e;
            named = true;
            break;
        default:
            return std::nullopt;
        }
    }
    AclEntry* group = mask ? mask : groupObj;
    if (!group) return std::nullopt;
    group->perm &= (mode >> 3) & 7;
    mode &= (mode_t(group->perm) << 3) | ~mode_t(S_IRWXG);
    return NewFileAccess{mode & 0777, named ? aclValue(*entries) : QByteArray()};
}

bool appendOnly(int dir) {
    const int fd = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    int flags = 0;
    const bool got = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    ::close(fd);
    return got && (flags & FS_APPEND_FL);
}

std::string appendOnlyText(const QByteArray& folder) {
    return "the folder " + folder.toStdString() +
           " does not let files be replaced or removed (it is append-only)";
}

// A replaced file keeps its permissions, less whatever would widen access: the set-user bit when
// the owner could not be kept, the group's bits and the set-group bit when the group could not be
// kept (the file is then in the saver's group, which the old bits were never meant for).
mode_t permissionsFor(const struct stat& target, bool ownerKept, bool groupKept) {
    mode_t mode = target.st_mode & 07777;
    if (!ownerKept) mode &= ~mode_t(S_ISUID);
    if (!groupKept) mode &= ~mode_t(S_ISGID | S_IRWXG);
    return mode;
}

int changeMode(int fd, mode_t mode) {
    if (gFaults.handoverError) {
        errno = gFaults.handoverError;
        return -1;
    }
    return ::fchmod(fd, mode);
}

} // namespace

FileIdentity identityOf(const struct stat& st) {
    return FileIdentity{st.st_dev, st.st_ino, nullptr};
}

FileIdentity heldIdentity(int fd) {
    struct stat st;
    if (fd < 0 || ::fstat(fd, &st) != 0) return FileIdentity{};
    FileIdentity identity = identityOf(st);
    // A descriptor of its own, without any access to the file.
    const QByteArray self = "/proc/self/fd/" + QByteArray::number(fd);
    const int held = ::open(self.constData(), O_PATH | O_CLOEXEC);
    if (held >= 0)
        identity.hold = std::shared_ptr<const int>(new int(held), [](const int* p) {
            ::close(*p);
            delete p;
        });
    return identity;
}

void FileCommit::setFaults(const Faults& faults) {
    gFaults = faults;
}

void FileCommit::setAfterSync(std::function<void(const QByteArray&)> hook) {
    gAfterSync = std::move(hook);
}

void FileCommit::setAfterHandover(std::function<void(const QByteArray&)> hook) {
    gAfterHandover = std::move(hook);
}

void FileCommit::setAfterRename(std::function<void(const QByteArray&)> hook) {
    gAfterRename = std::move(hook);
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

// A failure before the rename removes the temporary file at once; one that cannot be removed is
// named (someone else's file in its place is left alone).
bool FileCommit::fail(Step step, const std::string& why) {
    step_ = step;
    error_ = why;
    if (tempName_.isEmpty() || committed_ || !stillOurs()) return false;
    if (::unlinkat(dirFd_, tempName_.constData(), 0) == 0) {
        tempName_.clear();
        ::close(fd_);
        fd_ = -1;
    } else {
        error_ += "; the temporary file " + tempPath_.toStdString() +
                  " could not be removed: " + std::strerror(errno);
    }
    return false;
}

std::string FileCommit::targetPath() const {
    return joined(dirPath_, name_).toStdString();
}

FileIdentity FileCommit::replaced() const {
    return replacing_ ? identityOf(targetStat_) : FileIdentity{};
}

bool FileCommit::failWithErrno(Step step) {
    return fail(step, std::strerror(errno));
}

// Walks the path a component at a time from a held folder, as the kernel would, so that a
// folder swapped for a link on the way is never entered. Ends with the target's folder held in
// dirFd_ and its name in name_. A failure names the folder or file at fault.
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
    // What went wrong with the entry `at`, naming it.
    const auto failAt = [&](const QByteArray& at, int error) {
        const std::string where = at.toStdString();
        switch (error) {
        case ENOENT:
            return failHere("the folder " + where + " does not exist");
        case ENOTDIR:
            return failHere(where + " is not a folder");
        case EISDIR:
            return failHere(where + " is a folder");
        default:
            return failHere(where + " cannot be reached: " + std::strerror(error));
        }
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
    if (dir < 0) return failAt(dirPath, errno);
    while (!parts.empty()) {
        const QByteArray part = parts.front();
        parts.pop_front();
        if (part == "..") {
            const int up = openFolder(dir, "..");
            if (up < 0) return failAt(parentOf(dirPath), errno);
            replaceFd(dir, up);
            dirPath = parentOf(dirPath);
            continue;
        }
        const bool last = parts.empty();
        const QByteArray here = joined(dirPath, part);
        struct stat st;
        if (::fstatat(dir, part.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            // A name that is not there yet is the new file; a missing folder is an error.
            if (errno == ENOENT && last) return found(part, nullptr);
            return failAt(here, errno);
        }
        if (S_ISLNK(st.st_mode)) {
            if (++links > kMaxLinks)
                return failHere("the symbolic link " + here.toStdString() +
                                " leads through too many others: " + std::strerror(ELOOP));
            struct stat folder;
            if (::fstat(dir, &folder) != 0) return failAt(dirPath, errno);
            if (!mayUse(st, folder))
                return failHere("Not following the symbolic link " + here.toStdString() +
                                ": it belongs to another user in a folder others may write to");
            QByteArray text;
            if (!readLink(dir, part, text)) return failAt(here, errno);
            if (text.isEmpty())
                return failHere("the symbolic link " + here.toStdString() + " leads nowhere");
            std::deque<QByteArray> spliced = components(text);
            // A link ending in "/" still names what it names; a link to "/" names a folder.
            if (spliced.empty() && last) return failAt(here, EISDIR);
            parts.insert(parts.begin(), spliced.begin(), spliced.end());
            if (text.startsWith('/')) {
                const int top = openFolder(AT_FDCWD, "/");
                if (top < 0) return failAt("/", errno);
                replaceFd(dir, top);
                dirPath = "/";
            }
            continue;
        }
        if (last) {
            if (S_ISDIR(st.st_mode)) return failAt(here, EISDIR);
            return found(part, &st);
        }
        if (!S_ISDIR(st.st_mode)) return failAt(here, ENOTDIR);
        const int down = openFolder(dir, part.constData());
        if (down < 0) return failAt(here, errno);
        replaceFd(dir, down);
        dirPath = here;
    }
    // The path named a folder ("/", "..").
    return failAt(dirPath, EISDIR);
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
            // The file may well be writable; its folder is what takes no new name (no
            // permission, a read-only file system, no room for a name).
            return fail(Step::Open, "the folder " + dirPath_.toStdString() +
                                        " cannot be written: " + std::strerror(errno));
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
    // A sticky folder lets only the file's owner, its own owner and root replace a file: told
    // now, not by the rename after the whole save.
    const uid_t saver = ::geteuid();
    if ((folder.st_mode & S_ISVTX) && saver != 0 && targetStat_.st_uid != saver &&
        folder.st_uid != saver)
        return fail(Step::Open, "Not replacing " + path + ": the sticky folder " +
                                    dirPath_.toStdString() + " lets only the file's owner " +
                                    userText(targetStat_.st_uid) + " or its own owner " +
                                    userText(folder.st_uid) + " replace it");
    // A read-only file stays read-only, although its folder would let it be replaced; for root,
    // whom the system lets write anything, too.
    const bool readOnly = (targetStat_.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
    if (readOnly || ::faccessat(dirFd_, name_.constData(), W_OK, 0) != 0) {
        if (readOnly) errno = EACCES;
        return fail(Step::Open, "the file " + path + " cannot be written: " + std::strerror(errno));
    }
    return true;
}

// The photo that was opened is the only file a save over it may replace: a name that now holds
// another file (a link leading elsewhere, a file put in its place) or nothing is refused.
bool FileCommit::isRequiredFile() {
    if (!required_.known() || (replacing_ && identityOf(targetStat_) == required_)) return true;
    return fail(Step::Open,
                replacing_ ? replacedText()
                           : "the photo at " + askedPath() + " was removed since it was opened");
}

std::string FileCommit::askedPath() const {
    return QFile::encodeName(target_).toStdString();
}

// What a target that is no longer the file checked is called.
std::string FileCommit::replacedText() const {
    if (required_.known())
        return "the photo at " + askedPath() + " was replaced since it was opened";
    return "the file " + targetPath() + " was replaced by another or removed during the save";
}

// In an append-only folder the temporary file could neither take the target's name nor be
// removed again.
bool FileCommit::folderLetsFilesGo() {
    return !appendOnly(dirFd_) || fail(Step::Open, appendOnlyText(dirPath_));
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
    if (!resolve() || !isRequiredFile() || (replacing_ && !mayReplace()) || !folderLetsFilesGo())
        return false;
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
// the saver may not read or set stay behind, but an access control list that cannot be carried
// fails the save. A list the new file inherited from its folder goes where the old file had none.
bool FileCommit::carryAttributes() {
    if (targetFd_ < 0) return true;
    const std::string path = targetPath();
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
        if (describesOldContent(name)) continue;
        QByteArray value;
        const bool read = attributeOf(from.constData(), name.constData(), value);
        if (!read && errno == ENODATA) continue;
        if (read && setAttribute(fd_, name, value)) continue;
        // What the saver may not read or set stays behind, unless it guards access.
        const bool notOurs = errno == EPERM || errno == EACCES || errno == ENOTSUP;
        if (grantsAccess(name) || !notOurs) return failed(name);
    }
    if (!hadAcl && ::fremovexattr(fd_, kAccessAcl) != 0 && errno != ENODATA && errno != ENOTSUP)
        return failed(kAccessAcl);
    return true;
}

// Owner, group and mode are given through the descriptor before the rename, so that the file
// under the target's name is its owner's at every moment: a save killed at any step leaves the
// old file or the new one, each as its owner had it. The mode comes after owner and group (a
// change of owner clears the set-user and set-group bits) and after the data (a write by a user
// without the right to keep them clears them too).
bool FileCommit::giveOwnershipAndMode() {
    if (!replacing_) return giveNewFileAccess();
    if (::fchown(fd_, targetStat_.st_uid, targetStat_.st_gid) != 0)
        (void)::fchown(fd_, uid_t(-1), targetStat_.st_gid);
    struct stat now;
    if (::fstat(fd_, &now) != 0 ||
        changeMode(fd_, permissionsFor(targetStat_, now.st_uid == targetStat_.st_uid,
                                       now.st_gid == targetStat_.st_gid)) != 0)
        return fail(Step::Replace,
                    "the owner and mode of " + targetPath() +
                        " cannot be given to the saved file: " + std::strerror(errno));
    return true;
}

// A new file gets what open(O_CREAT, 0666) gives in its folder: the default access list's
// entries where the folder has one, else 0666 less the umask. The temporary file was made 0600,
// which masked what the list gives.
bool FileCommit::giveNewFileAccess() {
    const std::string refused =
        "the access its folder gives new files cannot be given to " + targetPath() + ": ";
    const QByteArray folder = "/proc/self/fd/" + QByteArray::number(dirFd_);
    QByteArray defaultAcl;
    NewFileAccess access;
    if (attributeOf(folder.constData(), kDefaultAcl, defaultAcl)) {
        const std::optional<NewFileAccess> inherited = inheritedAccess(defaultAcl);
        if (!inherited)
            return fail(Step::Replace, refused + "the folder's default access list is unreadable");
        access = *inherited;
    } else if (errno == ENODATA || errno == ENOTSUP) {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        access.mode = 0666 & ~mask;
    } else {
        return fail(Step::Replace, refused + std::strerror(errno));
    }
    const bool listed = access.acl.isEmpty() ? ::fremovexattr(fd_, kAccessAcl) == 0 ||
                                                   errno == ENODATA || errno == ENOTSUP
                                             : setAttribute(fd_, kAccessAcl, access.acl);
    if (!listed || changeMode(fd_, access.mode) != 0)
        return fail(Step::Replace, refused + std::strerror(errno));
    return true;
}

// Right before the rename: the target's name still holds the file checked at the start.
bool FileCommit::targetUnchanged() {
    struct stat now;
    if (::fstatat(dirFd_, name_.constData(), &now, AT_SYMLINK_NOFOLLOW) == 0 &&
        sameInode(now, targetStat_))
        return true;
    return fail(Step::Replace, replacedText());
}

// A rename or link the system refused; an append-only folder, which keeps the temporary file
// too, is named as such.
bool FileCommit::failToInstall(const char* what) {
    const int error = errno;
    if (error == EPERM && appendOnly(dirFd_)) return fail(Step::Replace, appendOnlyText(dirPath_));
    return fail(Step::Replace,
                "the file " + targetPath() + " cannot be " + what + ": " + std::strerror(error));
}

// A new name is taken only while it is free: a file another user makes there during the save is
// never replaced. Where the file system cannot rename without replacing, a hard link takes the
// name; where it has no hard links either, a plain rename does, but only in a folder where no
// other user may put a file of their own.
bool FileCommit::installNew() {
    const std::string path = targetPath();
    const auto appeared = [&] {
        return fail(Step::Replace,
                    "another file appeared at " + path + " during the save and was kept");
    };
    errno = gFaults.noReplaceError;
    if (!gFaults.noReplaceError && ::renameat2(dirFd_, tempName_.constData(), dirFd_,
                                               name_.constData(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno == EEXIST) return appeared();
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return failToInstall("made");
    errno = gFaults.linkError;
    if (!gFaults.linkError &&
        ::linkat(dirFd_, tempName_.constData(), dirFd_, name_.constData(), 0) == 0) {
        committed_ = true;
        errno = gFaults.unlinkError;
        if (gFaults.unlinkError || ::unlinkat(dirFd_, tempName_.constData(), 0) != 0)
            return failAfterRename("its temporary name " + tempPath_.toStdString() +
                                   " could not be removed: " + std::strerror(errno));
        return true;
    }
    if (errno == EEXIST) return appeared();
    // File systems without hard links say so in one of these.
    if (errno != EPERM && errno != ENOTSUP && errno != ENOSYS && errno != EINVAL)
        return failToInstall("made");
    struct stat folder;
    if (::fstat(dirFd_, &folder) != 0) return failToInstall("made");
    if (sharedFolder(folder))
        return fail(Step::Replace, "the file system of " + dirPath_.toStdString() +
                                       " cannot make " + path +
                                       " without the risk of replacing another user's file");
    struct stat there;
    if (::fstatat(dirFd_, name_.constData(), &there, AT_SYMLINK_NOFOLLOW) == 0) return appeared();
    return ::renameat(dirFd_, tempName_.constData(), dirFd_, name_.constData()) == 0 ||
           failToInstall("made");
}

// The saved file takes the target's name; committed_ once the name holds it.
bool FileCommit::install() {
    if (replacing_) {
        if (!targetUnchanged()) return false;
        if (::renameat(dirFd_, tempName_.constData(), dirFd_, name_.constData()) != 0)
            return failToInstall("replaced");
    } else if (!installNew()) {
        return false;
    }
    committed_ = true;
    return true;
}

// After the rename the old file is gone: a step that fails then says so and what is lost.
bool FileCommit::failAfterRename(const std::string& lost) {
    step_ = Step::Replace;
    error_ = "the file " + targetPath() +
             (replacing_ ? " was replaced by the saved one, but " : " was saved, but ") + lost;
    return false;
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
    const auto temporaryStillOurs = [this] {
        return stillOurs() || fail(Step::Replace, "the temporary file " + tempPath_.toStdString() +
                                                      " was replaced by another file");
    };
    if (!temporaryStillOurs() || !carryAttributes() || !giveOwnershipAndMode()) return false;
    if (gAfterHandover) gAfterHandover(tempPath_);
    // Once it is theirs, the target's owner may move the temporary file away and put something
    // else under its name: what the rename moves is checked right before it.
    if (!temporaryStillOurs() || !install()) return false;
    if (gAfterRename) gAfterRename(joined(dirPath_, name_));
    // The owner may do the same to the saved file under the target's name: that is not what was
    // saved.
    if (!holds(name_))
        return failAfterRename(
            "that was then moved away and another file put in its place; the old file is lost");
    saved_ = heldIdentity(fd_);
    ::close(fd_);
    fd_ = -1;
    // The new name itself reaches the disk with its folder.
    const int dir = ::openat(dirFd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return true;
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
