#include "hostexchange.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <thread>

namespace {

std::string environmentValue(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

std::string exchangeTempBase() {
    std::string base = environmentValue("TMP");
    if (base.empty()) base = environmentValue("TMPDIR");
    if (base.empty()) base = "/tmp";
    return base;
}

// Without a user name every user would meet in one folder; a name with a slash would lead the
// folder elsewhere.
std::string exchangeRootName() {
    for (const char* variable : {"USERNAME", "USER"}) {
        const std::string user = environmentValue(variable);
        if (!user.empty() && user.find('/') == std::string::npos)
            return "boost_interprocess_" + user;
    }
    return "boost_interprocess_" + std::to_string(getuid());
}

// Opens the folder `name` inside parentFd, creating it 0700 when missing. Refused (-1, with the
// reason): a symbolic link, anything but a directory, a folder of another user or one others
// may write into, since another user could then swap the host's files.
int openPrivateFolder(int parentFd, const std::string& path, const char* name, std::string& why) {
    if (mkdirat(parentFd, name, 0700) != 0 && errno != EEXIST) {
        why = path + " cannot be made (" + std::strerror(errno) + ")";
        return -1;
    }
    const int fd = openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        why = path + (errno == ELOOP || errno == ENOTDIR
                          ? " is not a folder but a link or a file"
                          : " cannot be opened (" + std::string(std::strerror(errno)) + ")");
        return -1;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode))
        why = path + " is not a folder";
    else if (st.st_uid != geteuid())
        why = path + " belongs to another user (uid " + std::to_string(st.st_uid) + ")";
    else if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        why = path + " may be written by other users";
    if (why.empty()) return fd;
    close(fd);
    return -1;
}

// The exchange folder, opened; every block file is then reached relative to it, so that no
// link swapped into the path between the check and the use can redirect a file. -1 with the
// reason when it is refused.
int openExchangeFolder(std::string& why) {
    // The base folder is the user's own choice (TMP), so a link there is followed.
    const std::string base = exchangeTempBase();
    const int baseFd = open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (baseFd < 0) {
        why = base + " cannot be opened (" + std::strerror(errno) + ")";
        return -1;
    }
    const int rootFd =
        openPrivateFolder(baseFd, exchangeRootPath(), exchangeRootName().c_str(), why);
    close(baseFd);
    if (rootFd < 0) return -1;
    const int folderFd = openPrivateFolder(rootFd, exchangeFolderPath(), kExchangeFolderName, why);
    close(rootFd);
    return folderFd;
}

// Maps a regular file whole; null when it is not one or is shorter than minBytes.
void* mapWholeFile(int fd, uint64_t minBytes, size_t& mappedBytes, dev_t& dev, ino_t& ino) {
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0 ||
        uint64_t(st.st_size) < minBytes)
        return nullptr;
    void* p = mmap(nullptr, size_t(st.st_size), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (p == MAP_FAILED) return nullptr;
    mappedBytes = size_t(st.st_size);
    dev = st.st_dev;
    ino = st.st_ino;
    return p;
}

// Why a block's file could not be mapped whole: not a regular file, shorter than the `need`
// bytes that `what` describes, or the system's reason.
std::string unmappedFile(int fd, const std::string& name, uint64_t need, const std::string& what) {
    struct stat st;
    if (fstat(fd, &st) != 0) return name + " cannot be read (" + std::strerror(errno) + ")";
    if (!S_ISREG(st.st_mode)) return name + " is not a regular file";
    if (st.st_size <= 0 || uint64_t(st.st_size) < need)
        return name + " is short: " + std::to_string(st.st_size) + " bytes for " + what + " " +
               std::to_string(need);
    return name + " cannot be mapped (" + std::strerror(errno) + ")";
}

// Removes the file only when the name still leads to the file that was opened.
void removeIfSame(int folderFd, const std::string& name, dev_t dev, ino_t ino) {
    struct stat st;
    if (fstatat(folderFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return;
    if (st.st_dev == dev && st.st_ino == ino) unlinkat(folderFd, name.c_str(), 0);
}

uint32_t loadWord(const uint32_t* word) {
    return __atomic_load_n(word, __ATOMIC_RELAXED);
}

void storeWord(uint32_t* word, uint32_t value) {
    __atomic_store_n(word, value, __ATOMIC_RELAXED);
}

} // namespace

std::string exchangeRootPath() {
    return exchangeTempBase() + "/" + exchangeRootName();
}

std::string exchangeFolderPath() {
    return exchangeRootPath() + "/" + kExchangeFolderName;
}

uint32_t currentThreadId() {
    return uint32_t(gettid());
}

bool tryLockShared(SharedInfoRecord* record) {
    if (!record) return false;
    const uint32_t self = currentThreadId();
    if (__atomic_load_n(&record->owner, __ATOMIC_ACQUIRE) == self) {
        storeWord(&record->recursion, loadWord(&record->recursion) + 1);
        return true;
    }
    uint32_t expected = 0;
    if (!__atomic_compare_exchange_n(&record->lock, &expected, 1u, false, __ATOMIC_ACQUIRE,
                                     __ATOMIC_RELAXED))
        return false;
    storeWord(&record->owner, self);
    storeWord(&record->recursion, 1);
    return true;
}

bool lockShared(SharedInfoRecord* record, int timeoutMs) {
    if (!record) return false;
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    // Yield while the holder is likely to finish soon; then sleep a little, so that a host that
    // keeps the lock does not cost a whole processor until the time runs out.
    for (int attempt = 0;; ++attempt) {
        if (tryLockShared(record)) return true;
        if (Clock::now() >= deadline) return false;
        if (attempt < 1000)
            sched_yield();
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

int unlockShared(SharedInfoRecord* record) {
    if (!record) return kIpcNoRecord;
    if (loadWord(&record->owner) != currentThreadId()) return kIpcUnlockFailed;
    const uint32_t depth = loadWord(&record->recursion);
    if (depth > 1) {
        storeWord(&record->recursion, depth - 1);
        return 0;
    }
    storeWord(&record->recursion, 0);
    storeWord(&record->owner, kNoLockOwner);
    uint32_t expected = 1;
    return __atomic_compare_exchange_n(&record->lock, &expected, 0u, false, __ATOMIC_RELEASE,
                                       __ATOMIC_RELAXED)
               ? 0
               : kIpcUnlockFailed;
}

CZRIPC::CZRIPC(const char* name, uint64_t size, size_t unitBytes, std::string* why)
    : dataName_(name), infoName_(std::string(name) + kCompanionSuffix), size_(size),
      unitBytes_(unitBytes ? unitBytes : 1), why_(why) {
    if (size == 0)
        open();
    else
        create();
}

CZRIPC::~CZRIPC() {
    closeAll();
    if (folderFd_ >= 0) {
        if (dataIno_) removeIfSame(folderFd_, dataName_, dataDev_, dataIno_);
        if (infoIno_) removeIfSame(folderFd_, infoName_, infoDev_, infoIno_);
        close(folderFd_);
    }
}

void CZRIPC::closeAll() {
    if (data_) munmap(data_, dataMapBytes_);
    if (info_) munmap(info_, infoMapBytes_);
    data_ = nullptr;
    info_ = nullptr;
    if (dataFd_ >= 0) close(dataFd_);
    if (infoFd_ >= 0) close(infoFd_);
    dataFd_ = infoFd_ = -1;
}

// Nothing of a block that did not come about is removed.
void CZRIPC::abandon(int code, const std::string& why) {
    if (why_) *why_ = why;
    closeAll();
    if (folderFd_ >= 0) close(folderFd_);
    folderFd_ = -1;
    throw code;
}

// Maps the companion record, then the data with its guard bytes, once size_ is known; the data
// file must hold them all, or nothing the host names could be read safely. Why not, when not.
std::string CZRIPC::mapFiles(bool sizeFromRecord) {
    info_ = static_cast<SharedInfoRecord*>(
        mapWholeFile(infoFd_, sizeof(SharedInfoRecord), infoMapBytes_, infoDev_, infoIno_));
    if (!info_) return unmappedFile(infoFd_, infoName_, sizeof(SharedInfoRecord), "a record of");
    if (sizeFromRecord) size_ = info_->size;
    if (size_ > (std::numeric_limits<uint64_t>::max() - kGuardSize) / unitBytes_)
        return infoName_ + " names an impossible size";
    dataBytes_ = size_ * unitBytes_;
    data_ = static_cast<uint8_t*>(
        mapWholeFile(dataFd_, dataBytes_ + kGuardSize, dataMapBytes_, dataDev_, dataIno_));
    if (data_) return std::string();
    return unmappedFile(dataFd_, dataName_, dataBytes_ + kGuardSize,
                        "the " + std::to_string(dataBytes_) + " its record names and " +
                            std::to_string(kGuardSize) + " guard bytes, that is");
}

void CZRIPC::open() {
    std::string why;
    folderFd_ = openExchangeFolder(why);
    if (folderFd_ < 0) abandon(kIpcOpenFailed, "the exchange folder " + why);
    for (const auto& [fd, name] : {std::pair<int*, const std::string*>{&infoFd_, &infoName_},
                                   std::pair<int*, const std::string*>{&dataFd_, &dataName_}}) {
        *fd = openat(folderFd_, name->c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
        if (*fd < 0)
            abandon(kIpcOpenFailed,
                    *name + (errno == ENOENT ? " is missing"
                                             : " cannot be opened (" +
                                                   std::string(std::strerror(errno)) + ")"));
    }
    why = mapFiles(true);
    if (!why.empty()) abandon(kIpcOpenFailed, why);
}

void CZRIPC::create() {
    if (size_ > (std::numeric_limits<uint64_t>::max() - kGuardSize) / unitBytes_)
        throw int(kIpcCreateFailed);
    const uint64_t fileBytes = size_ * unitBytes_ + kGuardSize;
    std::string why;
    folderFd_ = openExchangeFolder(why);
    bool made = folderFd_ >= 0;
    // Stale files of the same names go; a link among them is removed itself, never its target.
    for (const std::string* n : {&dataName_, &infoName_})
        if (made && unlinkat(folderFd_, n->c_str(), 0) != 0 && errno != ENOENT) made = false;
    const int flags = O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    if (made) {
        infoFd_ = openat(folderFd_, infoName_.c_str(), flags, 0600);
        dataFd_ = openat(folderFd_, dataName_.c_str(), flags, 0600);
        made = infoFd_ >= 0 && dataFd_ >= 0 && ftruncate(infoFd_, sizeof(SharedInfoRecord)) == 0 &&
               ftruncate(dataFd_, off_t(fileBytes)) == 0;
    }
    if (made) why = mapFiles(false);
    if (!data_ || !info_) abandon(kIpcLayerFailed, why);
    std::memset(data_ + dataBytes_, kGuardByte, kGuardSize);
    info_->size = size_;
    storeWord(&info_->recursion, 0);
    storeWord(&info_->owner, kNoLockOwner);
    __atomic_store_n(&info_->lock, 0u, __ATOMIC_RELEASE);
}

int CZRIPC::unlock() {
    return info_ ? unlockShared(info_) : int(kIpcNoRecord);
}

bool CZRIPC::memVerify() const {
    if (!data_) return false;
    for (size_t i = 0; i < kGuardSize; ++i)
        if (data_[dataBytes_ + i] != kGuardByte) return false;
    return true;
}

int hostBytesPerPixel(int32_t depth) {
    return depth == 1 ? 3 : depth == 2 ? 6 : 0;
}

std::string hostImageMismatch(int32_t width, int32_t height, int32_t rowBytes, int32_t depth,
                              uint64_t blockBytes) {
    const int bytesPerPixel = hostBytesPerPixel(depth);
    const std::string mismatch = "IPC image size mismatch: ";
    if (bytesPerPixel == 0) return mismatch + "depth code " + std::to_string(depth);
    const std::string rows = "rows of " + std::to_string(rowBytes) + " bytes";
    if (width <= 0 || height <= 0 || rowBytes <= 0)
        return mismatch + std::to_string(width) + " x " + std::to_string(height) + " pixels, " +
               rows;
    if (int64_t(rowBytes) < int64_t(width) * bytesPerPixel)
        return mismatch + rows + " hold fewer than " + std::to_string(width) + " pixels of " +
               std::to_string(bytesPerPixel) + " bytes";
    // 16-bit samples are read as such: an odd row length would leave every other row misaligned.
    if (bytesPerPixel == 6 && rowBytes % 2 != 0)
        return mismatch + rows + ", an odd length for 16-bit samples";
    const uint64_t imageBytes = uint64_t(rowBytes) * uint64_t(height);
    if (imageBytes > blockBytes)
        return std::string("IPC pixel block ") + kPixelBlockName +
               " is short: " + std::to_string(blockBytes) + " bytes for " + std::to_string(width) +
               " x " + std::to_string(height) + " pixels in " + rows + " (" +
               std::to_string(imageBytes) + " bytes)";
    return std::string();
}

std::string hostProfileMismatch(int32_t iccSize, uint64_t blockBytes) {
    if (iccSize <= 0 || uint64_t(iccSize) <= blockBytes) return std::string();
    return std::string("IPC color profile block ") + kProfileBlockName +
           " is short: " + std::to_string(blockBytes) + " bytes for a profile of " +
           std::to_string(iccSize) + " bytes";
}

size_t utf8PrefixLength(const char* text, size_t length, size_t maxBytes) {
    if (length <= maxBytes) return length;
    size_t n = maxBytes;
    // text[n] is the first byte left out: when it continues a character, that character goes.
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
    return n;
}

void setHostErrorText(HostParamRecord* record, const char* text) {
    const size_t n = utf8PrefixLength(text, std::strlen(text), sizeof record->errorText - 1);
    std::memset(record->errorText, 0, sizeof record->errorText);
    std::memcpy(record->errorText, text, n);
}
