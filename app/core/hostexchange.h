// The shared-memory blocks through which a host image editor hands the program an image in a
// plug-in run: where their files live, the two record formats shared with the host, the
// cross-process lock in the companion record and the guard bytes behind the data.
//
// Everything here is a file format shared with another process: offsets and unused bytes stay
// where they are, and nothing read from the host is trusted before it is checked against the
// mapped sizes.
#pragma once

#include "params.h"

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

constexpr char kParamBlockName[] = "__brisoltQuenvar_param";
constexpr char kPixelBlockName[] = "__brisoltQuenvar_rgb";
constexpr char kProfileBlockName[] = "__brisoltQuenvarr_srcIcc"; // the double r is the hosts'
constexpr char kExchangeFolderName[] = "Brisolt_IPC";
constexpr char kCompanionSuffix[] = "Info";

// The integer codes the layer throws or returns.
enum SharedMemoryCode {
    kIpcCreateFailed = -1000, // creating: anything but the system calls
    kIpcNoRecord = -1001,     // unlock without a companion record
    kIpcUnlockFailed = -1002, // unlock by a thread that does not hold the lock
    kIpcOpenFailed = -1004,   // opening: any failure
    kIpcLayerFailed = -1006,  // creating: a system call failed
};

constexpr size_t kGuardSize = 16;
constexpr uint8_t kGuardByte = 0x08;
constexpr uint32_t kNoLockOwner = 0xFFFFFFFFu;

// The whole companion file: 24 bytes, little-endian.
struct SharedInfoRecord {
    uint64_t size;      // data bytes of a byte block; record count of a record block
    uint32_t lock;      // 0 free, 1 held
    uint32_t recursion; // how many times the holder has taken the lock
    uint32_t owner;     // thread id of the holder; kNoLockOwner when free
    uint32_t unused;    // never read or written
};
static_assert(sizeof(SharedInfoRecord) == 24, "SharedInfoRecord layout");
static_assert(offsetof(SharedInfoRecord, lock) == 8 && offsetof(SharedInfoRecord, recursion) == 12,
              "SharedInfoRecord layout");
static_assert(offsetof(SharedInfoRecord, owner) == 16, "SharedInfoRecord layout");

// The parameter block's one record: 408 bytes, little-endian.
struct HostParamRecord {
    uint8_t mode;        // 0 no window, the record's parameters; 3 window, defaults; else window
    uint8_t status;      // written: 0 applied, 1 cancelled, 2 error
    char errorText[258]; // written with status 2, NUL-terminated
    int32_t width;
    int32_t height;
    int32_t rowBytes;
    uint8_t unused1[4];
    int32_t depth; // 1 packed 8-bit RGB; 2 packed 16-bit RGB, samples 0..32768
    uint8_t unused2[12];
    int32_t iccSize; // bytes of the profile in the profile block; 0 or less: none
    uint8_t unused3[8];
    piParam params; // read unless mode is 3; written with status 0
};
static_assert(sizeof(HostParamRecord) == 408, "HostParamRecord layout");
static_assert(offsetof(HostParamRecord, errorText) == 2 && offsetof(HostParamRecord, width) == 260,
              "HostParamRecord layout");
static_assert(offsetof(HostParamRecord, height) == 264 &&
                  offsetof(HostParamRecord, rowBytes) == 268,
              "HostParamRecord layout");
static_assert(offsetof(HostParamRecord, depth) == 276 && offsetof(HostParamRecord, iccSize) == 292,
              "HostParamRecord layout");
static_assert(offsetof(HostParamRecord, params) == 304, "HostParamRecord layout");

// <TMP, else TMPDIR, else /tmp>/boost_interprocess_<USERNAME, else USER, else the numeric uid>.
// A user name that is not a single plain path component is passed over.
std::string exchangeRootPath();
// The folder that holds every block's two files.
std::string exchangeFolderPath();

// The thread id the lock records as its owner.
uint32_t currentThreadId();

// The lock protocol on a mapped companion record, shared with the host process.
// Takes the lock when it is free or already held by the calling thread (recursively).
bool tryLockShared(SharedInfoRecord* record);
// Tries again, yielding the processor, until it holds the lock or timeoutMs have passed.
bool lockShared(SharedInfoRecord* record, int timeoutMs);
// 0, or kIpcUnlockFailed when the calling thread does not hold the lock (nothing changes).
int unlockShared(SharedInfoRecord* record);

// One block: a data file followed by its guard bytes, and a companion file with the size and the
// lock. Byte blocks count their size in bytes, record blocks in records of unitBytes each.
class CZRIPC {
public:
    // size 0 opens the block a host made (throws kIpcOpenFailed); a positive size creates one, as
    // a host does (throws kIpcLayerFailed or kIpcCreateFailed). Before it throws it puts the
    // reason into *why when given: the exchange folder refused and why, a file missing, a file
    // shorter than its record says.
    CZRIPC(const char* name, uint64_t size, size_t unitBytes = 1, std::string* why = nullptr);
    // Unmaps, closes and removes both files (data first) if they are still the files it
    // opened; removal errors are ignored.
    ~CZRIPC();
    CZRIPC(const CZRIPC&) = delete;
    CZRIPC& operator=(const CZRIPC&) = delete;

    const std::string& name() const { return dataName_; }
    // From the companion record, read once when the block was opened.
    uint64_t size() const { return size_; }
    // The data's length in bytes: the guard bytes start here.
    uint64_t dataBytes() const { return dataBytes_; }
    uint8_t* data() const { return data_; }
    SharedInfoRecord* info() const { return info_; }

    bool tryLock() { return tryLockShared(info_); }
    bool lock(int timeoutMs) { return lockShared(info_, timeoutMs); }
    int unlock();
    // The 16 guard bytes behind the data still hold 0x08 each.
    bool memVerify() const;

private:
    void open();
    void create();
    std::string mapFiles(bool sizeFromRecord);
    void closeAll();
    [[noreturn]] void abandon(int code, const std::string& why);

    std::string dataName_;
    std::string infoName_;
    uint64_t size_ = 0;
    size_t unitBytes_ = 1;
    uint64_t dataBytes_ = 0;
    uint8_t* data_ = nullptr;
    SharedInfoRecord* info_ = nullptr;
    int folderFd_ = -1;
    int dataFd_ = -1;
    int infoFd_ = -1;
    size_t dataMapBytes_ = 0;
    size_t infoMapBytes_ = 0;
    // Identity of the two files, so that teardown never removes a file someone put in their place.
    dev_t dataDev_ = 0, infoDev_ = 0;
    ino_t dataIno_ = 0, infoIno_ = 0;
    std::string* why_ = nullptr;
};

// The parameter block: records of the host's parameter record.
class CZRIPCParams : public CZRIPC {
public:
    explicit CZRIPCParams(const char* name, uint64_t count = 0, std::string* why = nullptr)
        : CZRIPC(name, count, sizeof(HostParamRecord), why) {}
    HostParamRecord* record() const { return reinterpret_cast<HostParamRecord*>(data()); }
};

// Bytes per pixel of a host depth code; 0 for a code the exchange does not know.
int hostBytesPerPixel(int32_t depth);
// Whether the image the record describes lies inside the pixel block's data: positive sizes,
// rows at least a pixel row long (and of even length for 16-bit samples), rowBytes × height
// bytes within blockBytes. What does not fit, for the host's errorText: "IPC image size
// mismatch: ..." for a record whose sizes do not make an image, "IPC pixel block ... is short:
// ..." for a block that cannot hold it; empty when it fits.
std::string hostImageMismatch(int32_t width, int32_t height, int32_t rowBytes, int32_t depth,
                              uint64_t blockBytes);
// Whether a profile of iccSize bytes (0 or less: none) lies inside the profile block's data:
// "IPC color profile block ... is short: ..." when it does not; empty when it does.
std::string hostProfileMismatch(int32_t iccSize, uint64_t blockBytes);

// Writes text into errorText: cut to at most 257 bytes at a UTF-8 character boundary, then NUL,
// and the rest of the field cleared.
void setHostErrorText(HostParamRecord* record, const char* text);
// The length of the longest prefix of text (length bytes) of at most maxBytes that ends on a
// UTF-8 character boundary.
size_t utf8PrefixLength(const char* text, size_t length, size_t maxBytes);
