// Access to the engine library the way the desktop program has it: loaded with dlopen, entry
// points resolved by name, never unloaded. Also a few fixtures for calls through that boundary.
#pragma once

#include "zriquenvar50.h"

#include <dlfcn.h>
#include <sys/mman.h>
#include <unistd.h>
#include <xmmintrin.h>

#include <gtest/gtest.h>

#include <omp.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace zrtest {

class EngineLib {
public:
    static constexpr const char* kBaseName = "libzriquenvar50.so";

    // Loads the library once per process. The loading thread's FTZ/DAZ bits are cleared first
    // and the control word is kept from just after the load.
    static EngineLib& get() {
        static EngineLib lib;
        return lib;
    }

    void* handle() const { return handle_; }
    const std::string& path() const { return path_; }
    unsigned mxcsrAfterLoad() const { return mxcsrAfter_; }

    // The entry point, or null when the library does not export it.
    template <class F> F sym(const char* name) const {
        return reinterpret_cast<F>(dlsym(handle_, name));
    }

private:
    EngineLib() : path_(std::string(ZR_ENGINE_DIR) + "/" + kBaseName) {
        _mm_setcsr(_mm_getcsr() & ~0x8040u);
        handle_ = dlopen(path_.c_str(), RTLD_NOW | RTLD_LOCAL);
        mxcsrAfter_ = _mm_getcsr();
        _mm_setcsr(mxcsrAfter_ & ~0x8040u); // test references compute with denormals as usual
        if (!handle_) ADD_FAILURE() << "cannot load " << path_ << ": " << dlerror();
    }
    void* handle_ = nullptr;
    std::string path_;
    unsigned mxcsrAfter_ = 0;
};

// A resolved entry point with the declared type of the export of the same name.
#define ZR_ENTRY(name)                                                                             \
    [] {                                                                                           \
        auto f = ::zrtest::EngineLib::get().sym<decltype(&::name)>(#name);                         \
        EXPECT_NE(f, nullptr) << #name;                                                            \
        return f;                                                                                  \
    }()

// Bytes that end exactly at a page that cannot be touched, so reading or writing past the end
// faults; protect() makes the bytes themselves read-only.
class GuardedBytes {
public:
    explicit GuardedBytes(size_t size) : size_(size) {
        page_ = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        dataPages_ = (size + page_ - 1) / page_ * page_ + (size == 0 ? page_ : 0);
        void* p = mmap(nullptr, dataPages_ + page_, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) {
            ADD_FAILURE() << "mmap failed";
            return;
        }
        base_ = static_cast<uint8_t*>(p);
        mprotect(base_ + dataPages_, page_, PROT_NONE);
        data_ = base_ + dataPages_ - size;
    }
    ~GuardedBytes() {
        if (base_) munmap(base_, dataPages_ + page_);
    }
    GuardedBytes(const GuardedBytes&) = delete;
    GuardedBytes& operator=(const GuardedBytes&) = delete;

    uint8_t* data() const { return data_; }
    size_t size() const { return size_; }
    void protect() { mprotect(base_, dataPages_, PROT_READ); }

private:
    uint8_t* base_ = nullptr;
    uint8_t* data_ = nullptr;
    size_t size_ = 0, page_ = 0, dataPages_ = 0;
};

// A host image in its own buffer: rows of width * bytes per pixel plus `pad` bytes, the padding
// filled with `padByte`.
struct HostImage {
    PSImage image{};
    std::vector<uint8_t> bytes;
    int bytesPerSample = 1;

    HostImage(int format, int width, int height, int pad = 0, uint8_t padByte = 0xA5) {
        bytesPerSample = format == 3 ? 2 : 1;
        const int rowBytes = width * 3 * bytesPerSample + pad;
        bytes.assign(static_cast<size_t>(rowBytes) * height, padByte);
        image = {format, bytes.data(), rowBytes, width, height, 1};
    }
    // Copies get their own pixels: the record must point at the copy's bytes, not the original's.
    HostImage(const HostImage& o)
        : image(o.image), bytes(o.bytes), bytesPerSample(o.bytesPerSample) {
        image.pixels = bytes.data();
    }
    HostImage& operator=(const HostImage& o) {
        bytes = o.bytes;
        image = o.image;
        image.pixels = bytes.data();
        bytesPerSample = o.bytesPerSample;
        return *this;
    }
    // Sample c of pixel (x, y), as an unsigned value.
    int get(int x, int y, int c) const {
        const uint8_t* p = bytes.data() + static_cast<size_t>(y) * image.rowBytes;
        if (bytesPerSample == 1) return p[3 * x + c];
        uint16_t v;
        std::memcpy(&v, p + 2 * (3 * x + c), 2);
        return v;
    }
    void set(int x, int y, int c, int v) {
        uint8_t* p = bytes.data() + static_cast<size_t>(y) * image.rowBytes;
        if (bytesPerSample == 1) {
            p[3 * x + c] = static_cast<uint8_t>(v);
            return;
        }
        const uint16_t s = static_cast<uint16_t>(v);
        std::memcpy(p + 2 * (3 * x + c), &s, 2);
    }
    template <class F> void fill(F f) {
        for (int y = 0; y < image.height; ++y)
            for (int x = 0; x < image.width; ++x)
                for (int c = 0; c < 3; ++c) set(x, y, c, f(x, y, c));
    }
    // True when every padding byte still holds padByte.
    bool paddingIs(uint8_t padByte) const {
        const int used = image.width * 3 * bytesPerSample;
        for (int y = 0; y < image.height; ++y)
            for (int k = used; k < image.rowBytes; ++k)
                if (bytes[static_cast<size_t>(y) * image.rowBytes + k] != padByte) return false;
        return true;
    }
    // The same image in a guarded read-only copy; `guard` keeps the memory.
    PSImage readOnlyCopy(std::unique_ptr<GuardedBytes>* guard) const {
        *guard = std::make_unique<GuardedBytes>(bytes.size());
        std::memcpy((*guard)->data(), bytes.data(), bytes.size());
        (*guard)->protect();
        PSImage copy = image;
        copy.pixels = (*guard)->data();
        return copy;
    }
};

// A progress callback context that records every call and answers from a script: 0 at the
// cancelAt-th call (1-based), 1 otherwise; `during` runs inside the call numbered duringAt.
struct ProgressLog {
    struct Call {
        int position, total;
        std::thread::id thread;
        bool inParallel;
        int maxThreads;
    };
    std::vector<Call> calls;
    int cancelAt = 0;
    int duringAt = 0;
    std::function<void()> during;

    static int callback(int position, int total, void* context);
    std::vector<int> positions() const {
        std::vector<int> p;
        for (const Call& c : calls) p.push_back(c.position);
        return p;
    }
    ProgressInfo info(int total = 10000000) {
        return ProgressInfo{123, total, &ProgressLog::callback, this, 0};
    }
};

inline int ProgressLog::callback(int position, int total, void* context) {
    auto* log = static_cast<ProgressLog*>(context);
    log->calls.push_back({position, total, std::this_thread::get_id(), omp_in_parallel() != 0,
                          omp_get_max_threads()});
    const int n = static_cast<int>(log->calls.size());
    if (n == log->duringAt && log->during) log->during();
    return n == log->cancelAt ? 0 : 1;
}

} // namespace zrtest
